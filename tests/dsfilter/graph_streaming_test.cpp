// Streaming through Wine's graph manager: a push source with a script of samples, the
// Resampler (its output format set through IAMStreamConfig on the connected graph) and a
// recording sink. What reaches the sink is compared with the engine converting the whole
// input in one stream, and with the regulator run on the same blocks.
#include "resampler_graph.h"

#include "convert/format_converter.h"
#include "convert/wave_format.h"
#include "dsfilter/wave_media_type.h"
#include "graph_support/push_source.h"
#include "graph_support/recording_sink.h"
#include "graph_support/test_graph.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace filter_test;
using graph_support::ComPtr;
using graph_support::find_pin;
using graph_support::PushBuffer;
using graph_support::PushSource;
using graph_support::RecordedSample;
using graph_support::RecordingSink;
using graph_support::TestGraph;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

class StreamGraph : public ResamplerGraph {
public:
    using ResamplerGraph::ResamplerGraph;
    // Runs the script to its end of stream.
    bool run() { return SUCCEEDED(graph.run()) && sink_self->wait_for_end_of_stream(1, 20000); }
};

// Buffers of uneven sizes (whole frames), stamped continuously from 10 s on.
std::vector<PushBuffer> uneven_script(const WAVEFORMATEX& format, int total_frames) {
    static const int kSizes[] = {1, 441, 4096, 7, 12000, 333, 20000};
    std::vector<PushBuffer> script;
    uint64_t offset = 0;
    int frames_done = 0;
    for (size_t i = 0; frames_done < total_frames; ++i) {
        const int frames = std::min(kSizes[i % 7], total_frames - frames_done);
        const REFERENCE_TIME start = 10 * kSecond + static_cast<REFERENCE_TIME>(frames_done) * kSecond / format.nSamplesPerSec;
        const REFERENCE_TIME stop =
            10 * kSecond + static_cast<REFERENCE_TIME>(frames_done + frames) * kSecond / format.nSamplesPerSec;
        script.push_back(graph_support::timed_pattern_buffer(offset, static_cast<size_t>(frames) * format.nBlockAlign,
                                                             start, stop));
        offset += static_cast<uint64_t>(frames) * format.nBlockAlign;
        frames_done += frames;
    }
    return script;
}

// 20000 frames of `first`, then 20000 of `second` 5 s later, the first of them announcing
// its type; *change_at is the index of that buffer.
std::vector<PushBuffer> two_stream_script(const CMediaType& first, const CMediaType& second, size_t* change_at) {
    std::vector<PushBuffer> script = uneven_script(format_of(first), 20000);
    *change_at = script.size();
    std::vector<PushBuffer> later = uneven_script(format_of(second), 20000);
    for (PushBuffer& buffer : later) {
        buffer.start += 5 * kSecond;
        buffer.stop += 5 * kSecond;
    }
    later.front().type = std::make_shared<CMediaType>(second);
    script.insert(script.end(), later.begin(), later.end());
    return script;
}

std::vector<std::vector<BYTE>> chunks_of(const std::vector<PushBuffer>& script) {
    std::vector<std::vector<BYTE>> chunks;
    for (const PushBuffer& buffer : script) chunks.push_back(buffer.bytes);
    return chunks;
}

// What the engine writes at a level for the chunks as one stream, its tail included.
std::vector<uint8_t> engine_stream(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out,
                                   const std::vector<std::vector<BYTE>>& chunks, tarvelo::Quality level) {
    FormatConverter engine;
    engine.set_quality(level, true);
    engine.set_input_format(in);
    engine.set_output_format(out);
    std::vector<uint8_t> result;
    std::vector<uint8_t> buffer(1 << 22);
    for (const std::vector<BYTE>& chunk : chunks) {
        const int32_t n = engine.convert(chunk.data(), static_cast<int32_t>(chunk.size()), buffer.data());
        result.insert(result.end(), buffer.begin(), buffer.begin() + n);
    }
    const int32_t tail = engine.flush(buffer.data());
    result.insert(result.end(), buffer.begin(), buffer.begin() + tail);
    return result;
}

class GraphStreaming : public ::testing::Test {
protected:
    ComScope com;
};

struct ConversionCase {
    const char* name;
    CMediaType (*input)();
    CMediaType (*output)();
};

