// The "Output Format" page driving the real filter in a real graph: a WAV file through Wine's
// File Source and WAVE Parser into the resampler, a Null Renderer behind it. What the page
// applies shows up as the output pin's new connection. Needs a display (Xvfb).
#include <windows.h>
#include <dshow.h>
#include <mmreg.h>

#include <ostream>

#include <gtest/gtest.h>

#include "dsfilter/module_test_graph.h"
#include "dsfilter/property_page_host.h"
#include "dsfilter/resource.h"

namespace {

using module_test::Connection;
using module_test::connection_of;
using module_test::WavFormat;
using module_test::WavGraph;
using page_test::kBitsBox;
using page_test::kRateBox;
using page_test::PageHostTest;

// Six channels with a speaker mask that is not the default one for six (0x3F), so a mask
// rebuilt from the channel count would show.
constexpr WavFormat kSixChannel24Bit96k = {6, 24, 96000, 0x60F};

// Each test starts with the filter already wired into the graph and the page active on it, so a
// test only has to pick, apply and compare. The connection is read from the output pin itself
// rather than from the page.
class PropertyPageGraphTest : public PageHostTest {
protected:
    void SetUp() override {
        PageHostTest::SetUp();
        // A fatal assertion leaves only the function it sits in, so after each helper that can
        // fail this way the setup has to check and stop by itself.
        if (HasFatalFailure()) return;
        ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResampler, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&m_filter)));
        m_graph.build(kSixChannel24Bit96k, 9600);
        if (HasFatalFailure()) return;
        m_graph.insert(m_filter);
        if (HasFatalFailure()) return;
        m_output = m_graph.pin(m_filter, PINDIR_OUTPUT);
        ASSERT_NE(nullptr, m_output);
        // The page gets the filter only once the graph is built around it, and is activated last,
        // so its lists are filled from a live output connection.
        ASSERT_EQ(S_OK, connect(m_filter));
        activate();
    }
    void TearDown() override {
        // The base goes first because it makes the page drop its objects; only then is the
        // fixture's own reference to the filter released. m_graph is destroyed later still, but
        // before the base's m_module and m_apartment.
        PageHostTest::TearDown();
        module_test::release(m_filter);
    }

    WavGraph m_graph;
    IBaseFilter* m_filter = nullptr;
    IPin* m_output = nullptr;  // held by m_graph
};

TEST_F(PropertyPageGraphTest, ActivationShowsTheConnectedOutputFormat) {
    EXPECT_EQ(L"24", shown(kBitsBox));
    EXPECT_EQ(L"96000 Hz", shown(kRateBox));
}

// The two texts must match list entries exactly, since choose() looks them up whole and shown() is
// compared with them afterwards.
struct GraphApplyCase {
    const char* name;
    const wchar_t* bits;
    const wchar_t* rate;
    WORD expected_bits;
    DWORD expected_rate;
    GUID expected_subtype;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const GraphApplyCase& c, std::ostream* os) { *os << c.name; }

class PropertyPageGraphApply : public PropertyPageGraphTest,
                               public testing::WithParamInterface<GraphApplyCase> {};

TEST_P(PropertyPageGraphApply, ReconnectsTheRendererKeepingChannelsAndMask) {
    const GraphApplyCase& c = GetParam();
    choose(kBitsBox, c.bits);
    choose(kRateBox, c.rate);
    ASSERT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());

    const Connection output = connection_of(m_output);
    ASSERT_TRUE(output.connected);
    // The size is asserted before extensible() is used, so a shorter format block ends the test
    // here instead of being read as the larger structure.
    ASSERT_EQ(sizeof(WAVEFORMATEXTENSIBLE), output.format.size());
    EXPECT_EQ(c.expected_subtype, output.subtype);
    const WAVEFORMATEXTENSIBLE& record = output.extensible();
    EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, record.Format.wFormatTag);
    EXPECT_EQ(6, record.Format.nChannels);
    EXPECT_EQ(c.expected_bits, record.Format.wBitsPerSample);
    EXPECT_EQ(c.expected_rate, record.Format.nSamplesPerSec);
    EXPECT_EQ(kSixChannel24Bit96k.mask, record.dwChannelMask);
    EXPECT_EQ(c.expected_subtype, record.SubFormat);
    EXPECT_EQ(c.bits, shown(kBitsBox)) << "an accepted pick stays shown";
    EXPECT_EQ(c.rate, shown(kRateBox));
}

