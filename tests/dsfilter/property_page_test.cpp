// The "Output Format" page hosted by the test itself, facing stand-in filters whose stream
// configuration records what the page applies. Needs a display (Xvfb).
#include <windows.h>
#include <dshow.h>
#include <ocidl.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsfilter/property_page_host.h"
#include "dsfilter/property_page_test_doubles.h"
#include "dsfilter/resource.h"

namespace {

using page_test::kBitsBox;
using page_test::kBitsTexts;
using page_test::kRateBox;
using page_test::kRateTexts;
using page_test::PageHostTest;
using page_test::extensible_type;
using page_test::plain_type;
using page_test::RecordedType;
using page_test::RecordingStreamConfig;
using page_test::StubFilter;
using page_test::StubPin;
using page_test::StubSettings;

// A filter whose output pin (listed first, as on the real filter) has the configuration.
struct OneFilter {
    // The members are built in this order and point at each other: output takes the address of
    // config, and filter takes the addresses of both pins. A copied or moved OneFilter would still
    // point into the old one, so it has to stay where it was built.
    RecordingStreamConfig config;
    StubPin output{&config};
    // Built without a configuration, so it answers E_NOINTERFACE when asked for IAMStreamConfig.
    StubPin input;
    StubFilter filter{{&output, &input}};
};

// A filter that says its conversion level, with the configuration on its output pin.
struct LeveledFilter {
    explicit LeveledFilter(BOOL level) { settings.level = level; }
    StubSettings settings;
    RecordingStreamConfig config;
    StubPin output{&config};
    StubPin input;
    StubFilter filter{{&output, &input}, &settings};
};

// A filter of pin_count pins of which the one at configured_pin (if any) has the configuration.
struct CustomFilter {
    // pins is initialized before filter because it is declared first, so pin_list takes the
    // addresses of the finished member. Listing filter above pins in the class would hand it a
    // deque that does not exist yet.
    CustomFilter(int pin_count, int configured_pin) : pins(make_pins(pin_count, configured_pin, &config)),
                                                      filter(pin_list(pins)) {}
    // The pin whose index equals configured gets the configuration and the others get null. With
    // -1 no index matches, so no pin has it; a count of 0 gives an empty deque.
    static std::deque<StubPin> make_pins(int count, int configured, RecordingStreamConfig* config) {
        std::deque<StubPin> made;
        for (int i = 0; i < count; ++i) made.emplace_back(i == configured ? config : nullptr);
        return made;
    }
    // Takes the deque by reference because the list stores the addresses of its elements. With a
    // by-value parameter the pointers would dangle as soon as this returns.
    static std::vector<IPin*> pin_list(std::deque<StubPin>& pins) {
        std::vector<IPin*> list;
        for (StubPin& pin : pins) list.push_back(&pin);
        return list;
    }
    // Comes before pins and filter since both depend on it, directly or through the pins.
    RecordingStreamConfig config;
    std::deque<StubPin> pins;
    StubFilter filter;
};

class PropertyPageTest : public PageHostTest {
protected:
    // Stand-ins outlive TearDown, which disconnects the page from them.
    OneFilter& new_filter() { return m_filters.emplace_back(); }
    // The reference stays valid for the rest of the test, also after further filters are added.
    CustomFilter& new_custom_filter(int pin_count, int configured_pin) {
        return m_custom_filters.emplace_back(pin_count, configured_pin);
    }

    LeveledFilter& new_leveled_filter(BOOL level) { return m_leveled_filters.emplace_back(level); }

