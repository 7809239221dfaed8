#include "convert/format_converter.h"

#include "convert/channel_mixer.h"
#include "convert/mono_buffer.h"
#include "convert/quality_converter.h"
#include "convert/quality_resampler.h"
#include "convert/wave_format.h"
#include "format_by_name.h"
#include "quality_measure.h"
#include "support/allocation_counter.h"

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

int32_t frame_bytes(const Fmt& f) { return f.channels * bits_of(f.encoding) / 8; }

// Every sample of `values` (interleaved, nominal -1 to 1) in the format; integers truncated.
Bytes encode(const Fmt& f, const std::vector<double>& values) {
    const int32_t bits = bits_of(f.encoding), width = bits / 8;
    Bytes out(values.size() * static_cast<size_t>(width));
    uint8_t* p = out.data();
    for (double v : values) {
        if (float_of(f.encoding)) {
            const float x = static_cast<float>(v);
            std::memcpy(p, &x, 4);
        } else {
            // The scale is 2^(bits-1) - 1, so 1.0 maps to the largest code, and 0.5 at 16 bits to
            // 16383.5, cut to 16383. Integer callers keep their values within -1 to 1; beyond that
            // the stored low bytes would wrap.
            int64_t s = static_cast<int64_t>(v * static_cast<double>((int64_t{1} << (bits - 1)) - 1));
            if (bits == 8) s += 128;
            // Going through uint64_t stores a negative sample as plain two's complement, low byte
            // first: -2 at 16 bits becomes FE FF.
            for (int32_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(s) >> (8 * i));
        }
        p += width;
    }
    return out;
}

// A tone of its own pitch per channel plus a little noise, at `amplitude`.
std::vector<double> signal(int32_t channels, int32_t frames, double amplitude) {
    // Channel c advances by 0.01 + 0.013c radians a frame, so swapped or repeated channels change
    // the result. Sine and noise together stay within 0.9 + 0.05, which bounds the signal by 0.95
    // x amplitude.
    std::vector<double> v;
    uint32_t noise = 2891336453u;
    for (int32_t k = 0; k < frames; ++k)
        for (int32_t c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.1;
            v.push_back(amplitude * (0.9 * std::sin(k * (0.01 + 0.013 * c)) + n));
        }
    return v;
}

// Sets the level before the formats and expects the converter to be ready once both formats are
// in. The checks are EXPECT, so the calling test goes on after a failure here.
void setup(FormatConverter& converter, const Fmt& in, const Fmt& out, Quality level, bool dither = true) {
    EXPECT_EQ(converter.set_quality(level, dither), S_OK);
    EXPECT_EQ(converter.set_input_format(record(in)), S_OK);
    converter.set_output_format(record(out));
    EXPECT_TRUE(converter.has_state());
}

constexpr uint8_t kUnwritten = 0xA5;

// Converts `in` in calls of the frame counts given (cycled), then flushes; returns every byte
// written, checking on each call that the bound max_output_frames promised holds.
Bytes convert_all(FormatConverter& converter, const Fmt& fin, const Fmt& fout, const Bytes& in,
                  const std::vector<int32_t>& sizes, bool flush = true) {
    const size_t in_frame = static_cast<size_t>(frame_bytes(fin)), out_frame = static_cast<size_t>(frame_bytes(fout));
    const int32_t largest = *std::max_element(sizes.begin(), sizes.end());
    // Allocated once, for the largest call, with 64 spare bytes; the same block later receives the
    // flush.
    Bytes block(static_cast<size_t>(converter.max_output_frames(largest)) * out_frame + 64);
    Bytes all;
    size_t offset = 0, call = 0;
    while (offset < in.size()) {
        // Sizes are used in rotation: {7, 1, 300} sends 7, 1, 300, then 7 frames again, and the
        // last call takes whatever is left.
        const size_t bytes = std::min(in.size() - offset, static_cast<size_t>(sizes[call++ % sizes.size()]) * in_frame);
        // Refilled before each call, so a returned count larger than what was really stored shows
        // up as 0xA5 bytes and not as plausible leftovers of the call before.
        std::fill(block.begin(), block.end(), kUnwritten);
        const int32_t written = converter.convert(in.data() + offset, static_cast<int32_t>(bytes), block.data());
        // convert() returns bytes while max_output_frames() counts frames, hence the factor
        // out_frame.
        EXPECT_LE(static_cast<int64_t>(written),
                  converter.max_output_frames(static_cast<int64_t>(bytes / in_frame)) * static_cast<int64_t>(out_frame));
        all.insert(all.end(), block.begin(), block.begin() + written);
        offset += bytes;
    }
    if (flush) {
        const int32_t written = converter.flush(block.data());
        // The bound for zero input frames is also the promise for what a flush may write.
        EXPECT_LE(static_cast<int64_t>(written), converter.max_output_frames(0) * static_cast<int64_t>(out_frame));
        all.insert(all.end(), block.begin(), block.begin() + written);
    }
    return all;
}

