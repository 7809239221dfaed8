// The "Quality" property page, hosted as a property frame hosts it, on a real filter from the
// built module: what it shows, what Apply sets on the filter and keeps as the user's default,
// and what a running filter keeps while the choice is stored for the next file. Needs a
// display (Xvfb).
#include "dsfilter/property_page_host.h"
#include "dsfilter/resource.h"
#include "dsfilter/user_defaults.h"

namespace {

using namespace page_test;

class QualityPageTest : public testing::Test {
protected:
    void SetUp() override {
        // Must come before the filter is created: a new filter starts from the stored defaults,
        // and the tests count on Exact with dither on.
        RegDeleteKeyW(HKEY_CURRENT_USER, kUserDefaultsKey);
        ASSERT_TRUE(SUCCEEDED(m_apartment.result()));
        ASSERT_TRUE(m_module.loaded()) << "cannot load the filter module beside the test";
        ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResampler, IID_IBaseFilter, reinterpret_cast<void**>(&m_filter)));
        ASSERT_EQ(S_OK, m_filter->QueryInterface(IID_ISonrelSetting, reinterpret_cast<void**>(&m_settings)));
        ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResamplerQualityPage, IID_IPropertyPage,
                                        reinterpret_cast<void**>(&m_page)));
        ASSERT_EQ(S_OK, m_page->SetPageSite(&m_site));
        m_host = create_host_window();
        ASSERT_NE(nullptr, m_host) << "no window: is a display (Xvfb) available?";
        IUnknown* object = m_filter;
        ASSERT_EQ(S_OK, m_page->SetObjects(1, &object));
    }

    // Runs even when an assertion in SetUp failed, hence the null checks. The page lets go of its
    // dialog, objects and site in that order before the filter and the host window go away.
    void TearDown() override {
        if (m_page != nullptr) {
            if (m_dialog != nullptr) m_page->Deactivate();
            m_page->SetObjects(0, nullptr);
            m_page->SetPageSite(nullptr);
            m_page->Release();
        }
        if (m_settings != nullptr) m_settings->Release();
        if (m_filter != nullptr) {
            m_filter->Stop();
            m_filter->Release();
        }
        if (m_host != nullptr) DestroyWindow(m_host);
        RegDeleteKeyW(HKEY_CURRENT_USER, kUserDefaultsKey);
    }

    void activate() {
        RECT area = {0, 0, 400, 300};
        ASSERT_EQ(S_OK, m_page->Activate(m_host, &area, FALSE));
        m_dialog = GetWindow(m_host, GW_CHILD);
        ASSERT_NE(nullptr, m_dialog);
    }
    bool checked(int id) const { return IsDlgButtonChecked(m_dialog, id) == BST_CHECKED; }
    std::wstring status_text() const {
        wchar_t text[256] = {};
        GetDlgItemTextW(m_dialog, IDC_QUALITY_STATUS, text, 256);
        return text;
    }
    // What a user's click does: the button changes, the dialog hears of it.
    void click(int id) {
        SendDlgItemMessageW(m_dialog, id, BM_CLICK, 0, 0);
    }
    DWORD setting(DWORD id) const {
        BOOL value = 99;
        EXPECT_EQ(S_OK, m_settings->GetSetting(id, &value));
        return static_cast<DWORD>(value);
    }

    ComApartment m_apartment;
    FilterModule m_module;
    IBaseFilter* m_filter = nullptr;
    ISonrelSetting* m_settings = nullptr;
    IPropertyPage* m_page = nullptr;
    RecordingPageSite m_site;
    HWND m_host = nullptr;
    HWND m_dialog = nullptr;
};

TEST_F(QualityPageTest, IsTitledQualityAndShowsTheFiltersSettings) {
    PROPPAGEINFO info = {};
    info.cb = sizeof info;
    ASSERT_EQ(S_OK, m_page->GetPageInfo(&info));
    EXPECT_EQ(std::wstring(info.pszTitle), L"Quality");
    // The strings of GetPageInfo belong to the caller. CoTaskMemFree accepts null, so the optional
    // ones need no check.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    // Both values differ from a new filter's, and are set after SetObjects: the page has to read
    // the filter's state no earlier than activation.
    ASSERT_EQ(S_OK, m_settings->SetSetting(SONREL_SETTING_QUALITY, SONREL_QUALITY_HIGH));
    ASSERT_EQ(S_OK, m_settings->SetSetting(SONREL_SETTING_DITHER, FALSE));
    activate();
    EXPECT_FALSE(checked(IDC_QUALITY_EXACT));
    EXPECT_TRUE(checked(IDC_QUALITY_HIGH));
    EXPECT_FALSE(checked(IDC_QUALITY_VERY_HIGH));
    EXPECT_FALSE(checked(IDC_QUALITY_DITHER));
    // Filling in the controls must not count as an edit.
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
}

