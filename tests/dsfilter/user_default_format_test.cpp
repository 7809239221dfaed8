// A new filter with the user's stored defaults: the output format it connects with, its
// fallback when downstream refuses the default, what the application's own choice does, and
// what GetFormatSource reports. Each test stores its defaults under a key of this process's
// own, so these run beside every other test.
#include "resampler_test_support.h"

#include "convert/wave_format.h"
#include "dsfilter/media_type_checks.h"
#include "dsfilter/user_defaults.h"
#include "dsfilter/wave_media_type.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

using namespace filter_test;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

class StoredDefaultFormat : public ::testing::Test {
protected:
    void SetUp() override {
        std::swprintf(m_key, std::size(m_key), L"Software\\Tarvelo\\Audio Resampler Format Test %lu",
                      static_cast<unsigned long>(GetCurrentProcessId()));
        RegDeleteKeyW(HKEY_CURRENT_USER, m_key);
        use_user_defaults_key(m_key);
    }
    void TearDown() override {
        use_user_defaults_key(nullptr);
        RegDeleteKeyW(HKEY_CURRENT_USER, m_key);
    }
    static void store(DWORD rate, DWORD sample_format, DWORD channels) {
        UserDefaults defaults;
        defaults.output_rate = rate;
        defaults.sample_format = sample_format;
        defaults.channels = channels;
        ASSERT_TRUE(write_user_defaults(defaults));
    }
    ComScope com;
    wchar_t m_key[96] = {};
};

OutputFormatSource source_of(const FilterUnderTest& filter, WAVEFORMATEXTENSIBLE* record = nullptr) {
    OutputFormatSource source = OutputFormatSource::input;
    WAVEFORMATEXTENSIBLE ignored{};
    EXPECT_EQ(filter->GetFormatSource(&source, record != nullptr ? record : &ignored), S_OK);
    return source;
}

struct FormatCase {
    const char* name;
    DWORD rate, sample_format, channels;
    bool input_extensible, input_float;
    int in_channels, in_bits, in_rate;
    // What the output connects with.
    int out_channels, out_bits, out_rate;
    bool out_float;
};

class DefaultFormats : public StoredDefaultFormat, public ::testing::WithParamInterface<FormatCase> {};

CMediaType input_of(const FormatCase& c) {
    return c.input_extensible ? extensible_type(c.in_channels, c.in_bits, c.in_rate, c.input_float,
                                                default_channel_mask(c.in_channels))
                              : plain_type(c.in_channels, c.in_bits, c.in_rate, c.input_float);
}