struct PairCase {
    Fmt in;
    Fmt out;
};

// Covers rising and falling rates, up- and down-mixes, and five encodings, each as input and as
// output. One pair stays at 48000 Hz, so the path without a rate change is tested as well.
const PairCase kPairs[] = {
    {{"s16", 2, 44100}, {"s16", 2, 48000}}, {{"f32", 1, 48000}, {"f32", 1, 44100}},
    {{"s24", 6, 48000}, {"s24", 2, 44100}}, {{"u8", 1, 8000}, {"s16", 6, 11025}},
    {{"s32", 2, 96000}, {"u8", 1, 48000}},  {{"f32", 8, 22050}, {"s32", 8, 192000}},
    {{"s16", 2, 48000}, {"f32", 6, 48000}}, {{"s16", 3, 32000}, {"s24", 7, 16000}},
};

// The exact level is the default and unchanged: the same bytes with no call, after a trip to
// another level and back, and no tail.
class ExactLevelTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(ExactLevelTest, IsTheDefaultAndKeepsItsBytes) {
    const PairCase& c = GetParam();
    const Bytes in = encode(c.in, signal(c.in.channels, 6000, 0.5));
    FormatConverter plain;
    EXPECT_EQ(plain.quality(), Quality::exact);
    ASSERT_EQ(plain.set_input_format(record(c.in)), S_OK);
    plain.set_output_format(record(c.out));
    FormatConverter tripped;
    setup(tripped, c.in, c.out, Quality::very_high);
    ASSERT_EQ(tripped.set_quality(Quality::exact), S_OK);
    EXPECT_EQ(tripped.describe(), plain.describe());
    EXPECT_EQ(plain.summary().level, Quality::exact);
    const Bytes expected = convert_all(plain, c.in, c.out, in, {441});
    EXPECT_EQ(convert_all(tripped, c.in, c.out, in, {441}), expected);
    uint8_t tail[16];
    EXPECT_EQ(plain.flush(tail), 0);
    EXPECT_EQ(tripped.clipped_samples(), plain.clipped_samples());
    // reset() discards the exact path's history too: the stream starts again from silence.
    convert_all(plain, c.in, c.out, encode(c.in, signal(c.in.channels, 999, 0.3)), {100}, false);
    plain.reset();
    EXPECT_EQ(convert_all(plain, c.in, c.out, in, {441}), expected) << "after reset";
}

INSTANTIATE_TEST_SUITE_P(Pairs, ExactLevelTest, ::testing::ValuesIn(kPairs));

struct LevelPairCase {
    Quality level;
    PairCase pair;
};

// Pairs each of the eight conversions with both levels above exact, 16 cases in all.
std::vector<LevelPairCase> level_pairs() {
    std::vector<LevelPairCase> cases;
    for (Quality level : {Quality::high, Quality::very_high})
        for (const PairCase& pair : kPairs) cases.push_back({level, pair});
    return cases;
}

class QualityLevelTest : public ::testing::TestWithParam<LevelPairCase> {};

