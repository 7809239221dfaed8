#include "convert/bit_depth_converter.h"
#include "convert/kernel_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian sample bytes written out independently of the converter.
Bytes u8(std::initializer_list<int> values) {
    // Values are given as 0 to 255, with 128 as silence.
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}
// The low byte comes first, and the shift is done on the unsigned value so that negative numbers
// yield their two's complement bytes: -256 at width 3 becomes 00 FF FF. The 64-bit parameter lets
// -2147483648 be written without narrowing.
Bytes le(std::initializer_list<int64_t> values, int width) {
    Bytes out;
    for (int64_t v : values)
        for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return out;
}
Bytes s16(std::initializer_list<int64_t> values) { return le(values, 2); }
Bytes s24(std::initializer_list<int64_t> values) { return le(values, 3); }
Bytes s32(std::initializer_list<int64_t> values) { return le(values, 4); }
// Copies the floats as they lie in memory, which equals the little-endian sample format on the
// processors this runs on.
Bytes f32(std::initializer_list<float> values) {
    Bytes out(values.size() * 4);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// In the tables NaN converts to 0 in each integer output, which for unsigned 8-bit is the lowest
// value and not silence. Infinities behave like values beyond full scale.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A conversion as the pipeline configures it.
struct Pair {
    // The float flags count only at 32 bits; two table rows set them at smaller widths and expect
    // plain integer conversion.
    int32_t in_bits;
    bool in_float;
    int32_t out_bits;
    bool out_float;
    int32_t channels;
};

// The tables do not vary the sample rate, so one fixed rate serves them all.
BitDepthConverter configured(const Pair& pair) {
    BitDepthConverter converter;
    converter.SetInputFormat(44100, pair.in_bits, pair.channels, pair.in_float);
    converter.SetOutBPS(pair.out_bits, pair.out_float);
    return converter;
}

// The name becomes part of the test's name, so it must be unique within its table and made of
// letters and digits. The size of expected also sets the output buffer and the byte count that
// Process must return.
struct KernelCase {
    const char* name;
    Pair pair;
    Bytes input;
    Bytes expected;
};

class Kernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(Kernel, ConvertsEverySampleByItsRule) {
    const KernelCase& c = GetParam();
    const BitDepthConverter converter = configured(c.pair);

    // Eight bytes more than the result needs, to catch a kernel that stores a whole vector at the
    // end of its output.
    Bytes out(c.expected.size() + 8, 0xA5);
    const int32_t written = converter.Process(c.input.data(), static_cast<int32_t>(c.input.size()), out.data());

    // Has to stop the test on a mismatch, because written is used as an iterator offset below.
    ASSERT_EQ(written, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + written), c.expected);
    EXPECT_EQ(Bytes(out.begin() + written, out.end()), Bytes(8, 0xA5)) << "wrote past its samples";
}

