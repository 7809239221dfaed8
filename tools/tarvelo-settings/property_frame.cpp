#include "tools/tarvelo-settings/property_frame.h"

#include <commctrl.h>

#include <algorithm>

namespace {

constexpr wchar_t kWindowClass[] = L"TarveloPropertyFrame";
// Pixels: the gap around the tabs and between the buttons, and a button's size, as a
// property sheet lays them out at 96 dpi.
constexpr int kMargin = 7;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

HFONT dialog_font() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

bool register_window_class(WNDPROC procedure) {
    static const ATOM registered = [procedure] {
        WNDCLASSW description = {};
        description.lpfnWndProc = procedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The program's own icon (resource 1) for its window; none in a program without one.
        description.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        description.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        description.lpszClassName = kWindowClass;
        return RegisterClassW(&description);
    }();
    return registered != 0;
}

HWND create_button(HWND parent, int id, const wchar_t* text, DWORD style) {
    HWND button = CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0,
                                  kButtonWidth, kButtonHeight, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  GetModuleHandleW(nullptr), nullptr);
    if (button != nullptr) SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(dialog_font()), FALSE);
    return button;
}

// The window a page's Activate just made: the frame's one child that is no control of the
// frame and no earlier page.
HWND find_new_child(HWND frame, const std::vector<HWND>& known) {
    for (HWND child = GetWindow(frame, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (std::find(known.begin(), known.end(), child) == known.end()) return child;
    }
    return nullptr;
}

}  // namespace

PropertyFrame::PropertyFrame(std::wstring caption, PageShown page_shown)
    : m_caption(std::move(caption)), m_page_shown(std::move(page_shown)) {}

PropertyFrame::~PropertyFrame() { close(); }

HRESULT PropertyFrame::open(IUnknown* object, const std::vector<IPropertyPage*>& pages) {
    if (object == nullptr) return E_POINTER;
    if (is_open()) return E_UNEXPECTED;
    for (IPropertyPage* page : pages) {
        if (page == nullptr) continue;
        PROPPAGEINFO info = {};
        info.cb = sizeof info;
        if (FAILED(page->SetPageSite(this))) continue;
        if (FAILED(page->SetObjects(1, &object)) || FAILED(page->GetPageInfo(&info))) {
            page->SetObjects(0, nullptr);
            page->SetPageSite(nullptr);
            CoTaskMemFree(info.pszTitle);
            CoTaskMemFree(info.pszDocString);
            CoTaskMemFree(info.pszHelpFile);
            continue;
        }
        page->AddRef();
        m_pages.push_back(Page{page, info.pszTitle != nullptr ? info.pszTitle : L"", info.size, nullptr});
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
    }
    if (m_pages.empty() || !create_window()) {
        close();
        return E_FAIL;
    }
    m_done = false;
    select_page(0);
    update_apply_button();
    ShowWindow(m_window, SW_SHOW);
    UpdateWindow(m_window);
    return S_OK;
}

