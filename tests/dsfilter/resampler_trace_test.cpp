// The trace lines the filter writes where its operations decide something, in a build with
// tracing compiled in: each quoted line appears, in its scope, when that path is taken.
#include "resampler_test_support.h"

#include "dsfilter/user_defaults.h"
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <string>

using namespace filter_test;

namespace {

// Collects the filter's trace lines in memory and checks that a given path wrote its line the
// expected number of times. The fixture empties the shared list and installs the sink before each
// test, then removes the sink afterwards. A test drives the filter down one path and counts
// matching lines by scope and message. Tests clear the list again after their setup where earlier
// lines could blur the count.
std::vector<std::string> g_lines;

// Copies the text, so the list does not depend on the caller's buffer. The append takes no lock,
// so lines must come from one thread at a time.
void capture(const char* line) { g_lines.emplace_back(line); }

class TraceLines : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        tarvelo::trace::set_sink(&capture);
    }
    void TearDown() override { tarvelo::trace::set_sink(nullptr); }
    // The number of lines that start with the prefix and scope and contain the message.
    static int count(const std::string& scope, const std::string& message) {
        int found = 0;
        for (const std::string& line : g_lines) {
            // Searching backwards from position 0 can only match at the start of the line. The
            // space after the scope keeps a longer name with the same beginning from matching; an
            // empty scope therefore requires two spaces after the bracket.
            if (line.rfind("[Audio Resampler] " + scope + " ", 0) == 0 && line.find(message) != std::string::npos) {
                ++found;
            }
        }
        return found;
    }
    // As a fixture member it outlives the filters and pins local to a test body.
    ComScope com;
};

TEST_F(TraceLines, ConstructorReportsTheOutputBufferSize) {
    FilterUnderTest filter;
    EXPECT_EQ(count("", "(): m_output_buffer_size = 153600"), 1);
}

struct RefusalCase {
    const char* name;
    // A function instead of a finished type, so the type is built when the test runs; lambdas
    // without captures convert to it.
    CMediaType (*make)();
    const char* message;
};

class InputRefusalTraces : public TraceLines, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InputRefusalTraces, NameTheReason) {
    FilterUnderTest filter;
    const CMediaType type = GetParam().make();
    g_lines.clear();
    filter->CheckInputType(&type);
    EXPECT_EQ(count("Resampler::CheckInputType", GetParam().message), 1);
}

CMediaType with_tag_two() {
    CMediaType type = plain_type(2, 16, 44100);
    // Only the tag changes; channels, bits and rate stay those of an ordinary type.
    reinterpret_cast<WAVEFORMATEX*>(type.Format())->wFormatTag = 2;
    return type;
}