// Widening shifts up after centring: unsigned 1 to 16 bits is (1 - 128) x 256 = -32512. Narrowing
// shifts down and so rounds towards minus infinity: 24-bit -257 becomes -2. 16-bit to float maps
// both ends to full scale, which puts 0 slightly above zero. Float to integer clamps, scales and
// truncates: -0.5 x 32767 = -16383.5 gives -16383, and for 8 bits -63.5 + 127 = 63.5 gives 63.
// Float to 32 bits scales by 2147483648 and saturates at the top, so 1.0 gives 2147483647.
const KernelCase kKernelCases[] = {
    {"U8ToS16", 8, false, 16, false, 1, u8({0, 1, 127, 128, 129, 255}),
     s16({-32768, -32512, -256, 0, 256, 32512})},
    {"U8ToS24", 8, false, 24, false, 2, u8({0, 1, 127, 128, 129, 255}),
     s24({-8388608, -8323072, -65536, 0, 65536, 8323072})},
    {"U8ToS32", 8, false, 32, false, 1, u8({0, 1, 127, 128, 255}),
     s32({-2147483648LL, -2130706432, -16777216, 0, 2130706432})},
    {"U8ToFloat", 8, false, 32, true, 1, u8({0, 1, 64, 128, 255}), f32({-1.0f, -0.9921875f, -0.5f, 0.0f, 0.9921875f})},
    {"U8FloatFlagIgnoredBelow32", 8, true, 16, true, 1, u8({0, 255}), s16({-32768, 32512})},
    {"S16ToU8", 16, false, 8, false, 2, s16({-32768, -257, -256, -1, 0, 255, 256, 32767}),
     u8({0, 126, 127, 127, 128, 128, 129, 255})},
    {"S16ToS24", 16, false, 24, false, 1, s16({-32768, -1, 0, 1, 32767}), s24({-8388608, -256, 0, 256, 8388352})},
    {"S16ToS32", 16, false, 32, false, 1, s16({-32768, -1, 0, 32767}), s32({-2147483648LL, -65536, 0, 2147418112})},
    {"S16ToFloat", 16, false, 32, true, 1, s16({-32768, -1, 0, 1, 32767}),
     f32({-1.0f, -1.52587890625e-05f, 1.52587890625e-05f, 4.57763671875e-05f, 1.0f})},
    {"S24ToU8", 24, false, 8, false, 1, s24({-8388608, -1, 0, 65535, 65536, 8388607}), u8({0, 127, 128, 128, 129, 255})},
    {"S24ToS16", 24, false, 16, false, 1, s24({-8388608, -257, -256, -1, 255, 256, 8388607}),
     s16({-32768, -2, -1, -1, 0, 1, 32767})},
    {"S24ToS32", 24, false, 32, false, 1, s24({-8388608, -1, 0, 8388607}), s32({-2147483648LL, -256, 0, 2147483392})},
    {"S24ToFloat", 24, false, 32, true, 1, s24({-8388608, -1, 0, 8388607}),
     f32({-1.0f, -1.1920928955078125e-07f, 0.0f, 0.99999988079071044921875f})},
    {"S24OutputFloatFlagIgnoredBelow32", 24, false, 16, true, 1, s24({-8388608, 8388607}), s16({-32768, 32767})},
    {"S32ToU8", 32, false, 8, false, 1, s32({-2147483648LL, -1, 0, 16777215, 16777216, 2147483647}),
     u8({0, 127, 128, 128, 129, 255})},
    {"S32ToS16", 32, false, 16, false, 1, s32({-2147483648LL, -65537, -1, 0, 65535, 65536, 2147483647}),
     s16({-32768, -2, -1, 0, 0, 1, 32767})},
    {"S32ToS24", 32, false, 24, false, 2, s32({-2147483648LL, -1, 0, 255, 256, 2147483647}),
     s24({-8388608, -1, 0, 0, 1, 8388607})},
    {"S32ToFloat", 32, false, 32, true, 1, s32({-2147483648LL, -1, 0, 1, 1073741824, 2147483647}),
     f32({-1.0f, -4.656612873077393e-10f, 0.0f, 4.656612873077393e-10f, 0.5f, 1.0f})},
    {"FloatToU8", 32, true, 8, false, 1, f32({-1.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f, kNaN, -kInf}),
     u8({0, 0, 63, 127, 190, 254, 254, 0, 0})},
    {"FloatToS16", 32, true, 16, false, 1, f32({-1.5f, -1.0f, -0.5f, -1e-5f, 0.5f, 0.99999f, 1.0f, 1.5f, kNaN, kInf}),
     s16({-32767, -32767, -16383, 0, 16383, 32766, 32767, 32767, 0, 32767})},
    {"FloatToS24", 32, true, 24, false, 1, f32({-1.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f, kNaN}),
     s24({-8388607, -8388607, -4194303, 0, 4194303, 8388607, 8388607, 0})},
    {"FloatToS32", 32, true, 32, false, 2,
     f32({-kInf, -1.5f, -1.0f, -0.25f, 0.0f, 0.5f, 0.99999994f, 1.0f, 1.5f, kNaN}),
     s32({-2147483648LL, -2147483648LL, -2147483648LL, -536870912, 0, 1073741824, 2147483520, 2147483647,
          2147483647, 0})},
};

