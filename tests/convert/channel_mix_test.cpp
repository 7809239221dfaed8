/*
 * Mixes blocks between 1 and 8 channels and compares each output slot with tables of sources and
 * sums worked out by hand. A test splits interleaved samples into the planes of a MonoBuffer,
 * applies the rule for the channel pair in place, and joins the planes again with the output's
 * channel count. Up-mixing moves samples in their own encoding, while down-mixing needs planes
 * converted to float by deinterleave_float. The buffer keeps its planes between blocks, so the
 * tests first load it with other data to expose stale reads.
 */
#include "convert/channel_mixer.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Negative, so it cannot be mistaken for an input slot.
constexpr int Z = -1;  // a silent output slot

// Output slot sources of every up-mix pair, worked out from the rules by hand: entry j is the
// input slot that output slot j carries, or Z.
struct UpmixCase {
    // Input and output channel counts; sources has one entry per output slot, m in all.
    int32_t n;
    int32_t m;
    std::vector<int> sources;
};

// One row for each pair with n < m up to 8, 28 in all. Mono goes to both front slots for 2 and 4
// outputs but to slot 2 alone for the others. From 4 channels to 6, inputs 2 and 3 move to slots 4
// and 5, leaving 2 and 3 silent. From 7 to 8 the last input slot is dropped.
const UpmixCase kUpmixCases[] = {
    {1, 2, {0, 0}},
    {1, 3, {Z, Z, 0}},
    {1, 4, {0, 0, Z, Z}},
    {1, 5, {Z, Z, 0, Z, Z}},
    {1, 6, {Z, Z, 0, Z, Z, Z}},
    {1, 7, {Z, Z, 0, Z, Z, Z, Z}},
    {1, 8, {Z, Z, 0, Z, Z, Z, Z, Z}},
    {2, 3, {0, 1, Z}},
    {2, 4, {0, 1, Z, Z}},
    {2, 5, {0, 1, Z, Z, Z}},
    {2, 6, {0, 1, Z, Z, Z, Z}},
    {2, 7, {0, 1, Z, Z, Z, Z, Z}},
    {2, 8, {0, 1, Z, Z, Z, Z, Z, Z}},
    {3, 4, {0, 1, Z, Z}},
    {3, 5, {0, 1, 2, Z, Z}},           // slots 3 and 4 unfilled
    {3, 6, {0, 1, Z, Z, 2, Z}},        // slot 5 takes unfilled slot 3
    {3, 7, {0, 1, 2, Z, Z, Z, Z}},     // slots 3 to 5 unfilled
    {3, 8, {0, 1, 2, Z, Z, Z, Z, Z}},  // slots 3 to 5 unfilled
    {4, 5, {0, 1, Z, Z, 2}},
    {4, 6, {0, 1, Z, Z, 2, 3}},
    {4, 7, {0, 1, Z, Z, 2, 3, Z}},
    {4, 8, {0, 1, Z, Z, 2, 3, Z, Z}},
    {5, 6, {0, 1, Z, Z, 2, 3}},
    {5, 7, {0, 1, 2, 3, 4, Z, Z}},     // slot 5 unfilled
    {5, 8, {0, 1, 2, 3, 4, Z, Z, Z}},  // slot 5 unfilled
    {6, 7, {0, 1, 2, 3, 4, 5, Z}},
    {6, 8, {0, 1, 2, 3, 4, 5, Z, Z}},
    {7, 8, {0, 1, 2, 3, 4, 5, Z, Z}},
};

