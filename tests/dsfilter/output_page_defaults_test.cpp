// The "Output Format" page as an editor of the user's defaults, hosted as a property frame
// hosts it, on a real filter from the built module: what an unconnected filter's page shows,
// what "Use for new filters" stores (and that nothing is stored without it), and what a
// running filter's page stores and says. Needs a display (Xvfb).
#include "dsfilter/property_page_host.h"
#include "dsfilter/resource.h"
#include "dsfilter/user_defaults.h"

namespace {

using namespace page_test;

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

const WAVEFORMATEX* wave_format_of_for_test(const AM_MEDIA_TYPE* type) {
    if (type == nullptr || type->formattype != FORMAT_WaveFormatEx || type->pbFormat == nullptr ||
        type->cbFormat < sizeof(WAVEFORMATEX))
        return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
}

bool key_exists() {
    HKEY key = nullptr;
    const bool exists = RegOpenKeyExW(HKEY_CURRENT_USER, kUserDefaultsKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key != nullptr) RegCloseKey(key);
    return exists;
}

class OutputPageDefaultsTest : public testing::Test {
protected:
    void SetUp() override {
        RegDeleteKeyW(HKEY_CURRENT_USER, kUserDefaultsKey);
        ASSERT_TRUE(SUCCEEDED(m_apartment.result()));
        ASSERT_TRUE(m_module.loaded()) << "cannot load the filter module beside the test";
        ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResampler, IID_IBaseFilter, reinterpret_cast<void**>(&m_filter)));
        ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResamplerPropertyPage, IID_IPropertyPage,
                                        reinterpret_cast<void**>(&m_page)));
        ASSERT_EQ(S_OK, m_page->SetPageSite(&m_site));
        m_host = create_host_window();
        ASSERT_NE(nullptr, m_host) << "no window: is a display (Xvfb) available?";
    }

    void TearDown() override {
        if (m_page != nullptr) {
            if (m_dialog != nullptr) m_page->Deactivate();
            m_page->SetObjects(0, nullptr);
            m_page->SetPageSite(nullptr);
            m_page->Release();
        }
        if (m_filter != nullptr) {
            m_filter->Stop();
            m_filter->Release();
        }
        if (m_host != nullptr) DestroyWindow(m_host);
        RegDeleteKeyW(HKEY_CURRENT_USER, kUserDefaultsKey);
    }

    void open_page() {
        IUnknown* object = m_filter;
        ASSERT_EQ(S_OK, m_page->SetObjects(1, &object));
        RECT area = {0, 0, 400, 300};
        ASSERT_EQ(S_OK, m_page->Activate(m_host, &area, FALSE));
        m_dialog = GetWindow(m_host, GW_CHILD);
        ASSERT_NE(nullptr, m_dialog);
        for (int id : {IDC_CHANNEL_COUNT, IDC_BITS_FROM_INPUT, IDC_RATE_FROM_INPUT, IDC_CHANNELS_FROM_INPUT,
                       IDC_INTEGER_32_BITS, IDC_USE_FOR_NEW_FILTERS, IDC_OUTPUT_FORMAT_STATUS})
            ASSERT_NE(nullptr, GetDlgItem(m_dialog, id)) << "control " << id;
    }

    bool checked(int id) const { return IsDlgButtonChecked(m_dialog, id) == BST_CHECKED; }
    void click(int id) { SendDlgItemMessageW(m_dialog, id, BM_CLICK, 0, 0); }
    void set_box(int id, bool on) {
        if (checked(id) != on) click(id);
    }

    std::wstring text_of(int id) const {
        wchar_t text[512] = {};
        GetDlgItemTextW(m_dialog, id, text, 512);
        return text;
    }

    // The selected entry's text, or "<none>".
    std::wstring shown(int box) const {
        const LRESULT index = SendDlgItemMessageW(m_dialog, box, CB_GETCURSEL, 0, 0);
        if (index == CB_ERR) return L"<none>";
        wchar_t text[64] = {};
        SendDlgItemMessageW(m_dialog, box, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
        return text;
    }

    // A user's pick: the entry is selected and the list tells its dialog.
    void choose(int box, const std::wstring& text) {
        const LRESULT index = SendDlgItemMessageW(m_dialog, box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                  reinterpret_cast<LPARAM>(text.c_str()));
        ASSERT_NE(CB_ERR, index) << "no entry " << narrow(text);
        SendDlgItemMessageW(m_dialog, box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(box, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(m_dialog, box)));
    }

    ComApartment m_apartment;
    FilterModule m_module;
    IBaseFilter* m_filter = nullptr;
    IPropertyPage* m_page = nullptr;
    RecordingPageSite m_site;
    HWND m_host = nullptr;
    HWND m_dialog = nullptr;
};