// The lambda names each test after its row, so a failure shows the conversion instead of an index.
INSTANTIATE_TEST_SUITE_P(BitDepthConverter, Kernel, ::testing::ValuesIn(kKernelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Inputs that end in a partial frame: only whole frames are converted and counted.
struct PartialCase {
    const char* name;
    Pair pair;
    // A length that is not a multiple of the input frame, and the output bytes of the whole frames
    // in it.
    int32_t source_bytes;
    int32_t written;
};

class PartialFrame : public ::testing::TestWithParam<PartialCase> {};

TEST_P(PartialFrame, ConvertsAndCountsWholeFramesOnly) {
    const PartialCase& c = GetParam();
    const BitDepthConverter converter = configured(c.pair);
    // No row turns 0x40 bytes into a last output byte of 0xA5: they end in C0, 40, 40, 7F and BF.
    // The check for a written last byte relies on this.
    Bytes in(static_cast<size_t>(c.source_bytes), 0x40);
    Bytes out(64, 0xA5);

    EXPECT_EQ(converter.Process(in.data(), c.source_bytes, out.data()), c.written);
    // Needs at least one whole frame in each row, since it looks at index written - 1.
    EXPECT_NE(out[static_cast<size_t>(c.written) - 1], 0xA5) << "last counted byte not written";
    EXPECT_EQ(Bytes(out.begin() + c.written, out.end()), Bytes(out.size() - c.written, 0xA5));
}

// Ten bytes of mono 24-bit hold three samples and one stray byte: 3 x 4 = 12 bytes out. Eight
// bytes of three-channel 8-bit hold two frames, six samples, 24 bytes out; the two left-over
// samples are not converted even though each is complete.
const PartialCase kPartialCases[] = {
    {"StereoS16ToU8SixBytes", 16, false, 8, false, 2, 6, 2},
    {"MonoS24ToS32TenBytes", 24, false, 32, false, 1, 10, 12},
    {"StereoS32ToS24", 32, false, 24, false, 2, 12, 6},
    {"StereoFloatToS24", 32, true, 24, false, 2, 14, 6},
    {"ThreeChannelU8ToFloat", 8, false, 32, true, 3, 8, 24},
};

INSTANTIATE_TEST_SUITE_P(BitDepthConverter, PartialFrame, ::testing::ValuesIn(kPartialCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BitDepthConverter, InputShorterThanAFrameWritesNothing) {
    BitDepthConverter converter;
    converter.SetInputFormat(48000, 24, 2, false);
    converter.SetOutBPS(16, false);
    // A stereo 24-bit frame takes 6 bytes, so 5 is one short. A negative length must count as
    // empty and not turn into a huge unsigned size.
    Bytes in(5, 0x11), out(8, 0xA5);
    EXPECT_EQ(converter.Process(in.data(), 5, out.data()), 0);
    EXPECT_EQ(converter.Process(in.data(), 0, out.data()), 0);
    EXPECT_EQ(converter.Process(in.data(), -4, out.data()), 0);
    EXPECT_EQ(out, Bytes(8, 0xA5));
}

TEST(BitDepthConverter, StartsWithTheDocumentedDefaults) {
    const BitDepthConverter converter;
    EXPECT_EQ(converter.inputBits(), 16);
    EXPECT_EQ(converter.channels(), 2);
    EXPECT_EQ(converter.sampleRate(), 48000);
    EXPECT_EQ(converter.outputBits(), 16);
    // Two channels of two bytes each.
    EXPECT_EQ(converter.inputFrameSize(), 4);
    EXPECT_FALSE(converter.inputIsFloat());
    EXPECT_FALSE(converter.outputIsFloat());
}

// SetInputFormat does not reject a width that has no encoding; such a converter simply ends up
// without a kernel, as the InputWidth12 case below shows. The float flag is reported back even at
// a width where conversion ignores it.
TEST(BitDepthConverter, InputFormatStoredUncheckedWithTruncatedFrameSize) {
    BitDepthConverter converter;
    converter.SetInputFormat(12345, 12, 3, true);
    EXPECT_EQ(converter.sampleRate(), 12345);
    EXPECT_EQ(converter.inputBits(), 12);
    EXPECT_EQ(converter.channels(), 3);
    EXPECT_EQ(converter.inputFrameSize(), 3);  // (12 / 8) x 3
    EXPECT_TRUE(converter.inputIsFloat());
}

struct OutBpsCase {
    // Whether the setter stores the width, which is not the same as being able to convert to it:
    // 12 is stored but has no kernel.
    int32_t bits;
    bool accepted;
};

class SetOutBps : public ::testing::TestWithParam<OutBpsCase> {};

TEST_P(SetOutBps, StoresWidthsFrom8To32AndIgnoresOthers) {
    BitDepthConverter converter;
    // Starts from 32-bit float and then asks for integer, so a rejected width that still changed
    // the flag would be noticed.
    converter.SetOutBPS(32, true);
    converter.SetOutBPS(GetParam().bits, false);
    EXPECT_EQ(converter.outputBits(), GetParam().accepted ? GetParam().bits : 32);
    EXPECT_EQ(converter.outputIsFloat(), !GetParam().accepted) << "the float flag goes with the width";
}

// Both edges are tried from either side, 7 and 8, 32 and 33, along with zero and a negative width.
INSTANTIATE_TEST_SUITE_P(BitDepthConverter, SetOutBps,
                         ::testing::Values(OutBpsCase{-8, false}, OutBpsCase{0, false}, OutBpsCase{7, false},
                                           OutBpsCase{8, true}, OutBpsCase{12, true}, OutBpsCase{24, true},
                                           OutBpsCase{32, true}, OutBpsCase{33, false}, OutBpsCase{40, false}));

// Looks past the getters: after the refused 40 the converter must still run the 16-bit to float
// kernel, turning 4 bytes into 8.
TEST(BitDepthConverter, RejectedWidthKeepsThePreviousConversion) {
    BitDepthConverter converter;
    converter.SetInputFormat(48000, 16, 1, false);
    converter.SetOutBPS(32, true);
    converter.SetOutBPS(40, false);
    const Bytes in = s16({-32768, 32767});
    Bytes out(8);
    ASSERT_EQ(converter.Process(in.data(), 4, out.data()), 8);
    EXPECT_EQ(out, f32({-1.0f, 1.0f}));
}

// Pairs without a kernel: same encoding, a width with no encoding on either side.
struct NoKernelCase {
    const char* name;
    Pair pair;
};

class NoKernel : public ::testing::TestWithParam<NoKernelCase> {};

TEST_P(NoKernel, WritesNothingAndReportsNothingWritten) {
    const BitDepthConverter converter = configured(GetParam().pair);
    // hasKernel lets a caller tell this case from an input that was merely too short, since
    // Process returns 0 for both.
    EXPECT_FALSE(converter.hasKernel());
    // 48 bytes hold at least one whole frame at each nonzero width listed, so the 0 is not due to
    // lack of input. 256 bytes would hold even 48 samples widened to 32 bits, 192 bytes.
    Bytes in(48, 0x33), out(256, 0xA5);
    EXPECT_EQ(converter.Process(in.data(), 48, out.data()), 0);
    EXPECT_EQ(out, Bytes(256, 0xA5));
}

// Equal encodings are not copied, so a caller has to pass such data on itself. The row with a
// float flag at 16 bits counts as equal because the flag has no meaning there. Width 0 also makes
// the frame size 0.
const NoKernelCase kNoKernelCases[] = {
    {"U8ToU8", 8, false, 8, false, 2},
    {"S16ToS16", 16, false, 16, false, 2},
    {"S16ToS16WithFloatFlag", 16, false, 16, true, 2},
    {"S24ToS24", 24, false, 24, false, 2},
    {"S32ToS32", 32, false, 32, false, 2},
    {"FloatToFloat", 32, true, 32, true, 2},
    {"OutputWidth12", 16, false, 12, false, 2},
    {"OutputWidth20", 24, false, 20, false, 2},
    {"InputWidth12", 12, false, 16, false, 2},
    {"InputWidth40", 40, false, 16, false, 2},
    {"InputWidth0", 0, false, 16, false, 2},
};

INSTANTIATE_TEST_SUITE_P(BitDepthConverter, NoKernel, ::testing::ValuesIn(kNoKernelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each pointer is null in turn while the length, two whole stereo frames, would otherwise give
// output.
TEST(BitDepthConverter, NullBuffersWriteNothing) {
    BitDepthConverter converter;
    converter.SetInputFormat(48000, 16, 2, false);
    converter.SetOutBPS(24, false);
    Bytes in(8, 0x01), out(16, 0xA5);
    EXPECT_EQ(converter.Process(nullptr, 8, out.data()), 0);
    EXPECT_EQ(converter.Process(in.data(), 8, nullptr), 0);
    EXPECT_EQ(out, Bytes(16, 0xA5));
}

// The frame size is (16 / 8) x 0 = 0 here, so the number of frames cannot be had by dividing by
// it.
TEST(BitDepthConverter, ZeroChannelsConvertNothing) {
    BitDepthConverter converter;
    converter.SetInputFormat(48000, 16, 0, false);
    converter.SetOutBPS(24, false);
    Bytes in(8, 0x01), out(16, 0xA5);
    EXPECT_EQ(converter.Process(in.data(), 8, out.data()), 0);
    EXPECT_EQ(out, Bytes(16, 0xA5));
}

}  // namespace

namespace {

// 16-bit to float runs without a division: every one of the 65536 inputs must give the bits
// of the rule as written, ((s + 32768) / 65535) * 2 - 1 in single precision, in every kernel
// set the processor runs.
TEST(BitDepthConverter, SixteenBitToFloatGivesTheRuleForEveryValue) {
    Bytes in(65536 * 2);
    for (int32_t s = -32768; s < 32768; ++s) {
        const uint16_t u = static_cast<uint16_t>(s);
        std::memcpy(&in[static_cast<size_t>(s + 32768) * 2], &u, 2);
    }
    volatile float divisor = 65535.0f;  // kept a division: the reference must not be rewritten
    const InstructionSet before = kernel_isa();
    for (InstructionSet isa : kInstructionSets) {
        if (!kernel_isa_available(isa)) {
            continue;
        }
        set_kernel_isa(isa);
        BitDepthConverter converter;
        converter.SetInputFormat(48000, 16, 1, false);
        converter.SetOutBPS(32, true);
        Bytes out(65536 * 4);
        ASSERT_EQ(converter.Process(in.data(), static_cast<int32_t>(in.size()), out.data()), 65536 * 4);
        int32_t differing = 0;
        for (int32_t s = -32768; s < 32768; ++s) {
            const float expected = ((static_cast<float>(s + 32768) / divisor) * 2.0f) - 1.0f;
            differing += std::memcmp(&out[static_cast<size_t>(s + 32768) * 4], &expected, 4) != 0 ? 1 : 0;
        }
        EXPECT_EQ(differing, 0) << instruction_set_name(isa);
    }
    set_kernel_isa(before);
}

// Every kernel set converts every pair to the same bytes, on bytes that reach every threshold
// (float input: values beyond full scale, NaN, infinities).
TEST(BitDepthConverter, EveryKernelSetGivesTheSameBytes) {
    Bytes in(4 * 4099);
    uint32_t state = 12345u;
    for (size_t i = 0; i < in.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        in[i] = static_cast<uint8_t>(state >> 24);
    }
    const InstructionSet before = kernel_isa();
    const struct { int32_t bits; bool is_float; } encodings[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}};
    for (const auto& from : encodings) {
        for (const auto& to : encodings) {
            std::vector<Bytes> results;
            for (InstructionSet isa : kInstructionSets) {
                if (!kernel_isa_available(isa)) {
                    continue;
                }
                set_kernel_isa(isa);
                BitDepthConverter converter;
                converter.SetInputFormat(48000, from.bits, 1, from.is_float);
                converter.SetOutBPS(to.bits, to.is_float);
                Bytes out(in.size() * 4 / (from.bits / 8) + 8, 0xA5);
                out.resize(static_cast<size_t>(converter.Process(in.data(), static_cast<int32_t>(in.size()), out.data())));
                results.push_back(out);
            }
            for (const Bytes& result : results) {
                EXPECT_EQ(result, results.front()) << from.bits << (from.is_float ? "f" : "") << " -> " << to.bits
                                                   << (to.is_float ? "f" : "");
            }
        }
    }
    set_kernel_isa(before);
}

}  // namespace