// The property: the output connects at the default with "the input's" fields from the
// input, and the audio delivered is the engine's conversion between the two.
TEST_P(DefaultFormats, ANewFilterConnectsAtTheDefaultAndConvertsToIt) {
    const FormatCase& c = GetParam();
    store(c.rate, c.sample_format, c.channels);
    const CMediaType input = input_of(c);
    ConnectedFilter graph(input);
    ASSERT_EQ(graph.input_result, S_OK);
    ASSERT_EQ(graph.output_result, S_OK);
    const WAVEFORMATEXTENSIBLE out = widened_record(format_of(graph.downstream->connection_type()));
    EXPECT_EQ(out.Format.nChannels, c.out_channels);
    EXPECT_EQ(out.Format.wBitsPerSample, c.out_bits);
    EXPECT_EQ(static_cast<int>(out.Format.nSamplesPerSec), c.out_rate);
    EXPECT_EQ(is_float_format(out), c.out_float);
    EXPECT_EQ(source_of(graph.filter), OutputFormatSource::user_default);

    ASSERT_EQ(graph.filter.base_filter()->Pause(), S_OK);
    SampleSender sender(graph.filter.input());
    const std::vector<uint8_t> chunk = pattern_bytes(static_cast<size_t>(format_of(input).nBlockAlign) * 480);
    SampleSender::Options options;
    options.start = kSecond;
    options.stop = kSecond + 480 * kSecond / c.in_rate;
    ASSERT_EQ(sender.send(chunk, options), S_OK);
    std::vector<uint8_t> received;
    for (const ReceivedSample& sample : graph.downstream->samples)
        received.insert(received.end(), sample.data.begin(), sample.data.end());
    EXPECT_EQ(received, engine_conversion(widened_record(format_of(input)), out, {chunk}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultFormats,
    ::testing::Values(
        FormatCase{"stereo_44100_to_48000_s16", 48000, SAMPLE_FORMAT_S16, 2, false, false, 2, 16, 44100, 2, 16, 48000,
                   false},
        FormatCase{"six_channel_96000_float_to_stereo_48000_s16", 48000, SAMPLE_FORMAT_S16, 2, true, true, 6, 32, 96000,
                   2, 16, 48000, false},
        FormatCase{"rate_only_keeps_the_inputs_six_channels", 48000, SAMPLE_FORMAT_INPUT, 0, true, false, 6, 24, 96000,
                   6, 24, 48000, false},
        FormatCase{"s32_is_integer", 0, SAMPLE_FORMAT_S32, 0, false, false, 2, 16, 44100, 2, 32, 44100, false},
        FormatCase{"f32_up_to_eight", 0, SAMPLE_FORMAT_F32, 8, false, false, 2, 16, 48000, 8, 32, 48000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The proposals a filter makes on a connected input, as the downstream pin sees them.
std::vector<CMediaType> proposals(const FilterUnderTest& filter) {
    std::vector<CMediaType> types;
    for (int position = 0;; ++position) {
        CMediaType type;
        if (filter.output()->GetMediaType(position, &type) != S_OK) break;
        types.push_back(type);
    }
    return types;
}

// A downstream pin that takes only integer stereo at 44.1 kHz, 16 bits: the default's 48 kHz
// is refused. The filter then connects as one with nothing stored connects.
TEST_F(StoredDefaultFormat, ADefaultDownstreamRefusesFallsBackToWhatTheFilterOffersWithoutIt) {
    const auto only_44100 = [](const AM_MEDIA_TYPE& type) {
        const WAVEFORMATEX& format = format_of(type);
        return format.nSamplesPerSec == 44100 && format.nChannels == 2 && format.wBitsPerSample == 16;
    };
    const CMediaType input = plain_type(2, 16, 44100);
    DownstreamPin* plain_sink = DownstreamPin::create();
    plain_sink->accept = only_44100;
    ConnectedFilter without_defaults(input, plain_sink);
    ASSERT_EQ(without_defaults.output_result, S_OK);
    const std::vector<CMediaType> offers_without = proposals(without_defaults.filter);

    store(48000, SAMPLE_FORMAT_S24, 2);
    DownstreamPin* refusing_sink = DownstreamPin::create();
    refusing_sink->accept = only_44100;
    ConnectedFilter with_defaults(input, refusing_sink);
    ASSERT_EQ(with_defaults.output_result, S_OK);
    EXPECT_TRUE(with_defaults.downstream->connection_type() == without_defaults.downstream->connection_type());
    WAVEFORMATEXTENSIBLE refused{};
    EXPECT_EQ(source_of(with_defaults.filter, &refused), OutputFormatSource::default_refused);
    EXPECT_EQ(refused.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(refused.Format.wBitsPerSample, 24);
    // Having fallen back, the filter offers what one without defaults offers.
    const std::vector<CMediaType> offers_with = proposals(with_defaults.filter);
    ASSERT_EQ(offers_with.size(), offers_without.size());
    for (size_t i = 0; i < offers_with.size(); ++i) EXPECT_TRUE(offers_with[i] == offers_without[i]) << i;

    // Playing still works at the format taken.
    ASSERT_EQ(with_defaults.filter.base_filter()->Pause(), S_OK);
    SampleSender sender(with_defaults.filter.input());
    SampleSender::Options options;
    options.stop = kSecond / 100;
    const std::vector<uint8_t> chunk = pattern_bytes(1764);
    ASSERT_EQ(sender.send(chunk, options), S_OK);
    ASSERT_EQ(with_defaults.downstream->samples.size(), 1u);
    EXPECT_EQ(with_defaults.downstream->samples[0].data, chunk);
}

TEST_F(StoredDefaultFormat, WhileTheDefaultIsOfferedItIsTheOnlyTypeOfferedAndTaken) {
    store(48000, SAMPLE_FORMAT_S16, 2);
    FilterUnderTest filter;
    InputConnection input(filter.input(), plain_type(2, 16, 44100));
    ASSERT_EQ(input.result, S_OK);
    const std::vector<CMediaType> offers = proposals(filter);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(format_of(offers[0]).nSamplesPerSec, 48000u);
    EXPECT_EQ(filter.output()->CheckMediaType(&offers[0]), S_OK);
    const CMediaType passthrough = plain_type(2, 16, 44100);
    EXPECT_NE(filter.output()->CheckMediaType(&passthrough), S_OK);
    // IAMStreamConfig shows the default as it would show an application's configuration.
    AM_MEDIA_TYPE* shown = nullptr;
    ASSERT_EQ(filter.stream_config()->GetFormat(&shown), S_OK);
    EXPECT_TRUE(static_cast<const CMediaType&>(*shown) == offers[0]);
    DeleteMediaType(shown);
}

TEST_F(StoredDefaultFormat, TheApplicationsSetFormatOverridesTheDefault) {
    store(48000, SAMPLE_FORMAT_S16, 2);
    const CMediaType config = plain_type(2, 24, 96000);
    ConnectedFilter graph(plain_type(2, 16, 44100), nullptr, nullptr, nullptr, &config);
    ASSERT_EQ(graph.config_result, S_OK);
    ASSERT_EQ(graph.output_result, S_OK);
    EXPECT_EQ(format_of(graph.downstream->connection_type()).nSamplesPerSec, 96000u);
    EXPECT_EQ(format_of(graph.downstream->connection_type()).wBitsPerSample, 24);
    EXPECT_EQ(source_of(graph.filter), OutputFormatSource::application);
}

// Values no row takes are "as today": the filter offers and connects exactly as one with
// nothing stored, and reports no default.
TEST_F(StoredDefaultFormat, InvalidStoredValuesLeaveTheOffersAsWithoutAKey) {
    const CMediaType input = extensible_type(6, 16, 44100, false, 0x3F);
    FilterUnderTest plain;
    InputConnection plain_input(plain.input(), input);
    ASSERT_EQ(plain_input.result, S_OK);
    const std::vector<CMediaType> expected = proposals(plain);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD rate = 44101, format = 9, channels = 12;
    RegSetValueExW(key, L"OutputRate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&rate), sizeof rate);
    RegSetValueExW(key, L"SampleFormat", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&format), sizeof format);
    RegSetValueExW(key, L"Channels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&channels), sizeof channels);
    RegCloseKey(key);
    FilterUnderTest filter;
    InputConnection filter_input(filter.input(), input);
    ASSERT_EQ(filter_input.result, S_OK);
    const std::vector<CMediaType> offered = proposals(filter);
    ASSERT_EQ(offered.size(), expected.size());
    for (size_t i = 0; i < offered.size(); ++i) EXPECT_TRUE(offered[i] == expected[i]) << i;
    EXPECT_EQ(source_of(filter), OutputFormatSource::input);
}

TEST_F(StoredDefaultFormat, StoredRegulationIsANewFiltersSettingAndAnInstanceOverridesIt) {
    UserDefaults defaults;
    defaults.pts_regulation = TRUE;
    ASSERT_TRUE(write_user_defaults(defaults));
    FilterUnderTest filter;
    BOOL regulation = FALSE;
    ASSERT_EQ(filter->GetSetting(SONREL_SETTING_PTS_REGULATION, &regulation), S_OK);
    EXPECT_EQ(regulation, TRUE);
    ASSERT_EQ(filter->SetSetting(SONREL_SETTING_PTS_REGULATION, FALSE), S_OK);
    ASSERT_EQ(filter->GetSetting(SONREL_SETTING_PTS_REGULATION, &regulation), S_OK);
    EXPECT_EQ(regulation, FALSE);
}

TEST_F(StoredDefaultFormat, FormatSourceChecksItsPointers) {
    FilterUnderTest filter;
    OutputFormatSource source = OutputFormatSource::application;
    WAVEFORMATEXTENSIBLE record{};
    EXPECT_EQ(filter->GetFormatSource(nullptr, &record), E_POINTER);
    EXPECT_EQ(filter->GetFormatSource(&source, nullptr), E_POINTER);
    IResamplerFormatSource* queried = nullptr;
    ASSERT_EQ(filter.base_filter()->QueryInterface(IID_IResamplerFormatSource, reinterpret_cast<void**>(&queried)),
              S_OK);
    EXPECT_EQ(queried->GetFormatSource(&source, &record), S_OK);
    EXPECT_EQ(source, OutputFormatSource::input);
    queried->Release();
}

// ---- the high levels' clock: overlapping and jumping input times ----

struct ClockCase {
    const char* name;
    DWORD level;
};
class InputTimes : public ::testing::TestWithParam<ClockCase> {
protected:
    ComScope com;
};

// 10 ms samples of 44.1 kHz stereo, converted to 48 kHz. Their starts: on time, then 25 ms
// early (an overlapping decoder), a 2 ms jitter each way, then a jump back of one second and
// one forward of two.
TEST_P(InputTimes, OverlapsAreNotFollowedAtTheHighLevelsAndJumpsReanchor) {
    const ClockCase& c = GetParam();
    const CMediaType config = plain_type(2, 16, 48000);
    ConnectedFilter graph(plain_type(2, 16, 44100), nullptr, nullptr, nullptr, &config);
    ASSERT_EQ(graph.output_result, S_OK);
    ASSERT_EQ(graph.filter->SetSetting(SONREL_SETTING_QUALITY, static_cast<BOOL>(c.level)), S_OK);
    ASSERT_EQ(graph.filter.base_filter()->Pause(), S_OK);
    SampleSender sender(graph.filter.input());
    constexpr REFERENCE_TIME kTen = kSecond / 100;
    const REFERENCE_TIME starts[] = {10 * kSecond,
                                     10 * kSecond + kTen - kTen * 5 / 2,  // 25 ms early
                                     10 * kSecond + kTen - kTen * 5 / 2 + kTen + kTen / 5,  // 2 ms late
                                     10 * kSecond + kTen - kTen * 5 / 2 + 2 * kTen,          // 2 ms early again
                                     9 * kSecond,                                            // a second back
                                     11 * kSecond};                                          // two forward
    std::vector<size_t> first_output;  // the index of each input sample's first output sample
    for (REFERENCE_TIME start : starts) {
        first_output.push_back(graph.downstream->samples.size());
        SampleSender::Options options;
        options.start = start;
        options.stop = start + kTen;
        ASSERT_EQ(sender.send(pattern_bytes(1764, static_cast<uint32_t>(start / kTen)), options), S_OK);
    }
    const std::vector<ReceivedSample>& out = graph.downstream->samples;
    ASSERT_GE(out.size(), 4u);
    for (const ReceivedSample& sample : out) ASSERT_EQ(sample.time_result, S_OK);
    constexpr REFERENCE_TIME kFrame = kSecond / 48000 + 1;
    if (c.level == SONREL_QUALITY_EXACT) {
        // The exact level stamps each output from its own input sample, overlaps and all.
        for (size_t i = 0; i < std::size(starts); ++i) {
            ASSERT_LT(first_output[i], out.size());
            EXPECT_EQ(out[first_output[i]].start, starts[i]) << i;
        }
        return;
    }
    // Up to the jump: time never runs backwards and has no gap wider than the jitter.
    const size_t jump_back = first_output[4];
    for (size_t i = 1; i < out.size(); ++i) {
        if (i == jump_back || i == first_output[5]) continue;
        EXPECT_GE(out[i].start, out[i - 1].stop - kFrame) << i;
        EXPECT_LE(out[i].start, out[i - 1].stop + kTen / 5 + kFrame) << i;
    }
    // The overlap and the early jitter were not followed: those samples' outputs continue the
    // previous stop exactly.
    for (size_t input : {size_t{1}, size_t{3}}) {
        const size_t i = first_output[input];
        if (i > 0 && i < out.size()) EXPECT_EQ(out[i].start, out[i - 1].stop) << "input sample " << input;
    }
    // A jump of a second is the upstream's new time line.
    ASSERT_LT(jump_back, out.size());
    EXPECT_LT(out[jump_back].start, 9 * kSecond + 5 * kTen);
    EXPECT_GT(out[jump_back].start, 9 * kSecond - 5 * kTen);
    if (first_output[5] < out.size()) {
        EXPECT_GT(out[first_output[5]].start, 11 * kSecond - 5 * kTen);
        EXPECT_LT(out[first_output[5]].start, 11 * kSecond + 5 * kTen);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, InputTimes,
                         ::testing::Values(ClockCase{"exact", SONREL_QUALITY_EXACT}, ClockCase{"high", SONREL_QUALITY_HIGH},
                                           ClockCase{"very_high", SONREL_QUALITY_VERY_HIGH}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