class Conversions : public GraphStreaming, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversions, SinkReceivesExactlyWhatTheEngineWritesForTheWholeStream) {
    const CMediaType input = GetParam().input();
    const CMediaType output = GetParam().output();
    const std::vector<PushBuffer> script = uneven_script(format_of(input), static_cast<int>(format_of(input).nSamplesPerSec / 2));
    StreamGraph graph(input, script, &output);
    ASSERT_EQ(graph.result, S_OK);
    const WAVEFORMATEXTENSIBLE out_record = graph.output_record();
    EXPECT_EQ(out_record.Format.nChannels, format_of(output).nChannels);
    EXPECT_EQ(out_record.Format.nSamplesPerSec, format_of(output).nSamplesPerSec);
    EXPECT_EQ(out_record.Format.wBitsPerSample, format_of(output).wBitsPerSample);
    ASSERT_TRUE(graph.run());
    const std::vector<BYTE> received = graph.sink_self->all_bytes();
    const std::vector<uint8_t> expected = engine_conversion(widened_record(format_of(input)), out_record, chunks_of(script));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, Conversions,
    ::testing::Values(
        ConversionCase{"up_44100_to_48000", [] { return plain_type(2, 16, 44100); }, [] { return plain_type(2, 16, 48000); }},
        ConversionCase{"down_48000_to_44100", [] { return plain_type(2, 16, 48000); },
                       [] { return plain_type(2, 16, 44100); }},
        ConversionCase{"cubic_11025_to_32000_24_bit", [] { return plain_type(2, 16, 11025); },
                       [] { return plain_type(2, 24, 32000); }},
        ConversionCase{"lowest_to_highest_with_up_mix", [] { return plain_type(1, 8, 8000); },
                       [] { return extensible_type(8, 32, 192000, true, 0x63F); }},
        ConversionCase{"highest_to_lowest_with_down_mix", [] { return extensible_type(8, 32, 192000, true, 0x63F); },
                       [] { return plain_type(1, 8, 8000); }},
        ConversionCase{"six_to_stereo_float", [] { return extensible_type(6, 24, 96000, false, 0x3F); },
                       [] { return extensible_type(2, 32, 22050, true, 3); }},
        ConversionCase{"integer_32_to_16_same_rate", [] { return plain_type(2, 32, 48000); },
                       [] { return plain_type(2, 16, 48000); }},
        ConversionCase{"five_to_three_channels_88200", [] { return extensible_type(5, 16, 22050, false, 0x37); },
                       [] { return extensible_type(3, 16, 88200, false, 0xB); }}),
    [](const auto& info) { return std::string(info.param.name); });

// At the high levels the delay is compensated and the tail delivered: the sink's samples are
// the engine's whole stream with its flush, the first one stamped with the input's start, each
// starting where the one before stopped, and all of them before the end of stream.
struct LevelCase {
    const char* name;
    DWORD level;
    tarvelo::Quality engine_level;
    int in_rate;
    int out_rate;
    bool regulated;  // PTS regulation on: continuous times leave the audio as it is, tail included
};

class HighLevels : public GraphStreaming, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(HighLevels, TimesStartAtTheInputAndTheTailComesBeforeTheEnd) {
    const LevelCase& c = GetParam();
    const CMediaType input = plain_type(2, 16, c.in_rate);
    const CMediaType output = plain_type(2, 16, c.out_rate);
    const int frames_in = c.in_rate / 2;
    const std::vector<PushBuffer> script = uneven_script(format_of(input), frames_in);
    StreamGraph graph(input, script, &output);
    ASSERT_EQ(graph.result, S_OK);
    ASSERT_EQ(static_cast<ISonrelSetting*>(graph.resampler_self)->SetSetting(SONREL_SETTING_QUALITY, c.level), S_OK);
    ASSERT_EQ(static_cast<ISonrelSetting*>(graph.resampler_self)->SetSetting(SONREL_SETTING_PTS_REGULATION, c.regulated),
              S_OK);
    ASSERT_TRUE(graph.run());