// N frames give round(N x out / in) frames once flushed, the same bytes whatever the call
// sizes (dither included), and a flushed or reset converter starts a new stream.
TEST_P(QualityLevelTest, LengthSplitsFlushAndReset) {
    const LevelPairCase& c = GetParam();
    const int32_t frames = 7001;
    const Bytes in = encode(c.pair.in, signal(c.pair.in.channels, frames, 0.7));
    FormatConverter converter;
    setup(converter, c.pair.in, c.pair.out, c.level);
    const Bytes whole = convert_all(converter, c.pair.in, c.pair.out, in, {frames});
    // Rounds to nearest in integers, with halves going up: 7001 frames from 96000 to 48000 Hz are
    // 3500.5, and (2 x 7001 x 48000 + 96000) / 192000 = 3501.
    const int64_t expected = (2 * int64_t{frames} * c.pair.out.rate + c.pair.in.rate) / (2 * int64_t{c.pair.in.rate});
    EXPECT_EQ(static_cast<int64_t>(whole.size()), expected * frame_bytes(c.pair.out));
    // No reset in between: the flush inside convert_all must itself have ended the first stream.
    EXPECT_EQ(convert_all(converter, c.pair.in, c.pair.out, in, {frames}), whole) << "after flush";
    // Single frames, uneven short calls, and a long call followed by a tiny one put the call
    // boundaries in very different places. Each list gets a fresh converter, so a failure cannot
    // carry over from the list before.
    for (const std::vector<int32_t>& sizes : {std::vector<int32_t>{1}, {7, 1, 300}, {2500, 3}}) {
        FormatConverter split;
    setup(split, c.pair.in, c.pair.out, c.level);
        EXPECT_EQ(convert_all(split, c.pair.in, c.pair.out, in, sizes), whole) << "first call size " << sizes[0];
    }
    // Leaves 999 frames of another signal unflushed. If reset() kept part of that history, the
    // stream below would begin with different bytes.
    convert_all(converter, c.pair.in, c.pair.out, encode(c.pair.in, signal(c.pair.in.channels, 999, 0.3)), {100},
                false);
    converter.reset();
    EXPECT_EQ(convert_all(converter, c.pair.in, c.pair.out, in, {frames}), whole) << "after reset";
}

TEST_P(QualityLevelTest, SteadyStreamingAllocatesNothing) {
    const LevelPairCase& c = GetParam();
    // 10 ms of input: 441 frames at 44100 Hz, and 220 at 22050 Hz, where the half frame is cut
    // off.
    const int32_t block = c.pair.in.rate / 100;
    const Bytes in = encode(c.pair.in, signal(c.pair.in.channels, block, 0.7));
    FormatConverter converter;
    setup(converter, c.pair.in, c.pair.out, c.level);
    Bytes out(static_cast<size_t>(converter.max_output_frames(block) * frame_bytes(c.pair.out)));
    // Runs before the counter exists, so buffers may still grow to their working size in this
    // first call.
    converter.convert(in.data(), static_cast<int32_t>(in.size()), out.data());
    test_support::AllocationCounter counter;
    int64_t written = 0;
    // Each pass overwrites the same output; just the byte total is kept, to show that the calls
    // did real work.
    for (int i = 0; i < 50; ++i) written += converter.convert(in.data(), static_cast<int32_t>(in.size()), out.data());
    EXPECT_GT(written, 0);
    EXPECT_EQ(counter.count(), 0u);
}

TEST_P(QualityLevelTest, DescribeNamesTheLevelAndTheDesign) {
    const LevelPairCase& c = GetParam();
    FormatConverter converter;
    setup(converter, c.pair.in, c.pair.out, c.level);
    const std::string line = converter.describe();
    // rfind with position 0 can match only at the start, which makes this a starts-with test.
    EXPECT_EQ(line.rfind(std::string("level: ") + quality_name(c.level), 0), 0u) << line;
    EXPECT_EQ(converter.summary().level, c.level);
    // Equal rates need no resampling filter, so the design details below are not looked for.
    if (c.pair.in.rate == c.pair.out.rate) return;
    for (const char* part : {" taps x ", "passband 0-", "stopband from ", "delay "})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
}

INSTANTIATE_TEST_SUITE_P(Pairs, QualityLevelTest, ::testing::ValuesIn(level_pairs()));

TEST(QualityOption, RefusesAnUnknownLevelAndKeepsTheOld) {
    FormatConverter converter;
    setup(converter, {"s16", 2, 44100}, {"s16", 2, 48000}, Quality::high);
    EXPECT_EQ(converter.set_quality(static_cast<Quality>(3)), E_INVALIDARG);
    EXPECT_EQ(converter.quality(), Quality::high);
    EXPECT_TRUE(converter.has_state());
    EXPECT_EQ(converter.set_quality_kernels(InstructionSet::vector128), S_OK);
    EXPECT_NE(converter.describe().find("sse2 kernels"), std::string::npos) << converter.describe();
}

// Equal rates isolate the output stage: the values reach it unchanged, so each output sample
// is known exactly from its input.
struct RoundingCase {
    const char* encoding;
    double scale;  // steps per full scale
    // Limits of the signed code; read_sample takes the offset off 8-bit samples, so u8 also runs
    // from -128 to 127. Full scale lies one step above high: 32768 against 32767 at 16 bits.
    double low, high;
};

class QualityRoundingTest : public ::testing::TestWithParam<RoundingCase> {};

