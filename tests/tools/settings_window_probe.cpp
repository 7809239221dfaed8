// Tells a script where things are in another program's window, so xdotool can click them as a
// person would, and what they show afterwards. Wine maps each top-level window to an X window
// at the same screen position, so these screen coordinates are xdotool's.
//   settings_window_probe TITLE control ID     -> "X Y ENABLED CHECKED VISIBLE" (centre)
//   settings_window_probe TITLE item ID INDEX  -> "X Y" of entry INDEX in list ID's open drop-down
//   settings_window_probe TITLE tab INDEX      -> "X Y" of tab INDEX of the frame's tabs
//   settings_window_probe TITLE text ID        -> the control's text
// Exit status 1 when the window or the control is not there (yet).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

constexpr int kTabsId = 12320;

struct Search {
    int id;
    HWND found;
};

// The visible control with the id, anywhere in the window (the pages are dialogs within it).
BOOL CALLBACK find_control(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    if (GetDlgCtrlID(window) == search->id && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND control(HWND top, int id) {
    Search search = {id, nullptr};
    EnumChildWindows(top, find_control, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct ListSearch {
    DWORD process;
    HWND found;
};

// An open drop-down is a top-level list window of the program's own.
BOOL CALLBACK find_open_list(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<ListSearch*>(context);
    wchar_t class_name[32] = {};
    GetClassNameW(window, class_name, 32);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search->process && IsWindowVisible(window) && std::wcscmp(class_name, L"ComboLBox") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

POINT centre(const RECT& area) { return {(area.left + area.right) / 2, (area.top + area.bottom) / 2}; }

int text_width(const wchar_t* text) {
    HDC context = GetDC(nullptr);
    HGDIOBJ old = SelectObject(context, GetStockObject(DEFAULT_GUI_FONT));
    SIZE size = {};
    GetTextExtentPoint32W(context, text, static_cast<int>(std::wcslen(text)), &size);
    SelectObject(context, old);
    ReleaseDC(nullptr, context);
    return size.cx;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 4) {
        std::fputs("usage: settings_window_probe TITLE control|item|tab|text ID [INDEX]\n", stderr);
        return 2;
    }
    HWND top = FindWindowW(nullptr, argv[1]);
    if (top == nullptr || !IsWindowVisible(top)) return 1;
    const std::wstring what = argv[2];
    const int id = std::wcstol(argv[3], nullptr, 10);

    if (what == L"tab") {
        // The tabs' labels are the pages' titles, each padded as the tab control pads them;
        // the centre of a tab is found well enough from the widths of the labels before it.
        HWND tabs = control(top, kTabsId);
        if (tabs == nullptr) return 1;
        RECT area = {};
        GetWindowRect(tabs, &area);
        const wchar_t* titles[] = {L"Output Format", L"Quality"};
        if (id < 0 || id > 1) return 1;
        int left = area.left + 2;
        for (int i = 0; i < id; ++i) left += text_width(titles[i]) + 12;
        std::printf("%d %d\n", static_cast<int>(left + (text_width(titles[id]) + 12) / 2),
                    static_cast<int>(area.top + 10));
        return 0;
    }
    HWND found = control(top, id);
    if (found == nullptr) return 1;
    if (what == L"control") {
        RECT area = {};
        GetWindowRect(found, &area);
        const POINT point = centre(area);
        // A check box's text starts right of its box: clicking near its left edge hits both.
        const bool is_button = (GetWindowLongW(found, GWL_STYLE) & 0xF) == BS_AUTOCHECKBOX ||
                               (GetWindowLongW(found, GWL_STYLE) & 0xF) == BS_AUTORADIOBUTTON;
        const int x = is_button ? static_cast<int>(area.left + 6) : static_cast<int>(point.x);
        const LRESULT check = SendMessageW(found, BM_GETCHECK, 0, 0);
        std::printf("%d %d %d %d %d\n", x, static_cast<int>(point.y), IsWindowEnabled(found) ? 1 : 0,
                    is_button && check == BST_CHECKED ? 1 : 0, IsWindowVisible(found) ? 1 : 0);
        return 0;
    }
    if (what == L"item") {
        if (argc < 5) return 2;
        const int index = std::wcstol(argv[4], nullptr, 10);
        DWORD process = 0;
        GetWindowThreadProcessId(top, &process);
        ListSearch search = {process, nullptr};
        EnumWindows(find_open_list, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) return 1;
        RECT area = {};
        GetWindowRect(search.found, &area);
        const LRESULT height = SendMessageW(search.found, LB_GETITEMHEIGHT, 0, 0);
        const LRESULT first = SendMessageW(search.found, LB_GETTOPINDEX, 0, 0);
        RECT inside = {};
        GetClientRect(search.found, &inside);
        // An entry scrolled out of sight cannot be clicked.
        if (height <= 0 || index < first || (index - first + 1) * height > inside.bottom) return 1;
        std::printf("%d %d\n", static_cast<int>((area.left + area.right) / 2),
                    static_cast<int>(area.top + 1 + (index - first) * height + height / 2));
        return 0;
    }
    if (what == L"text") {
        wchar_t text[512] = {};
        SendMessageW(found, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
        std::printf("%ls\n", text);
        return 0;
    }
    return 2;
}