    const std::vector<uint8_t> expected =
        engine_stream(widened_record(format_of(input)), graph.output_record(), chunks_of(script), c.engine_level);
    const std::vector<BYTE> received = graph.sink_self->all_bytes();
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == std::vector<BYTE>(expected.begin(), expected.end()));
    // round(N x out / in) frames: nothing withheld, nothing added.
    const int64_t frames_out = (int64_t{frames_in} * c.out_rate * 2 + c.in_rate) / (2 * c.in_rate);
    EXPECT_EQ(static_cast<int64_t>(received.size()), frames_out * 4);

    const std::vector<RecordedSample> samples = graph.sink_self->samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front().time_result, S_OK);
    EXPECT_EQ(samples.front().start, 10 * kSecond) << "the first sample carries the input's start";
    for (size_t i = 1; i < samples.size(); ++i)
        EXPECT_LE(std::abs(samples[i].start - samples[i - 1].stop), 1) << "sample " << i;
    EXPECT_LE(std::abs(samples.back().stop - (10 * kSecond + frames_out * kSecond / c.out_rate)), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, HighLevels,
    ::testing::Values(LevelCase{"high_44100_to_48000", SONREL_QUALITY_HIGH, tarvelo::Quality::high, 44100, 48000, false},
                      LevelCase{"very_high_48000_to_44100", SONREL_QUALITY_VERY_HIGH, tarvelo::Quality::very_high, 48000,
                                44100, false},
                      LevelCase{"high_regulated_22050_to_96000", SONREL_QUALITY_HIGH, tarvelo::Quality::high, 22050,
                                96000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A change of the input format at a high level ends the old stream as its end would: the
// old conversion's tail comes before the first sample of the new format.
TEST_F(GraphStreaming, HighLevelFormatChangeDeliversTheOldTailFirst) {
    const CMediaType first = plain_type(2, 16, 44100);
    const CMediaType second = plain_type(2, 16, 22050);
    const CMediaType config = plain_type(2, 16, 48000);
    size_t change_at = 0;
    const std::vector<PushBuffer> script = two_stream_script(first, second, &change_at);
    StreamGraph graph(first, script, &config);
    ASSERT_EQ(graph.result, S_OK);
    ASSERT_EQ(static_cast<ISonrelSetting*>(graph.resampler_self)->SetSetting(SONREL_SETTING_QUALITY, SONREL_QUALITY_HIGH),
              S_OK);
    const WAVEFORMATEXTENSIBLE output = graph.output_record();
    ASSERT_TRUE(graph.run());

    std::vector<std::vector<BYTE>> before;
    std::vector<std::vector<BYTE>> after;
    for (size_t i = 0; i < script.size(); ++i) (i < change_at ? before : after).push_back(script[i].bytes);
    std::vector<uint8_t> expected = engine_stream(widened_record(format_of(first)), output, before, tarvelo::Quality::high);
    const size_t head = expected.size();
    const std::vector<uint8_t> rest = engine_stream(widened_record(format_of(second)), output, after, tarvelo::Quality::high);
    expected.insert(expected.end(), rest.begin(), rest.end());
    const std::vector<RecordedSample> samples = graph.sink_self->samples();
    std::vector<BYTE> received;
    size_t second_start = 0;  // the first sample stamped in the second stream's time
    for (const RecordedSample& sample : samples) {
        if (second_start == 0 && sample.start >= 15 * kSecond) second_start = received.size();
        received.insert(received.end(), sample.bytes.begin(), sample.bytes.end());
    }
    // 20000 frames at 44.1 kHz give round(20000 x 48000 / 44100) frames, all before the change.
    EXPECT_EQ(head, size_t(21769) * 4);
    EXPECT_EQ(second_start, head);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == std::vector<BYTE>(expected.begin(), expected.end()));
}

TEST_F(GraphStreaming, OneFrameSamplesAtTheLargestRatioFitTheWorkingBuffer) {
    // 192 kHz mono 8-bit to 8 kHz 8-channel 32-bit: a one-frame sample may give one output
    // frame of 32 bytes, ten times the byte-rate estimate of ceil(1 x 2 x 1.1) = 3 bytes.
    const CMediaType input = plain_type(1, 8, 192000);
    const CMediaType output = extensible_type(8, 32, 8000, false, 0x63F);
    std::vector<PushBuffer> script;
    for (int i = 0; i < 480; ++i) {
        script.push_back(graph_support::timed_pattern_buffer(static_cast<uint64_t>(i), 1, 10 * kSecond + i * 52,
                                                             10 * kSecond + (i + 1) * 52));
    }
    StreamGraph graph(input, script, &output);
    ASSERT_EQ(graph.result, S_OK);
    ASSERT_TRUE(graph.run());
    EXPECT_GE(graph.resampler_self->working_buffer_size(), 32);
    const std::vector<uint8_t> expected =
        engine_conversion(widened_record(format_of(input)), graph.output_record(), chunks_of(script));
    EXPECT_TRUE(graph.sink_self->all_bytes() == expected);
}

struct ChangeCase {
    const char* name;
    CMediaType (*first)();
    CMediaType (*second)();
    CMediaType (*config)();
};

class MidStreamChange : public GraphStreaming, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(MidStreamChange, OutputFollowsTheNewConversionAndAnnouncesItsType) {
    const CMediaType first = GetParam().first();
    const CMediaType second = GetParam().second();
    const CMediaType config = GetParam().config();
    size_t change_at = 0;
    const std::vector<PushBuffer> script = two_stream_script(first, second, &change_at);

    StreamGraph graph(first, script, &config);
    ASSERT_EQ(graph.result, S_OK);
    const WAVEFORMATEXTENSIBLE first_output = graph.output_record();
    ASSERT_TRUE(graph.run());
    const std::vector<RecordedSample> samples = graph.sink_self->samples();
    size_t announced = 0;
    size_t announcements = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].type) {
            announced = i;
            ++announcements;
        }
    }
    // The first sample of the run (after the connection) and the first after the change.
    ASSERT_EQ(announcements, 2u);
    ASSERT_TRUE(samples[0].type.has_value());
    const WAVEFORMATEXTENSIBLE second_output = widened_record(format_of(*samples[announced].type));
    EXPECT_EQ(second_output.Format.nChannels, format_of(second).nChannels);
    EXPECT_EQ(second_output.Format.nSamplesPerSec, format_of(config).nSamplesPerSec);
    EXPECT_EQ(second_output.Format.wBitsPerSample, format_of(config).wBitsPerSample);

    std::vector<std::vector<BYTE>> before_chunks;
    std::vector<std::vector<BYTE>> after_chunks;
    for (size_t i = 0; i < script.size(); ++i) (i < change_at ? before_chunks : after_chunks).push_back(script[i].bytes);
    std::vector<uint8_t> expected = engine_conversion(widened_record(format_of(first)), first_output, before_chunks);
    const size_t head = expected.size();
    const std::vector<uint8_t> rest = engine_conversion(widened_record(format_of(second)), second_output, after_chunks);
    expected.insert(expected.end(), rest.begin(), rest.end());
    std::vector<BYTE> received;
    size_t received_head = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i == announced) received_head = received.size();
        received.insert(received.end(), samples[i].bytes.begin(), samples[i].bytes.end());
    }
    EXPECT_EQ(received_head, head);
    EXPECT_TRUE(received == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MidStreamChange,
    ::testing::Values(ChangeCase{"stereo_44100_to_mono_48000", [] { return plain_type(2, 16, 44100); },
                                 [] { return plain_type(1, 16, 48000); }, [] { return plain_type(2, 16, 96000); }},
                      ChangeCase{"integer_32_to_float_32", [] { return plain_type(2, 32, 48000); },
                                 [] { return plain_type(2, 32, 48000, true); }, [] { return plain_type(2, 16, 44100); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Regulation of jumping time stamps -----------------------------------------------------

struct JumpCase {
    const char* name;
    int jump_ms;           // every sample from the third on is stamped this much later
    int frames_added;      // what the regulator predicts (negative: removed)
};

class TimeStampJumps : public GraphStreaming, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(TimeStampJumps, SinkSeesContinuousTimesAndTheRegulatorsCorrection) {
    const JumpCase& c = GetParam();
    const CMediaType input = plain_type(2, 16, 48000);
    std::vector<PushBuffer> script;
    for (int i = 0; i < 8; ++i) {
        const REFERENCE_TIME shift = i >= 2 ? static_cast<REFERENCE_TIME>(c.jump_ms) * 10000 : 0;
        const REFERENCE_TIME start = 10 * kSecond + i * 1000000 + shift;
        script.push_back(graph_support::timed_pattern_buffer(static_cast<uint64_t>(i) * 19200, 19200, start,
                                                             start + 1000000));
    }
    StreamGraph graph(input, script, nullptr);
    ASSERT_EQ(graph.result, S_OK);
    ISonrelSetting* setting = graph.resampler_self;
    ASSERT_EQ(setting->SetSetting(SONREL_SETTING_PTS_REGULATION, TRUE), S_OK);
    ASSERT_TRUE(graph.run());
    const std::vector<RecordedSample> samples = graph.sink_self->samples();

    // The regulator's own answer for the same blocks.
    std::vector<TimedBlock> blocks;
    for (const PushBuffer& buffer : script) blocks.push_back({buffer.bytes, buffer.start, buffer.stop});
    const std::vector<TimedBlock> expected = regulated_reference(format_of(input), blocks, 153600);
    ASSERT_EQ(samples.size(), expected.size());
    long long delivered_frames = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_TRUE(samples[i].bytes == expected[i].bytes) << i;
        EXPECT_EQ(samples[i].start, expected[i].start) << i;
        EXPECT_EQ(samples[i].stop, expected[i].stop) << i;
        delivered_frames += static_cast<long long>(samples[i].bytes.size() / 4);
        if (i > 0) {
            // Each sample starts where the previous one ended (or one carried unit later).
            const REFERENCE_TIME step = samples[i].start - samples[i - 1].stop;
            EXPECT_TRUE(step == 0 || step == 1) << i << ": " << step;
        }
    }
    EXPECT_EQ(delivered_frames, 8 * 4800 + c.frames_added);
}

INSTANTIATE_TEST_SUITE_P(Jumps, TimeStampJumps,
                         ::testing::Values(JumpCase{"late_20_ms", 20, 0}, JumpCase{"late_40_ms", 40, 1920},
                                           JumpCase{"late_60_ms", 60, 2880}, JumpCase{"early_20_ms", -20, 0},
                                           JumpCase{"early_40_ms", -40, -1920}, JumpCase{"early_60_ms", -60, -2880}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphStreaming, SourceStampingFromZeroRunsUnregulated) {
    // As a WAVE parser does: the first sample at time 0.
    const CMediaType input = plain_type(2, 16, 48000);
    std::vector<PushBuffer> script;
    for (int i = 0; i < 4; ++i) {
        const REFERENCE_TIME shift = i >= 2 ? 600000 : 0;
        script.push_back(graph_support::timed_pattern_buffer(static_cast<uint64_t>(i) * 19200, 19200,
                                                             i * 1000000 + shift, (i + 1) * 1000000 + shift));
    }
    StreamGraph graph(input, script, nullptr);
    ASSERT_EQ(graph.result, S_OK);
    ASSERT_EQ(graph.resampler_self->SetSetting(1, TRUE), S_OK);
    ASSERT_TRUE(graph.run());
    const std::vector<RecordedSample> samples = graph.sink_self->samples();
    ASSERT_EQ(samples.size(), 4u) << "no audio added for the 60 ms jump";
    EXPECT_EQ(samples[2].start, 2600000) << "the times pass as they came";
    EXPECT_FALSE(graph.resampler_self->regulator_enabled());
}

}  // namespace

namespace {

TEST_F(GraphStreaming, InputTheEngineCannotConvertFailsTheRunCleanly) {
    // Accepted at connection (subtype, tag and bits are not tied together there), but float
    // samples exist only at 32 bits: the conversion cannot be built when streaming starts.
    CMediaType input = extensible_type(2, 16, 44100, false, 3);
    reinterpret_cast<WAVEFORMATEXTENSIBLE*>(input.Format())->SubFormat = tarvelo::kSubFormatIeeeFloat;
    std::vector<PushBuffer> script = uneven_script(format_of(input), 4410);
    StreamGraph graph(input, script, nullptr);
    ASSERT_EQ(graph.result, S_OK);
    EXPECT_EQ(graph.graph.run(), VFW_E_RUNTIME_ERROR);
    EXPECT_TRUE(graph.sink_self->samples().empty());
    FILTER_STATE state = State_Running;
    EXPECT_EQ(graph.resampler->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    // Wine's graph manager leaves the filters it paused before the failure paused, and its
    // Stop does not reach them; a paused filter's pins refuse to disconnect, and releasing
    // the graph would then retry removing them forever.
    EXPECT_EQ(graph.graph.stop(), S_OK);
    graph.sink->Stop();
    graph.source->Stop();
}

}  // namespace
