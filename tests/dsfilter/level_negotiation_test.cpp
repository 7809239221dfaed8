// Negotiation at each conversion level: the exact level takes its twelve rates and 1 to 8
// channels, the high levels any rate from 1 000 to 768 000 Hz and up to 32 channels kept as
// they are; a level change to exact is refused while the connection is one it cannot convert.
#include "resampler_graph.h"

#include "convert/wave_format.h"
#include "graph_support/push_source.h"
#include "graph_support/recording_sink.h"
#include "graph_support/test_graph.h"
#include "tarvelo/isonrelsetting.h"

#include <gtest/gtest.h>

#include <string>

using namespace filter_test;
using graph_support::ComPtr;
using graph_support::find_pin;

namespace {

constexpr BOOL kExact = SONREL_QUALITY_EXACT;
constexpr BOOL kHigh = SONREL_QUALITY_HIGH;
constexpr BOOL kVeryHigh = SONREL_QUALITY_VERY_HIGH;
constexpr HRESULT kRefused = VFW_E_TYPE_NOT_ACCEPTED;

class LevelNegotiation : public ::testing::Test {
protected:
    ComScope com;
};

BOOL level_of(Resampler* filter) {
    BOOL value = -1;
    EXPECT_EQ(filter->GetSetting(SONREL_SETTING_QUALITY, &value), S_OK);
    return value;
}

// --- The input pin at each level ---------------------------------------------------------

struct InputLevelCase {
    const char* name;
    CMediaType (*make)();
    HRESULT exact;
    HRESULT high;  // high and very high alike
};

const InputLevelCase kInputLevelCases[] = {
    {"common_44100", [] { return plain_type(2, 16, 44100); }, S_OK, S_OK},
    {"hi_res_352800", [] { return plain_type(2, 24, 352800); }, kRefused, S_OK},
    {"hi_res_384000_float", [] { return plain_type(2, 32, 384000, true); }, kRefused, S_OK},
    {"irreducible_47999", [] { return plain_type(1, 16, 47999); }, kRefused, S_OK},
    {"lowest_1000", [] { return plain_type(2, 16, 1000); }, kRefused, S_OK},
    {"highest_768000", [] { return extensible_type(2, 32, 768000, true, 3); }, kRefused, S_OK},
    {"below_range_999", [] { return plain_type(2, 16, 999); }, kRefused, kRefused},
    {"above_range_768001", [] { return plain_type(2, 16, 768001); }, kRefused, kRefused},
    {"ten_channels", [] { return extensible_type(10, 16, 48000); }, kRefused, S_OK},
    {"thirty_two_channels_12000", [] { return extensible_type(32, 24, 12000); }, kRefused, S_OK},
    {"thirty_three_channels", [] { return extensible_type(33, 16, 48000); }, kRefused, kRefused},
    {"bits_20_at_352800", [] { return plain_type(2, 20, 352800); }, kRefused, kRefused},
    {"block_align_wrong_at_352800",
     [] {
         CMediaType type = plain_type(2, 16, 352800);
         reinterpret_cast<WAVEFORMATEX*>(type.Format())->nBlockAlign = 2;
         return type;
     },
     kRefused, kRefused},
};

class InputAtLevels : public LevelNegotiation, public ::testing::WithParamInterface<InputLevelCase> {};

TEST_P(InputAtLevels, EachLevelTakesItsOwnRatesAndCounts) {
    const CMediaType type = GetParam().make();
    for (const BOOL level : {kExact, kHigh, kVeryHigh}) {
        FilterUnderTest filter;
        ASSERT_EQ(filter->SetSetting(SONREL_SETTING_QUALITY, level), S_OK);
        const HRESULT expected = level == kExact ? GetParam().exact : GetParam().high;
        EXPECT_EQ(filter->CheckInputType(&type), expected) << "level " << level;
        // A real connection agrees with the check.
        InputConnection upstream(filter.input(), type);
        EXPECT_EQ(SUCCEEDED(upstream.result), expected == S_OK) << "level " << level;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, InputAtLevels, ::testing::ValuesIn(kInputLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The output type and the stream configuration at each level ----------------------------

struct OutputLevelCase {
    const char* name;
    CMediaType (*input)();
    CMediaType (*output)();
    HRESULT exact;  // CheckTransform with the input connected
    HRESULT high;
};

const OutputLevelCase kOutputLevelCases[] = {
    {"common_44100_to_48000", [] { return plain_type(2, 16, 44100); }, [] { return plain_type(2, 16, 48000); }, S_OK,
     S_OK},
    {"common_44100_to_47999", [] { return plain_type(2, 16, 44100); }, [] { return plain_type(2, 16, 47999); },
     kRefused, S_OK},
    {"common_48000_to_768000", [] { return plain_type(2, 16, 48000); },
     [] { return plain_type(2, 32, 768000, true); }, kRefused, S_OK},
    {"common_48000_to_999", [] { return plain_type(2, 16, 48000); }, [] { return plain_type(2, 16, 999); }, kRefused,
     kRefused},
    // A count above 8 is kept; no mixing rule makes another count of it.
    {"ten_channels_kept", [] { return extensible_type(10, 16, 48000); },
     [] { return extensible_type(10, 24, 44100); }, kRefused, S_OK},
    {"ten_channels_to_two", [] { return extensible_type(10, 16, 48000); }, [] { return plain_type(2, 16, 48000); },
     kRefused, kRefused},
};

class OutputAtLevels : public LevelNegotiation, public ::testing::WithParamInterface<OutputLevelCase> {};

TEST_P(OutputAtLevels, CheckTransformAndSetFormatFollowTheLevel) {
    const CMediaType input = GetParam().input();
    CMediaType output = GetParam().output();
    for (const BOOL level : {kExact, kHigh, kVeryHigh}) {
        FilterUnderTest filter;
        ASSERT_EQ(filter->SetSetting(SONREL_SETTING_QUALITY, level), S_OK);
        const HRESULT expected = level == kExact ? GetParam().exact : GetParam().high;
        InputConnection upstream(filter.input(), input);
        // At exact an input of the high levels does not connect at all (InputAtLevels).
        if (SUCCEEDED(upstream.result)) {
            EXPECT_EQ(filter->CheckTransform(&input, &output), expected) << "level " << level;
            EXPECT_EQ(filter.stream_config()->SetFormat(&output), expected == S_OK ? S_OK : VFW_E_INVALIDMEDIATYPE)
                << "level " << level;
            EXPECT_EQ(filter.output()->user_config() != nullptr, expected == S_OK) << "level " << level;
        } else {
            EXPECT_EQ(level, kExact);
            EXPECT_EQ(GetParam().exact, kRefused);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, OutputAtLevels, ::testing::ValuesIn(kOutputLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LevelNegotiation, UnconnectedStreamConfigurationTakesTheLevelsRates) {
    CMediaType odd = plain_type(2, 16, 352800);
    FilterUnderTest exact;
    EXPECT_EQ(exact.stream_config()->SetFormat(&odd), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(exact.output()->user_config(), nullptr);
    FilterUnderTest high;
    ASSERT_EQ(high->SetSetting(SONREL_SETTING_QUALITY, kHigh), S_OK);
    ASSERT_EQ(high.stream_config()->SetFormat(&odd), S_OK);
    ASSERT_NE(high.output()->user_config(), nullptr);
    EXPECT_EQ(format_of(*high.output()->user_config()).nSamplesPerSec, 352800u);
}

// --- Changing the level while connected --------------------------------------------------

struct LevelChangeCase {
    const char* name;
    CMediaType (*input)();
    const CMediaType* (*config)();  // set while only the input is connected; null for none
    BOOL from;
    BOOL to;
    HRESULT expected;
};

const CMediaType* no_config() { return nullptr; }

const LevelChangeCase kLevelChangeCases[] = {
    {"hi_res_input_to_exact", [] { return plain_type(2, 24, 352800); }, no_config, kHigh, kExact, kRefused},
    {"hi_res_input_from_very_high_to_exact", [] { return plain_type(2, 24, 352800); }, no_config, kVeryHigh, kExact,
     kRefused},
    {"hi_res_input_to_very_high", [] { return plain_type(2, 24, 352800); }, no_config, kHigh, kVeryHigh, S_OK},
    {"ten_channels_to_exact", [] { return extensible_type(10, 16, 48000); }, no_config, kHigh, kExact, kRefused},
    {"common_input_to_exact", [] { return plain_type(2, 16, 44100); }, no_config, kHigh, kExact, S_OK},
    {"stored_odd_output_to_exact", [] { return plain_type(2, 16, 44100); },
     [] {
         static const CMediaType odd = plain_type(2, 16, 47999);
         return &odd;
     },
     kHigh, kExact, kRefused},
    {"stored_common_output_to_exact", [] { return plain_type(2, 16, 44100); },
     [] {
         static const CMediaType common = plain_type(2, 16, 96000);
         return &common;
     },
     kHigh, kExact, S_OK},
};

class LevelChanges : public LevelNegotiation, public ::testing::WithParamInterface<LevelChangeCase> {};

TEST_P(LevelChanges, ExactIsRefusedWhileTheConnectionIsOneItCannotConvert) {
    const LevelChangeCase& c = GetParam();
    FilterUnderTest filter;
    ASSERT_EQ(filter->SetSetting(SONREL_SETTING_QUALITY, c.from), S_OK);
    InputConnection upstream(filter.input(), c.input());
    ASSERT_EQ(upstream.result, S_OK);
    if (const CMediaType* config = c.config()) {
        CMediaType copy = *config;
        ASSERT_EQ(filter.stream_config()->SetFormat(&copy), S_OK);
    }
    EXPECT_EQ(filter->SetSetting(SONREL_SETTING_QUALITY, c.to), c.expected);
    // A refused change keeps the level the connection was made at.
    EXPECT_EQ(level_of(filter.get()), c.expected == S_OK ? c.to : c.from);
    // Once the connection is gone the exact level may be chosen again.
    upstream.disconnect();
    static_cast<void>(filter.stream_config()->SetFormat(nullptr));
    EXPECT_EQ(filter->SetSetting(SONREL_SETTING_QUALITY, kExact), S_OK);
    EXPECT_EQ(level_of(filter.get()), kExact);
}

INSTANTIATE_TEST_SUITE_P(Connections, LevelChanges, ::testing::ValuesIn(kLevelChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The level a disconnected filter is given takes effect at its next streaming start, whatever
// the previous connection streamed: exact after a 352800 Hz stream at high streams 44100 Hz.
TEST_F(LevelNegotiation, ExactAfterAHiResStreamAtHighStreams) {
    FilterUnderTest filter;
    struct Connection {
        CMediaType type;
        BOOL level;
    };
    const Connection connections[] = {{plain_type(2, 24, 352800), kHigh}, {plain_type(2, 16, 44100), kExact}};
    for (const Connection& c : connections) {
        ASSERT_EQ(filter->SetSetting(SONREL_SETTING_QUALITY, c.level), S_OK);
        UpstreamPin* upstream = UpstreamPin::create();
        DownstreamPin* downstream = DownstreamPin::create();
        EXPECT_EQ(upstream->connect_to(filter.input(), c.type), S_OK);
        EXPECT_EQ(filter.output()->Connect(downstream, nullptr), S_OK);
        EXPECT_EQ(filter.base_filter()->Pause(), S_OK) << "level " << c.level;
        {
            SampleSender sender(filter.input());
            SampleSender::Options options;
            options.start = 0;
            options.stop = 100000;
            const WAVEFORMATEX& format = format_of(c.type);
            EXPECT_EQ(sender.send(std::vector<uint8_t>(format.nAvgBytesPerSec / 100, 0x11), options), S_OK);
        }
        EXPECT_GT(downstream->byte_count, 0) << "level " << c.level;
        filter.base_filter()->Stop();
        filter.output()->Disconnect();
        downstream->Disconnect();
        upstream->disconnect();
        upstream->Release();
        downstream->Release();
    }
}

// --- In Wine's graph manager -------------------------------------------------------------

// Source -> Resampler at `level` -> sink accepting anything, the level set before the pins
// connect (as an application sets it).
class LevelGraph : public LevelNegotiation {
protected:
    HRESULT build(const CMediaType& input, BOOL level) {
        source = graph_support::PushSource::create(input, {});
        CUnknown* object = Resampler::CreateInstance(nullptr, nullptr);
        object->NonDelegatingQueryInterface(IID_IBaseFilter, resampler.put_void());
        resampler_self = static_cast<Resampler*>(resampler.get());
        sink = graph_support::RecordingSink::create({}, &sink_self);
        HRESULT hr = resampler_self->SetSetting(SONREL_SETTING_QUALITY, level);
        if (SUCCEEDED(hr)) hr = graph.add(source.get(), L"source");
        if (SUCCEEDED(hr)) hr = graph.add(resampler.get(), L"resampler");
        if (SUCCEEDED(hr)) hr = graph.add(sink.get(), L"sink");
        if (SUCCEEDED(hr)) hr = graph.connect_direct(source.get(), resampler.get());
        if (SUCCEEDED(hr)) hr = graph.connect_direct(resampler.get(), sink.get());
        return hr;
    }
    void TearDown() override {
        graph.stop();
        graph.release();
    }
    graph_support::TestGraph graph;
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> resampler;
    ComPtr<IBaseFilter> sink;
    Resampler* resampler_self = nullptr;
    graph_support::RecordingSink* sink_self = nullptr;
};

TEST_F(LevelGraph, HighConnectsAt352800AndRefusesTheChangeToExact) {
    ASSERT_TRUE(graph.ok());
    ASSERT_EQ(build(plain_type(2, 24, 352800), kHigh), S_OK);
    CMediaType forty_eight = plain_type(2, 24, 48000);
    ASSERT_EQ(graph_support::find_pin(resampler.get(), PINDIR_OUTPUT)
                  .as<IAMStreamConfig>(IID_IAMStreamConfig)
                  ->SetFormat(&forty_eight),
              S_OK);
    EXPECT_EQ(format_of(sink_self->connection_type()).nSamplesPerSec, 48000u);
    ComPtr<ISonrelSetting> setting;
    ASSERT_EQ(resampler->QueryInterface(IID_ISonrelSetting, setting.put_void()), S_OK);
    EXPECT_EQ(setting->SetSetting(SONREL_SETTING_QUALITY, kExact), VFW_E_TYPE_NOT_ACCEPTED);
    BOOL level = -1;
    ASSERT_EQ(setting->GetSetting(SONREL_SETTING_QUALITY, &level), S_OK);
    EXPECT_EQ(level, kHigh);
}

TEST_F(LevelGraph, ExactStillRefuses352800) {
    ASSERT_TRUE(graph.ok());
    EXPECT_TRUE(FAILED(build(plain_type(2, 24, 352800), kExact)));
    EXPECT_FALSE(connection_type_of(find_pin(resampler.get(), PINDIR_INPUT).get()).IsValid());
}

}  // namespace
