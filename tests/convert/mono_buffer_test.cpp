#include "convert/mono_buffer.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic bytes that differ from slot to slot and frame to frame.
Bytes pattern(size_t count, uint32_t seed) {
    Bytes out(count);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& byte : out) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of a generator modulo 2^32 repeat after very
        // short periods; the lowest one just alternates.
        byte = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Copies bytes out of a plane, so the result can be compared after the buffer has changed. The
// caller picks an allocated slot and at most four bytes per frame of capacity, since channel()
// gives null for an empty buffer or a slot out of range.
Bytes plane_bytes(const MonoBuffer& buffer, int32_t slot, size_t bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(buffer.channel(slot));
    return Bytes(p, p + bytes);
}

float plane_float(const MonoBuffer& buffer, int32_t slot, int32_t k) { return buffer.channel(slot)[k]; }

struct Layout {
    int32_t channels;
    int32_t bits;
};

class SplitJoin : public ::testing::TestWithParam<Layout> {};

// Any interleaved block survives a split followed by a join of the same layout.
TEST_P(SplitJoin, JoinRestoresTheSplitFrames) {
    const auto [channels, bits] = GetParam();
    // An odd count leaves a remainder after blocks of 2, 4, 8 or 16 frames, so the end of a
    // vectorised loop is exercised too. At 3 channels and 24 bits the block is 37 x 9 = 333 bytes.
    const int32_t frames = 37;
    const Bytes in = pattern(static_cast<size_t>(frames * channels * bits / 8), static_cast<uint32_t>(channels * bits));
    MonoBuffer buffer;
    buffer.deinterleave(in.data(), channels, bits, frames);
    // Four guard bytes follow the frames. A join that stored whole 32-bit words for 24-bit samples
    // would overwrite the first of them with its last sample.
    Bytes out(in.size() + 4, 0xA5);
    buffer.interleave(channels, bits, frames, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + in.size()), in);
    EXPECT_EQ(Bytes(out.begin() + in.size(), out.end()), Bytes(4, 0xA5)) << "wrote past the frames";
}

std::vector<Layout> all_layouts() {
    std::vector<Layout> layouts;
    // Four widths by eight channel counts give 32 layouts, with frames from 1 byte (mono, 8 bits)
    // to 32 bytes (8 channels, 32 bits).
    for (int32_t bits : {8, 16, 24, 32})
        for (int32_t channels = 1; channels <= 8; ++channels) layouts.push_back({channels, bits});
    return layouts;
}

INSTANTIATE_TEST_SUITE_P(MonoBuffer, SplitJoin, ::testing::ValuesIn(all_layouts()), [](const auto& info) {
    return std::to_string(info.param.channels) + "ch" + std::to_string(info.param.bits) + "bit";
});

// What each plane holds after a raw split, for a 3-channel block of two frames.
struct PlaneCase {
    const char* name;
    int32_t bits;
    Bytes frames;               // two interleaved frames of 3 channels
    // The length of each entry decides how much is compared: two samples take 2 bytes at 8 bits, 4
    // at 16 bits, and 8 at 24 or 32 bits.
    std::vector<Bytes> planes;  // the first bytes of planes 0 to 2
};