// Each case spoils one property. The short block has 16 bytes, two fewer than a WAVEFORMATEX.
INSTANTIATE_TEST_SUITE_P(
    Types, InputRefusalTraces,
    ::testing::Values(
        RefusalCase{"short_block", [] { return truncated_type(plain_type(2, 16, 44100), 16); },
                    "->VFW_E_TYPE_NOT_ACCEPTED: wrong type"},
        RefusalCase{"tag_two", &with_tag_two, "->VFW_E_TYPE_NOT_ACCEPTED: no PCM format"},
        RefusalCase{"bits_20", [] { return plain_type(2, 20, 44100); },
                    "->VFW_E_TYPE_NOT_ACCEPTED: unsupported input bps: 20"},
        RefusalCase{"rate_12000", [] { return plain_type(2, 16, 12000); },
                    "->VFW_E_TYPE_NOT_ACCEPTED: unsupported input fs: 12000"},
        RefusalCase{"channels_9", [] { return plain_type(9, 16, 44100); },
                    "->VFW_E_TYPE_NOT_ACCEPTED: unsupported input channel: 9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceLines, NegotiationAndConfigurationPaths) {
    FilterUnderTest filter;
    CMediaType type;
    filter->GetMediaType(385, &type);
    EXPECT_EQ(count("Resampler::GetMediaType", "(): no more items, VFW_S_NO_MORE_ITEMS"), 1);
    CMediaType proposal = plain_type(2, 16, 48000);
    // Must run before the input connects, since one call has to report both pins as unconnected.
    ASSERT_EQ(filter.stream_config()->SetFormat(&proposal), S_OK);
    EXPECT_EQ(count("ResamplerOutputPin::SetFormat", "(): input pin NOT connected"), 1);
    EXPECT_EQ(count("ResamplerOutputPin::SetFormat", "(): output pin NOT connected, store user config"), 1);
    InputConnection input(filter.input(), plain_type(2, 16, 44100));
    ASSERT_EQ(input.result, S_OK);
    const CMediaType six = extensible_type(6, 16, 48000);
    const CMediaType stereo = plain_type(2, 16, 44100);
    g_lines.clear();
    // Two channels in and six out, with only the input connected.
    filter->CheckTransform(&stereo, &six);
    EXPECT_EQ(count("Resampler::CheckTransform",
                    "(): Channel count need to be the same when only input pin is connected"),
              1);
    CMediaType extensible = extensible_type(2, 32, 48000, true, 3);
    ASSERT_TRUE(ResamplerOutputPin::convert_wave_format(&extensible));
    EXPECT_EQ(count("ResamplerOutputPin::convert_wave_format", "WAVE_FORMAT_EXTENSIBLE -> WAVE_FORMAT_PCM"), 1);
}

TEST_F(TraceLines, ReceiveTracesEveryDelivery) {
    ConnectedFilter graph(plain_type(2, 32, 48000));
    ASSERT_EQ(graph.output_result, S_OK);
    // Samples need a filter that has left the stopped state.
    ASSERT_EQ(graph.filter.base_filter()->Pause(), S_OK);
    SampleSender sender(graph.filter.input());
    SampleSender::Options options;
    options.start = 10000000;
    options.stop = 10200000;
    g_lines.clear();
    ASSERT_EQ(sender.send(pattern_bytes(368640), options), S_OK);
    // The 368640 bytes leave as 153600 + 153600 + 61440, so the full buffer size appears twice and
    // the remainder once.
    EXPECT_EQ(count("Resampler::Receive", "m_pOutput->Deliver({153600 bytes})"), 2);
    EXPECT_EQ(count("Resampler::Receive", "m_pOutput->Deliver({61440 bytes})"), 1);
    EXPECT_EQ(count("Resampler::Receive", "new working buffer size = "), 1);
}

// A stored default under a key of this process's own: the trace says which format the
// output took and, when the receiving pin refused the default, that the filter fell back.
TEST_F(TraceLines, TheDefaultFormatAndItsRefusalAreTraced) {
    wchar_t key[96];
    std::swprintf(key, std::size(key), L"Software\\Tarvelo\\Audio Resampler Trace Test %lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    use_user_defaults_key(key);
    UserDefaults defaults;
    defaults.output_rate = 48000;
    ASSERT_TRUE(write_user_defaults(defaults));
    for (bool refuse : {false, true}) {
        DownstreamPin* sink = DownstreamPin::create();
        if (refuse) sink->accept = [](const AM_MEDIA_TYPE& type) { return format_of(type).nSamplesPerSec == 44100; };
        g_lines.clear();
        ConnectedFilter graph(plain_type(2, 16, 44100), sink);
        EXPECT_EQ(graph.output_result, S_OK);
        EXPECT_EQ(count("ResamplerOutputPin::update_format", "(): user default 2-ch 16-bit 48000 Hz"), 1);
        EXPECT_EQ(count("ResamplerOutputPin::Connect", "the default format was refused"), refuse ? 1 : 0) << refuse;
        EXPECT_EQ(count("ResamplerOutputPin::Connect", "(): without the default: 0"), refuse ? 1 : 0) << refuse;
    }
    use_user_defaults_key(nullptr);
    RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

}  // namespace
