// The sample codec's decoding and its saturation thresholds, which are strict exactly as
// documented (the lower 16-bit threshold is -32767, not -32768).
#include "convert/kernel_set.h"
#include "convert/sample_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// The length of `bytes` also tells the test how large a buffer to give the codec, so it must equal
// the width of the format.
struct EncodeCase {
    SampleFormat format;
    float value;
    std::vector<uint8_t> bytes;  // little-endian result
};

// Maps the run-time format to the codec's static function, so that one table can hold cases of all
// formats.
void encode_with(SampleFormat f, float y, uint8_t* p) {
    switch (f) {
    case SampleFormat::U8: CodecU8::encode(y, p); return;
    case SampleFormat::S16: CodecS16::encode(y, p); return;
    case SampleFormat::S24Short: CodecS24Short::encode(y, p); return;
    case SampleFormat::S24Full: CodecS24Full::encode(y, p); return;
    case SampleFormat::S32: CodecS32::encode(y, p); return;
    case SampleFormat::F32: CodecF32::encode(y, p); return;
    }
}

class SampleEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(SampleEncoding, TruncatesAndSaturatesAtTheDocumentedThresholds) {
    const EncodeCase& ec = GetParam();
    // The filler occurs in no expected result, so a byte the codec fails to write shows up as a
    // mismatch.
    std::vector<uint8_t> bytes(ec.bytes.size(), 0xCD);
    encode_with(ec.format, ec.value, bytes.data());
    EXPECT_EQ(bytes, ec.bytes) << "value " << ec.value;
}

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Values next to each threshold show which side saturates. For S16, -32767.5 would truncate to
// -32767 but gives -32768, because it lies below the threshold. S24Short works on the 16-bit scale
// with a zero low byte: 32767.9 becomes 00 FF 7F, and only from 32768 on does it saturate to the
// full 24-bit maximum FF FF 7F. For S32, -2147483648 keeps its value while the next float below it
// saturates to -2147483647. NaN becomes 0 in the integer formats.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, SampleEncoding,
    ::testing::Values(
        EncodeCase{SampleFormat::U8, 255.5f, {255}}, EncodeCase{SampleFormat::U8, 255.0f, {255}},
        EncodeCase{SampleFormat::U8, 127.9f, {127}}, EncodeCase{SampleFormat::U8, -0.5f, {0}},
        EncodeCase{SampleFormat::U8, -300.0f, {0}}, EncodeCase{SampleFormat::U8, kNan, {0}},
        EncodeCase{SampleFormat::S16, 32767.9f, {0xFF, 0x7F}},
        EncodeCase{SampleFormat::S16, 40000.0f, {0xFF, 0x7F}},
        EncodeCase{SampleFormat::S16, -32767.0f, {0x01, 0x80}},
        EncodeCase{SampleFormat::S16, -32767.5f, {0x00, 0x80}},
        EncodeCase{SampleFormat::S16, -1.9f, {0xFF, 0xFF}},
        EncodeCase{SampleFormat::S16, -kInf, {0x00, 0x80}},
        EncodeCase{SampleFormat::S16, kNan, {0x00, 0x00}},
        EncodeCase{SampleFormat::S24Short, 32767.9f, {0x00, 0xFF, 0x7F}},
        EncodeCase{SampleFormat::S24Short, 32768.0f, {0xFF, 0xFF, 0x7F}},
        EncodeCase{SampleFormat::S24Short, 1e30f, {0xFF, 0xFF, 0x7F}},
        EncodeCase{SampleFormat::S24Short, -32767.9f, {0x00, 0x01, 0x80}},
        EncodeCase{SampleFormat::S24Short, -32768.0f, {0x01, 0x00, 0x80}},
        EncodeCase{SampleFormat::S24Short, -1.5f, {0x00, 0xFF, 0xFF}},
        EncodeCase{SampleFormat::S24Short, kNan, {0x00, 0x00, 0x00}},
        EncodeCase{SampleFormat::S24Full, 8388607.0f, {0xFF, 0xFF, 0x7F}},
        EncodeCase{SampleFormat::S24Full, 8388608.0f, {0xFF, 0xFF, 0x7F}},
        EncodeCase{SampleFormat::S24Full, -8388607.0f, {0x01, 0x00, 0x80}},
        EncodeCase{SampleFormat::S24Full, -8388608.0f, {0x01, 0x00, 0x80}},
        EncodeCase{SampleFormat::S24Full, -2.5f, {0xFE, 0xFF, 0xFF}},
        EncodeCase{SampleFormat::S24Full, kNan, {0x00, 0x00, 0x00}},
        EncodeCase{SampleFormat::S32, 2147483648.0f, {0xFF, 0xFF, 0xFF, 0x7F}},
        EncodeCase{SampleFormat::S32, 2147483520.0f, {0x80, 0xFF, 0xFF, 0x7F}},
        EncodeCase{SampleFormat::S32, -2147483648.0f, {0x00, 0x00, 0x00, 0x80}},
        EncodeCase{SampleFormat::S32, -2147483904.0f, {0x01, 0x00, 0x00, 0x80}},
        EncodeCase{SampleFormat::S32, -kInf, {0x01, 0x00, 0x00, 0x80}},
        EncodeCase{SampleFormat::S32, kNan, {0x00, 0x00, 0x00, 0x00}},
        EncodeCase{SampleFormat::F32, 1.5f, {0x00, 0x00, 0x80, 0x3F}},
        EncodeCase{SampleFormat::F32, -1.0000001f, {0x00, 0x00, 0x80, 0xBF}},
        EncodeCase{SampleFormat::F32, -0.0f, {0x00, 0x00, 0x00, 0x80}},
        EncodeCase{SampleFormat::F32, 0.5f, {0x00, 0x00, 0x00, 0x3F}}));

