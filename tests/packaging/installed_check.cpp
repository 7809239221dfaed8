// What the installer test asks of an installed filter, from a program of one architecture:
//   tarvelo_installed_check version FILE...   the version resource of each file, one line each:
//                                             "FILE: FileVersion|ProductName|OriginalFilename"
//   tarvelo_installed_check loaded            the module COM loads for CLSID_TarveloResampler
//   tarvelo_installed_check shortcut FILE.lnk the shortcut's target, then its working folder
//   tarvelo_installed_check texts TITLE       the text of every control of the visible top-level
//                                             windows whose title starts with TITLE, one line
//                                             each: "class: text" (a page's words, for the test
//                                             that cannot read pixels)
// Exit status 0 when every answer was had, 1 otherwise (the reason on standard error).
#include <windows.h>
#include <dshow.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tarvelo/isonrelsetting.h"

namespace {

// Keeps the output plain ASCII: each UTF-16 unit from 0x80 up turns into '?', so "é.ax" prints as
// "?.ax", and a character stored as a surrogate pair gives two marks.
std::string narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return result;
}

std::wstring version_string(const std::vector<BYTE>& block, const wchar_t* name) {
    // The key picks one language and code page block by name, so a string filed only under another
    // block is reported as missing.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr) {
        return L"<missing>";
    }
    // value points into block; the return type copies the text, so the result outlives the block.
    return value;
}

int print_versions(int count, wchar_t** files) {
    int status = 0;
    for (int i = 0; i < count; ++i) {
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(files[i], &handle);
        std::vector<BYTE> block(size);
        // A size of 0 ends the condition before the second call. A file that fails is reported and
        // skipped, so later files still print, but status stays 1.
        if (size == 0 || !GetFileVersionInfoW(files[i], 0, size, block.data())) {
            std::fprintf(stderr, "%s: no version resource (error %lu)\n", narrow(files[i]).c_str(),
                         static_cast<unsigned long>(GetLastError()));
            status = 1;
            continue;
        }
        std::printf("%s: %s|%s|%s\n", narrow(files[i]).c_str(), narrow(version_string(block, L"FileVersion")).c_str(),
                    narrow(version_string(block, L"ProductName")).c_str(),
                    narrow(version_string(block, L"OriginalFilename")).c_str());
    }
    return status;
}

int print_loaded_module() {
    // A failed CoInitializeEx must not be paired with CoUninitialize, hence the early return.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    IBaseFilter* filter = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_TarveloResampler, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&filter));
    int status = 1;
    if (FAILED(hr)) {
        std::fprintf(stderr, "CoCreateInstance(CLSID_TarveloResampler) failed: 0x%08lx\n", static_cast<unsigned long>(hr));
    } else {
        // The object's function table lies in the module that made it.
        HMODULE module = nullptr;
        wchar_t path[MAX_PATH] = {};
        // The first word of the object is the table's address, and FROM_ADDRESS takes that address
        // in place of a module name. With UNCHANGED_REFCOUNT the handle needs no FreeLibrary. This
        // has to run before Release(), which may destroy the object.
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               *reinterpret_cast<LPCWSTR*>(filter), &module) &&
            GetModuleFileNameW(module, path, MAX_PATH) != 0) {
            std::printf("%s\n", narrow(path).c_str());
            status = 0;
        } else {
            std::fprintf(stderr, "cannot tell the filter's module (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        }
        filter->Release();
    }
    CoUninitialize();
    return status;
}

int print_shortcut(const wchar_t* file) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int status = 1;
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    wchar_t target[MAX_PATH] = {};
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        std::fprintf(stderr, "no shell link object\n");
    } else if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) ||
               FAILED(persist->Load(file, STGM_READ))) {
        std::fprintf(stderr, "%s: not a readable shortcut\n", narrow(file).c_str());
    } else if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) ||
               FAILED(link->GetWorkingDirectory(folder, MAX_PATH))) {
        std::fprintf(stderr, "%s: no target\n", narrow(file).c_str());
    } else {
        std::printf("%s\n%s\n", narrow(target).c_str(), narrow(folder).c_str());
        status = 0;
    }
    if (persist != nullptr) persist->Release();
    if (link != nullptr) link->Release();
    CoUninitialize();
    return status;
}

struct TextSearch {
    std::wstring title_prefix;
    int windows_found = 0;
};

// WM_GETTEXT crosses processes for every window class; GetWindowText would not ask another
// process's controls.
std::wstring window_text(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return L"";
    std::vector<wchar_t> text(length + 1);
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             2000, &copied)) {
        return L"";
    }
    return std::wstring(text.data(), copied);
}

BOOL CALLBACK print_control(HWND control, LPARAM) {
    if (!IsWindowVisible(control)) return TRUE;
    wchar_t class_name[64] = {};
    GetClassNameW(control, class_name, 64);
    std::wstring text = window_text(control);
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n') c = L' ';
    std::printf("%s: %s\n", narrow(class_name).c_str(), narrow(text).c_str());
    return TRUE;
}

BOOL CALLBACK print_window(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<TextSearch*>(context);
    if (!IsWindowVisible(window)) return TRUE;
    const std::wstring title = window_text(window);
    if (title.compare(0, search->title_prefix.size(), search->title_prefix) != 0) return TRUE;
    ++search->windows_found;
    std::printf("window: %s\n", narrow(title).c_str());
    EnumChildWindows(window, print_control, 0);
    return TRUE;
}

int print_texts(const wchar_t* title_prefix) {
    TextSearch search{title_prefix};
    EnumWindows(print_window, reinterpret_cast<LPARAM>(&search));
    if (search.windows_found == 0) {
        std::fprintf(stderr, "no visible window titled \"%s...\"\n", narrow(title_prefix).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wstring(argv[1]) == L"version") return print_versions(argc - 2, argv + 2);
    if (argc == 2 && std::wstring(argv[1]) == L"loaded") return print_loaded_module();
    if (argc == 3 && std::wstring(argv[1]) == L"shortcut") return print_shortcut(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"texts") return print_texts(argv[2]);
    std::fprintf(stderr, "usage: tarvelo_installed_check version FILE... | loaded | shortcut FILE.lnk | texts TITLE\n");
    return 2;
}