INSTANTIATE_TEST_SUITE_P(
    Picks, PropertyPageGraphApply,
    testing::Values(
        GraphApplyCase{"SixteenBit48k", L"16", L"48000 Hz", 16, 48000, MEDIASUBTYPE_PCM},
        GraphApplyCase{"ThirtyTwoBitIsFloat", L"32 (float)", L"44100 Hz", 32, 44100, MEDIASUBTYPE_IEEE_FLOAT},
        GraphApplyCase{"EightBit8k", L"8", L"8000 Hz", 8, 8000, MEDIASUBTYPE_PCM}),
    [](const testing::TestParamInfo<GraphApplyCase>& info) { return info.param.name; });

TEST_F(PropertyPageGraphTest, ApplyWhileRunningIsRefusedAndTheListsRevert) {
    // The graph is run first, and both picks below differ from the connected 24 bits at 96000 Hz,
    // so a revert is visible in each list.
    ASSERT_TRUE(m_graph.run_to_completion());
    const Connection before = connection_of(m_output);
    choose(kBitsBox, L"16");
    choose(kRateBox, L"48000 Hz");
    // Apply reports S_OK even though the change is refused; the refusal shows only in the reverted
    // lists, the clean page and the unchanged connection.
    EXPECT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(L"24", shown(kBitsBox));
    EXPECT_EQ(L"96000 Hz", shown(kRateBox));
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
    const Connection after = connection_of(m_output);
    EXPECT_EQ(before.format, after.format) << "the running graph keeps its connection";
}

// Another channel count gets that count's usual speakers; 32 bits as integer is PCM.
TEST_F(PropertyPageGraphTest, AChannelPickAndIntegerThirtyTwoBitsReconnectAsPicked) {
    choose(kBitsBox, L"32 (float)");
    SendDlgItemMessageW(m_dialog, IDC_INTEGER_32_BITS, BM_CLICK, 0, 0);
    choose(IDC_CHANNEL_COUNT, L"2 (stereo)");
    ASSERT_EQ(S_OK, m_page->Apply());
    const Connection output = connection_of(m_output);
    ASSERT_TRUE(output.connected);
    ASSERT_EQ(sizeof(WAVEFORMATEXTENSIBLE), output.format.size());
    const WAVEFORMATEXTENSIBLE& record = output.extensible();
    EXPECT_EQ(2, record.Format.nChannels);
    EXPECT_EQ(static_cast<DWORD>(SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT), record.dwChannelMask);
    EXPECT_EQ(32, record.Format.wBitsPerSample);
    EXPECT_EQ(96000u, record.Format.nSamplesPerSec);
    EXPECT_EQ(MEDIASUBTYPE_PCM, output.subtype);
    EXPECT_EQ(L"2 (stereo)", shown(IDC_CHANNEL_COUNT));
}

// "The input's" takes the input's value, whatever the list shows: after a change of format,
// ticking it for bits and rate goes back to the input's 24 bits at 96000 Hz.
TEST_F(PropertyPageGraphTest, TheInputsBoxesTakeTheInputsValues) {
    choose(kBitsBox, L"16");
    choose(kRateBox, L"48000 Hz");
    ASSERT_EQ(S_OK, m_page->Apply());
    ASSERT_EQ(48000u, connection_of(m_output).extensible().Format.nSamplesPerSec);
    SendDlgItemMessageW(m_dialog, IDC_BITS_FROM_INPUT, BM_CLICK, 0, 0);
    SendDlgItemMessageW(m_dialog, IDC_RATE_FROM_INPUT, BM_CLICK, 0, 0);
    ASSERT_EQ(S_OK, m_page->IsPageDirty());
    ASSERT_EQ(S_OK, m_page->Apply());
    const Connection output = connection_of(m_output);
    ASSERT_TRUE(output.connected);
    const WAVEFORMATEXTENSIBLE& record = output.extensible();
    EXPECT_EQ(24, record.Format.wBitsPerSample);
    EXPECT_EQ(96000u, record.Format.nSamplesPerSec);
    EXPECT_EQ(6, record.Format.nChannels);
    EXPECT_EQ(kSixChannel24Bit96k.mask, record.dwChannelMask);
}

}  // namespace