    std::deque<OneFilter> m_filters;
    std::deque<CustomFilter> m_custom_filters;
    std::deque<LeveledFilter> m_leveled_filters;
};

TEST_F(PropertyPageTest, ReportsItsTitleAndTheDialogSize) {
    PROPPAGEINFO info = {};
    // The caller states the structure size before the call, as is usual for COM and Win32
    // structures with a size field.
    info.cb = sizeof(info);
    ASSERT_EQ(S_OK, m_page->GetPageInfo(&info));
    ASSERT_NE(nullptr, info.pszTitle);
    // Wrapping one side in std::wstring compares the text; two bare pointers would be compared as
    // addresses.
    EXPECT_EQ(std::wstring(L"Output Format"), info.pszTitle);
    EXPECT_GT(info.size.cx, 0);
    EXPECT_GT(info.size.cy, 0);
    // GetPageInfo hands its strings over to the caller, who frees them with the COM allocator.
    // CoTaskMemFree accepts null, so the two optional strings need no check.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
}

// Whole lists are compared, so a missing, extra or reordered entry fails just like a wrong text.
TEST_F(PropertyPageTest, ListsOfferTheSupportedValuesInTableOrder) {
    OneFilter& stub = new_filter();
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    EXPECT_EQ(kBitsTexts, entries(kBitsBox));
    EXPECT_EQ(kRateTexts, entries(kRateBox));
}

// Changes the configuration between two activations while the object stays connected. The second
// round passes only if the page calls GetFormat again and fills the lists without doubling their
// entries.
TEST_F(PropertyPageTest, EveryActivationRefillsTheListsAndRereadsTheFormat) {
    OneFilter& stub = new_filter();
    stub.config.current = plain_type(WAVE_FORMAT_PCM, 2, 8, 22050);
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    EXPECT_EQ(L"8", shown(kBitsBox));
    deactivate();
    // Both values differ from the first format, so a remembered 8 bits or 22050 Hz would show up
    // below.
    stub.config.current = plain_type(WAVE_FORMAT_PCM, 2, 24, 88200);
    activate();
    EXPECT_EQ(kBitsTexts, entries(kBitsBox));
    EXPECT_EQ(L"24", shown(kBitsBox));
    EXPECT_EQ(L"88200 Hz", shown(kRateBox));
}

// One output format and the texts the two lists must show for it after activation.
struct SelectionCase {
    const char* name;
    RecordedType format;
    const wchar_t* bits_shown;
    const wchar_t* rate_shown;
};

// GoogleTest finds this overload through the namespace of the type and prints the case name on a
// failure; without it the raw bytes of the struct would be printed.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class PageSelectionRule : public PropertyPageTest,
                          public testing::WithParamInterface<SelectionCase> {};

// Each list falls back on its own. With 12 bits at 44100 Hz the depth shows 16 and the rate stays
// 44100 Hz; with 32 bits at 12345 Hz the depth stays and the rate shows 24000 Hz.
TEST_P(PageSelectionRule, ShowsTheOutputFormatOrTheFallback) {
    OneFilter& stub = new_filter();
    stub.config.current = GetParam().format;
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    EXPECT_EQ(GetParam().bits_shown, shown(kBitsBox));
    EXPECT_EQ(GetParam().rate_shown, shown(kRateBox));
}

// The case name becomes part of the test name, so it must be unique in this list and consist of
// letters and digits. The RateNotListed case has a PCM tag but still shows the float entry: the
// list follows the bit count, not the tag.
INSTANTIATE_TEST_SUITE_P(
    Formats, PageSelectionRule,
    testing::Values(
        SelectionCase{"SixChannel24Bit96k", extensible_type(6, 24, 96000, 0x3F), L"24", L"96000 Hz"},
        SelectionCase{"Stereo8Bit8k", plain_type(WAVE_FORMAT_PCM, 2, 8, 8000), L"8", L"8000 Hz"},
        SelectionCase{"Float32Bit192k", plain_type(WAVE_FORMAT_IEEE_FLOAT, 2, 32, 192000), L"32 (float)",
                      L"192000 Hz"},
        SelectionCase{"RateNotListed", plain_type(WAVE_FORMAT_PCM, 2, 32, 12345), L"32 (float)", L"24000 Hz"},
        SelectionCase{"BitsNotListed", plain_type(WAVE_FORMAT_PCM, 2, 12, 44100), L"16", L"44100 Hz"},
        SelectionCase{"NeitherListed", plain_type(WAVE_FORMAT_PCM, 1, 20, 50000), L"16", L"24000 Hz"}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// A failed read differs from an unlisted value: the lists are filled but nothing is selected,
// while an unlisted format selects 16 and 24000 Hz.
TEST_F(PropertyPageTest, FailedFormatReadShowsBothListsWithoutSelection) {
    OneFilter& stub = new_filter();
    stub.config.get_format_result = E_FAIL;
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    EXPECT_EQ(kBitsTexts, entries(kBitsBox));
    EXPECT_EQ(kRateTexts, entries(kRateBox));
    EXPECT_EQ(L"<none>", shown(kBitsBox));
    EXPECT_EQ(L"<none>", shown(kRateBox));
}

TEST_F(PropertyPageTest, FormatBlockTooShortForAHeaderCountsAsAFailedRead) {
    OneFilter& stub = new_filter();
    // WAVEFORMATEX takes 18 bytes, so the block has 17. GetFormat itself still succeeds here and
    // reports that length, which means the page has to check the size before it reads the header.
    stub.config.current.format.resize(sizeof(WAVEFORMATEX) - 1);
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    EXPECT_EQ(L"<none>", shown(kBitsBox));
    EXPECT_EQ(L"<none>", shown(kRateBox));
}

// What Apply sends for a given current output format and pick.
struct ApplyCase {
    const char* name;
    // Stays in force for the whole test, so it governs the read at activation as well as a read
    // inside Apply.
    HRESULT get_format_result;
    RecordedType current;
    const wchar_t* bits_choice;  // null: leave the list as activation left it
    const wchar_t* rate_choice;
    // From here on the fields are the values expected in the format that Apply sends.
    WORD channels;
    WORD bits;
    DWORD rate;
    DWORD mask;
    // Expected twice: as the subtype of the media type and as the SubFormat inside the format
    // block.
    GUID subtype;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class PageApply : public PropertyPageTest, public testing::WithParamInterface<ApplyCase> {};

// The picks replace depth and rate, and the rest comes from the current format. Six channels at 24
// bits and 96000 Hz with mask 0x60F, picked to 16 bits and 48000 Hz, must arrive as six channels,
// 16 bits, 48000 Hz and mask 0x60F.
TEST_P(PageApply, SendsAnExtensibleFormatKeepingChannelsAndMask) {
    const ApplyCase& c = GetParam();
    OneFilter& stub = new_filter();
    stub.config.get_format_result = c.get_format_result;
    stub.config.current = c.current;
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    // Every case picks from at least one list. Without a pick the page would stay clean and Apply
    // would send nothing.
    if (c.bits_choice != nullptr) choose(kBitsBox, c.bits_choice);
    if (c.rate_choice != nullptr) choose(kRateBox, c.rate_choice);
    ASSERT_EQ(S_OK, m_page->IsPageDirty());
    // GetFormat fails every time for the failing cases, also inside Apply.
    ASSERT_EQ(S_OK, m_page->Apply());

    // An assertion and not an expectation, because the next line indexes the first call and must
    // not run on an empty vector.
    ASSERT_EQ(1u, stub.config.set_calls.size());
    const RecordedType& sent = stub.config.set_calls[0];
    EXPECT_EQ(MEDIATYPE_Audio, sent.majortype);
    EXPECT_EQ(c.subtype, sent.subtype);
    EXPECT_EQ(FORMAT_WaveFormatEx, sent.formattype);
    // Must hold before extensible() is used, since that reads the block as a full
    // WAVEFORMATEXTENSIBLE without checking its length.
    ASSERT_EQ(sizeof(WAVEFORMATEXTENSIBLE), sent.format.size());
    const WAVEFORMATEXTENSIBLE& record = sent.extensible();
    EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, record.Format.wFormatTag);
    EXPECT_EQ(c.channels, record.Format.nChannels);
    EXPECT_EQ(c.bits, record.Format.wBitsPerSample);
    EXPECT_EQ(c.rate, record.Format.nSamplesPerSec);
    // The extra bytes behind the plain header: 40 for WAVEFORMATEXTENSIBLE less 18 for
    // WAVEFORMATEX.
    EXPECT_EQ(22, record.Format.cbSize);
    // All bits of the container count as valid, so a 24-bit pick is sent as 24 of 24 and not as 24
    // of 32.
    EXPECT_EQ(c.bits, record.Samples.wValidBitsPerSample);
    EXPECT_EQ(c.mask, record.dwChannelMask);
    EXPECT_EQ(c.subtype, record.SubFormat);
    // An accepted Apply clears the mark that the pick had set.
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
}

// The cast is needed because a bare -1 in the braces of an ApplyCase would be a narrowing
// conversion to DWORD and would not compile. The value is 4294967295.
const DWORD kNoRate = static_cast<DWORD>(-1);

// The subtype follows the picked depth and not the connection: a 32-bit float connection picked to
// 24 becomes PCM, and a PCM connection picked to 32 becomes float. In the last case the stored
// format has six channels but two are expected, which shows that the page works from its own
// defaults after a failed read.
INSTANTIATE_TEST_SUITE_P(
    Picks, PageApply,
    testing::Values(
        // The connection's own mask (not the default 0x3F for six channels) survives.
        ApplyCase{"SixChannelKeepsMask", S_OK, extensible_type(6, 24, 96000, 0x60F), L"16",
                  L"48000 Hz", 6, 16, 48000, 0x60F, MEDIASUBTYPE_PCM},
        ApplyCase{"ThirtyTwoBitsIsFloat", S_OK, plain_type(WAVE_FORMAT_PCM, 2, 16, 44100), L"32 (float)",
                  nullptr, 2, 32, 44100, 0, MEDIASUBTYPE_IEEE_FLOAT},
        ApplyCase{"TwentyFourBitsStaysInteger", S_OK,
                  plain_type(WAVE_FORMAT_IEEE_FLOAT, 2, 32, 48000), L"24", nullptr, 2, 24, 48000, 0,
                  MEDIASUBTYPE_PCM},
        ApplyCase{"MonoExtensible", S_OK, extensible_type(1, 16, 44100, 0x4), L"8", L"8000 Hz", 1, 8,
                  8000, 0x4, MEDIASUBTYPE_PCM},
        ApplyCase{"PlainSixChannelHasNoMask", S_OK, plain_type(WAVE_FORMAT_PCM, 6, 16, 48000),
                  nullptr, L"96000 Hz", 6, 16, 96000, 0, MEDIASUBTYPE_PCM},
        // After a failed read: two channels, no mask, and -1 for the list left unselected.
        ApplyCase{"FailedReadOnlyBits", E_FAIL, plain_type(WAVE_FORMAT_PCM, 6, 16, 48000), L"16",
                  nullptr, 2, 16, kNoRate, 0, MEDIASUBTYPE_PCM}),
    [](const testing::TestParamInfo<ApplyCase>& info) { return info.param.name; });

// A refused format shows the output's format in force: after an accepted apply the accepted
// one; when the format cannot be read, what activation read (the fallbacks for its zeros).
struct RefusalCase {
    const char* name;
    // A failure here also hits the read that follows the refusal, so the page has to use what it
    // remembers.
    HRESULT get_format_result;
    RecordedType current;
    const wchar_t* accepted_bits;  // applied and accepted first; null: no first apply
    const wchar_t* accepted_rate;
    const wchar_t* refused_bits;
    const wchar_t* refused_rate;  // null: left unselected
    // What SetFormat returns for the second pick; the first, if there is one, is accepted.
    HRESULT refusal;
    const wchar_t* bits_after;
    const wchar_t* rate_after;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PageRefusal : public PropertyPageTest, public testing::WithParamInterface<RefusalCase> {};

// Traced for AfterAnAcceptedApply: the output starts at 24 bits and 96000 Hz, 16 bits and 48000 Hz
// are accepted, then 8 bits and 8000 Hz are refused. The lists must go back to 16 and 48000 Hz,
// not to the values activation read.
TEST_P(PageRefusal, ShowsTheFormatInForceAndIsNoLongerDirty) {
    const RefusalCase& c = GetParam();
    OneFilter& stub = new_filter();
    stub.config.get_format_result = c.get_format_result;
    stub.config.current = c.current;
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    if (c.accepted_bits != nullptr) {
        choose(kBitsBox, c.accepted_bits);
        choose(kRateBox, c.accepted_rate);
        ASSERT_EQ(S_OK, m_page->Apply());
        EXPECT_EQ(c.accepted_bits, shown(kBitsBox)) << "an accepted pick stays shown";
    }
    stub.config.set_format_result = c.refusal;
    choose(kBitsBox, c.refused_bits);
    if (c.refused_rate != nullptr) choose(kRateBox, c.refused_rate);
    // Apply returns S_OK even though SetFormat failed. The host learns of the refusal from the
    // lists going back and not from the result.
    EXPECT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(c.bits_after, shown(kBitsBox));
    EXPECT_EQ(c.rate_after, shown(kRateBox));
    // The lists show the format in force again, so nothing is left to apply.
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
}

// Refused picks differ from the format in force in each list they touch, so a page that simply
// kept the pick on display would fail.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PageRefusal,
    testing::Values(
        RefusalCase{"NotStopped", S_OK, extensible_type(6, 24, 96000, 0x3F), nullptr, nullptr,
                    L"16", L"48000 Hz", VFW_E_NOT_STOPPED, L"24", L"96000 Hz"},
        RefusalCase{"InvalidMediaType", S_OK, plain_type(WAVE_FORMAT_PCM, 2, 16, 44100), nullptr,
                    nullptr, L"8", L"192000 Hz", VFW_E_INVALIDMEDIATYPE, L"16", L"44100 Hz"},
        RefusalCase{"AfterAnAcceptedApply", S_OK, extensible_type(6, 24, 96000, 0x3F), L"16",
                    L"48000 Hz", L"8", L"8000 Hz", VFW_E_NOT_STOPPED, L"16", L"48000 Hz"},
        // The remembered zeros of a failed read are not listed: the fallbacks show.
        RefusalCase{"AfterFailedRead", E_FAIL, plain_type(WAVE_FORMAT_PCM, 2, 16, 44100), nullptr,
                    nullptr, L"8", nullptr, VFW_E_INVALIDMEDIATYPE, L"16", L"24000 Hz"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(PropertyPageTest, AcceptedApplyKeepsThePickShown) {
    OneFilter& stub = new_filter();
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    choose(kBitsBox, L"24");
    choose(kRateBox, L"96000 Hz");
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(L"24", shown(kBitsBox));
    EXPECT_EQ(L"96000 Hz", shown(kRateBox));
}

TEST_F(PropertyPageTest, ApplyOfACleanPageSendsNothing) {
    OneFilter& stub = new_filter();
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    // Filling the lists and selecting the current format during activation must not count as a
    // change by the user.
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
    EXPECT_EQ(S_OK, m_page->Apply());
    EXPECT_TRUE(stub.config.set_calls.empty());
}

struct NotificationCase {
    const char* name;
    int control;
    WORD code;
    // Whether the message must mark the page; it also decides if a status change is expected at
    // the site.
    bool dirty;
};

void PrintTo(const NotificationCase& c, std::ostream* os) { *os << c.name; }

class PageNotification : public PropertyPageTest,
                         public testing::WithParamInterface<NotificationCase> {};

// Only a selection change in one of the two lists marks the page, and each one tells the site,
// so the frame lights its Apply button.
TEST_P(PageNotification, MarksThePageDirtyAndTellsTheSiteOnlyForASelectionChange) {
    OneFilter& stub = new_filter();
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    // Drops anything reported during activation, so the comparison below sees the effect of this
    // one message.
    m_site.status_changes.clear();
    notify(GetParam().control, GetParam().code);
    // IsPageDirty answers through its success code: S_OK for dirty and S_FALSE for clean.
    // SUCCEEDED would be true for both.
    EXPECT_EQ(GetParam().dirty ? S_OK : S_FALSE, m_page->IsPageDirty());
    const std::vector<DWORD> expected =
        GetParam().dirty ? std::vector<DWORD>{PROPPAGESTATUS_DIRTY} : std::vector<DWORD>{};
    EXPECT_EQ(expected, m_site.status_changes);
    if (GetParam().dirty) {
        // Every change is reported, not only the first.
        notify(GetParam().control, GetParam().code);
        EXPECT_EQ(2u, m_site.status_changes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PageNotification,
    testing::Values(NotificationCase{"BitsSelection", kBitsBox, CBN_SELCHANGE, true},
                    NotificationCase{"RateSelection", kRateBox, CBN_SELCHANGE, true},
                    NotificationCase{"BitsTyping", kBitsBox, CBN_EDITCHANGE, false},
                    NotificationCase{"RateDropDown", kRateBox, CBN_DROPDOWN, false},
                    // The exact level's rate box has no edit field: nothing typed counts there.
                    NotificationCase{"RateTyping", kRateBox, CBN_EDITCHANGE, false},
                    NotificationCase{"OtherControl", 1003, CBN_SELCHANGE, false}),
    [](const testing::TestParamInfo<NotificationCase>& info) { return info.param.name; });

// The lists offer their entries only: nothing typed can become a bit depth or a rate.
TEST_F(PropertyPageTest, BothListsAreDropDownListsWithoutAnEditField) {
    OneFilter& stub = new_filter();
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    for (int box : {kBitsBox, kRateBox}) {
        const LONG_PTR style = GetWindowLongPtrW(GetDlgItem(m_dialog, box), GWL_STYLE);
        // The low two bits hold the combo box kind: 1 is simple, 2 is a drop-down with an edit
        // field and 3 is the drop-down list. Testing a single bit would let one of the other kinds
        // pass.
        EXPECT_EQ(CBS_DROPDOWNLIST, style & 0x3) << "control " << box;
        COMBOBOXINFO info = {};
        // GetComboBoxInfo fails unless the size is filled in first.
        info.cbSize = sizeof(info);
        ASSERT_TRUE(GetComboBoxInfo(GetDlgItem(m_dialog, box), &info));
        EXPECT_EQ(nullptr, info.hwndItem) << "control " << box << " has an edit field";
    }
}

// Goes through the real control instead of a made-up notification, so it also covers the path from
// the combo box through the dialog to the page.
TEST_F(PropertyPageTest, KeyboardSelectionInAListMakesThePageDirty) {
    OneFilter& stub = new_filter();
    stub.config.current = plain_type(WAVE_FORMAT_PCM, 2, 16, 44100);
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    HWND bits_box = GetDlgItem(m_dialog, kBitsBox);
    SetFocus(bits_box);
    m_site.status_changes.clear();
    // SendMessageW returns after the key has been handled, so the checks can follow without
    // pumping messages. One step down from 16 selects the next entry, 24.
    SendMessageW(bits_box, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(L"24", shown(kBitsBox));
    EXPECT_EQ(S_OK, m_page->IsPageDirty());
    EXPECT_EQ(std::vector<DWORD>{PROPPAGESTATUS_DIRTY}, m_site.status_changes);
    ASSERT_EQ(S_OK, m_page->Apply());
    ASSERT_EQ(1u, stub.config.set_calls.size());
    EXPECT_EQ(24, stub.config.set_calls[0].header().wBitsPerSample);
}

TEST_F(PropertyPageTest, DeactivateDestroysTheDialog) {
    OneFilter& stub = new_filter();
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    // Checked first, so that the false below cannot come from a dialog that was never created.
    ASSERT_TRUE(IsWindow(m_dialog));
    deactivate();
    EXPECT_FALSE(IsWindow(m_dialog));
}

TEST_F(PropertyPageTest, HoldsOneReferenceToTheStreamConfigurationWhileConnected) {
    OneFilter& stub = new_filter();
    const long config_before = stub.config.references();
    const long filter_before = stub.filter.references();
    const long output_before = stub.output.references();
    // Connecting goes through the filter, its enumerator and its pins. Any reference taken on the
    // way and not given back shows in the counts below.
    ASSERT_EQ(S_OK, connect(&stub.filter));
    EXPECT_EQ(config_before + 1, stub.config.references());
    EXPECT_EQ(filter_before, stub.filter.references()) << "the filter itself is not kept";
    EXPECT_EQ(output_before, stub.output.references()) << "the pins are not kept";
    // Showing and hiding the page must be balanced too, or the last count would be off.
    activate();
    deactivate();
    // A count of zero disconnects the page and releases the configuration.
    ASSERT_EQ(S_OK, m_page->SetObjects(0, nullptr));
    EXPECT_EQ(config_before, stub.config.references());
}

TEST_F(PropertyPageTest, ConnectingAgainReleasesTheFirstObject) {
    OneFilter& first = new_filter();
    OneFilter& second = new_filter();
    const long first_before = first.config.references();
    ASSERT_EQ(S_OK, connect(&first.filter));
    ASSERT_EQ(S_OK, connect(&second.filter));
    // Checked before the page is activated: the first configuration is released by the second
    // connect itself, not by a later step.
    EXPECT_EQ(first_before, first.config.references());
    activate();
    choose(kBitsBox, L"8");
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_TRUE(first.config.set_calls.empty());
    EXPECT_EQ(1u, second.config.set_calls.size());
}

TEST_F(PropertyPageTest, TheSecondPinCanCarryTheConfiguration) {
    // Pin 0 answers E_NOINTERFACE for IAMStreamConfig, so the page has to go on to pin 1 instead
    // of giving up.
    CustomFilter& stub = new_custom_filter(2, 1);
    RecordingStreamConfig& config = stub.config;
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    choose(kRateBox, L"32000 Hz");
    ASSERT_EQ(S_OK, m_page->Apply());
    ASSERT_EQ(1u, config.set_calls.size());
    EXPECT_EQ(32000u, config.set_calls[0].header().nSamplesPerSec);
}

TEST_F(PropertyPageTest, NullObjectIsRefusedWithEPointer) {
    IUnknown* nothing = nullptr;
    // One object is announced but its pointer is null. That is an error, unlike a count of zero,
    // which disconnects.
    EXPECT_EQ(E_POINTER, m_page->SetObjects(1, &nothing));
}

// Objects the page cannot configure are refused, and a host that activates the page anyway
// sees empty lists and an Apply that touches nothing.
struct UnusableObjectCase {
    const char* name;
    int pin_count;          // pins of the stand-in filter; -1: not a filter at all
    int configured_pin;     // index of the pin with IAMStreamConfig; -1: none
};

void PrintTo(const UnusableObjectCase& c, std::ostream* os) { *os << c.name; }

class PageUnusableObject : public PropertyPageTest,
                           public testing::WithParamInterface<UnusableObjectCase> {};

TEST_P(PageUnusableObject, IsRefusedWithENoInterfaceAndNeverUsed) {
    const UnusableObjectCase& c = GetParam();
    // The -1 marks an object that is no filter. The stub is still built, without pins, because its
    // configuration serves as that object.
    CustomFilter& stub = new_custom_filter(c.pin_count < 0 ? 0 : c.pin_count, c.configured_pin);
    RecordingStreamConfig& config = stub.config;
    // The configuration answers for IUnknown and IAMStreamConfig but not for IBaseFilter, so it is
    // no filter although it has the very interface the page looks for. The cast gives both
    // branches a common type.
    IUnknown* object = c.pin_count < 0 ? static_cast<IUnknown*>(&config) : &stub.filter;
    const long config_before = config.references();

    EXPECT_EQ(E_NOINTERFACE, connect(object));
    EXPECT_EQ(config_before, config.references());
    activate();
    EXPECT_EQ(0, SendDlgItemMessageW(m_dialog, kBitsBox, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(0, SendDlgItemMessageW(m_dialog, kRateBox, CB_GETCOUNT, 0, 0));
    // Sent so that a clean page cannot be the reason why Apply leaves the configuration alone.
    notify(kBitsBox, CBN_SELCHANGE);
    // The page holds no object, so Apply has nothing to apply to.
    EXPECT_EQ(E_UNEXPECTED, m_page->Apply());
    // Activation must not have read a format either, not even one that failed.
    EXPECT_EQ(0, config.get_format_calls);
    EXPECT_TRUE(config.set_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Objects, PageUnusableObject,
    testing::Values(UnusableObjectCase{"NotAFilter", -1, -1},
                    UnusableObjectCase{"NoPins", 0, -1},
                    UnusableObjectCase{"OnePinWithout", 1, -1},
                    UnusableObjectCase{"TwoPinsWithout", 2, -1},
                    // Only the first two pins are asked.
                    UnusableObjectCase{"OnlyTheThirdPinHasIt", 3, 2}),
    [](const testing::TestParamInfo<UnusableObjectCase>& info) { return info.param.name; });

// --- At the high levels: the hi-res rates and any whole rate typed --------------------------

std::vector<std::wstring> high_level_rate_texts() {
    std::vector<std::wstring> texts = kRateTexts;
    for (const wchar_t* rate : {L"352800 Hz", L"384000 Hz", L"705600 Hz", L"768000 Hz"}) texts.push_back(rate);
    return texts;
}

bool has_edit_field(HWND box) {
    COMBOBOXINFO info = {};
    info.cbSize = sizeof(info);
    return GetComboBoxInfo(box, &info) && info.hwndItem != nullptr;
}

class PageAtLevel : public PropertyPageTest, public testing::WithParamInterface<BOOL> {};

// The same rate box (id, place, tab order) holds the twelve rates at exact and, at the high
// levels, also the hi-res ones with an edit field to type any other; the bits list never changes.
TEST_P(PageAtLevel, TheRateBoxOffersTheLevelsRates) {
    const BOOL level = GetParam();
    LeveledFilter& stub = new_leveled_filter(level);
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    const bool high = level != SONREL_QUALITY_EXACT;
    EXPECT_EQ(high ? high_level_rate_texts() : kRateTexts, entries(kRateBox));
    EXPECT_EQ(kBitsTexts, entries(kBitsBox));
    HWND rates = GetDlgItem(m_dialog, kRateBox);
    EXPECT_EQ(high, has_edit_field(rates));
    EXPECT_FALSE(has_edit_field(GetDlgItem(m_dialog, kBitsBox)));
    EXPECT_EQ(rates, GetNextDlgTabItem(m_dialog, GetDlgItem(m_dialog, kBitsBox), FALSE)) << "tab goes from bits to rate";
    RECT area = {};
    GetWindowRect(rates, &area);
    MapWindowPoints(nullptr, m_dialog, reinterpret_cast<POINT*>(&area), 2);
    RECT expected = {83, 43, 83 + 64, 43 + 1};
    MapDialogRect(m_dialog, &expected);
    EXPECT_EQ(expected.left, area.left);
    EXPECT_EQ(expected.top, area.top);
    EXPECT_EQ(expected.right - expected.left, area.right - area.left);
}

INSTANTIATE_TEST_SUITE_P(Levels, PageAtLevel,
                         testing::Values(SONREL_QUALITY_EXACT, SONREL_QUALITY_HIGH, SONREL_QUALITY_VERY_HIGH),
                         [](const testing::TestParamInfo<BOOL>& info) {
                             return std::string(info.param == SONREL_QUALITY_EXACT ? "Exact"
                                                : info.param == SONREL_QUALITY_HIGH ? "High"
                                                                                   : "VeryHigh");
                         });

// A rate the list does not hold is shown as it is at the high levels, not as a stand-in.
TEST_F(PropertyPageTest, AtHighAnUnlistedRateIsShownAsItIs) {
    LeveledFilter& stub = new_leveled_filter(SONREL_QUALITY_HIGH);
    stub.config.current = plain_type(WAVE_FORMAT_PCM, 2, 16, 47999);
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    EXPECT_EQ(CB_ERR, SendDlgItemMessageW(m_dialog, kRateBox, CB_GETCURSEL, 0, 0));
    wchar_t text[32] = {};
    GetDlgItemTextW(m_dialog, kRateBox, text, 32);
    EXPECT_EQ(std::wstring(L"47999 Hz"), text);
    // Applying another width keeps that rate.
    choose(kBitsBox, L"24");
    ASSERT_EQ(S_OK, m_page->Apply());
    ASSERT_EQ(1u, stub.config.set_calls.size());
    EXPECT_EQ(47999u, stub.config.set_calls[0].header().nSamplesPerSec);
    EXPECT_EQ(24, stub.config.set_calls[0].header().wBitsPerSample);
}

struct TypedRateCase {
    const char* name;
    const wchar_t* typed;
    DWORD sent;            // 0: refused, nothing sent
    const wchar_t* said;   // part of the status line after a refusal
};

void PrintTo(const TypedRateCase& c, std::ostream* os) { *os << c.name; }

class PageTypedRate : public PropertyPageTest, public testing::WithParamInterface<TypedRateCase> {};

// What a person types is the rate applied, written as people write rates; anything that is no
// whole rate of the level's range is refused with a sentence before anything is sent, and the
// page stays dirty so it can be corrected.
TEST_P(PageTypedRate, IsAppliedOrRefusedWithASentence) {
    const TypedRateCase& c = GetParam();
    LeveledFilter& stub = new_leveled_filter(SONREL_QUALITY_HIGH);
    stub.config.current = plain_type(WAVE_FORMAT_PCM, 2, 16, 44100);
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    m_site.status_changes.clear();
    SetDlgItemTextW(m_dialog, kRateBox, c.typed);
    notify(kRateBox, CBN_EDITCHANGE);
    EXPECT_EQ(std::vector<DWORD>{PROPPAGESTATUS_DIRTY}, m_site.status_changes) << "typing is a change";
    ASSERT_EQ(S_OK, m_page->IsPageDirty());
    if (c.sent != 0) {
        ASSERT_EQ(S_OK, m_page->Apply());
        ASSERT_EQ(1u, stub.config.set_calls.size());
        EXPECT_EQ(c.sent, stub.config.set_calls[0].header().nSamplesPerSec);
        EXPECT_EQ(2, stub.config.set_calls[0].header().nChannels);
        EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
        wchar_t shown_after[32] = {};
        GetDlgItemTextW(m_dialog, kRateBox, shown_after, 32);
        EXPECT_EQ(std::to_wstring(c.sent) + L" Hz", shown_after) << "shown as the list writes rates";
        return;
    }
    EXPECT_EQ(E_INVALIDARG, m_page->Apply());
    EXPECT_TRUE(stub.config.set_calls.empty());
    EXPECT_EQ(S_OK, m_page->IsPageDirty()) << "the refused text can be corrected and applied";
    wchar_t status[256] = {};
    GetDlgItemTextW(m_dialog, IDC_OUTPUT_FORMAT_STATUS, status, 256);
    EXPECT_NE(std::wstring::npos, std::wstring(status).find(c.said)) << std::string(status, status + wcslen(status));
    wchar_t shown[32] = {};
    GetDlgItemTextW(m_dialog, kRateBox, shown, 32);
    EXPECT_EQ(std::wstring(c.typed), shown) << "what was typed stays to be corrected";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PageTypedRate,
    testing::Values(TypedRateCase{"Plain", L"47999", 47999, nullptr},
                    TypedRateCase{"WithUnit", L"47999 Hz", 47999, nullptr},
                    TypedRateCase{"UnitAnyCase", L"44101hz", 44101, nullptr},
                    TypedRateCase{"Kilo", L" 352.8k ", 352800, nullptr},
                    TypedRateCase{"KiloHertz", L"44.1 kHz", 44100, nullptr},
                    TypedRateCase{"KiloWhole", L"12k", 12000, nullptr},
                    TypedRateCase{"Lowest", L"1000", 1000, nullptr},
                    TypedRateCase{"Highest", L"768000", 768000, nullptr},
                    TypedRateCase{"TrailingZeros", L"48000.00", 48000, nullptr},
                    TypedRateCase{"BelowTheRange", L"999", 0, L"999 Hz is outside the rates High takes: 1000 to 768000 Hz."},
                    TypedRateCase{"AboveTheRange", L"768001", 0, L"768001 Hz is outside"},
                    TypedRateCase{"Huge", L"99999999999", 0, L"is not a sample rate"},
                    TypedRateCase{"NotWhole", L"47999.5", 0, L"\"47999.5\" is not a sample rate"},
                    TypedRateCase{"KiloNotWhole", L"44.1005k", 0, L"is not a sample rate"},
                    TypedRateCase{"Word", L"fast", 0, L"is not a sample rate"},
                    TypedRateCase{"Negative", L"-48000", 0, L"is not a sample rate"},
                    TypedRateCase{"OtherUnit", L"48 MHz", 0, L"is not a sample rate"},
                    TypedRateCase{"Hex", L"0xBB80", 0, L"is not a sample rate"},
                    TypedRateCase{"Empty", L"", 0, L"Choose or type a sample rate"}),
    [](const testing::TestParamInfo<TypedRateCase>& info) { return info.param.name; });

// The Quality page beside this one changes the level while this one is hidden: shown again, the
// rate box is the new level's, and the rate it showed stays shown.
TEST_F(PropertyPageTest, ShownAgainTheRateBoxFollowsTheLevel) {
    LeveledFilter& stub = new_leveled_filter(SONREL_QUALITY_EXACT);
    stub.config.current = plain_type(WAVE_FORMAT_PCM, 2, 16, 96000);
    ASSERT_EQ(S_OK, connect(&stub.filter));
    activate();
    ASSERT_EQ(S_OK, m_page->Show(SW_SHOW));
    EXPECT_EQ(kRateTexts, entries(kRateBox));
    ASSERT_EQ(S_OK, m_page->Show(SW_HIDE));
    stub.settings.level = SONREL_QUALITY_HIGH;
    ASSERT_EQ(S_OK, m_page->Show(SW_SHOW));
    EXPECT_EQ(high_level_rate_texts(), entries(kRateBox));
    EXPECT_TRUE(has_edit_field(GetDlgItem(m_dialog, kRateBox)));
    EXPECT_EQ(L"96000 Hz", shown(kRateBox));
    SetDlgItemTextW(m_dialog, kRateBox, L"352800");
    notify(kRateBox, CBN_EDITCHANGE);
    ASSERT_EQ(S_OK, m_page->Show(SW_HIDE));
    stub.settings.level = SONREL_QUALITY_EXACT;
    ASSERT_EQ(S_OK, m_page->Show(SW_SHOW));
    EXPECT_EQ(kRateTexts, entries(kRateBox));
    EXPECT_FALSE(has_edit_field(GetDlgItem(m_dialog, kRateBox)));
    // 352800 is none of the twelve: the exact level's selection rule shows its stand-in.
    EXPECT_EQ(L"24000 Hz", shown(kRateBox));
}

}  // namespace