// The clamped float encoder limits values to -1 and 1 but lets NaN through; the unclamped one
// stores -3.0 unchanged. NaN is tested with isnan because it never compares equal, not even to
// itself.
TEST(SampleEncoding, FloatNanPassesAndTheUnclampedFormKeepsLargeValues) {
    uint8_t p[4];
    CodecF32::encode(kNan, p);
    EXPECT_TRUE(std::isnan(CodecF32::decode(p)));
    CodecF32::encodeUnclamped(1.25f, p);
    EXPECT_EQ(CodecF32::decode(p), 1.25f);
    CodecF32::encodeUnclamped(-3.0f, p);
    EXPECT_EQ(CodecF32::decode(p), -3.0f);
}

struct DecodeCase {
    SampleFormat format;
    std::vector<uint8_t> bytes;
    float value;
};

// The counterpart of encode_with for the decoding table.
float decode_with(SampleFormat f, const uint8_t* p) {
    switch (f) {
    case SampleFormat::U8: return CodecU8::decode(p);
    case SampleFormat::S16: return CodecS16::decode(p);
    case SampleFormat::S24Short: return CodecS24Short::decode(p);
    case SampleFormat::S24Full: return CodecS24Full::decode(p);
    case SampleFormat::S32: return CodecS32::decode(p);
    case SampleFormat::F32: return CodecF32::decode(p);
    }
    // Each listed format returns above; this is reached only by a value outside the enumeration.
    return 0.0f;
}

class SampleDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SampleDecoding, GivesTheIntegerScaleValue) {
    const DecodeCase& dc = GetParam();
    // An exact comparison is right here, since each expected value is the very float the
    // conversion must yield, including any rounding.
    EXPECT_EQ(decode_with(dc.format, dc.bytes.data()), dc.value);
}

// S24Short ignores its low byte: FF 34 12 decodes as 0x1234 = 4660, while S24Full uses all three
// bytes. A float cannot hold every 32-bit integer, so 0x7FFFFFFF rounds up to 2147483648, and
// 0x01000041 = 16777281, halfway between two floats, goes to the even one, 16777280.
INSTANTIATE_TEST_SUITE_P(
    Values, SampleDecoding,
    ::testing::Values(DecodeCase{SampleFormat::U8, {0}, 0.0f}, DecodeCase{SampleFormat::U8, {128}, 128.0f},
                      DecodeCase{SampleFormat::U8, {255}, 255.0f},
                      DecodeCase{SampleFormat::S16, {0x00, 0x80}, -32768.0f},
                      DecodeCase{SampleFormat::S16, {0xFF, 0x7F}, 32767.0f},
                      DecodeCase{SampleFormat::S24Short, {0xFF, 0x34, 0x12}, 4660.0f},
                      DecodeCase{SampleFormat::S24Short, {0x7F, 0x00, 0x80}, -32768.0f},
                      DecodeCase{SampleFormat::S24Full, {0x56, 0x34, 0x12}, 1193046.0f},
                      DecodeCase{SampleFormat::S24Full, {0x00, 0x00, 0x80}, -8388608.0f},
                      DecodeCase{SampleFormat::S24Full, {0xFF, 0xFF, 0xFF}, -1.0f},
                      DecodeCase{SampleFormat::S32, {0xFF, 0xFF, 0xFF, 0x7F}, 2147483648.0f},
                      DecodeCase{SampleFormat::S32, {0x00, 0x00, 0x00, 0x80}, -2147483648.0f},
                      DecodeCase{SampleFormat::S32, {0x41, 0x00, 0x00, 0x01}, 16777280.0f},
                      DecodeCase{SampleFormat::F32, {0x00, 0x00, 0xC0, 0x3F}, 1.5f}));