class RawSplit : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(RawSplit, PlanesHoldTheDocumentedElements) {
    const PlaneCase& c = GetParam();
    MonoBuffer buffer;
    buffer.deinterleave(c.frames.data(), 3, c.bits, 2);
    for (int32_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(plane_bytes(buffer, slot, c.planes[slot].size()), c.planes[slot]) << "slot " << slot;
}

// A 24-bit sample lands in the upper three bytes of a little-endian 32-bit element: 01 02 83
// becomes 00 01 02 83, that is 0x83020100, which puts its sign in the top bit.
const PlaneCase kPlaneCases[] = {
    {"PackedBytes", 8, {0x10, 0x20, 0x30, 0x11, 0x21, 0x31}, {{0x10, 0x11}, {0x20, 0x21}, {0x30, 0x31}}},
    {"PackedShorts", 16, {0x10, 0xA0, 0x20, 0xB0, 0x30, 0xC0, 0x11, 0xA1, 0x21, 0xB1, 0x31, 0xC1},
     {{0x10, 0xA0, 0x11, 0xA1}, {0x20, 0xB0, 0x21, 0xB1}, {0x30, 0xC0, 0x31, 0xC1}}},
    {"ShiftedLeftBy8", 24,
     {0x01, 0x02, 0x83, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x8C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12},
     {{0x00, 0x01, 0x02, 0x83, 0x00, 0x0A, 0x0B, 0x8C},
      {0x00, 0x04, 0x05, 0x06, 0x00, 0x0D, 0x0E, 0x0F},
      {0x00, 0x07, 0x08, 0x09, 0x00, 0x10, 0x11, 0x12}}},
    {"Unchanged32", 32, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
     {{1, 2, 3, 4, 13, 14, 15, 16}, {5, 6, 7, 8, 17, 18, 19, 20}, {9, 10, 11, 12, 21, 22, 23, 24}}},
};

INSTANTIATE_TEST_SUITE_P(MonoBuffer, RawSplit, ::testing::ValuesIn(kPlaneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The float split of one mono sample.
struct FloatCase {
    const char* name;
    int32_t bits;
    // Tells integer from float samples of 32 bits. U8FloatFlagIgnored sets it at 8 bits and still
    // expects the integer conversion.
    bool is_float;
    Bytes sample;
    float value;
};

class FloatSplit : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatSplit, ConvertsTheSampleToItsFloatValue) {
    const FloatCase& c = GetParam();
    MonoBuffer buffer;
    buffer.deinterleave_float(c.sample.data(), 1, c.bits, 1, c.is_float);
    const float got = plane_float(buffer, 0, 0);
    // Compares bit patterns instead of values: NaN is not equal even to itself, and 0.0 == -0.0
    // would hide a wrong sign.
    uint32_t got_bits, want_bits;
    std::memcpy(&got_bits, &got, 4);
    std::memcpy(&want_bits, &c.value, 4);
    EXPECT_EQ(got_bits, want_bits) << got << " instead of " << c.value;
}

Bytes float_bytes(float v) {
    Bytes out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

// Integers are divided by 2^(bits-1), after 8-bit samples lose their offset of 128: 192 gives 64 /
// 128 = 0.5, and 0x7FFF gives 32767 / 32768. S32IntegerMax expects exactly 1.0 because 2147483647
// needs 31 bits, more than a float's 24-bit significand, and rounds up to 2^31.
const FloatCase kFloatCases[] = {
    {"U8Min", 8, false, {0}, -1.0f},
    {"U8Zero", 8, false, {128}, 0.0f},
    {"U8Max", 8, false, {255}, 0.9921875f},
    {"U8FloatFlagIgnored", 8, true, {192}, 0.5f},
    {"S16Min", 16, false, {0x00, 0x80}, -1.0f},
    {"S16Half", 16, false, {0x00, 0x40}, 0.5f},
    {"S16MinusOne", 16, false, {0xFF, 0xFF}, -3.0517578125e-05f},
    {"S16Max", 16, false, {0xFF, 0x7F}, 0.999969482421875f},
    {"S24Min", 24, false, {0x00, 0x00, 0x80}, -1.0f},
    {"S24MinusOne", 24, false, {0xFF, 0xFF, 0xFF}, -1.1920928955078125e-07f},
    {"S24Max", 24, false, {0xFF, 0xFF, 0x7F}, 0.99999988079071044921875f},
    {"S32IntegerMin", 32, false, {0x00, 0x00, 0x00, 0x80}, -1.0f},
    {"S32IntegerHalf", 32, false, {0x00, 0x00, 0x00, 0x40}, 0.5f},
    {"S32IntegerMax", 32, false, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0f},
    {"S32IntegerOne", 32, false, {0x01, 0x00, 0x00, 0x00}, 4.656612873077393e-10f},
    {"FloatCopied", 32, true, float_bytes(-3.25f), -3.25f},
    {"FloatNaNCopied", 32, true, float_bytes(std::numeric_limits<float>::quiet_NaN()),
     std::numeric_limits<float>::quiet_NaN()},
};

INSTANTIATE_TEST_SUITE_P(MonoBuffer, FloatSplit, ::testing::ValuesIn(kFloatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins the undoing of the shift by 8: the plane holds 00 01 02 83, and the join has to drop the
// low zero byte.
TEST(MonoBuffer, TwentyFourBitSampleLeavesTheJoinAsItsOwnBytes) {
    const Bytes sample = {0x01, 0x02, 0x83};
    MonoBuffer buffer;
    buffer.deinterleave(sample.data(), 1, 24, 1);
    Bytes out(3);
    buffer.interleave(1, 24, 1, out.data());
    EXPECT_EQ(out, sample);
}

struct ClearCase {
    int32_t bits;
    // Fill byte for the cleared frames: unsigned 8-bit samples rest at 128, the signed formats at
    // 0.
    uint8_t silence;
};

class ClearChannel : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearChannel, FillsOnlyTheRequestedFramesWithSilence) {
    const int32_t frames = 16;
    const Bytes in = pattern(frames * 8 * 4, 7);
    MonoBuffer buffer;
    buffer.deinterleave(in.data(), 8, 32, frames);
    // Slot 4 is a neighbour that must not change; the tail of slot 3, frames 10 to 15, must
    // survive as well.
    const Bytes before_other = plane_bytes(buffer, 4, frames * 4);
    const Bytes before_tail = plane_bytes(buffer, 3, frames * 4);

    // Ten frames are cleared as 40 bytes at each width, even at 8 bits, where packed samples would
    // need 10: the length goes by the four-byte plane element.
    buffer.clear_channel(3, 10, GetParam().bits);

    const Bytes after = plane_bytes(buffer, 3, frames * 4);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 40), Bytes(40, GetParam().silence));
    EXPECT_EQ(Bytes(after.begin() + 40, after.end()), Bytes(before_tail.begin() + 40, before_tail.end()));
    EXPECT_EQ(plane_bytes(buffer, 4, frames * 4), before_other);
}

INSTANTIATE_TEST_SUITE_P(MonoBuffer, ClearChannel,
                         ::testing::Values(ClearCase{8, 128}, ClearCase{16, 0}, ClearCase{24, 0}, ClearCase{32, 0}));

TEST(MonoBuffer, CopyChannelCopiesTheFirstFramesOnly) {
    const int32_t frames = 12;
    const Bytes in = pattern(frames * 4 * 4, 3);
    MonoBuffer buffer;
    buffer.deinterleave(in.data(), 4, 32, frames);
    const Bytes source = plane_bytes(buffer, 0, frames * 4);
    const Bytes target = plane_bytes(buffer, 2, frames * 4);

    // Five frames are 20 bytes: bytes 0 to 19 of slot 2 come from slot 0, and the other 28 keep
    // their old values.
    buffer.copy_channel(0, 2, 5);

    Bytes expected(source.begin(), source.begin() + 20);
    expected.insert(expected.end(), target.begin() + 20, target.end());
    EXPECT_EQ(plane_bytes(buffer, 2, frames * 4), expected);
    EXPECT_EQ(plane_bytes(buffer, 0, frames * 4), source);
}

TEST(MonoBuffer, SwapExchangesThePlanesThemselves) {
    const Bytes in = pattern(6 * 2, 5);
    MonoBuffer buffer;
    buffer.deinterleave(in.data(), 6, 16, 1);
    // Taken before the swap, to prove that the planes trade places without samples being copied. A
    // pointer held across a swap therefore keeps its data but belongs to the other slot.
    const float* plane2 = buffer.channel(2);
    const float* plane4 = buffer.channel(4);
    buffer.swap_channels(2, 4);
    EXPECT_EQ(buffer.channel(2), plane4);
    EXPECT_EQ(buffer.channel(4), plane2);
    Bytes out(12);
    buffer.interleave(6, 16, 1, out.data());
    // Channel 2 was bytes 4 and 5, channel 4 bytes 8 and 9; after the swap the join finds each in
    // the other's place.
    const Bytes expected = {in[0], in[1], in[2], in[3], in[8], in[9], in[6], in[7], in[4], in[5], in[10], in[11]};
    EXPECT_EQ(out, expected);
}

TEST(MonoBuffer, PlanesGrowOnlyAndAllocateOnlyForALargerBlock) {
    const Bytes in = pattern(1000 * 8 * 4, 11);
    MonoBuffer buffer;
    EXPECT_EQ(buffer.capacity(), 0);
    EXPECT_EQ(buffer.channel(0), nullptr);

    // Splitting two channels sizes the full set of planes, which is why the 8-channel splits below
    // find their memory ready.
    buffer.deinterleave(in.data(), 2, 16, 400);
    EXPECT_EQ(buffer.capacity(), 400);
    {
        test_support::AllocationCounter allocations;
        // Starts at 400, exactly the capacity and so the largest block that needs no growth.
        for (int32_t frames : {400, 1, 399, 250}) {
            buffer.deinterleave(in.data(), 8, 32, frames);
            buffer.deinterleave_float(in.data(), 8, 24, frames, false);
        }
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_EQ(buffer.capacity(), 400);

    {
        test_support::AllocationCounter allocations;
        buffer.deinterleave_float(in.data(), 1, 32, 1000, true);
        // Growing costs one allocation per plane, even though this block is mono.
        EXPECT_EQ(allocations.count(), static_cast<uint64_t>(MonoBuffer::kSlots));
    }
    EXPECT_EQ(buffer.capacity(), 1000);
    buffer.deinterleave(in.data(), 8, 8, 10);
    EXPECT_EQ(buffer.capacity(), 1000) << "a smaller block shrank the planes";
}

TEST(MonoBuffer, ResizeReplacesEveryPlane) {
    MonoBuffer buffer;
    buffer.resize(64);
    EXPECT_EQ(buffer.capacity(), 64);
    for (int32_t slot = 0; slot < MonoBuffer::kSlots; ++slot) EXPECT_NE(buffer.channel(slot), nullptr);
    buffer.resize(16);  // an explicit resize may shrink; only the splits grow-only
    EXPECT_EQ(buffer.capacity(), 16);
}

TEST(MonoBuffer, NullBuffersAndBadCountsWriteNothing) {
    const Bytes in = pattern(64, 13);
    constexpr int32_t kBeyond = MonoBuffer::kSlots;  // the first slot and count the planes lack
    MonoBuffer buffer;
    buffer.deinterleave(nullptr, 2, 16, 8);
    buffer.deinterleave_float(nullptr, 2, 16, 8, false);
    EXPECT_EQ(buffer.capacity(), 0);
    buffer.deinterleave(in.data(), 0, 16, 8);
    buffer.deinterleave(in.data(), kBeyond + 1, 16, 2);
    buffer.deinterleave(in.data(), 2, 16, 0);
    EXPECT_EQ(buffer.capacity(), 0);

    buffer.deinterleave(in.data(), 2, 16, 4);
    buffer.interleave(2, 16, 4, nullptr);
    Bytes out(64, 0xA5);
    buffer.interleave(kBeyond + 1, 16, 4, out.data());
    buffer.interleave(0, 16, 4, out.data());
    EXPECT_EQ(out, Bytes(64, 0xA5));
    // More frames than the planes hold: only what they hold is joined.
    buffer.interleave(2, 16, 100, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(in.begin(), in.begin() + 16));
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(48, 0xA5));

    EXPECT_EQ(buffer.channel(kBeyond), nullptr);
    EXPECT_EQ(buffer.channel(-1), nullptr);
    const Bytes slot0 = plane_bytes(buffer, 0, 16);
    buffer.clear_channel(kBeyond, 4, 16);
    buffer.copy_channel(0, kBeyond + 1, 4);
    buffer.swap_channels(0, -1);
    EXPECT_EQ(plane_bytes(buffer, 0, 16), slot0);
}

}  // namespace
