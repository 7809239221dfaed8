// tarvelo-props: shows the Tarvelo Audio Resampler's property pages for a connected graph, so
// a user can change the output format by hand, and prints the format before and after.
#include <algorithm>
#include <windows.h>
#include <dshow.h>
#include <olectl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/tarvelo-props/frame_watcher.h"
#include "tools/tarvelo-props/preview_graph.h"
#include "tools/tarvelo-props/props_command_line.h"
#include "tools/tarvelo-props/resampler_source.h"

namespace {

// Scripts can tell a wrong command line (2) from a run that failed (1).
enum ExitStatus { kSuccess = 0, kFailure = 1, kUsageError = 2 };

// Takes the wide command line, because the arguments of main() would lose characters outside the
// ANSI code page. The program name is skipped. If splitting fails the list is empty, and the
// parser then reports a missing input file.
std::vector<std::wstring> arguments() {
    std::vector<std::wstring> args;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (list == nullptr) return args;
    for (int i = 1; i < count; ++i) args.emplace_back(list[i]);
    // The strings share one block with the list, so a single call frees them all, after they were
    // copied.
    LocalFree(list);
    return args;
}

// Returns the exit status, so that a caller can report and leave, or store the status, in one
// statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "tarvelo-props: %s\n", message.c_str());
    return kFailure;
}

// The title a page gives itself, as the frame shows it on its tab; "?" when the page cannot be
// made (the frame would leave it out).
std::string page_title(const CLSID& page_id) {
    IPropertyPage* page = nullptr;
    if (FAILED(CoCreateInstance(page_id, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, reinterpret_cast<void**>(&page))))
        return "?";
    PROPPAGEINFO info = {};
    // The caller has to state the size of the structure before the page fills it.
    info.cb = sizeof info;
    std::string title = "?";
    if (SUCCEEDED(page->GetPageInfo(&info)) && info.pszTitle != nullptr) {
        title.clear();
        // Keeps the output plain ASCII: each unit from 0x80 up becomes a question mark, so
        // "Qualität" prints as "Qualit?t".
        for (const wchar_t* c = info.pszTitle; *c != 0; ++c) title.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    }
    // The strings belong to the caller. They are still null if the page set none, which
    // CoTaskMemFree accepts.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    page->Release();
    return title;
}

int show_pages(const PropsOptions& options) {
    // Declared first and so destroyed last, after the graph and the filter reference below are
    // gone.
    ResamplerSource source;
    IBaseFilter* filter = nullptr;
    std::string origin;
    std::string error;
    if (FAILED(source.create(options.module_path, &filter, &origin, &error))) return fail(error);
    std::printf("filter: %s\n", origin.c_str());

    // Failures inside the block set status instead of returning, so the clean-up at its end runs
    // on every path. The block also ends the graph's life, and with it the graph's references,
    // before the filter is released.
    int status = kSuccess;
    {
        PreviewGraph graph;
        ISpecifyPropertyPages* pages = nullptr;
        CAUUID page_ids = {0, nullptr};
        if (FAILED(graph.build(options.input, filter, &error))) {
            status = fail(error);
        } else if (FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages,
                                                 reinterpret_cast<void**>(&pages))) ||
                   FAILED(pages->GetPages(&page_ids))) {
            // Pages count from 1, so an empty list is refused here as well, and the rotation and
            // pElems[0] below stay inside the array. For pages A, B, C and a request for 3, the
            // rotation gives C, A, B.
            status = fail("the filter names no property page");
        } else if (options.first_page > static_cast<int>(page_ids.cElems)) {
            status = fail("the filter has " + std::to_string(page_ids.cElems) + " pages, not " +
                          std::to_string(options.first_page));
        } else {
            // The frame opens on the first page it is given: the one asked for goes first, the
            // others follow in the filter's order.
            std::rotate(page_ids.pElems, page_ids.pElems + (options.first_page - 1), page_ids.pElems + page_ids.cElems);
            std::printf("first page: %s\n", page_title(page_ids.pElems[0]).c_str());
            std::printf("input:  %s\noutput: %s\n", graph.input_format().c_str(),
                        graph.output_format().c_str());
            // The frame call blocks until the user closes it; without the flush, a script reading
            // through a pipe might see these lines only afterwards.
            std::fflush(stdout);
            // The frame runs its message loop on this thread, so this is the thread whose windows
            // are searched. A missing timeout becomes 0, which means no limit.
            FrameWatcher watcher(GetCurrentThreadId(), options.shown_file, options.close_file,
                                 options.timeout_seconds.value_or(0));
            IUnknown* object = filter;
            const HRESULT hr = OleCreatePropertyFrame(
                nullptr, 0, 0, L"Tarvelo Audio Resampler", 1, &object, page_ids.cElems,
                page_ids.pElems, GetUserDefaultLCID(), 0, nullptr);
            // Joined before page_was_shown() is read, so the watcher can no longer change the
            // answer.
            watcher.stop();
            if (FAILED(hr)) {
                char text[64];
                std::snprintf(text, sizeof(text), "the property frame failed (0x%08lX)",
                              static_cast<unsigned long>(hr));
                status = fail(text);
            } else if (!watcher.page_was_shown()) {
                // Without a display the frame returns at once and shows nothing.
                status = fail("the property page never appeared on screen (is a display available?)");
            } else {
                // Read again from the pin's present connection, so a format applied in the pages
                // shows up here.
                std::printf("output: %s (after the property frame)\n", graph.output_format().c_str());
            }
        }
        // Both pointers start as null, so this is also right when the graph failed before the
        // pages were asked for.
        CoTaskMemFree(page_ids.pElems);
        if (pages != nullptr) pages->Release();
    }
    filter->Release();
    return status;
}

}  // namespace

int main() {
    // Help, version and usage errors are settled before COM starts, so they work without it.
    const ParsedPropsCommandLine parsed = parse_props_command_line(arguments());
    switch (parsed.action) {
    case PropsAction::help:
        std::fputs(props_help_text().c_str(), stdout);
        return kSuccess;
    case PropsAction::version:
        std::fputs(props_version_text().c_str(), stdout);
        return kSuccess;
    case PropsAction::usage_error:
        std::fprintf(stderr, "tarvelo-props: %s\n(try --help)\n", parsed.error.c_str());
        return kUsageError;
    case PropsAction::show:
        break;
    }
    // The property frame is user interface, which needs a single-threaded apartment.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return fail("cannot initialise COM");
    }
    // show_pages() keeps its COM pointers to itself and has released them on return, so COM can be
    // closed right after it.
    const int status = show_pages(parsed.options);
    CoUninitialize();
    return status;
}