TEST_F(QualityPageTest, ApplySetsTheFilterAndKeepsTheChoiceForNewFilters) {
    activate();
    EXPECT_TRUE(checked(IDC_QUALITY_EXACT));
    EXPECT_TRUE(checked(IDC_QUALITY_DITHER));
    click(IDC_QUALITY_VERY_HIGH);
    // The box starts checked, so one click clears it and FALSE is expected below.
    click(IDC_QUALITY_DITHER);
    EXPECT_EQ(S_OK, m_page->IsPageDirty());
    ASSERT_FALSE(m_site.status_changes.empty());
    EXPECT_EQ(static_cast<DWORD>(PROPPAGESTATUS_DIRTY), m_site.status_changes.back());
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(setting(SONREL_SETTING_QUALITY), static_cast<DWORD>(SONREL_QUALITY_VERY_HIGH));
    EXPECT_EQ(setting(SONREL_SETTING_DITHER), static_cast<DWORD>(FALSE));
    const UserDefaults stored = read_user_defaults();
    EXPECT_EQ(stored.quality, static_cast<DWORD>(SONREL_QUALITY_VERY_HIGH));
    EXPECT_EQ(stored.dither, FALSE);
    // A filter created now starts from the stored choice.
    IBaseFilter* next = nullptr;
    ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResampler, IID_IBaseFilter, reinterpret_cast<void**>(&next)));
    ISonrelSetting* next_settings = nullptr;
    ASSERT_EQ(S_OK, next->QueryInterface(IID_ISonrelSetting, reinterpret_cast<void**>(&next_settings)));
    // For this setting the BOOL carries a level number, not just TRUE or FALSE.
    BOOL level = 0;
    EXPECT_EQ(S_OK, next_settings->GetSetting(SONREL_SETTING_QUALITY, &level));
    EXPECT_EQ(level, SONREL_QUALITY_VERY_HIGH);
    next_settings->Release();
    next->Release();
}

// A player shows the page while it plays: the running filter keeps its level, the choice is
// stored for the next file's filter, and the page says so instead of dropping the choice.
TEST_F(QualityPageTest, ARunningFilterKeepsItsLevelAndTheChoiceIsStoredForTheNextFile) {
    ASSERT_TRUE(SUCCEEDED(m_filter->Pause()));
    activate();
    click(IDC_QUALITY_HIGH);
    click(IDC_QUALITY_DITHER);
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(setting(SONREL_SETTING_QUALITY), static_cast<DWORD>(SONREL_QUALITY_EXACT));
    EXPECT_EQ(setting(SONREL_SETTING_DITHER), static_cast<DWORD>(TRUE));
    const UserDefaults stored = read_user_defaults();
    EXPECT_EQ(stored.quality, static_cast<DWORD>(SONREL_QUALITY_HIGH));
    EXPECT_EQ(stored.dither, FALSE);
    // The page shows the stored choice and when it applies.
    EXPECT_TRUE(checked(IDC_QUALITY_HIGH));
    EXPECT_FALSE(checked(IDC_QUALITY_EXACT));
    EXPECT_NE(std::wstring::npos, status_text().find(L"next file")) << std::string(status_text().begin(), status_text().end());
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
    // The next filter starts from it.
    IBaseFilter* next = nullptr;
    ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResampler, IID_IBaseFilter, reinterpret_cast<void**>(&next)));
    ISonrelSetting* next_settings = nullptr;
    ASSERT_EQ(S_OK, next->QueryInterface(IID_ISonrelSetting, reinterpret_cast<void**>(&next_settings)));
    BOOL level = 0;
    EXPECT_EQ(S_OK, next_settings->GetSetting(SONREL_SETTING_QUALITY, &level));
    EXPECT_EQ(level, SONREL_QUALITY_HIGH);
    next_settings->Release();
    next->Release();
}