TEST_F(OutputPageDefaultsTest, ChannelListNamesEachCountByItsLayout) {
    open_page();
    std::vector<std::wstring> texts;
    const LRESULT count = SendDlgItemMessageW(m_dialog, IDC_CHANNEL_COUNT, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[64] = {};
        SendDlgItemMessageW(m_dialog, IDC_CHANNEL_COUNT, CB_GETLBTEXT, static_cast<WPARAM>(i),
                            reinterpret_cast<LPARAM>(text));
        texts.push_back(text);
    }
    // "The input's" is the box beside the list, not an entry.
    const std::vector<std::wstring> expected = {L"1 (mono)", L"2 (stereo)", L"3 (2.1)", L"4 (quad)",
                                                L"5 (5.0)",  L"6 (5.1)",    L"7 (7.0)", L"8 (7.1)"};
    EXPECT_EQ(expected, texts);
}

// With nothing stored every field is "the input's" and nothing is selected; Apply without
// "Use for new filters" leaves the registry untouched, whatever was picked.
TEST_F(OutputPageDefaultsTest, WithoutTheBoxNothingIsStored) {
    open_page();
    EXPECT_TRUE(checked(IDC_BITS_FROM_INPUT));
    EXPECT_TRUE(checked(IDC_RATE_FROM_INPUT));
    EXPECT_TRUE(checked(IDC_CHANNELS_FROM_INPUT));
    EXPECT_FALSE(checked(IDC_USE_FOR_NEW_FILTERS));
    EXPECT_EQ(L"<none>", shown(IDC_BITS_PER_SAMPLE));
    EXPECT_EQ(L"<none>", shown(IDC_CHANNEL_COUNT));
    choose(IDC_SAMPLING_FREQUENCY, L"48000 Hz");
    choose(IDC_CHANNEL_COUNT, L"2 (stereo)");
    choose(IDC_BITS_PER_SAMPLE, L"16");
    // A picked value is no longer the input's.
    EXPECT_FALSE(checked(IDC_RATE_FROM_INPUT));
    EXPECT_FALSE(checked(IDC_CHANNELS_FROM_INPUT));
    EXPECT_FALSE(checked(IDC_BITS_FROM_INPUT));
    ASSERT_EQ(S_OK, m_page->IsPageDirty());
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_FALSE(key_exists());
}

struct StoredCase {
    const char* name;
    const wchar_t* bits;   // entry of the bits list; null: "the input's"
    bool integer_32_bits;
    const wchar_t* rate;   // entry of the rate list; null: "the input's"
    const wchar_t* channels;  // entry of the channel list; null: "the input's"
    DWORD sample_format;
    DWORD output_rate;
    DWORD channel_count;
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class OutputPageStores : public OutputPageDefaultsTest, public testing::WithParamInterface<StoredCase> {};

// What the controls say is what is stored, and a page opened afterwards shows it back.
TEST_P(OutputPageStores, TheChoiceAndShowsItBack) {
    const StoredCase& c = GetParam();
    // Stored settings of the Quality page survive this page's Apply.
    UserDefaults before;
    before.quality = 2;
    before.dither = FALSE;
    ASSERT_TRUE(write_user_defaults(before));
    open_page();
    set_box(IDC_USE_FOR_NEW_FILTERS, true);
    if (c.bits != nullptr) choose(IDC_BITS_PER_SAMPLE, c.bits);
    set_box(IDC_INTEGER_32_BITS, c.integer_32_bits);
    if (c.rate != nullptr) choose(IDC_SAMPLING_FREQUENCY, c.rate);
    if (c.channels != nullptr) choose(IDC_CHANNEL_COUNT, c.channels);
    ASSERT_EQ(S_OK, m_page->IsPageDirty());
    EXPECT_FALSE(m_site.status_changes.empty());
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
    EXPECT_NE(std::wstring::npos, text_of(IDC_OUTPUT_FORMAT_STATUS).find(L"Stored for new filters"))
        << narrow(text_of(IDC_OUTPUT_FORMAT_STATUS));

    const UserDefaults stored = read_user_defaults();
    EXPECT_EQ(c.sample_format, stored.sample_format);
    EXPECT_EQ(c.output_rate, stored.output_rate);
    EXPECT_EQ(c.channel_count, stored.channels);
    EXPECT_EQ(2u, stored.quality);
    EXPECT_EQ(FALSE, stored.dither);

    // The next time the settings program opens, on a new unconnected filter.
    ASSERT_EQ(S_OK, m_page->Deactivate());
    m_dialog = nullptr;
    m_filter->Release();
    m_filter = nullptr;
    ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResampler, IID_IBaseFilter, reinterpret_cast<void**>(&m_filter)));
    open_page();
    EXPECT_EQ(c.bits == nullptr, checked(IDC_BITS_FROM_INPUT));
    EXPECT_EQ(c.rate == nullptr, checked(IDC_RATE_FROM_INPUT));
    EXPECT_EQ(c.channels == nullptr, checked(IDC_CHANNELS_FROM_INPUT));
    EXPECT_EQ(c.bits != nullptr ? c.bits : L"<none>", shown(IDC_BITS_PER_SAMPLE));
    EXPECT_EQ(c.rate != nullptr ? c.rate : L"<none>", shown(IDC_SAMPLING_FREQUENCY));
    EXPECT_EQ(c.channels != nullptr ? c.channels : L"<none>", shown(IDC_CHANNEL_COUNT));
    EXPECT_EQ(c.sample_format == SAMPLE_FORMAT_S32, checked(IDC_INTEGER_32_BITS));
}