// Deterministic sample bytes, different for every slot and frame.
Bytes distinct_samples(size_t count, uint32_t seed) {
    Bytes out(count);
    // The seed is made from the channel pair, so each pair has its own data and a failure repeats
    // with the same bytes.
    uint32_t x = seed * 2246822519u + 1u;
    for (auto& byte : out) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of this generator repeat after short
        // periods.
        byte = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

// Leaves every plane full of non-silent data from a larger, 8-channel block, so a rule that
// reads a slot without filling it shows what it read.
void fill_with_an_earlier_block(MonoBuffer& buffer, int32_t frames) {
    // 0x5A is silence in no encoding, and four of them read as a float are about 1.5e16, so a
    // leftover sample swamps the sum it gets into.
    const Bytes earlier(static_cast<size_t>(frames) * 8 * 4, 0x5A);
    buffer.deinterleave(earlier.data(), 8, 32, frames);
}

struct UpmixParam {
    UpmixCase pair;
    int32_t bits;
};

class Upmix : public ::testing::TestWithParam<UpmixParam> {};

TEST_P(Upmix, OutputSlotsCarryTheirSourcesOrSilence) {
    const auto& [pair, bits] = GetParam();
    const int32_t frames = 29, width = bits / 8;
    // Unsigned 8-bit samples are centred on 128, so a plane cleared to 0 there would be full
    // negative scale.
    const uint8_t silence = bits == 8 ? 128 : 0;
    const Bytes in = distinct_samples(static_cast<size_t>(frames * pair.n * width), static_cast<uint32_t>(pair.n * 10 + pair.m));

    // Built in interleaved order, by frame, output slot and byte. In the 3 to 6 case, output slot
    // 4 of frame k is read from input sample k x 3 + 2.
    Bytes expected;
    for (int32_t k = 0; k < frames; ++k)
        for (int source : pair.sources)
            for (int32_t i = 0; i < width; ++i)
                expected.push_back(source == Z ? silence : in[static_cast<size_t>((k * pair.n + source) * width + i)]);

    MonoBuffer buffer;
    // The earlier block is 50 frames longer and wider than the tested one, so stale data lies in
    // and beyond the region used.
    fill_with_an_earlier_block(buffer, frames + 50);
    const UpmixRule rule = upmix_rule(pair.n, pair.m);
    buffer.deinterleave(in.data(), pair.n, bits, frames);
    // Works inside the buffer, so the split has to come before it and the join after it.
    upmix(rule, buffer, frames, bits);
    // Four extra bytes, one sample at the widest encoding, show a join that writes too far.
    Bytes out(expected.size() + 4, 0xA5);
    buffer.interleave(pair.m, bits, frames, out.data());

    EXPECT_EQ(Bytes(out.begin(), out.begin() + expected.size()), expected);
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xA5));
}

// Crosses the 28 pairs with the four integer widths, 112 tests. Float is not listed since
// up-mixing only moves or clears samples.
std::vector<UpmixParam> upmix_params() {
    std::vector<UpmixParam> params;
    for (const UpmixCase& pair : kUpmixCases)
        for (int32_t bits : {8, 16, 24, 32}) params.push_back({pair, bits});
    return params;
}

// Gives names such as 3to6at24bit.
INSTANTIATE_TEST_SUITE_P(ChannelMix, Upmix, ::testing::ValuesIn(upmix_params()), [](const auto& info) {
    return std::to_string(info.param.pair.n) + "to" + std::to_string(info.param.pair.m) + "at" +
           std::to_string(info.param.bits) + "bit";
});

TEST(ChannelMix, StandardLayoutsLeaveNoSlotUnfilled) {
    // An unfilled slot is one the rule uses although the input has no channel for it, as in 3 to 6
    // channels. Between these layouts that must not happen; equal counts have no rule and are
    // skipped.
    const int32_t standard[] = {1, 2, 4, 6, 8};
    for (int32_t n : standard)
        for (int32_t m : standard) {
            if (n < m) {
                EXPECT_EQ(upmix_rule(n, m).unfilled_slots, 0) << n << " to " << m;
            } else if (n > m) {
                EXPECT_EQ(downmix_rule(n, m).unfilled_slots, 0) << n << " to " << m;
            }
        }
}

// Down-mix formulas as data: each output slot is a left-to-right single-precision sum of
// terms, a term being an input slot times a coefficient (1 for a plain term: x * 1.0f == x).
struct Term {
    // The order of terms within a sum is part of the expectation: single-precision addition rounds
    // at each step, and results are compared bit for bit.
    int slot;
    float coefficient;
};
using Sum = std::vector<Term>;

struct DownmixCase {
    int32_t n;
    int32_t m;
    std::vector<Sum> outputs;
};

// The coefficient c is about a x b: 0.707 x 0.5 = 0.3535. They are float constants because a
// double would round the products differently.
constexpr float a = 0.707f, b = 0.5f, c = 0.354f, one = 1.0f;