void PropertyFrame::run() {
    MSG message;
    while (!m_done && is_open() && GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab, Enter and Escape move between the controls and press OK or Cancel, as in a dialog.
        if (IsDialogMessageW(m_window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void PropertyFrame::close() {
    for (Page& entry : m_pages) {
        if (entry.dialog != nullptr) entry.page->Deactivate();
        entry.page->SetObjects(0, nullptr);
        entry.page->SetPageSite(nullptr);
        entry.page->Release();
    }
    m_pages.clear();
    if (m_window != nullptr) {
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
    m_window = nullptr;
    m_tabs = nullptr;
    m_done = true;
}

void PropertyFrame::select_page(size_t index) {
    if (!is_open() || index >= m_pages.size()) return;
    Page& chosen = m_pages[index];
    const RECT area = page_area();
    if (chosen.dialog == nullptr) {
        std::vector<HWND> known = {m_tabs, GetDlgItem(m_window, IDOK), GetDlgItem(m_window, IDCANCEL),
                                   GetDlgItem(m_window, kApplyButton)};
        for (const Page& other : m_pages) known.push_back(other.dialog);
        if (FAILED(chosen.page->Activate(m_window, &area, FALSE))) return;
        chosen.dialog = find_new_child(m_window, known);
        if (chosen.dialog != nullptr) {
            // Tab moves into the page's controls and back out to the buttons.
            SetWindowLongPtrW(chosen.dialog, GWL_EXSTYLE,
                              GetWindowLongPtrW(chosen.dialog, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
            SetWindowPos(chosen.dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        }
        if (m_page_shown) m_page_shown(chosen.page, chosen.dialog);
    }
    for (size_t i = 0; i < m_pages.size(); ++i) {
        if (i != index && m_pages[i].dialog != nullptr) m_pages[i].page->Show(SW_HIDE);
    }
    chosen.page->Show(SW_SHOW);
    m_selected = index;
    if (TabCtrl_GetCurSel(m_tabs) != static_cast<int>(index)) TabCtrl_SetCurSel(m_tabs, static_cast<int>(index));
}

// IUnknown

STDMETHODIMP PropertyFrame::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
        *object = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PropertyFrame::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }

STDMETHODIMP_(ULONG) PropertyFrame::Release() { return static_cast<ULONG>(InterlockedDecrement(&m_references)); }

// IPropertyPageSite

STDMETHODIMP PropertyFrame::OnStatusChange(DWORD flags) {
    if ((flags & PROPPAGESTATUS_DIRTY) != 0 && m_window != nullptr) {
        EnableWindow(GetDlgItem(m_window, kApplyButton), TRUE);
    } else {
        update_apply_button();
    }
    return S_OK;
}

STDMETHODIMP PropertyFrame::GetLocaleID(LCID* locale) {
    if (locale == nullptr) return E_POINTER;
    *locale = GetUserDefaultLCID();
    return S_OK;
}

STDMETHODIMP PropertyFrame::GetPageContainer(IUnknown** container) {
    if (container == nullptr) return E_POINTER;
    *container = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP PropertyFrame::TranslateAccelerator(MSG* message) { return message == nullptr ? E_POINTER : S_FALSE; }

LRESULT CALLBACK PropertyFrame::window_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* frame = reinterpret_cast<PropertyFrame*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (frame == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return frame->on_message(message, wParam, lParam);
}

LRESULT PropertyFrame::on_message(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // A page that refuses what it holds (a typed rate that is none) stays dirty and
            // says why: the frame stays open on it instead of dropping the change unseen.
            apply_dirty_pages();
            for (size_t i = 0; i < m_pages.size(); ++i) {
                if (m_pages[i].page->IsPageDirty() == S_OK) {
                    select_page(i);
                    return 0;
                }
            }
            m_done = true;
            return 0;
        case IDCANCEL:
            m_done = true;
            return 0;
        case kApplyButton:
            apply_dirty_pages();
            return 0;
        }
        break;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header != nullptr && header->hwndFrom == m_tabs && header->code == TCN_SELCHANGE) {
            select_page(static_cast<size_t>(TabCtrl_GetCurSel(m_tabs)));
            return 0;
        }
        break;
    }
    case WM_CLOSE:
        // The close box is Cancel.
        m_done = true;
        return 0;
    }
    return DefWindowProcW(m_window, message, wParam, lParam);
}

bool PropertyFrame::create_window() {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    if (!register_window_class(window_procedure)) return false;
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD extended_style = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    m_window = CreateWindowExW(extended_style, kWindowClass, m_caption.c_str(), style, CW_USEDEFAULT,
                               CW_USEDEFAULT, 100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (m_window == nullptr) return false;
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    m_tabs = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, kMargin,
                             kMargin, 100, 100, m_window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTabs)),
                             GetModuleHandleW(nullptr), nullptr);
    if (m_tabs == nullptr) return false;
    SendMessageW(m_tabs, WM_SETFONT, reinterpret_cast<WPARAM>(dialog_font()), FALSE);
    LONG width = 0;
    LONG height = 0;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = &m_pages[i].title[0];
        TabCtrl_InsertItem(m_tabs, static_cast<int>(i), &item);
        width = std::max(width, m_pages[i].size.cx);
        height = std::max(height, m_pages[i].size.cy);
    }
    // The tabs are as large as the largest page's display area needs.
    RECT tabs = {0, 0, width, height};
    TabCtrl_AdjustRect(m_tabs, TRUE, &tabs);
    const int tabs_width = tabs.right - tabs.left;
    const int tabs_height = tabs.bottom - tabs.top;
    SetWindowPos(m_tabs, nullptr, kMargin, kMargin, tabs_width, tabs_height, SWP_NOZORDER);

    const int client_width = kMargin + tabs_width + kMargin;
    const int buttons_top = kMargin + tabs_height + kMargin;
    const int client_height = buttons_top + kButtonHeight + kMargin;
    const struct {
        int id;
        const wchar_t* text;
        DWORD style;
    } buttons[] = {{IDOK, L"OK", BS_DEFPUSHBUTTON}, {IDCANCEL, L"Cancel", BS_PUSHBUTTON},
                   {kApplyButton, L"&Apply", BS_PUSHBUTTON}};
    int left = client_width - kMargin - 3 * kButtonWidth - 2 * kMargin;
    for (const auto& button : buttons) {
        HWND control = create_button(m_window, button.id, button.text, button.style);
        if (control == nullptr) return false;
        SetWindowPos(control, nullptr, left, buttons_top, kButtonWidth, kButtonHeight, SWP_NOZORDER);
        left += kButtonWidth + kMargin;
    }
    RECT outer = {0, 0, client_width, client_height};
    AdjustWindowRectEx(&outer, style, FALSE, extended_style);
    SetWindowPos(m_window, nullptr, 40, 40, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

void PropertyFrame::apply_dirty_pages() {
    for (Page& entry : m_pages) {
        if (entry.page->IsPageDirty() == S_OK) entry.page->Apply();
    }
    update_apply_button();
}

void PropertyFrame::update_apply_button() {
    if (m_window == nullptr) return;
    bool dirty = false;
    for (Page& entry : m_pages) dirty = dirty || entry.page->IsPageDirty() == S_OK;
    EnableWindow(GetDlgItem(m_window, kApplyButton), dirty ? TRUE : FALSE);
}

RECT PropertyFrame::page_area() const {
    RECT area = {};
    GetClientRect(m_tabs, &area);
    TabCtrl_AdjustRect(m_tabs, FALSE, &area);
    MapWindowPoints(m_tabs, m_window, reinterpret_cast<POINT*>(&area), 2);
    return area;
}
