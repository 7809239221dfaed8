// tarvelo-settings: the user's defaults for every new Tarvelo Audio Resampler, edited on the
// filter's own pages. Players create a filter per file and never configure it; what is
// stored here is what those filters start from. No media file is needed: the pages are
// shown for a filter that is connected to nothing.
#include <windows.h>
#include <dshow.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "dsfilter/resource.h"
#include "tools/tarvelo-settings/filter_module.h"
#include "tools/tarvelo-settings/property_frame.h"

namespace {

constexpr wchar_t kCaption[] = L"Tarvelo Audio Resampler Settings";

int fail(const std::wstring& message) {
    // Scripts read standard error; a person sees the box.
    std::fwprintf(stderr, L"tarvelo-settings: %ls\n", message.c_str());
    MessageBoxW(nullptr, message.c_str(), kCaption, MB_OK | MB_ICONERROR);
    return 1;
}

// Here the pages edit the defaults: the Output Format page starts with "Use for new filters"
// ticked. Ticking it is no change of the user's, so the page stays clean.
void preset_page(IPropertyPage*, HWND dialog) {
    if (dialog != nullptr && GetDlgItem(dialog, IDC_USE_FOR_NEW_FILTERS) != nullptr) {
        CheckDlgButton(dialog, IDC_USE_FOR_NEW_FILTERS, BST_CHECKED);
    }
}

int show_settings() {
    FilterModule module;
    IBaseFilter* filter = nullptr;
    std::wstring origin;
    std::wstring error;
    if (FAILED(module.create_filter(&filter, &origin, &error))) return fail(error);
    std::vector<IPropertyPage*> pages = module.create_pages(filter, &error);
    int status = 0;
    {
        PropertyFrame frame(kCaption, preset_page);
        if (pages.empty()) {
            status = fail(error);
        } else if (FAILED(frame.open(filter, pages))) {
            status = fail(L"The settings window cannot be shown (is a display available?)");
        } else {
            frame.run();
        }
    }
    for (IPropertyPage* page : pages) page->Release();
    filter->Release();
    return status;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail(L"COM cannot be started.");
    const int status = show_settings();
    CoUninitialize();
    return status;
}