// Written for eight channels and used for 3, 5 and 7 as well; slots the input lacks are silent and
// add nothing. The slot with coefficient 1 comes last.
const Sum kMonoOfMany = {{0, a}, {1, a}, {4, b}, {5, b}, {6, c}, {7, c}, {3, a}, {2, one}};
const std::vector<Sum> kStereoOfMany = {{{4, a}, {2, a}, {6, b}, {3, b}, {0, one}},
                                        {{5, a}, {2, a}, {7, b}, {3, b}, {1, one}}};
// Slots 2 and 3 are spread over the front pair, and slots 6 and 7 are folded into the rear pair.
const std::vector<Sum> kQuadOfMany = {{{2, a}, {3, b}, {0, one}}, {{2, a}, {3, b}, {1, one}},
                                      {{6, a}, {4, one}}, {{7, a}, {5, one}}};
const std::vector<Sum> kKeepThree = {{{0, one}}, {{1, one}}, {{2, one}}};
// Slot 6 is folded into slot 4, while slots 5 and 7 have no place in this output and are lost.
const std::vector<Sum> kKeepFiveSidesIn = {{{0, one}}, {{1, one}}, {{2, one}}, {{3, one}}, {{6, a}, {4, one}}};
const std::vector<Sum> kKeepSixSidesIn = {{{0, one}}, {{1, one}}, {{2, one}}, {{3, one}},
                                          {{6, a}, {4, one}}, {{7, a}, {5, one}}};
// Slot 6 is used twice: scaled into slot 4 by the six-slot sums, and once more unscaled as slot 6
// itself. Slot 7 reaches only slot 5.
std::vector<Sum> keep_seven_sides_in() {
    std::vector<Sum> sums = kKeepSixSidesIn;
    sums.push_back({{6, one}});
    return sums;
}

// One row for each pair with n > m, again 28. Inputs of 2, 4 and 6 channels have formulas of their
// own for mono, and 4 and 6 for stereo. With 4 channels, slots 2 and 3 are a left and right pair,
// each going to one side, where the general stereo formula adds both to both sides.
const DownmixCase kDownmixCases[] = {
    {2, 1, {{{0, a}, {1, a}}}},
    {3, 1, {kMonoOfMany}},
    {4, 1, {{{0, a}, {1, a}, {2, b}, {3, b}}}},
    {5, 1, {kMonoOfMany}},
    {6, 1, {{{0, a}, {1, a}, {4, b}, {5, b}, {3, a}, {2, one}}}},
    {7, 1, {kMonoOfMany}},
    {8, 1, {kMonoOfMany}},
    {3, 2, kStereoOfMany},
    {4, 2, {{{2, a}, {0, one}}, {{3, a}, {1, one}}}},
    {5, 2, kStereoOfMany},
    {6, 2, {{{4, a}, {2, a}, {3, b}, {0, one}}, {{5, a}, {2, a}, {3, b}, {1, one}}}},
    {7, 2, kStereoOfMany},
    {8, 2, kStereoOfMany},
    {4, 3, kKeepThree},
    {5, 3, kKeepThree},
    {6, 3, kKeepThree},
    {7, 3, kKeepThree},
    {8, 3, kKeepThree},
    {5, 4, kQuadOfMany},
    {6, 4, {{{2, a}, {3, b}, {0, one}}, {{2, a}, {3, b}, {1, one}}, {{4, one}}, {{5, one}}}},
    {7, 4, kQuadOfMany},
    {8, 4, kQuadOfMany},
    {6, 5, kKeepFiveSidesIn},
    {7, 5, kKeepFiveSidesIn},
    {8, 5, kKeepFiveSidesIn},
    {7, 6, kKeepSixSidesIn},
    {8, 6, kKeepSixSidesIn},
    {8, 7, keep_seven_sides_in()},
};

// One input encoding of the down-mix path and its conversion to float, written from the
// encoding table independently of the split.
struct Encoding {
    const char* name;
    int32_t bits;
    bool is_float;
};

// Integers are divided by a power of two, so zero stays exactly 0 and the most negative value
// gives -1. This is not the 16-bit rule of the bit depth converter, which divides by 65535.
float to_float(const Encoding& e, const uint8_t* p) {
    switch (e.bits) {
    case 8: return static_cast<float>(int32_t{p[0]} - 128) / 128.0f;
    case 16: return static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
    case 24: {
        int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        // Extends the sign by hand: FF FF FF is 16777215, minus 16777216 gives -1.
        if (v & 0x800000) v -= 0x1000000;
        return static_cast<float>(v) / 8388608.0f;
    }
    default: {
        float f;
        int32_t i;
        std::memcpy(&f, p, 4);
        std::memcpy(&i, p, 4);
        // Converting the integer to float rounds to 24 significant bits, so 2147483647 becomes
        // exactly 1.0.
        return e.is_float ? f : static_cast<float>(i) / 2147483648.0f;
    }
    }
}

