#include "convert/low_pass_filter.h"
#include "convert/kernel_set.h"
#include "resample_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct FilterCase {
    uint16_t bits;  // 0: float
    int32_t width;
    uint16_t channels;
};

// A float sample is the top 24 bits of the state scaled to 0..1, centred and tripled, so it spans
// -1.5 to just under 1.5 and passes full scale. Integer samples take the raw state bytes, low byte
// first. A length not divisible by 4 gets a shortened last word.
std::vector<uint8_t> noise(size_t bytes, uint32_t seed, bool floats) {
    std::vector<uint8_t> v(bytes);
    uint32_t state = seed;
    for (size_t i = 0; i < bytes; i += 4) {
        state = state * 1664525u + 1013904223u;
        if (floats) {
            const float f = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 3.0f;
            std::memcpy(&v[i], &f, std::min<size_t>(4, bytes - i));
        } else {
            for (size_t b = 0; b < 4 && i + b < bytes; ++b) {
                v[i + b] = static_cast<uint8_t>(state >> (8 * b));
            }
        }
    }
    return v;
}

class LowPassFilterFormats : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LowPassFilterFormats, MatchesTheFoldedSumInBothOrdersAcrossSplits) {
    const FilterCase& fc = GetParam();
    // 44.1 -> 48 kHz: cutoff 0.5 * 44100 / 48000 of the output rate.
    const resample_reference::Conversion cv{44100, 48000, fc.channels, {fc.width, fc.bits == 0}};
    const float cutoff = (44100.0f * 0.5f) / 48000.0f;
    const size_t frames = 10300;  // past the end of the 10000-slot rings
    const size_t frame = static_cast<size_t>(fc.width) * fc.channels;
    const std::vector<uint8_t> in = noise(frames * frame, 99u + fc.bits, fc.bits == 0);
    const InstructionSet default_isa = kernel_isa();
    for (int run = 0; run < 2 * kInstructionSetCount; ++run) {
        const bool sse3 = run % 2 != 0;
        const InstructionSet isa = kInstructionSets[run / 2];
        if (!kernel_isa_available(isa)) {
            continue;
        }
        set_kernel_isa(isa);
        const std::vector<uint8_t> expected = resample_reference::post_filter(in, cv, sse3);
        LowPassFilter whole(cutoff, fc.channels, fc.bits, sse3);
        std::vector<uint8_t> data = in;
        EXPECT_EQ(whole.process(static_cast<int32_t>(frames), data.data()), static_cast<int32_t>(frames));
        EXPECT_EQ(data, expected) << instruction_set_name(isa) << ", sse3 = " << sse3;

        LowPassFilter split(cutoff, fc.channels, fc.bits, sse3);
        std::vector<uint8_t> pieces = in;
        size_t done = 0;
        for (size_t call = 0; done < frames; ++call) {
            const size_t n = std::min<size_t>(1 + (call * 37) % 300, frames - done);
            split.process(static_cast<int32_t>(n), pieces.data() + done * frame);
            done += n;
        }
        EXPECT_EQ(pieces, expected) << instruction_set_name(isa) << ", split, sse3 = " << sse3;
    }
    set_kernel_isa(default_isa);
}

INSTANTIATE_TEST_SUITE_P(Formats, LowPassFilterFormats,
                         ::testing::Values(FilterCase{8, 1, 1}, FilterCase{16, 2, 2}, FilterCase{24, 3, 2},
                                           FilterCase{32, 4, 8}, FilterCase{0, 4, 2}, FilterCase{0, 4, 8}));

TEST(LowPassFilter, HasFortySixTaps) {
    LowPassFilter f(0.25f, 2, 16);
    EXPECT_EQ(f.length(), 46);
}

TEST(LowPassFilter, FloatOutputAboveOneStaysAboveOne) {
    std::vector<float> data(2000, 1.5f);
    LowPassFilter f(0.25f, 1, 0);
    f.process(static_cast<int32_t>(data.size()), reinterpret_cast<uint8_t*>(data.data()));
    // Frame 100 is more than two filter lengths of 46 taps in, so the outputs checked no longer
    // depend on what came before the stream.
    for (size_t i = 100; i < data.size(); ++i) {
        EXPECT_GT(data[i], 1.0f) << "no clamp in the post filter, frame " << i;
    }
}

TEST(LowPassFilter, ThirtyTwoBitAtOrAboveTwoToThe31IsWrittenAsMaximum) {
    // The taps sum to slightly more than 1, so a full-scale input filters to 2^31 or more.
    std::vector<int32_t> data(400, 0x7FFFFFFF);
    LowPassFilter f((44100.0f * 0.5f) / 48000.0f, 1, 32);
    f.process(static_cast<int32_t>(data.size()), reinterpret_cast<uint8_t*>(data.data()));
    for (size_t i = 100; i < data.size(); ++i) {
        EXPECT_EQ(data[i], 0x7FFFFFFF) << "frame " << i;
    }
}

TEST(LowPassFilter, UnknownBitsLeaveTheDataAlone) {
    std::vector<uint8_t> data(64, 0x5A);
    // No supported depth has 12 bits. The return value 0 reports that no frame was processed,
    // where a normal call returns its frame count.
    LowPassFilter f(0.25f, 2, 12);
    EXPECT_EQ(f.process(8, data.data()), 0);
    EXPECT_EQ(data, std::vector<uint8_t>(64, 0x5A));
}

}  // namespace
