// What reaches the output at each level: the high levels' down-mix keeps every output within
// full scale, samples that need no rounding are written as they are, integers become floats as
// x / 2^(bits - 1), and every level counts what it clips, the exact level without changing a
// byte.
#include "convert/format_converter.h"

#include "convert/channel_mixer.h"
#include "format_by_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using tarvelo::Quality;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr double kPi = 3.14159265358979323846;

int32_t width_of(const Fmt& f) { return bits_of(f.encoding) / 8; }
size_t frame_bytes(const Fmt& f) { return static_cast<size_t>(f.channels) * static_cast<size_t>(width_of(f)); }

// Integer samples as the encoding stores them (8-bit: the signed value, stored + 128).
void put_integer(int64_t value, int32_t bits, uint8_t* p) {
    if (bits == 8) value += 128;
    for (int32_t i = 0; i < bits / 8; ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

int64_t get_integer(const uint8_t* p, int32_t bits) {
    uint64_t u = 0;
    for (int32_t i = 0; i < bits / 8; ++i) u |= uint64_t{p[i]} << (8 * i);
    if (bits == 8) return static_cast<int64_t>(u) - 128;
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int64_t>((u ^ sign) - sign);
}

float get_float(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// One sample of the format from a value in [-1, 1]: integers rounded to nearest within range.
void put_value(const Fmt& f, double v, uint8_t* p) {
    if (float_of(f.encoding)) {
        const float x = static_cast<float>(v);
        std::memcpy(p, &x, 4);
        return;
    }
    const int32_t bits = bits_of(f.encoding);
    const double full = std::ldexp(1.0, bits - 1);
    put_integer(static_cast<int64_t>(std::clamp(std::floor(v * full + 0.5), -full, full - 1.0)), bits, p);
}

// The same sine in every channel, `frames` frames at `dbfs` peak.
Bytes identical_sine(const Fmt& f, int32_t frames, double dbfs, double hz = 997.0) {
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    Bytes out(static_cast<size_t>(frames) * frame_bytes(f));
    uint8_t* p = out.data();
    for (int32_t k = 0; k < frames; ++k) {
        const double v = amplitude * std::sin(2.0 * kPi * hz * k / f.rate);
        for (int32_t c = 0; c < f.channels; ++c, p += width_of(f)) put_value(f, v, p);
    }
    return out;
}

// A tone of its own pitch per channel, plus a little noise, so every sample differs.
Bytes busy_signal(const Fmt& f, int32_t frames, double amplitude) {
    Bytes out(static_cast<size_t>(frames) * frame_bytes(f));
    uint8_t* p = out.data();
    uint32_t noise = 2891336453u;
    for (int32_t k = 0; k < frames; ++k)
        for (int32_t c = 0; c < f.channels; ++c, p += width_of(f)) {
            noise = noise * 1664525u + 1013904223u;
            const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
            put_value(f, amplitude * (0.9 * std::sin(k * (0.01 + 0.013 * c)) + n), p);
        }
    return out;
}

struct Conversion {
    Bytes bytes;
    int64_t clipped = 0;
    std::string description;
};

// The whole stream through one converter in calls of `call_frames`, flushed.
Conversion convert(const Fmt& in, const Fmt& out, Quality level, const Bytes& input, int32_t call_frames = 4410,
                   bool normalize = true, bool dither = true) {
    FormatConverter converter;
    EXPECT_EQ(converter.set_downmix_normalized(normalize), S_OK);
    EXPECT_EQ(converter.set_quality(level, dither), S_OK);
    EXPECT_EQ(converter.set_input_format(record(in)), S_OK);
    EXPECT_EQ(converter.set_output_format(record(out)), FormatProblem::none);
    Bytes block(static_cast<size_t>(converter.max_output_frames(call_frames)) * frame_bytes(out));
    Conversion result;
    const size_t step = static_cast<size_t>(call_frames) * frame_bytes(in);
    for (size_t offset = 0; offset < input.size(); offset += step) {
        const int32_t bytes = static_cast<int32_t>(std::min(step, input.size() - offset));
        const int32_t written = converter.convert(input.data() + offset, bytes, block.data());
        result.bytes.insert(result.bytes.end(), block.begin(), block.begin() + written);
    }
    const int32_t tail = converter.flush(block.data());
    result.bytes.insert(result.bytes.end(), block.begin(), block.begin() + tail);
    result.clipped = converter.clipped_samples();
    result.description = converter.describe();
    return result;
}

// RMS in dB of full scale over every sample, and the samples at an integer encoding's limits.
struct Level {
    double rms_db = 0.0;
    int64_t at_limits = 0;
};

Level level_of(const Fmt& f, const Bytes& bytes) {
    const int32_t bits = bits_of(f.encoding);
    const double full = std::ldexp(1.0, bits - 1);
    double square = 0.0;
    Level level;
    const size_t samples = bytes.size() / static_cast<size_t>(width_of(f));
    for (size_t i = 0; i < samples; ++i) {
        const uint8_t* p = &bytes[i * static_cast<size_t>(width_of(f))];
        double v;
        if (float_of(f.encoding)) {
            v = get_float(p);
        } else {
            const int64_t s = get_integer(p, bits);
            level.at_limits += s == static_cast<int64_t>(-full) || s == static_cast<int64_t>(full - 1.0);
            v = static_cast<double>(s) / full;
        }
        square += v * v;
    }
    level.rms_db = 10.0 * std::log10(square / static_cast<double>(samples));
    return level;
}

// The loud down-mixes users meet: the same sine in every channel, which the plain coefficients
// push past full scale. Normalised, each output is the input's sine again (the rows' sums are
// 1 and the channels add in phase), which is also what ffmpeg's -ac gives for these layouts
// (its matrix, normalised the same way, sums to 1 per row): the sine's RMS, 3.01 dB below its
// peak.
struct LoudDownmixCase {
    Fmt in;
    Fmt out;
    double peak_dbfs;
};

class LoudDownmixTest : public ::testing::TestWithParam<LoudDownmixCase> {};

TEST_P(LoudDownmixTest, HighLevelsKeepTheLevelWithoutClipping) {
    const LoudDownmixCase& c = GetParam();
    const Bytes input = identical_sine(c.in, c.in.rate * 2, c.peak_dbfs);
    const double expected_rms_db = c.peak_dbfs - 10.0 * std::log10(2.0);
    for (Quality level : {Quality::high, Quality::very_high}) {
        const Conversion out = convert(c.in, c.out, level, input);
        const Level measured = level_of(c.out, out.bytes);
        EXPECT_EQ(out.clipped, 0) << quality_name(level);
        EXPECT_EQ(measured.at_limits, 0) << quality_name(level);
        EXPECT_NEAR(measured.rms_db, expected_rms_db, 0.5) << quality_name(level);
        EXPECT_NE(out.description.find("normalized"), std::string::npos) << out.description;
        // The plain coefficients clip, and say so.
        const Conversion plain = convert(c.in, c.out, level, input, 4410, false);
        EXPECT_GT(plain.clipped, 0) << quality_name(level);
        EXPECT_GT(level_of(c.out, plain.bytes).rms_db, expected_rms_db + 1.0) << quality_name(level);
        EXPECT_EQ(plain.description.find("normalized"), std::string::npos) << plain.description;
    }
}

// The exact level keeps its coefficients, clamp and bytes (the setting changes nothing there),
// and counts the clamp's work: at equal rates and 16 bits every clamped sum is one saturated
// output sample, so the count is the number of sums of the exact rule beyond 1.
TEST_P(LoudDownmixTest, ExactLevelKeepsItsBytesAndCountsTheClamp) {
    const LoudDownmixCase& c = GetParam();
    const Bytes input = identical_sine(c.in, c.in.rate * 2, c.peak_dbfs);
    const Conversion exact = convert(c.in, c.out, Quality::exact, input);
    EXPECT_EQ(convert(c.in, c.out, Quality::exact, input, 333, false).bytes, exact.bytes);
    FormatConverter untouched;
    ASSERT_EQ(untouched.set_input_format(record(c.in)), S_OK);
    ASSERT_EQ(untouched.set_output_format(record(c.out)), FormatProblem::none);
    Bytes direct(static_cast<size_t>(untouched.max_output_frames(c.in.rate * 2)) * frame_bytes(c.out));
    direct.resize(static_cast<size_t>(untouched.convert(input.data(), static_cast<int32_t>(input.size()), direct.data())));
    EXPECT_EQ(direct, exact.bytes);
    EXPECT_EQ(untouched.clipped_samples(), exact.clipped);

    MonoBuffer planes;
    const int32_t frames = static_cast<int32_t>(input.size() / frame_bytes(c.in));
    planes.deinterleave_float(input.data(), c.in.channels, bits_of(c.in.encoding), frames, false);
    downmix(downmix_rule(c.in.channels, c.out.channels), planes, frames);
    int64_t beyond = 0;
    for (int32_t ch = 0; ch < c.out.channels; ++ch)
        for (int32_t k = 0; k < frames; ++k) beyond += std::fabs(planes.channel(ch)[k]) > 1.0f;
    EXPECT_GT(beyond, frames / 4);
    EXPECT_EQ(exact.clipped, beyond);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LoudDownmixTest,
                         ::testing::Values(LoudDownmixCase{{"s16", 2, 44100}, {"s16", 1, 44100}, -1.0},
                                           LoudDownmixCase{{"s16", 6, 48000}, {"s16", 2, 48000}, -6.0}));

// For every pair of channel counts: the normalised matrix (each input channel in turn at 1.0,
// float at equal rates) is the plain one times one factor, the balance kept; no output row's
// coefficients sum beyond 1, and the loudest row reaches 1 where the plain rule passed it. A
// full-scale frame (-1.0 everywhere) then gives no clipped sample at 16 bits (undithered: the
// dither may carry a value a hair inside full scale beyond it).
struct CountPair {
    int32_t in;
    int32_t out;
};

std::vector<CountPair> downmix_pairs() {
    std::vector<CountPair> pairs;
    for (int32_t in = 2; in <= 8; ++in)
        for (int32_t out = 1; out < in; ++out) pairs.push_back({in, out});
    return pairs;
}

class DownmixMatrixTest : public ::testing::TestWithParam<CountPair> {};

// Column j of the matrix is output frame j of n frames that each hold a unit impulse.
std::vector<std::vector<double>> probed_matrix(int32_t n, int32_t m, bool normalize) {
    const Fmt in{"f32", n, 48000}, out{"f32", m, 48000};
    Bytes impulses(static_cast<size_t>(n) * frame_bytes(in), 0);
    for (int32_t j = 0; j < n; ++j) put_value(in, 1.0, &impulses[(static_cast<size_t>(j) * n + j) * 4]);
    const Conversion mixed = convert(in, out, Quality::high, impulses, n, normalize);
    std::vector<std::vector<double>> matrix(static_cast<size_t>(m), std::vector<double>(static_cast<size_t>(n)));
    for (int32_t j = 0; j < n; ++j)
        for (int32_t o = 0; o < m; ++o) matrix[o][j] = get_float(&mixed.bytes[(static_cast<size_t>(j) * m + o) * 4]);
    return matrix;
}

TEST_P(DownmixMatrixTest, NormalisedRowsSumToAtMostOneAndKeepTheBalance) {
    const CountPair& c = GetParam();
    const auto plain = probed_matrix(c.in, c.out, false);
    const auto normalized = probed_matrix(c.in, c.out, true);
    double plain_peak = 0.0, peak = 0.0, factor = 0.0;
    for (int32_t o = 0; o < c.out; ++o) {
        double plain_row = 0.0, row = 0.0;
        for (int32_t j = 0; j < c.in; ++j) {
            plain_row += std::fabs(plain[o][j]);
            row += std::fabs(normalized[o][j]);
            if (plain[o][j] == 0.0) {
                EXPECT_EQ(normalized[o][j], 0.0);
                continue;
            }
            const double ratio = normalized[o][j] / plain[o][j];
            if (factor == 0.0) factor = ratio;
            EXPECT_NEAR(ratio, factor, 1e-6) << "output " << o << ", input " << j;
        }
        plain_peak = std::max(plain_peak, plain_row);
        peak = std::max(peak, row);
    }
    EXPECT_LE(peak, 1.0 + 1e-6);
    EXPECT_NEAR(peak, std::min(plain_peak, 1.0), 1e-6);
    EXPECT_NEAR(downmix_peak(downmix_rule(c.in, c.out)), plain_peak, 1e-5);

    const Fmt in{"s16", c.in, 48000}, out{"s16", c.out, 48000};
    Bytes full_scale(64 * frame_bytes(in));
    for (size_t i = 0; i < full_scale.size(); i += 2) put_integer(-32768, 16, &full_scale[i]);
    const Conversion loudest = convert(in, out, Quality::high, full_scale, 64, true, false);
    EXPECT_EQ(loudest.clipped, 0);
    int64_t lowest = 0;
    for (size_t i = 0; i < loudest.bytes.size(); i += 2) lowest = std::min(lowest, get_integer(&loudest.bytes[i], 16));
    EXPECT_EQ(lowest, -32768) << "the loudest output at full scale";
}

INSTANTIATE_TEST_SUITE_P(Counts, DownmixMatrixTest, ::testing::ValuesIn(downmix_pairs()));

// An up-mix at an unchanged rate and encoding rounds nothing: at the high levels the input's
// channels come out byte for byte in their slots and the new ones are digital silence, as at
// the exact level, dither on or off.
struct UpmixCase {
    const char* encoding;
    int32_t in;
    int32_t out;
};

class UnchangedUpmixTest : public ::testing::TestWithParam<UpmixCase> {};

TEST_P(UnchangedUpmixTest, CopiesTheChannelsAndAddsDigitalSilence) {
    const UpmixCase& c = GetParam();
    const Fmt in{c.encoding, c.in, 44100}, out{c.encoding, c.out, 44100};
    const Bytes input = busy_signal(in, 3000, 0.8);
    const UpmixLayout layout = upmix_layout(upmix_rule(c.in, c.out));
    const Conversion exact = convert(in, out, Quality::exact, input);
    const int32_t width = width_of(in);
    for (Quality level : {Quality::high, Quality::very_high}) {
        const Conversion up = convert(in, out, level, input, 777);
        ASSERT_EQ(up.bytes.size(), 3000 * frame_bytes(out));
        EXPECT_EQ(up.bytes, exact.bytes) << quality_name(level);
        for (size_t k = 0; k < 3000; ++k)
            for (int32_t slot = 0; slot < c.out; ++slot) {
                const uint8_t* got = &up.bytes[(k * c.out + slot) * width];
                const int8_t source = layout.source[slot];
                if (source < 0) {
                    ASSERT_EQ(get_integer(got, bits_of(c.encoding)), 0) << "slot " << slot << ", frame " << k;
                } else {
                    ASSERT_EQ(std::memcmp(got, &input[(k * c.in + source) * width], width), 0)
                        << "slot " << slot << ", frame " << k;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, UnchangedUpmixTest,
                         ::testing::Values(UpmixCase{"s16", 2, 6}, UpmixCase{"s16", 1, 2}, UpmixCase{"s16", 1, 6},
                                           UpmixCase{"s16", 4, 8}, UpmixCase{"s16", 6, 8}, UpmixCase{"u8", 2, 6},
                                           UpmixCase{"u8", 1, 8}));

// With a rate change the kept channels are rounded from new values and dithered as before: they
// differ from the undithered rounding by at most 1 LSB, in about a third of the samples (the
// mean size of the triangular dither on (-1, 1)); the added
// channels stay digital silence, and so does a silent input in every channel.
TEST(DitherWhereValuesChange, RateChangeDithersTheConvertedChannelsOnly) {
    const Fmt in{"s16", 2, 44100}, out{"s16", 6, 48000};
    const Bytes input = busy_signal(in, 8000, 0.5);
    for (Quality level : {Quality::high, Quality::very_high}) {
        const Conversion dithered = convert(in, out, level, input);
        const Conversion plain = convert(in, out, level, input, 4410, true, false);
        ASSERT_EQ(dithered.bytes.size(), plain.bytes.size());
        const size_t frames = dithered.bytes.size() / frame_bytes(out);
        int64_t changed = 0;
        for (size_t k = 0; k < frames; ++k)
            for (size_t slot = 0; slot < 6; ++slot) {
                const int64_t a = get_integer(&dithered.bytes[(k * 6 + slot) * 2], 16);
                const int64_t b = get_integer(&plain.bytes[(k * 6 + slot) * 2], 16);
                if (slot >= 2) {
                    ASSERT_EQ(a, 0) << "slot " << slot << ", frame " << k;
                    continue;
                }
                ASSERT_LE(std::llabs(a - b), 1);
                changed += a != b;
            }
        EXPECT_GT(changed, static_cast<int64_t>(frames) * 2 / 5) << quality_name(level);
        EXPECT_LT(changed, static_cast<int64_t>(frames) * 2 * 2 / 5) << quality_name(level);

        const Bytes silence(input.size(), 0);
        const Conversion quiet = convert(in, out, level, silence);
        EXPECT_EQ(quiet.bytes, Bytes(quiet.bytes.size(), 0)) << quality_name(level);
        EXPECT_FALSE(quiet.bytes.empty());
    }
}

// Integers become floats as x / 2^(bits - 1) at the high levels whatever the rates: at an
// unchanged rate every sample exactly (0 gives 0.0, the lowest value -1.0); at another rate
// silence stays 0.0 exactly and a steady value keeps its size. The exact level keeps its own
// 16-bit rule, (x + 32768) / 65535 x 2 - 1, under which 0 is not 0.0.
struct WidthCase {
    const char* encoding;
    int32_t out_rate;
};

class IntegerToFloatTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(IntegerToFloatTest, DividesByTwoToTheBitsLessOne) {
    const WidthCase& c = GetParam();
    const int32_t bits = bits_of(c.encoding);
    const Fmt in{c.encoding, 2, 44100}, out{"f32", 2, c.out_rate};
    const double full = std::ldexp(1.0, bits - 1);
    for (Quality level : {Quality::high, Quality::very_high}) {
        if (c.out_rate == in.rate) {
            // Every edge and a spread of values between.
            std::vector<int64_t> values = {0, -1, 1, static_cast<int64_t>(-full), static_cast<int64_t>(full - 1)};
            for (int64_t k = 1; k < 2000; ++k) values.push_back(static_cast<int64_t>(std::fmod(k * 0.6180339887 * full, 2 * full) - full));
            Bytes input(values.size() * static_cast<size_t>(bits / 8));
            for (size_t i = 0; i < values.size(); ++i) put_integer(values[i], bits, &input[i * (bits / 8)]);
            const Conversion converted = convert(in, out, level, input, 333);
            ASSERT_EQ(converted.bytes.size(), values.size() * 4);
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ(get_float(&converted.bytes[i * 4]), static_cast<float>(values[i] / full))
                    << quality_name(level) << ", sample " << values[i];
            continue;
        }
        const Bytes silence(static_cast<size_t>(4000) * frame_bytes(in), bits == 8 ? 128 : 0);
        const Conversion quiet = convert(in, out, level, silence);
        ASSERT_FALSE(quiet.bytes.empty());
        for (size_t i = 0; i < quiet.bytes.size(); i += 4)
            ASSERT_EQ(get_float(&quiet.bytes[i]), 0.0f) << quality_name(level) << ", sample " << i / 4;
        Bytes steady(static_cast<size_t>(8000) * frame_bytes(in));
        for (size_t i = 0; i < steady.size(); i += static_cast<size_t>(bits / 8))
            put_integer(static_cast<int64_t>(full / 2), bits, &steady[i]);
        const Conversion held = convert(in, out, level, steady);
        const size_t middle = held.bytes.size() / 8 * 4;  // a sample halfway
        EXPECT_NEAR(get_float(&held.bytes[middle]), 0.5, 0.5 * 0.00115) << quality_name(level) << ": 0.01 dB";
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, IntegerToFloatTest,
                         ::testing::Values(WidthCase{"u8", 44100}, WidthCase{"s16", 44100}, WidthCase{"s24", 44100},
                                           WidthCase{"s32", 44100}, WidthCase{"u8", 48000}, WidthCase{"s16", 48000},
                                           WidthCase{"s24", 96000}, WidthCase{"s32", 32000}));

TEST(IntegerToFloat, ExactLevelKeepsItsSixteenBitRule) {
    const Fmt in{"s16", 1, 44100}, out{"f32", 1, 44100};
    Bytes input(6);
    put_integer(0, 16, &input[0]);
    put_integer(-32768, 16, &input[2]);
    put_integer(32767, 16, &input[4]);
    const Conversion exact = convert(in, out, Quality::exact, input);
    ASSERT_EQ(exact.bytes.size(), 12u);
    const float zero = ((static_cast<float>(0 + 32768) / 65535.0f) * 2.0f) - 1.0f;
    EXPECT_NE(zero, 0.0f);
    EXPECT_EQ(get_float(&exact.bytes[0]), zero);
    EXPECT_EQ(get_float(&exact.bytes[4]), -1.0f);
    EXPECT_EQ(get_float(&exact.bytes[8]), 1.0f);
    EXPECT_EQ(convert(in, out, Quality::high, input).bytes, (Bytes{0, 0, 0, 0, 0, 0, 0x80, 0xBF, 0, 0xFE, 0x7F, 0x3F}));
}

// The exact level counts at every limit of its path, whatever the call sizes, and reset keeps
// the count; a signal that stays inside counts nothing. Each case's count is known from its
// input: floats beyond [-1, 1] into integers at an unchanged rate are one clipped sample each.
TEST(ExactLevelClipping, FloatOversIntoIntegersAreCountedOneEach) {
    const Fmt in{"f32", 2, 48000}, out{"s16", 2, 48000};
    Bytes input(2000 * frame_bytes(in));
    int64_t overs = 0;
    for (size_t i = 0; i < 4000; ++i) {
        const double v = 1.3 * std::sin(static_cast<double>(i) * 0.01);
        overs += std::fabs(static_cast<float>(v)) > 1.0f;
        put_value(in, v, &input[i * 4]);
    }
    ASSERT_GT(overs, 0);
    for (int32_t call : {1, 7, 2000}) EXPECT_EQ(convert(in, out, Quality::exact, input, call).clipped, overs);
}

struct ClipCase {
    Fmt in;
    Fmt out;
};

class ExactLevelClipTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ExactLevelClipTest, RateStagesCountTheirSaturationAndNotTheQuietSignal) {
    const ClipCase& c = GetParam();
    // A full-scale square wave: the filters overshoot its edges.
    Bytes loud(static_cast<size_t>(6000) * frame_bytes(c.in));
    for (size_t k = 0; k < 6000; ++k)
        for (int32_t ch = 0; ch < c.in.channels; ++ch)
            put_value(c.in, (k / 50) % 2 ? 1.0 : -1.0, &loud[(k * c.in.channels + ch) * width_of(c.in)]);
    const Conversion whole = convert(c.in, c.out, Quality::exact, loud, 6000);
    EXPECT_GT(whole.clipped, 0) << whole.description;
    for (int32_t call : {1, 441}) {
        const Conversion split = convert(c.in, c.out, Quality::exact, loud, call);
        EXPECT_EQ(split.bytes, whole.bytes);
        EXPECT_EQ(split.clipped, whole.clipped) << "calls of " << call;
    }
    FormatConverter converter;
    ASSERT_EQ(converter.set_input_format(record(c.in)), S_OK);
    ASSERT_EQ(converter.set_output_format(record(c.out)), FormatProblem::none);
    Bytes out(static_cast<size_t>(converter.max_output_frames(6000)) * frame_bytes(c.out));
    converter.convert(loud.data(), static_cast<int32_t>(loud.size()), out.data());
    const int64_t before = converter.clipped_samples();
    converter.reset();
    EXPECT_EQ(converter.clipped_samples(), before);

    // Quiet enough for the plain down-mix's largest row sum too (2.914 from 6 channels to 2).
    const Bytes quiet = busy_signal(c.in, 6000, 0.25);
    EXPECT_EQ(convert(c.in, c.out, Quality::exact, quiet).clipped, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, ExactLevelClipTest,
                         ::testing::Values(ClipCase{{"s16", 2, 44100}, {"s16", 2, 48000}},
                                           ClipCase{{"s16", 1, 48000}, {"s16", 1, 44100}},
                                           ClipCase{{"s32", 1, 22050}, {"s32", 1, 44100}},
                                           ClipCase{{"s24", 2, 44100}, {"s24", 2, 88200}},
                                           ClipCase{{"f32", 2, 44100}, {"s16", 2, 48000}},
                                           ClipCase{{"s16", 6, 44100}, {"s16", 2, 32000}}));

}  // namespace