// Float samples spread over -1.5 to 1.5, distinct per slot and frame.
Bytes distinct_floats(size_t count, uint32_t seed) {
    Bytes out(count * 4);
    uint32_t x = seed + 77u;
    for (size_t i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        // The 24 bits left by the shift fit a float exactly and give a fraction from 0 up to but
        // not including 1. The middle, 8388608, becomes 0.5 x 3 - 1.5 = 0. Values beyond 1 show
        // that down-mixing does not clamp.
        const float v = (static_cast<float>(x >> 8) / 16777216.0f) * 3.0f - 1.5f;
        std::memcpy(&out[i * 4], &v, 4);
    }
    return out;
}

struct DownmixParam {
    DownmixCase pair;
    Encoding encoding;
};

class Downmix : public ::testing::TestWithParam<DownmixParam> {};

TEST_P(Downmix, OutputSlotsAreTheWrittenSums) {
    const auto& [pair, encoding] = GetParam();
    const int32_t frames = 23, width = encoding.bits / 8;
    const uint32_t seed = static_cast<uint32_t>(pair.n * 10 + pair.m);
    const size_t samples = static_cast<size_t>(frames * pair.n);
    // The float generator takes a count of samples, the other one a count of bytes, hence the
    // factor width.
    const Bytes in = encoding.is_float ? distinct_floats(samples, seed) : distinct_samples(samples * width, seed);

    std::vector<float> expected;
    for (int32_t k = 0; k < frames; ++k) {
        // Has eight entries whatever the input, because the general formulas read slots above the
        // input's channel count.
        float s[8] = {};  // unfilled slots are silence
        for (int32_t slot = 0; slot < pair.n; ++slot)
            s[slot] = to_float(encoding, &in[static_cast<size_t>((k * pair.n + slot) * width)]);
        for (const Sum& sum : pair.outputs) {
            float acc = s[sum[0].slot] * sum[0].coefficient;
            // Added one term at a time from the left; grouping them otherwise could change the
            // last bit.
            for (size_t t = 1; t < sum.size(); ++t) acc = acc + s[sum[t].slot] * sum[t].coefficient;
            expected.push_back(acc);
        }
    }

    MonoBuffer buffer;
    fill_with_an_earlier_block(buffer, frames + 50);
    const DownmixRule rule = downmix_rule(pair.n, pair.m);
    // Converts to float while splitting. From here on the planes are 32-bit whatever the input
    // was, which is why downmix takes no width and the join uses 32.
    buffer.deinterleave_float(in.data(), pair.n, encoding.bits, frames, encoding.is_float);
    downmix(rule, buffer, frames);
    std::vector<float> out(expected.size());
    buffer.interleave(pair.m, 32, frames, reinterpret_cast<uint8_t*>(out.data()));

    // Checks the table row itself: it must list one sum per output slot.
    ASSERT_EQ(pair.outputs.size(), static_cast<size_t>(pair.m));
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), expected.size() * 4), 0);
    // Only finds where the blocks first differ, and stops there so that one fault does not fill
    // the log. Index i is frame i / m, slot i % m.
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::memcmp(&out[i], &expected[i], 4) != 0) {
            ADD_FAILURE() << "frame " << i / pair.m << " slot " << i % pair.m << ": " << out[i] << " instead of "
                          << expected[i];
            break;
        }
}

const Encoding kEncodings[] = {
    {"U8", 8, false}, {"S16", 16, false}, {"S24", 24, false}, {"S32", 32, false}, {"Float", 32, true},
};

// Crosses 28 pairs with five encodings, 140 tests.
std::vector<DownmixParam> downmix_params() {
    std::vector<DownmixParam> params;
    for (const DownmixCase& pair : kDownmixCases)
        for (const Encoding& encoding : kEncodings) params.push_back({pair, encoding});
    return params;
}