std::vector<double> ramp_beyond_full_scale(int32_t samples) {
    std::vector<double> v(static_cast<size_t>(samples));
    // Climbs from -1.3 to almost 1.3, so both ends clip, while the small sine varies the fractions
    // to be rounded. Narrowing to float here makes each value exactly what encode() will write, so
    // expectations start from the real input.
    for (int32_t i = 0; i < samples; ++i) v[static_cast<size_t>(i)] = static_cast<float>(-1.3 + 2.6 * i / samples + 1e-4 * std::sin(i));
    return v;
}

int64_t read_sample(const uint8_t* p, int32_t bits) {
    uint64_t u = 0;
    for (int32_t i = 0; i < bits / 8; ++i) u |= uint64_t{p[i]} << (8 * i);
    if (bits == 8) return static_cast<int64_t>(u) - 128;
    // Extends the sign by flipping the sign bit and subtracting it: at 16 bits FFFF becomes 7FFF,
    // minus 8000 gives -1, and 0001 becomes 8001 and gives 1.
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int64_t>((u ^ sign) - sign);
}

TEST_P(QualityRoundingTest, WithoutDitherRoundsToNearestAndCountsClipping) {
    const RoundingCase& c = GetParam();
    const Fmt in{"f32", 1, 48000}, out{c.encoding, 1, 48000};
    const std::vector<double> values = ramp_beyond_full_scale(40000);
    FormatConverter converter;
    setup(converter, in, out, Quality::high, false);
    const Bytes bytes = convert_all(converter, in, out, encode(in, values), {1000});
    // ASSERT and not EXPECT, because the loop below indexes the bytes by the expected size.
    ASSERT_EQ(bytes.size(), values.size() * bits_of(c.encoding) / 8);
    int64_t clipped = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        // Half steps go upward: 2.5 becomes 3 and -2.5 becomes -2. The limits are applied after
        // rounding, so at 16 bits 32767.6 becomes 32768 and counts as clipped, while 32767.4 does
        // not.
        double expected = std::floor(values[i] * c.scale + 0.5);
        if (expected > c.high || expected < c.low) {
            expected = std::clamp(expected, c.low, c.high);
            ++clipped;
        }
        ASSERT_EQ(read_sample(&bytes[i * bits_of(c.encoding) / 8], bits_of(c.encoding)), static_cast<int64_t>(expected))
            << "sample " << i << " = " << values[i];
    }
    EXPECT_GT(clipped, 0);
    EXPECT_EQ(converter.clipped_samples(), clipped);
}

INSTANTIATE_TEST_SUITE_P(Encodings, QualityRoundingTest,
                         ::testing::Values(RoundingCase{"u8", 128.0, -128.0, 127.0},
                                           RoundingCase{"s16", 32768.0, -32768.0, 32767.0},
                                           RoundingCase{"s24", 8388608.0, -8388608.0, 8388607.0},
                                           RoundingCase{"s32", 2147483648.0, -2147483648.0, 2147483647.0}));

// The rounding's edges: exact halves on both sides of zero, values a hair off them, NaN (0,
// not counted) and infinities (clipped), at every position of each kernel set's vector loops
// and of the scalar tail (calls of 1, 3, 5, 13 and 21 frames shift every sample through them
// all, the 64-byte set's sixteen lanes too).
TEST_P(QualityRoundingTest, HalvesNansAndInfinitiesRoundAlikeInEveryLoop) {
    const RoundingCase& c = GetParam();
    const Fmt in{"f32", 1, 48000}, out{c.encoding, 1, 48000};
    std::vector<double> values;
    for (int32_t k = -6; k <= 6; ++k)
        for (double offset : {0.5, -0.5, 0.4999, 0.5001}) values.push_back((k + offset) / c.scale);
    for (double special : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1.0, -1.0, -1e-30, 0.0})
        values.push_back(special);
    for (InstructionSet isa : kInstructionSets)
    for (const std::vector<int32_t>& sizes : {std::vector<int32_t>{1}, {3}, {5}, {13}, {21}, {1000}}) {
        if (!quality_isa_available(isa)) continue;
        FormatConverter converter;
        setup(converter, in, out, Quality::high, false);
        ASSERT_EQ(converter.set_quality_kernels(isa), S_OK);
        const Bytes bytes = convert_all(converter, in, out, encode(in, values), sizes);
        ASSERT_EQ(bytes.size(), values.size() * bits_of(c.encoding) / 8);
        int64_t clipped = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            const double v = static_cast<float>(values[i]);
            double expected = v == v ? std::floor(v * c.scale + 0.5) : 0.0;
            if (expected > c.high || expected < c.low) {
                expected = std::clamp(expected, c.low, c.high);
                ++clipped;
            }
            ASSERT_EQ(read_sample(&bytes[i * bits_of(c.encoding) / 8], bits_of(c.encoding)),
                      static_cast<int64_t>(expected))
                << "sample " << i << " = " << v << ", calls of " << sizes[0] << ", " << converter.describe();
        }
        EXPECT_EQ(converter.clipped_samples(), clipped) << "calls of " << sizes[0] << ", " << converter.describe();
    }
}