INSTANTIATE_TEST_SUITE_P(
    Choices, OutputPageStores,
    testing::Values(
        StoredCase{"Stereo48k16", L"16", false, L"48000 Hz", L"2 (stereo)", SAMPLE_FORMAT_S16, 48000, 2},
        StoredCase{"Integer32", L"32 (float)", true, L"96000 Hz", L"6 (5.1)", SAMPLE_FORMAT_S32, 96000, 6},
        StoredCase{"Float32", L"32 (float)", false, L"44100 Hz", L"8 (7.1)", SAMPLE_FORMAT_F32, 44100, 8},
        StoredCase{"Unsigned8", L"8", false, L"8000 Hz", L"1 (mono)", SAMPLE_FORMAT_U8, 8000, 1},
        StoredCase{"OnlyChannels", nullptr, false, nullptr, L"2 (stereo)", SAMPLE_FORMAT_INPUT, 0, 2},
        StoredCase{"OnlyRate24Bits", L"24", false, L"192000 Hz", nullptr, SAMPLE_FORMAT_S24, 192000, 0},
        StoredCase{"AllTheInputs", nullptr, false, nullptr, nullptr, SAMPLE_FORMAT_INPUT, 0, 0}),
    [](const testing::TestParamInfo<StoredCase>& info) { return info.param.name; });

// Ticking "the input's" again takes a stored value back to "as today".
TEST_F(OutputPageDefaultsTest, TheInputsBoxTakesAStoredValueBack) {
    UserDefaults before;
    before.output_rate = 48000;
    before.channels = 2;
    ASSERT_TRUE(write_user_defaults(before));
    open_page();
    EXPECT_EQ(L"48000 Hz", shown(IDC_SAMPLING_FREQUENCY));
    EXPECT_FALSE(checked(IDC_RATE_FROM_INPUT));
    set_box(IDC_USE_FOR_NEW_FILTERS, true);
    click(IDC_RATE_FROM_INPUT);
    ASSERT_EQ(S_OK, m_page->IsPageDirty());
    ASSERT_EQ(S_OK, m_page->Apply());
    const UserDefaults stored = read_user_defaults();
    EXPECT_EQ(0u, stored.output_rate);
    EXPECT_EQ(2u, stored.channels);
}