INSTANTIATE_TEST_SUITE_P(ChannelMix, Downmix, ::testing::ValuesIn(downmix_params()), [](const auto& info) {
    return std::to_string(info.param.pair.n) + "to" + std::to_string(info.param.pair.m) + info.param.encoding.name;
});

// Single frames whose results are known as numbers.
struct KnownFrame {
    const char* name;
    int32_t n;
    int32_t m;
    std::vector<float> in;
    // Interleaved samples of a single frame, n going in and m coming out.
    std::vector<float> out;
};

class KnownDownmix : public ::testing::TestWithParam<KnownFrame> {};

TEST_P(KnownDownmix, GivesTheKnownValues) {
    const KnownFrame& f = GetParam();
    MonoBuffer buffer;
    buffer.deinterleave_float(reinterpret_cast<const uint8_t*>(f.in.data()), f.n, 32, 1, true);
    downmix(downmix_rule(f.n, f.m), buffer, 1);
    std::vector<float> out(static_cast<size_t>(f.m));
    buffer.interleave(f.m, 32, 1, reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(out, f.out);
}

// The long decimals are the exact values of the nearest floats, as the comparison has no
// tolerance. Two full-scale channels into mono give 0.707 + 0.707 = 1.414, left above full scale
// for a later stage to handle. Slot 3 alone gives 1 x 0.5 on both sides, and slots 6 and 7
// together give 2 x 0.354 = 0.708 in mono.
const KnownFrame kKnownFrames[] = {
    {"StereoHalvesToMono", 2, 1, {0.5f, 0.5f}, {0.7070000171661377f}},
    {"StereoFullScaleToMonoIsNotClampedHere", 2, 1, {1.0f, 1.0f}, {1.4140000343322754f}},
    {"CentreOnlyToStereo", 6, 2, {0, 0, 1.0f, 0, 0, 0}, {0.7070000171661377f, 0.7070000171661377f}},
    {"LowFrequencyOnlyToStereo", 8, 2, {0, 0, 0, 1.0f, 0, 0, 0, 0}, {0.5f, 0.5f}},
    {"BackPairUnscaledIntoQuad", 6, 4, {0, 0, 0, 0, 0.25f, -0.75f}, {0, 0, 0.25f, -0.75f}},
    {"SidesIntoMono", 8, 1, {0, 0, 0, 0, 0, 0, 1.0f, 1.0f}, {0.70800000429153442f}},
};

INSTANTIATE_TEST_SUITE_P(ChannelMix, KnownDownmix, ::testing::ValuesIn(kKnownFrames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelMix, MixingAllocatesNothing) {
    const Bytes in = distinct_samples(512 * 8 * 2, 9);
    MonoBuffer buffer;
    // The buffer may allocate on this first, largest block. It must then be large enough for float
    // planes too, though this split is only 16-bit.
    buffer.deinterleave(in.data(), 8, 16, 512);
    const DownmixRule down = downmix_rule(8, 2);
    const UpmixRule up = upmix_rule(2, 8);
    // Counting starts once the rules are built, so only splitting and mixing have to do without
    // the heap.
    test_support::AllocationCounter allocations;
    buffer.deinterleave_float(in.data(), 8, 16, 512, false);
    downmix(down, buffer, 512);
    buffer.deinterleave(in.data(), 2, 16, 512);
    upmix(up, buffer, 512, 16);
    EXPECT_EQ(allocations.count(), 0u);
}

TEST(ChannelMix, PairsOutsideTheRulesChangeNothing) {
    const Bytes in = distinct_samples(16 * 4 * 2, 21);
    // Equal counts, zero channels and nine channels. The downmix call below takes each pair
    // reversed, so 0 and 9 are tried on both sides.
    for (const auto& [n, m] : std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {0, 2}, {4, 9}, {6, 6}}) {
        MonoBuffer buffer;
        // The block has four channels whatever the pair says, so a rule that touched one of its
        // planes would show in the joined bytes.
        buffer.deinterleave(in.data(), 4, 16, 16);
        upmix(upmix_rule(n, m), buffer, 16, 16);
        downmix(downmix_rule(m, n), buffer, 16);
        Bytes out(in.size());
        buffer.interleave(4, 16, 16, out.data());
        EXPECT_EQ(out, in) << n << ", " << m;
    }
}

}  // namespace