// With dither, every sample is floor(v x scale + 0.5 + tpdf(n)) for its interleaved position
// n, whatever the kernel set and the call sizes: the vector loops hash their positions side by
// side and must land on the scalar definition, channel by channel. A v x scale that is an
// integer (every seventh sample here, at every lane and loop position) is written as it is.
TEST(QualityDither, EverySetAndCallSizeAddsTheDitherOfTheSamplesPosition) {
    const Fmt in{"f32", 3, 48000}, out{"s16", 3, 48000};
    std::vector<double> values = signal(3, 3000, 0.7);
    for (size_t n = 0; n < values.size(); n += 7) values[n] = std::floor(values[n] * 32768.0) / 32768.0;
    const Bytes input = encode(in, values);
    for (InstructionSet isa : kInstructionSets)
    for (const std::vector<int32_t>& sizes : {std::vector<int32_t>{1}, {7, 13}, {19}, {1000}}) {
        if (!quality_isa_available(isa)) continue;
        FormatConverter converter;
        setup(converter, in, out, Quality::high, true);
        ASSERT_EQ(converter.set_quality_kernels(isa), S_OK);
        const Bytes bytes = convert_all(converter, in, out, input, sizes);
        ASSERT_EQ(bytes.size(), values.size() * 2);
        for (size_t n = 0; n < values.size(); ++n) {
            const double v = static_cast<float>(values[n]);
            const bool integral = std::floor(v * 32768.0) == v * 32768.0;
            const double expected =
                integral ? v * 32768.0
                         : std::floor(v * 32768.0 + 0.5 + QualityConverter::Encoder::tpdf(static_cast<uint32_t>(n)));
            ASSERT_EQ(read_sample(&bytes[n * 2], 16), static_cast<int64_t>(expected))
                << "sample " << n << ", calls of " << sizes[0] << ", " << converter.describe();
        }
    }
}

// With dither, 8- and 16-bit outputs carry TPDF noise of 1 LSB peak each side: the error
// against the exact value has mean 0, variance 1/6 (the dither) + 1/12 (the rounding) = 1/4
// LSB squared, never reaches 1.5 LSB, and repeats bit for bit. 24 bits stay undithered.
class QualityDitherTest : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(QualityDitherTest, AddsTpdfNoiseOfTheExpectedLevel) {
    const RoundingCase& c = GetParam();
    const Fmt in{"f32", 2, 44100}, out{c.encoding, 2, 44100};
    const std::vector<double> values = signal(2, 50000, 0.5);
    const Bytes input = encode(in, values);
    FormatConverter first;
    setup(first, in, out, Quality::very_high, true);
    FormatConverter second;
    setup(second, in, out, Quality::very_high, true);
    const Bytes dithered = convert_all(first, in, out, input, {777});
    // The second run uses other call sizes, so this also proves that the noise follows the
    // position in the stream and not the call.
    EXPECT_EQ(convert_all(second, in, out, input, {1, 4000}), dithered) << "deterministic";
    const int32_t width = bits_of(c.encoding) / 8;
    double sum = 0.0, square = 0.0, largest = 0.0;
    for (size_t i = 0; i < values.size(); ++i) {
        // The reference is the value as a float, because encode() narrowed it on the way in;
        // otherwise that loss would be charged to the converter.
        const double error = read_sample(&dithered[i * width], bits_of(c.encoding)) -
                             static_cast<double>(static_cast<float>(values[i])) * c.scale;
        sum += error;
        square += error * error;
        largest = std::max(largest, std::fabs(error));
    }
    const double n = static_cast<double>(values.size());
    // With 100000 samples and a deviation of 0.5 LSB, the standard error of the mean is about
    // 0.0016. A tolerance of 0.01 therefore leaves room for chance but still catches a bias such
    // as the half step of truncation.
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    // The mean square can stand for the variance because the mean was just found to be near 0.
    EXPECT_NEAR(square / n, 0.25, 0.01);
    EXPECT_LT(largest, 1.5);
    FormatConverter plain;
    setup(plain, in, out, Quality::very_high, false);
    // Shows that the dither flag reaches the output stage: without it the same input must give
    // other bytes.
    EXPECT_NE(convert_all(plain, in, out, input, {777}), dithered);
}