// Flags are also set where they must have no effect: one byte with both flags true is still U8,
// and two bytes with the first true is still S16.
TEST(SampleFormatOf, PicksTheThreeByteFormAndTheFloatFlagOnlyAtFourBytes) {
    EXPECT_EQ(sample_format_of(1, true, true), SampleFormat::U8);
    EXPECT_EQ(sample_format_of(2, true, false), SampleFormat::S16);
    EXPECT_EQ(sample_format_of(3, false, false), SampleFormat::S24Short);
    EXPECT_EQ(sample_format_of(3, true, true), SampleFormat::S24Full);
    EXPECT_EQ(sample_format_of(4, false, true), SampleFormat::S32);
    EXPECT_EQ(sample_format_of(4, true, false), SampleFormat::F32);
}

// Whether the format cannot hold y, so that encoding loses it: trunc(y) outside its integers
// (3-byte short data at 16-bit precision, 8-bit data at its own 0 to 255 scale), or beyond
// [-1, 1] for float data. A NaN is held (it becomes 0 or passes).
template <class Codec>
bool cannot_hold(float y) {
    const double t = std::trunc(static_cast<double>(y));
    switch (Codec::kFormat) {
    case SampleFormat::U8: return t < 0.0 || t > 255.0;
    case SampleFormat::S16:
    case SampleFormat::S24Short: return t < -32768.0 || t > 32767.0;
    case SampleFormat::S24Full: return t < -8388608.0 || t > 8388607.0;
    case SampleFormat::S32: return t < -2147483648.0 || t > 2147483647.0;
    case SampleFormat::F32: return y > 1.0f || y < -1.0f;
    }
    return false;
}

template <class Codec>
int32_t values_lost(const float* values, int32_t n, bool unclamped = false) {
    if (unclamped && Codec::kFormat == SampleFormat::F32) return 0;
    int32_t lost = 0;
    for (int32_t i = 0; i < n; ++i) lost += cannot_hold<Codec>(values[i]);
    return lost;
}

