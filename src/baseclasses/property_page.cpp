/*
 * Runs a dialog resource as a COM property page and calls the derived page's On... operations at
 * the right moments. SetObjects connects the object to edit, Activate creates the dialog, Apply
 * hands changes over while m_bDirty is set, and Deactivate destroys the window. DialogProc finds
 * the page through the window's DWLP_USER slot, which is zeroed before each DestroyWindow of a
 * page's dialog so that closing messages no longer reach the page. Exceptions from the derived
 * operations are turned into HRESULTs or an unhandled message before they can reach the COM caller
 * or the window system.
 */
#include "baseclasses/property_page.h"

#include <cwchar>
#include <new>

namespace {

HINSTANCE resource_module() {
    return g_hInst != nullptr ? g_hInst : GetModuleHandleW(nullptr);
}

// Must run directly after the failed call, before another API call changes the error. Callers
// clear the last error beforehand, so a call that fails without setting one gives the fallback and
// not a stale code.
HRESULT last_error_or(HRESULT fallback) {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? fallback : HRESULT_FROM_WIN32(error);
}

// Runs one of the derived page's operations: whatever it throws stays inside the page.
template <typename Operation>
HRESULT guarded(Operation operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Knows no page, so measuring runs none of the derived page's code.
INT_PTR CALLBACK measuring_proc(HWND, UINT uMsg, WPARAM, LPARAM) {
    return uMsg == WM_INITDIALOG ? TRUE : FALSE;
}

// The dialog's size in pixels: dialog units depend on the font, so the template is created
// once, hidden, and measured.
HRESULT dialog_size(int dialog_id, SIZE* size) {
    SetLastError(ERROR_SUCCESS);
    HWND dialog = CreateDialogParamW(resource_module(), MAKEINTRESOURCEW(dialog_id),
                                     GetDesktopWindow(), measuring_proc, 0);
    if (dialog == nullptr) {
        return last_error_or(E_FAIL);
    }
    // The rectangle is in screen coordinates and includes any frame; only the differences matter.
    // Left 100 and right 420 give a width of 320.
    RECT rect = {};
    GetWindowRect(dialog, &rect);
    DestroyWindow(dialog);
    size->cx = rect.right - rect.left;
    size->cy = rect.bottom - rect.top;
    return S_OK;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk),
      m_hwnd(nullptr),
      m_Dlg(nullptr),
      m_pPageSite(nullptr),
      m_bObjectSet(FALSE),
      m_bDirty(FALSE),
      m_TitleId(TitleId),
      m_DialogId(DialogId) {}

CBasePropertyPage::~CBasePropertyPage() {
    // Reached with a window only if the last release did not already destroy it. The derived part
    // is gone by now, so no On... operation is called and the slot is zeroed to keep messages from
    // the virtual OnReceiveMessage.
    if (m_hwnd != nullptr) {
        SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
        DestroyWindow(m_hwnd);
    }
    if (m_pPageSite != nullptr) {
        m_pPageSite->Release();
    }
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IPropertyPage)) {
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePropertyPage::NonDelegatingRelease() {
    const LONG remaining = InterlockedDecrement(&m_cRef);
    if (remaining != 0) {
        return static_cast<ULONG>(remaining);
    }
    // Held at one so the clean-up below, which may call back into the page, cannot start a
    // second destruction.
    m_cRef = 1;
    // Object and dialog are let go here and not in the destructor, where virtual calls would no
    // longer reach the derived page.
    if (m_bObjectSet) {
        Disconnect();
    }
    if (m_hwnd != nullptr) {
        // The result is ignored: unlike in Deactivate, the page cannot refuse to close once its
        // last reference is gone.
        guarded([this] { return OnDeactivate(); });
        SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
        DestroyWindow(m_hwnd);
        m_hwnd = m_Dlg = nullptr;
    }
    delete this;
    return 0;
}

HRESULT CBasePropertyPage::OnConnect(IUnknown*) {
    return S_OK;
}

HRESULT CBasePropertyPage::OnDisconnect() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnActivate() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnDeactivate() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnApplyChanges() {
    return S_OK;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

HRESULT CBasePropertyPage::Disconnect() {
    // Cleared first, so the page counts as disconnected even when OnDisconnect fails or throws,
    // and a call back into the page does not see the object as still set.
    m_bObjectSet = FALSE;
    return guarded([this] { return OnDisconnect(); });
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    // Setting and clearing must alternate: a second site is refused until null has removed the
    // first, and null without a site is refused too.
    if (pPageSite != nullptr) {
        if (m_pPageSite != nullptr) {
            return E_UNEXPECTED;
        }
        m_pPageSite = pPageSite;
        m_pPageSite->AddRef();
    } else {
        if (m_pPageSite == nullptr) {
            return E_UNEXPECTED;
        }
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) {
    if (pRect == nullptr) {
        return E_POINTER;
    }
    if (m_hwnd != nullptr) {
        return E_UNEXPECTED;
    }
    SetLastError(ERROR_SUCCESS);
    // The dialog procedure records the window in m_hwnd at WM_INITDIALOG.
    HWND dialog = CreateDialogParamW(resource_module(), MAKEINTRESOURCEW(m_DialogId), hWndParent,
                                     DialogProc, reinterpret_cast<LPARAM>(this));
    if (dialog == nullptr) {
        // WM_INITDIALOG may already have recorded a window that creation then gave up, so both
        // handles are reset.
        m_hwnd = m_Dlg = nullptr;
        return last_error_or(E_FAIL);
    }
    m_hwnd = m_Dlg = dialog;
    // The handles are set before OnActivate so that it can reach the controls. If it fails, the
    // window is destroyed and the page is inactive again, ready for another Activate.
    const HRESULT hr = guarded([this] { return OnActivate(); });
    if (FAILED(hr)) {
        SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
        DestroyWindow(m_hwnd);
        m_hwnd = m_Dlg = nullptr;
        return hr;
    }
    // Only places the dialog; making it visible is left to Show.
    Move(pRect);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (m_hwnd == nullptr) {
        return E_UNEXPECTED;
    }
    // A page may refuse to close, for example while its controls hold an invalid entry.
    const HRESULT hr = guarded([this] { return OnDeactivate(); });
    // A refusal leaves the window and both handles as they were, so the page stays active and can
    // be deactivated again later.
    if (FAILED(hr)) {
        return hr;
    }
    SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
    DestroyWindow(m_hwnd);
    m_hwnd = m_Dlg = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (pPageInfo == nullptr) {
        return E_POINTER;
    }
    SIZE size = {};
    // Measures a temporary dialog, so the size is available before Activate.
    HRESULT hr = dialog_size(m_DialogId, &size);
    if (FAILED(hr)) {
        return hr;
    }
    // LoadStringW with a zero length hands out a pointer to the resource itself; a missing
    // string gives an empty title.
    const wchar_t* text = nullptr;
    const int length = LoadStringW(resource_module(), static_cast<UINT>(m_TitleId),
                                   reinterpret_cast<LPWSTR>(&text), 0);
    const size_t chars = (length > 0 && text != nullptr) ? static_cast<size_t>(length) : 0;
    // The string in the resource has no terminator, so room for one is added: a title of 4
    // characters takes (4 + 1) * 2 = 10 bytes. The caller frees it with CoTaskMemFree.
    auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc((chars + 1) * sizeof(wchar_t)));
    if (title == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (chars > 0) {
        std::wmemcpy(title, text, chars);
    }
    title[chars] = L'\0';

    // The structure is filled only after every step that can fail, so an error leaves the caller's
    // data unchanged.
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = title;
    pPageInfo->size = size;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    // Zero objects means let go. OnDisconnect runs even when nothing is connected, so a derived
    // page must tolerate that.
    if (cObjects == 0) {
        return Disconnect();
    }
    if (cObjects != 1) {
        return E_UNEXPECTED;
    }
    if (ppUnk == nullptr || ppUnk[0] == nullptr) {
        return E_POINTER;
    }
    // A page shows one object at a time: the one shown so far is let go first.
    if (m_bObjectSet) {
        Disconnect();
    }
    IUnknown* object = ppUnk[0];
    const HRESULT hr = guarded([this, object] { return OnConnect(object); });
    // If OnConnect fails the page has no object at all, since the previous one is already gone,
    // and Apply then returns E_UNEXPECTED.
    m_bObjectSet = SUCCEEDED(hr);
    return hr;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
    if (m_hwnd == nullptr) {
        return E_UNEXPECTED;
    }
    if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) {
        return E_INVALIDARG;
    }
    ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT pRect) {
    if (pRect == nullptr) {
        return E_POINTER;
    }
    if (m_hwnd == nullptr) {
        return E_UNEXPECTED;
    }
    // The rectangle holds edges while MoveWindow takes a size: left 10 and right 210 give a width
    // of 200.
    MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left,
               pRect->bottom - pRect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() {
    // S_FALSE is also a success code, so callers must compare with S_OK and not use SUCCEEDED.
    return m_bDirty ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePropertyPage::Apply() {
    if (!m_bObjectSet) {
        return E_UNEXPECTED;
    }
    if (!m_bDirty) {
        return S_OK;
    }
    const HRESULT hr = guarded([this] { return OnApplyChanges(); });
    // The flag survives a failed apply, so the changes still count as pending and Apply can be
    // tried again.
    if (SUCCEEDED(hr)) {
        m_bDirty = FALSE;
    }
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG*) {
    return E_NOTIMPL;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam,
                                               LPARAM lParam) {
    CBasePropertyPage* page = nullptr;
    if (uMsg == WM_INITDIALOG) {
        page = reinterpret_cast<CBasePropertyPage*>(lParam);
        if (page == nullptr) {
            return TRUE;
        }
        // Stored before the message is passed on, so messages sent while OnReceiveMessage handles
        // WM_INITDIALOG already find the page. The handles are set here too, because
        // CreateDialogParamW has not returned yet.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        page->m_hwnd = page->m_Dlg = hwnd;
    } else {
        page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    // Messages before WM_INITDIALOG, and after the page let go of its window, have no page.
    if (page == nullptr) {
        return FALSE;
    }
    // An exception must not unwind through the window system's frames. FALSE leaves the message to
    // the dialog's default handling.
    try {
        return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    } catch (...) {
        return FALSE;
    }
}