INSTANTIATE_TEST_SUITE_P(Encodings, QualityDitherTest,
                         ::testing::Values(RoundingCase{"u8", 128.0, -128.0, 127.0},
                                           RoundingCase{"s16", 32768.0, -32768.0, 32767.0}));

TEST(QualityDither, TwentyFourBitsAreRoundedWithoutIt) {
    const Fmt in{"f32", 1, 48000}, out{"s24", 1, 48000};
    const Bytes input = encode(in, signal(1, 5000, 0.5));
    FormatConverter dithered;
    setup(dithered, in, out, Quality::high, true);
    FormatConverter plain;
    setup(plain, in, out, Quality::high, false);
    EXPECT_EQ(convert_all(dithered, in, out, input, {512}), convert_all(plain, in, out, input, {512}));
}

// The channel rules are the exact path's, in float without its clamp: at equal rates and float
// input and output, the up-mix matches the exact level bit for bit; so does the down-mix with
// the plain coefficients of a signal the clamp leaves alone, and a louder one passes beyond
// 1.0 uncounted.
TEST(QualityMixing, UsesTheExactPathsRulesWithoutTheClamp) {
    const std::vector<std::pair<int32_t, int32_t>> counts = {{1, 2}, {2, 6}, {3, 8}, {6, 2}, {8, 1}, {5, 4}};
    for (const auto& [from, to] : counts) {
        const Fmt in{"f32", from, 48000}, out{"f32", to, 48000};
        const Bytes input = encode(in, signal(from, 3000, 0.2));
        FormatConverter exact;
    setup(exact, in, out, Quality::exact);
        FormatConverter high;
        ASSERT_EQ(high.set_downmix_normalized(false), S_OK);
    setup(high, in, out, Quality::high);
        EXPECT_EQ(convert_all(high, in, out, input, {500}), convert_all(exact, in, out, input, {500}))
            << from << " -> " << to;
    }
    const Fmt in{"f32", 2, 48000}, out{"f32", 1, 48000};
    const Bytes loud = encode(in, std::vector<double>(200, 0.9));
    FormatConverter high;
    ASSERT_EQ(high.set_downmix_normalized(false), S_OK);
    setup(high, in, out, Quality::high);
    const Bytes mixed = convert_all(high, in, out, loud, {200});
    float first;
    std::memcpy(&first, mixed.data(), 4);
    EXPECT_EQ(first, 0.9f * kDownmixMain + 0.9f * kDownmixMain);
    EXPECT_GT(first, 1.0f);
    EXPECT_EQ(high.clipped_samples(), 0);
}

// The whole path, float in and out: a -6 dBFS tone keeps the level's SNR and gain.
TEST(QualityEndToEnd, FloatToneKeepsTheLevelsSnr) {
    using namespace quality_measure;
    for (Quality level : {Quality::high, Quality::very_high}) {
        const Fmt in{"f32", 1, 44100}, out{"f32", 1, 48000};
        // One second of input, which becomes 48000 output samples after the flush.
        const std::vector<float> x = tone(997.0, 44100, 44100, 0.5);
        Bytes input(x.size() * 4);
        std::memcpy(input.data(), x.data(), input.size());
        FormatConverter converter;
    setup(converter, in, out, level);
        const Bytes bytes = convert_all(converter, in, out, input, {4410});
        std::vector<double> y(bytes.size() / 4);
        for (size_t i = 0; i < y.size(); ++i) {
            float v;
            std::memcpy(&v, &bytes[4 * i], 4);
            y[i] = v;
        }
        // The fit begins a quarter in, at sample 12000 of 48000, which keeps out the onset, where
        // the filter still reaches back before the first input sample.
        const ToneFit fit = fit_tone(y, 48000, 997.0, y.size() / 4, 3 * y.size() / 4);
        EXPECT_GE(fit.snr_db(), quality_targets(level).goal_db) << quality_name(level);
        // 0.01 dB is a factor of 10^(0.01 / 20) = 1.00115, so an amplitude of 0.5 may be off by
        // 0.000575.
        EXPECT_NEAR(fit.amplitude(), 0.5, 0.5 * 0.00115) << "0.01 dB";
    }
}

}  // namespace