// A filter whose output holds a rate only the high levels take keeps its level when exact is
// chosen, and the page says why rather than blaming a running filter.
TEST_F(QualityPageTest, AConfigurationOnlyTheHighLevelsTakeKeepsTheLevel) {
    ASSERT_EQ(S_OK, m_settings->SetSetting(SONREL_SETTING_QUALITY, SONREL_QUALITY_HIGH));
    IEnumPins* pins = nullptr;
    ASSERT_EQ(S_OK, m_filter->EnumPins(&pins));
    IAMStreamConfig* config = nullptr;
    IPin* pin = nullptr;
    while (config == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
        pin->Release();
    }
    pins->Release();
    ASSERT_NE(nullptr, config);
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 352800, 352800 * 4, 4, 16, 0};
    AM_MEDIA_TYPE type = {};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = 4;
    type.cbFormat = sizeof format;
    type.pbFormat = reinterpret_cast<BYTE*>(&format);
    ASSERT_EQ(S_OK, config->SetFormat(&type));
    activate();
    click(IDC_QUALITY_EXACT);
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(setting(SONREL_SETTING_QUALITY), static_cast<DWORD>(SONREL_QUALITY_HIGH));
    EXPECT_EQ(read_user_defaults().quality, static_cast<DWORD>(SONREL_QUALITY_EXACT));
    EXPECT_NE(std::wstring::npos, status_text().find(L"exact level does not take"))
        << std::string(status_text().begin(), status_text().end());
    // Without the configuration the choice applies.
    ASSERT_EQ(S_OK, config->SetFormat(nullptr));
    config->Release();
    click(IDC_QUALITY_HIGH);
    click(IDC_QUALITY_EXACT);
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(setting(SONREL_SETTING_QUALITY), static_cast<DWORD>(SONREL_QUALITY_EXACT));
}

// The page stores its two values and leaves the other stored defaults as they were.
TEST_F(QualityPageTest, ApplyKeepsTheOtherStoredDefaults) {
    UserDefaults format = read_user_defaults();
    format.output_rate = 48000;
    format.sample_format = SAMPLE_FORMAT_S24;
    format.channels = 2;
    format.pts_regulation = TRUE;
    ASSERT_TRUE(write_user_defaults(format));
    activate();
    click(IDC_QUALITY_VERY_HIGH);
    ASSERT_EQ(S_OK, m_page->Apply());
    const UserDefaults stored = read_user_defaults();
    EXPECT_EQ(stored.quality, static_cast<DWORD>(SONREL_QUALITY_VERY_HIGH));
    EXPECT_EQ(stored.output_rate, 48000u);
    EXPECT_EQ(stored.sample_format, static_cast<DWORD>(SAMPLE_FORMAT_S24));
    EXPECT_EQ(stored.channels, 2u);
    EXPECT_EQ(stored.pts_regulation, TRUE);
}

struct RegulationCase {
    const char* name;
    bool running;
    bool application_switched_on;  // the application set regulation on this filter
    bool user_clicks;              // the user clicks the regulation box
    DWORD filter_after;
    BOOL stored_after;
};

void PrintTo(const RegulationCase& c, std::ostream* os) { *os << c.name; }

class QualityPageRegulation : public QualityPageTest, public testing::WithParamInterface<RegulationCase> {};

// Regulation switches in any state and is kept for new filters when the user changed it; an
// application's own choice for its filter never becomes the user's default.
TEST_P(QualityPageRegulation, IsSetAndStoredOnlyWhenTheUserChangedIt) {
    const RegulationCase& c = GetParam();
    if (c.application_switched_on) {
        ASSERT_EQ(S_OK, m_settings->SetSetting(SONREL_SETTING_PTS_REGULATION, TRUE));
    }
    if (c.running) {
        ASSERT_TRUE(SUCCEEDED(m_filter->Pause()));
    }
    activate();
    EXPECT_EQ(c.application_switched_on, checked(IDC_QUALITY_REGULATION));
    click(IDC_QUALITY_HIGH);
    if (c.user_clicks) click(IDC_QUALITY_REGULATION);
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(c.filter_after, setting(SONREL_SETTING_PTS_REGULATION));
    const UserDefaults stored = read_user_defaults();
    EXPECT_EQ(c.stored_after, stored.pts_regulation);
    EXPECT_EQ(static_cast<DWORD>(SONREL_QUALITY_HIGH), stored.quality);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QualityPageRegulation,
    testing::Values(RegulationCase{"UserSwitchesOn", false, false, true, 1, TRUE},
                    RegulationCase{"UserSwitchesOnWhileRunning", true, false, true, 1, TRUE},
                    RegulationCase{"ApplicationsChoiceIsNotStored", false, true, false, 1, FALSE},
                    RegulationCase{"UserSwitchesTheApplicationsChoiceOff", false, true, true, 0, FALSE}),
    [](const testing::TestParamInfo<RegulationCase>& info) { return info.param.name; });

TEST_F(QualityPageTest, AnObjectWithoutSettingsIsRefused) {
    // The site serves as a valid COM object that lacks ISonrelSetting.
    RecordingPageSite site;
    IUnknown* not_a_filter = &site;
    EXPECT_EQ(E_NOINTERFACE, m_page->SetObjects(1, &not_a_filter));
}

}  // namespace
