#include "convert/channel_mixer.h"
#include "convert/frame_upmix.h"
#include "convert/kernel_set.h"
#include "convert/mono_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct UpmixCase {
    int32_t bits;
};

class FrameUpmixWidths : public ::testing::TestWithParam<UpmixCase> {};

// Every pair of channel counts: the frame kernel gives the bytes of splitting into planes,
// applying the rule's moves and joining, both into another buffer and in place.
TEST_P(FrameUpmixWidths, GivesTheBytesOfThePlaneMovesForEveryPair) {
    const int32_t bits = GetParam().bits, width = bits / 8;
    // A single frame, and odd and even counts.
    for (const int32_t frames : {1, 36, 37})
    for (int32_t n = 1; n <= 8; ++n) {
        for (int32_t m = n + 1; m <= 8; ++m) {
            Bytes in(static_cast<size_t>(frames) * n * width);
            for (size_t i = 0; i < in.size(); ++i) {
                in[i] = static_cast<uint8_t>(i * 97 + n * 13 + m);
            }
            MonoBuffer planes;
            planes.deinterleave(in.data(), n, bits, frames);
            upmix(upmix_rule(n, m), planes, frames, bits);
            Bytes expected(static_cast<size_t>(frames) * m * width);
            planes.interleave(m, bits, frames, expected.data());

            const FrameUpmix kernel = frame_upmix_kernel(width, n, m);
            ASSERT_NE(kernel, nullptr) << n << " -> " << m;
            Bytes apart(expected.size() + 4, 0xEE);
            kernel(in.data(), frames, apart.data());
            EXPECT_EQ(Bytes(apart.begin(), apart.begin() + static_cast<long>(expected.size())), expected)
                << n << " -> " << m << " at " << bits << " bits, " << frames << " frames";
            EXPECT_EQ(Bytes(apart.end() - 4, apart.end()), Bytes(4, 0xEE)) << "wrote past the frames";

            Bytes in_place(expected.size(), 0xEE);
            std::copy(in.begin(), in.end(), in_place.begin());
            kernel(in_place.data(), frames, in_place.data());
            EXPECT_EQ(in_place, expected) << "in place, " << n << " -> " << m << " at " << bits << " bits, " << frames
                                          << " frames";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, FrameUpmixWidths,
                         ::testing::Values(UpmixCase{8}, UpmixCase{16}, UpmixCase{24}, UpmixCase{32}),
                         [](const auto& info) { return std::to_string(info.param.bits) + "bit"; });

// A kernel set's own stereo-to-six kernel for 4-byte samples gives the generic kernel's bytes
// at every frame count around its groups of four, into another buffer and in place.
TEST(FrameUpmix, EverySetsStereoToSixMatchesTheGenericKernel) {
    const FrameUpmix generic = frame_upmix_kernel(4, 2, 6);
    int32_t sets_with_one = 0;
    for (InstructionSet isa : kInstructionSets) {
        if (!kernel_isa_available(isa)) continue;
        const FrameUpmix kernel = kernel_set(isa, SumOrder::Plain).stereo_to_six_4byte;
        EXPECT_EQ(kernel_set(isa, SumOrder::Grouped).stereo_to_six_4byte, kernel);
        if (kernel == nullptr) continue;
        ++sets_with_one;
        for (const int32_t frames : {0, 1, 3, 4, 5, 8, 37, 480}) {
            Bytes in(static_cast<size_t>(frames) * 8);
            for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 29 + 7);
            Bytes expected(static_cast<size_t>(frames) * 24 + 4, 0xEE), apart = expected;
            generic(in.data(), frames, expected.data());
            kernel(in.data(), frames, apart.data());
            EXPECT_EQ(apart, expected) << frames << " frames, set " << static_cast<int>(isa);
            Bytes in_place(static_cast<size_t>(frames) * 24 + 4, 0xEE);
            std::copy(in.begin(), in.end(), in_place.begin());
            kernel(in_place.data(), frames, in_place.data());
            EXPECT_EQ(in_place, expected) << "in place, " << frames << " frames, set " << static_cast<int>(isa);
        }
    }
    // Where the 32-byte set runs, it has one.
    if (kernel_isa_available(InstructionSet::vector256)) EXPECT_GT(sets_with_one, 0);
}

// Arguments are bytes per sample, input channels, output channels. Null answers equal or falling
// counts, a 5-byte sample, and counts outside 1 to 8, so callers must test the pointer before
// calling it.
TEST(FrameUpmix, OnlyFewerInputChannelsHaveAKernel) {
    EXPECT_EQ(frame_upmix_kernel(4, 2, 2), nullptr);
    EXPECT_EQ(frame_upmix_kernel(4, 6, 2), nullptr);
    EXPECT_EQ(frame_upmix_kernel(5, 2, 6), nullptr);
    EXPECT_EQ(frame_upmix_kernel(2, 0, 6), nullptr);
    EXPECT_EQ(frame_upmix_kernel(2, 2, 9), nullptr);
    EXPECT_NE(frame_upmix_kernel(1, 1, 8), nullptr);
}

}  // namespace