// A player shows the page while the filter runs: the filter keeps its format, the choice is
// stored with the box ticked, and the page says it applies from the next file; without the
// box nothing is stored and the page says how to keep the change.
TEST_F(OutputPageDefaultsTest, ARunningFilterStoresTheDefaultForTheNextFile) {
    ASSERT_TRUE(SUCCEEDED(m_filter->Pause()));
    open_page();
    set_box(IDC_USE_FOR_NEW_FILTERS, true);
    choose(IDC_SAMPLING_FREQUENCY, L"48000 Hz");
    choose(IDC_BITS_PER_SAMPLE, L"24");
    ASSERT_EQ(S_OK, m_page->Apply());
    const std::wstring status = text_of(IDC_OUTPUT_FORMAT_STATUS);
    EXPECT_NE(std::wstring::npos, status.find(L"next file")) << narrow(status);
    const UserDefaults stored = read_user_defaults();
    EXPECT_EQ(48000u, stored.output_rate);
    EXPECT_EQ(static_cast<DWORD>(SAMPLE_FORMAT_S24), stored.sample_format);
    EXPECT_EQ(0u, stored.channels);
    // The stored choice stays shown.
    EXPECT_EQ(L"48000 Hz", shown(IDC_SAMPLING_FREQUENCY));
    EXPECT_EQ(L"24", shown(IDC_BITS_PER_SAMPLE));
}

TEST_F(OutputPageDefaultsTest, ARunningFilterWithoutTheBoxStoresNothingAndSaysSo) {
    ASSERT_TRUE(SUCCEEDED(m_filter->Pause()));
    open_page();
    choose(IDC_SAMPLING_FREQUENCY, L"48000 Hz");
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_FALSE(key_exists());
    const std::wstring status = text_of(IDC_OUTPUT_FORMAT_STATUS);
    EXPECT_NE(std::wstring::npos, status.find(L"Use for new filters")) << narrow(status);
}

// Stopped, the page sets the filter itself too: its output format is the one picked.
TEST_F(OutputPageDefaultsTest, AStoppedFilterTakesTheChoiceAsWell) {
    open_page();
    set_box(IDC_USE_FOR_NEW_FILTERS, true);
    choose(IDC_BITS_PER_SAMPLE, L"32 (float)");
    click(IDC_INTEGER_32_BITS);
    choose(IDC_SAMPLING_FREQUENCY, L"48000 Hz");
    choose(IDC_CHANNEL_COUNT, L"6 (5.1)");
    ASSERT_EQ(S_OK, m_page->Apply());
    IEnumPins* pins = nullptr;
    ASSERT_EQ(S_OK, m_filter->EnumPins(&pins));
    IPin* pin = nullptr;
    IAMStreamConfig* config = nullptr;
    while (config == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
        pin->Release();
    }
    pins->Release();
    ASSERT_NE(nullptr, config);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(S_OK, config->GetFormat(&type));
    config->Release();
    const WAVEFORMATEX* header = wave_format_of_for_test(type);
    ASSERT_NE(nullptr, header);
    EXPECT_EQ(48000u, header->nSamplesPerSec);
    EXPECT_EQ(32, header->wBitsPerSample);
    EXPECT_EQ(6, header->nChannels);
    EXPECT_EQ(MEDIASUBTYPE_PCM, type->subtype) << "32 bits as integer";
    CoTaskMemFree(type->pbFormat);
    CoTaskMemFree(type);
    const UserDefaults stored = read_user_defaults();
    EXPECT_EQ(static_cast<DWORD>(SAMPLE_FORMAT_S32), stored.sample_format);
}

// ---- at the high levels: any rate typed, applied and stored --------------------------------

// The output format the filter's stream configuration reports.
struct ReportedFormat {
    HRESULT result = E_FAIL;
    DWORD rate = 0;
    WORD bits = 0;
};
ReportedFormat reported_format(IBaseFilter* filter) {
    ReportedFormat reported;
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return reported;
    IPin* pin = nullptr;
    IAMStreamConfig* config = nullptr;
    while (config == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
        pin->Release();
    }
    pins->Release();
    if (config == nullptr) return reported;
    AM_MEDIA_TYPE* type = nullptr;
    reported.result = config->GetFormat(&type);
    config->Release();
    if (const WAVEFORMATEX* header = SUCCEEDED(reported.result) ? wave_format_of_for_test(type) : nullptr) {
        reported.rate = header->nSamplesPerSec;
        reported.bits = header->wBitsPerSample;
    }
    if (type != nullptr) {
        CoTaskMemFree(type->pbFormat);
        CoTaskMemFree(type);
    }
    return reported;
}

