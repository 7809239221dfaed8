#include "dsfilter/quality_page.h"

#include "dsfilter/resource.h"
#include "dsfilter/user_defaults.h"

#include <new>

namespace {

// The level of each radio button, in the dialog's order.
struct LevelButton {
    int control_id;
    DWORD level;
};
constexpr LevelButton kLevelButtons[] = {
    {IDC_QUALITY_EXACT, SONREL_QUALITY_EXACT},
    {IDC_QUALITY_HIGH, SONREL_QUALITY_HIGH},
    {IDC_QUALITY_VERY_HIGH, SONREL_QUALITY_VERY_HIGH},
};

bool is_page_control(int id) {
    if (id == IDC_QUALITY_DITHER || id == IDC_QUALITY_REGULATION) return true;
    for (const LevelButton& button : kLevelButtons)
        if (button.control_id == id) return true;
    return false;
}

}  // namespace

CUnknown* WINAPI QualityPage::CreateInstance(LPUNKNOWN outer, HRESULT* /*phr*/) {
    return new (std::nothrow) QualityPage(outer);
}

QualityPage::QualityPage(LPUNKNOWN outer) : CBasePropertyPage(nullptr, outer, IDD_QUALITY_PAGE, IDS_QUALITY_TITLE) {}

HRESULT QualityPage::OnConnect(IUnknown* object) {
    if (object == nullptr) return E_POINTER;
    // Releases the reference from an earlier connect, which the query below would otherwise
    // overwrite and leak.
    OnDisconnect();
    if (FAILED(object->QueryInterface(IID_ISonrelSetting, reinterpret_cast<void**>(&m_settings))) ||
        m_settings == nullptr) {
        m_settings = nullptr;
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT QualityPage::OnDisconnect() {
    if (m_settings != nullptr) {
        m_settings->Release();
        m_settings = nullptr;
    }
    return S_OK;
}

HRESULT QualityPage::OnActivate() {
    show_settings();
    return S_OK;
}

void QualityPage::show_settings() {
    if (m_settings == nullptr) return;
    BOOL level = 0;
    const bool level_read = SUCCEEDED(m_settings->GetSetting(SONREL_SETTING_QUALITY, &level));
    for (const LevelButton& button : kLevelButtons)
        CheckDlgButton(m_hwnd, button.control_id,
                       level_read && static_cast<DWORD>(level) == button.level ? BST_CHECKED : BST_UNCHECKED);
    BOOL dither = FALSE;
    const bool dither_read = SUCCEEDED(m_settings->GetSetting(SONREL_SETTING_DITHER, &dither));
    CheckDlgButton(m_hwnd, IDC_QUALITY_DITHER, dither_read && dither ? BST_CHECKED : BST_UNCHECKED);
    BOOL regulation = FALSE;
    const bool regulation_read = SUCCEEDED(m_settings->GetSetting(SONREL_SETTING_PTS_REGULATION, &regulation));
    m_regulation_shown = regulation_read && regulation;
    CheckDlgButton(m_hwnd, IDC_QUALITY_REGULATION, m_regulation_shown ? BST_CHECKED : BST_UNCHECKED);
}

HRESULT QualityPage::OnApplyChanges() {
    if (m_settings == nullptr) return S_OK;
    // The other defaults (the Output Format page's) stay as they are stored.
    UserDefaults chosen = read_user_defaults();
    bool level_chosen = false;
    for (const LevelButton& button : kLevelButtons) {
        if (IsDlgButtonChecked(m_hwnd, button.control_id) == BST_CHECKED) {
            chosen.quality = button.level;
            level_chosen = true;
        }
    }
    chosen.dither = IsDlgButtonChecked(m_hwnd, IDC_QUALITY_DITHER) == BST_CHECKED ? TRUE : FALSE;
    HRESULT hr = level_chosen ? m_settings->SetSetting(SONREL_SETTING_QUALITY, static_cast<BOOL>(chosen.quality)) : S_OK;
    if (SUCCEEDED(hr)) hr = m_settings->SetSetting(SONREL_SETTING_DITHER, chosen.dither);
    // Regulation switches in any state; it is set, and kept for new filters, only when the
    // user changed it, so an application's own choice for this filter is not made the default.
    const bool regulation = IsDlgButtonChecked(m_hwnd, IDC_QUALITY_REGULATION) == BST_CHECKED;
    if (regulation != m_regulation_shown &&
        SUCCEEDED(m_settings->SetSetting(SONREL_SETTING_PTS_REGULATION, regulation ? TRUE : FALSE))) {
        m_regulation_shown = regulation;
        chosen.pts_regulation = regulation ? TRUE : FALSE;
    }
    if (!level_chosen) {
        if (FAILED(hr)) show_settings();
        return S_OK;
    }
    // A running filter keeps its level, but a player shows this page while it plays: the
    // choice is kept for the next file's filter all the same, and the page says so.
    const bool stored = write_user_defaults(chosen);
    if (!stored) {
        SetDlgItemTextW(m_hwnd, IDC_QUALITY_STATUS, L"The choice could not be stored for new filters.");
    } else if (hr == VFW_E_TYPE_NOT_ACCEPTED) {
        SetDlgItemTextW(m_hwnd, IDC_QUALITY_STATUS,
                        L"Stored for new filters. This filter is connected at a rate or channel count the exact "
                        L"level does not take: it keeps its level.");
    } else if (FAILED(hr)) {
        SetDlgItemTextW(m_hwnd, IDC_QUALITY_STATUS,
                        L"Stored for new filters. This filter is running: the change takes effect from the next file.");
    } else {
        SetDlgItemTextW(m_hwnd, IDC_QUALITY_STATUS, L"Applied, and stored for new filters.");
    }
    if (FAILED(hr) && !stored) show_settings();
    return S_OK;
}

INT_PTR QualityPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // CheckDlgButton sends no BN_CLICKED, so filling the controls in show_settings does not mark
    // the page dirty.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && is_page_control(LOWORD(wParam))) {
        m_bDirty = TRUE;
        // The frame enables its Apply button only when the page says it is dirty.
        if (m_pPageSite != nullptr) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
        return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, message, wParam, lParam);
}