// The block codecs of every available instruction set (vector forms for some formats)
// against the one-sample codec, on every threshold, NaN, infinities, signed zeros and a sweep
// of ordinary values, at every offset of the widest vector tail (two 8-lane vectors). The
// encoders' counts of what they could not hold match the definition, here and where a single
// such value sits at any lane of otherwise quiet values.
template <class Codec, class Reader = Codec>
void expect_blocks_match_samples() {
    std::vector<float> values = {kNan,     -kNan,     kInf,      -kInf,     0.0f,        -0.0f,
                                 0.5f,     -0.5f,     1.0f,      -1.0f,     1.0000001f,  -1.0000001f,
                                 127.9f,   128.0f,    255.0f,    255.5f,    32767.0f,    32767.5f,
                                 32768.0f, -32767.0f, -32767.5f, -32768.0f, -32769.0f,   8388607.0f,
                                 8388608.0f, -8388608.0f, 2147483520.0f, 2147483648.0f, -2147483648.0f,
                                 -2147483904.0f, 1e30f, -1e30f};
    for (int i = 0; i < 200; ++i) {
        values.push_back(static_cast<float>(i * i * 37 % 100003) * (i % 2 ? -1.37f : 0.91f));
    }
    for (const InstructionSet isa : kInstructionSets) {
        if (!kernel_isa_available(isa)) {
            continue;
        }
        const BlockCodec codec = block_codec<Codec>(isa);
        const RequantizeBlock requantize = requantize_block_kernel<Codec, Reader>(isa);
        for (size_t offset = 0; offset < 17; ++offset) {
            SCOPED_TRACE(::testing::Message() << instruction_set_name(isa) << " kernels, offset " << offset);
            const int32_t n = static_cast<int32_t>(values.size() - offset);
            std::vector<uint8_t> block(values.size() * Codec::kWidth), single(block.size());
            const int32_t lost = values_lost<Codec>(values.data() + offset, n);
            EXPECT_EQ(codec.encode(values.data() + offset, n, block.data()), lost) << "encode's count";
            for (int32_t i = 0; i < n; ++i) {
                Codec::encode(values[offset + i], single.data() + i * Codec::kWidth);
            }
            EXPECT_EQ(block, single) << "encode";
            EXPECT_EQ(codec.encode_unclamped(values.data() + offset, n, block.data()),
                      values_lost<Codec>(values.data() + offset, n, true))
                << "unclamped encode's count";
            for (int32_t i = 0; i < n; ++i) {
                Codec::encodeUnclamped(values[offset + i], single.data() + i * Codec::kWidth);
            }
            EXPECT_EQ(block, single) << "unclamped encode";

            std::vector<float> decoded(static_cast<size_t>(n)), expected(static_cast<size_t>(n));
            codec.decode(single.data(), n, decoded.data());
            for (int32_t i = 0; i < n; ++i) {
                expected[i] = Codec::decode(single.data() + i * Codec::kWidth);
            }
            EXPECT_EQ(std::memcmp(decoded.data(), expected.data(), sizeof(float) * n), 0) << "decode";

            // What Reader (the post filter's codec) gets back from Codec's bytes, without them.
            EXPECT_EQ(requantize(values.data() + offset, n, decoded.data()), lost) << "requantize's count";
            for (int32_t i = 0; i < n; ++i) {
                uint8_t bytes[4];
                Codec::encode(values[offset + i], bytes);
                expected[i] = Reader::decode(bytes);
            }
            EXPECT_EQ(std::memcmp(decoded.data(), expected.data(), sizeof(float) * n), 0) << "requantize";
        }
        // Quiet values at a tenth of full scale, one lost value among them at each position.
        const float full = Codec::kFormat == SampleFormat::F32 ? 1.0f
                           : Codec::kFormat == SampleFormat::U8 ? 128.0f
                           : Codec::kFormat == SampleFormat::S24Full ? 8388608.0f
                           : Codec::kFormat == SampleFormat::S32 ? 2147483648.0f
                                                                  : 32768.0f;
        const float centre = Codec::kFormat == SampleFormat::U8 ? 128.0f : 0.0f;
        std::vector<float> quiet(40);
        for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = centre + full * 0.1f * (static_cast<float>(i % 7) - 3.0f) / 3.0f;
        std::vector<uint8_t> block(quiet.size() * Codec::kWidth);
        std::vector<float> decoded(quiet.size());
        const int32_t n = static_cast<int32_t>(quiet.size());
        EXPECT_EQ(codec.encode(quiet.data(), n, block.data()), 0) << instruction_set_name(isa);
        EXPECT_EQ(requantize(quiet.data(), n, decoded.data()), 0) << instruction_set_name(isa);
        for (size_t at = 0; at < quiet.size(); ++at) {
            std::vector<float> one = quiet;
            one[at] = at % 2 ? centre + full * 1.5f : centre - full * 1.5f;
            ASSERT_TRUE(cannot_hold<Codec>(one[at]));
            EXPECT_EQ(codec.encode(one.data(), n, block.data()), 1) << instruction_set_name(isa) << ", at " << at;
            EXPECT_EQ(requantize(one.data(), n, decoded.data()), 1) << instruction_set_name(isa) << ", at " << at;
        }
    }
}

// With one template argument Reader is Codec itself, so requantize is checked as a plain round
// trip through the format.
TEST(BlockCodec, EveryFormatMatchesTheSampleCodec) {
    expect_blocks_match_samples<CodecU8>();
    expect_blocks_match_samples<CodecS16>();
    expect_blocks_match_samples<CodecS24Short>();
    expect_blocks_match_samples<CodecS24Full>();
    expect_blocks_match_samples<CodecS32>();
    expect_blocks_match_samples<CodecF32>();
    // The rate stage into the post filter where the formats differ.
    expect_blocks_match_samples<CodecS24Short, CodecS24Full>();
    // Reader interprets the raw bytes by its own rules, so the values change: 1.0 written as
    // S24Short is 00 01 00, which S24Full reads as 256. Here a saturated S32 of 0x7FFFFFFF even
    // reads as a float NaN, another case for the bytewise comparison.
    expect_blocks_match_samples<CodecS32, CodecF32>();
    expect_blocks_match_samples<CodecF32, CodecS32>();
}

}  // namespace