class OutputPageAtHigh : public OutputPageDefaultsTest {
protected:
    // The filter under test is made with the level stored: high, as the Quality page stores it.
    void SetUp() override {
        OutputPageDefaultsTest::SetUp();
        UserDefaults high;
        high.quality = SONREL_QUALITY_HIGH;
        ASSERT_TRUE(write_user_defaults(high));
        m_filter->Release();
        m_filter = nullptr;
        ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResampler, IID_IBaseFilter, reinterpret_cast<void**>(&m_filter)));
    }

    void type_rate(const wchar_t* text) {
        SetDlgItemTextW(m_dialog, IDC_SAMPLING_FREQUENCY, text);
        SendMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(IDC_SAMPLING_FREQUENCY, CBN_EDITCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(m_dialog, IDC_SAMPLING_FREQUENCY)));
    }
    void reopen_on_a_new_filter() {
        ASSERT_EQ(S_OK, m_page->Deactivate());
        m_dialog = nullptr;
        m_filter->Release();
        m_filter = nullptr;
        ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResampler, IID_IBaseFilter, reinterpret_cast<void**>(&m_filter)));
        open_page();
    }
};

// A rate none of the twelve, typed at high: the filter takes it, it is stored for new filters,
// and the next filter's page shows it back; once the stored level is exact again, that rate is
// "as today" (the input's) and no filter is offered it.
TEST_F(OutputPageAtHigh, ATypedRateIsAppliedStoredAndReadBack) {
    open_page();
    set_box(IDC_USE_FOR_NEW_FILTERS, true);
    choose(IDC_BITS_PER_SAMPLE, L"24");
    type_rate(L"47999");
    EXPECT_FALSE(checked(IDC_RATE_FROM_INPUT)) << "a typed rate is no longer the input's";
    ASSERT_EQ(S_OK, m_page->IsPageDirty());
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
    const ReportedFormat applied = reported_format(m_filter);
    ASSERT_EQ(S_OK, applied.result);
    EXPECT_EQ(47999u, applied.rate);
    EXPECT_EQ(24, applied.bits);
    UserDefaults stored = read_user_defaults();
    EXPECT_EQ(47999u, stored.output_rate);
    EXPECT_EQ(static_cast<DWORD>(SAMPLE_FORMAT_S24), stored.sample_format);
    EXPECT_EQ(static_cast<DWORD>(SONREL_QUALITY_HIGH), stored.quality) << "the Quality page's choice is kept";

    reopen_on_a_new_filter();
    EXPECT_FALSE(checked(IDC_RATE_FROM_INPUT));
    EXPECT_EQ(std::wstring(L"47999 Hz"), text_of(IDC_SAMPLING_FREQUENCY));

    stored.quality = SONREL_QUALITY_EXACT;
    ASSERT_TRUE(write_user_defaults(stored));
    EXPECT_EQ(0u, read_user_defaults().output_rate) << "the exact level does not take 47999 Hz";
    reopen_on_a_new_filter();
    EXPECT_TRUE(checked(IDC_RATE_FROM_INPUT));
    EXPECT_EQ(L"<none>", shown(IDC_SAMPLING_FREQUENCY));
}

// The hi-res rates are in the list itself.
TEST_F(OutputPageAtHigh, AListedHiResRateIsStored) {
    open_page();
    set_box(IDC_USE_FOR_NEW_FILTERS, true);
    choose(IDC_BITS_PER_SAMPLE, L"16");
    choose(IDC_SAMPLING_FREQUENCY, L"352800 Hz");
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(352800u, read_user_defaults().output_rate);
    EXPECT_EQ(352800u, reported_format(m_filter).rate);
}

// A text that is no rate changes nothing: not the filter, not what is stored.
TEST_F(OutputPageAtHigh, ATextThatIsNoRateIsRefusedAndNothingChanges) {
    UserDefaults before = read_user_defaults();
    before.output_rate = 48000;
    ASSERT_TRUE(write_user_defaults(before));
    open_page();
    set_box(IDC_USE_FOR_NEW_FILTERS, true);
    type_rate(L"47999.5");
    EXPECT_EQ(E_INVALIDARG, m_page->Apply());
    EXPECT_EQ(S_OK, m_page->IsPageDirty());
    EXPECT_NE(std::wstring::npos, text_of(IDC_OUTPUT_FORMAT_STATUS).find(L"is not a sample rate"))
        << narrow(text_of(IDC_OUTPUT_FORMAT_STATUS));
    EXPECT_EQ(48000u, read_user_defaults().output_rate);
    EXPECT_EQ(E_FAIL, reported_format(m_filter).result) << "no configuration was set";
    // Corrected, it applies.
    type_rate(L"96k");
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(96000u, read_user_defaults().output_rate);
}

}  // namespace
