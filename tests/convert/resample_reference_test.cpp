// Resample against the straightforward whole-stream conversions of resample_reference.h, in
// both summation orders, and split invariance: any cut of a stream into calls gives the
// bytes of one call.
#include "convert/resample.h"
#include "convert/kernel_set.h"
#include "resample_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using resample_reference::Conversion;
using resample_reference::Format;

struct Pair {
    int32_t in_rate, out_rate;
    const char* kind;
};

// Constrained L > 1 up and down, constrained L = 1, cubic up and down (D = 2 and D = 18).
const Pair kPairs[] = {
    {44100, 48000, "polyphase_up"},   {48000, 44100, "polyphase_down"},
    {16000, 48000, "integer_up"},     {96000, 48000, "halving"},
    {192000, 8000, "decimate_24"},    {8000, 11025, "cubic_up"},
    {11025, 8000, "cubic_down"},      {192000, 11025, "cubic_down_18"},
};

const Format kFormats[] = {{1, false}, {2, false}, {3, false}, {4, false}, {4, true}};
const int32_t kChannels[] = {1, 2, 8};

std::vector<Conversion> all_conversions() {
    std::vector<Conversion> v;
    for (const Pair& p : kPairs) {
        for (const Format& f : kFormats) {
            for (int32_t c : kChannels) {
                v.push_back(Conversion{p.in_rate, p.out_rate, c, f});
            }
        }
    }
    return v;
}

std::string conversion_name(const ::testing::TestParamInfo<Conversion>& info) {
    const Conversion& cv = info.param;
    std::string kind;
    for (const Pair& p : kPairs) {
        if (p.in_rate == cv.in_rate && p.out_rate == cv.out_rate) {
            kind = p.kind;
        }
    }
    return kind + "_" + std::to_string(cv.in_rate) + "_" + std::to_string(cv.out_rate) + "_" +
           std::to_string(cv.format.width * 8) + (cv.format.is_float ? "f" : "i") + "_" +
           std::to_string(cv.channels) + "ch";
}

// Deterministic full-scale input: random integers over the whole range of the format, floats
// in [-1.25, 1.25) (so clamping is exercised), with a stretch of digital silence.
std::vector<uint8_t> test_signal(const Conversion& cv, size_t frames, uint32_t seed) {
    const size_t samples = frames * static_cast<size_t>(cv.channels);
    std::vector<uint8_t> bytes(samples * static_cast<size_t>(cv.format.width));
    uint32_t state = seed;
    for (size_t i = 0; i < samples; ++i) {
        state = state * 1664525u + 1013904223u;
        uint8_t* p = &bytes[i * static_cast<size_t>(cv.format.width)];
        const size_t position = (i / cv.channels) % 3000;
        const bool silent = position >= 2500;
        if (cv.format.is_float) {
            // The silence is +0.0f, then -0.0f.
            const float zero = position >= 2750 ? -0.0f : 0.0f;
            const float v = silent ? zero : (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 2.5f;
            std::memcpy(p, &v, 4);
        } else {
            const uint32_t word = silent ? (cv.format.width == 1 ? 128u : 0u) : state;
            for (int32_t b = 0; b < cv.format.width; ++b) {
                p[b] = static_cast<uint8_t>(word >> (8 * (cv.format.width - 1 - b)));
            }
        }
    }
    return bytes;
}

// Enough frames that the input ring, the decimation history and the post filter's history
// all wrap (slots beyond 10000), so the slot rule of the grouped order is exercised.
size_t frames_for(const Conversion& cv) {
    const bool halving_family = cv.out_rate < cv.in_rate;
    return halving_family ? 10600 : 8000;
}

std::unique_ptr<Resample> make(const Conversion& cv, bool sse3) {
    auto r = std::make_unique<Resample>();
    r->setInChannels(cv.channels);
    r->setOutChannels(cv.channels);
    r->setInRate(cv.in_rate);
    r->setOutRate(cv.out_rate);
    r->setInFormat(cv.format.width, cv.format.is_float);
    r->setOutFormat(cv.format.width, cv.format.is_float);
    r->setSse3(sse3);
    r->init();
    return r;
}

// Feeds the stream in calls of the given frame counts (cycled), returning all output bytes.
std::vector<uint8_t> feed(Resample& r, const Conversion& cv, const std::vector<uint8_t>& in,
                          const std::vector<size_t>& call_frames) {
    const size_t frame = static_cast<size_t>(cv.channels * cv.format.width);
    const size_t total = in.size() / frame;
    std::vector<uint8_t> result;
    std::vector<uint8_t> out;
    size_t done = 0;
    for (size_t call = 0; done < total; ++call) {
        const size_t n = std::min(call_frames[call % call_frames.size()], total - done);
        // 64-bit products: frames times a rate overflows a 32-bit size_t.
        const uint64_t most_frames = (static_cast<uint64_t>(n) * cv.out_rate + cv.in_rate - 1) / cv.in_rate;
        out.resize(static_cast<size_t>(most_frames + 2) * frame);
        const int32_t written = r.process(in.data() + done * frame, static_cast<int32_t>(n * frame), out.data());
        EXPECT_LE(static_cast<uint64_t>(written), most_frames * frame) << "at most ceil(F * out / in) frames";
        result.insert(result.end(), out.begin(), out.begin() + written);
        done += n;
    }
    return result;
}

// check(sse3, isa, expected, actual) for both summation orders and every kernel set the
// processor can run: the reference bytes and Resample's bytes of one call.
template <class Check>
void against_reference(const Conversion& cv, const std::vector<uint8_t>& in, const Check& check) {
    const InstructionSet before = kernel_isa();
    for (bool sse3 : {false, true}) {
        const std::vector<uint8_t> expected = resample_reference::convert(in, cv, sse3);
        for (InstructionSet isa : kInstructionSets) {
            if (!kernel_isa_available(isa)) {
                continue;
            }
            set_kernel_isa(isa);
            auto r = make(cv, sse3);
            check(sse3, isa, expected, feed(*r, cv, in, {in.size()}));
        }
    }
    set_kernel_isa(before);
}

class ResampleAgainstReference : public ::testing::TestWithParam<Conversion> {
protected:
    void TearDown() override { set_kernel_isa(default_isa); }
    const InstructionSet default_isa = kernel_isa();
};

// Every kernel set the processor can run, in both summation orders, against the plain loops.
TEST_P(ResampleAgainstReference, BothSumOrdersGiveTheReferenceBytes) {
    const Conversion& cv = GetParam();
    const std::vector<uint8_t> in = test_signal(cv, frames_for(cv), 0x9E3779B9u ^ cv.channels);
    against_reference(cv, in, [](bool sse3, InstructionSet isa, const std::vector<uint8_t>& expected,
                                 const std::vector<uint8_t>& actual) {
        ASSERT_EQ(actual.size(), expected.size()) << "sse3 = " << sse3;
        size_t first_difference = 0;
        while (first_difference < actual.size() && actual[first_difference] == expected[first_difference]) {
            ++first_difference;
        }
        EXPECT_EQ(first_difference, actual.size())
            << "sse3 = " << sse3 << ", " << instruction_set_name(isa) << ", first differing byte";
    });
}

TEST_P(ResampleAgainstReference, AnySplitGivesTheBytesOfOneCall) {
    const Conversion& cv = GetParam();
    const std::vector<uint8_t> in = test_signal(cv, 3000, 0x1234567u + cv.channels);
    const bool sse3 = true;
    auto whole = make(cv, sse3);
    const std::vector<uint8_t> one_call = feed(*whole, cv, in, {in.size()});
    ASSERT_FALSE(one_call.empty());
    auto single = make(cv, sse3);
    EXPECT_EQ(feed(*single, cv, in, {1}), one_call) << "calls of one frame";
    auto irregular = make(cv, sse3);
    EXPECT_EQ(feed(*irregular, cv, in, {2, 7, 1, 441, 3, 0, 1000, 5}), one_call) << "irregular calls";
}

INSTANTIATE_TEST_SUITE_P(Conversions, ResampleAgainstReference, ::testing::ValuesIn(all_conversions()),
                         conversion_name);

// Float input may hold infinities and NaN. A kernel that runs a lane over a padded zero tap
// instead of stopping at its row's last tap turns inf * 0 into NaN where the plain sum has a
// number; NaN itself may come out with any payload (operand order), so NaN matches any NaN.
TEST(ResampleNonFiniteInput, KernelsStopAtEachRowsLastTap) {
    for (const Pair& p : kPairs) {
        for (int32_t channels : {1, 2, 3, 8}) {
            const Conversion cv{p.in_rate, p.out_rate, channels, Format{4, true}};
            std::vector<uint8_t> in = test_signal(cv, 4000, 0xC0FFEEu + channels);
            const size_t samples = in.size() / 4;
            for (size_t i = 101; i < samples; i += 499) {
                const float v = (i / 499) % 5 == 4 ? std::nanf("") : ((i / 499) % 2 ? -INFINITY : INFINITY);
                std::memcpy(&in[i * 4], &v, 4);
            }
            against_reference(cv, in, [&](bool sse3, InstructionSet isa, const std::vector<uint8_t>& expected,
                                          const std::vector<uint8_t>& actual) {
                ASSERT_EQ(actual.size(), expected.size()) << p.kind;
                size_t mismatches = 0, finite = 0;
                for (size_t i = 0; i + 4 <= actual.size(); i += 4) {
                    float a, e;
                    std::memcpy(&a, &actual[i], 4);
                    std::memcpy(&e, &expected[i], 4);
                    const bool same = std::memcmp(&a, &e, 4) == 0 || (std::isnan(a) && std::isnan(e));
                    mismatches += same ? 0 : 1;
                    finite += std::isfinite(e) ? 1 : 0;
                }
                EXPECT_EQ(mismatches, 0u) << p.kind << " " << channels << " ch, sse3 = " << sse3
                                          << ", " << instruction_set_name(isa);
                EXPECT_GT(finite, actual.size() / 8) << "the non-finite samples must not swamp the output";
            });
        }
    }
}

// The grouped order must really matter on these inputs, or the tests above could not tell a
// kernel that ignores the flag from a correct one.
TEST(ResampleSumOrders, DifferOnFloatDataWhereverAFoldedSumRuns) {
    for (const Pair& p : kPairs) {
        const Conversion cv{p.in_rate, p.out_rate, 2, Format{4, true}};
        const bool has_folded_sum = cv.out_rate > cv.in_rate ||  // the post filter
                                    (resample_reference::is_constrained(cv) && cv.in_rate % cv.out_rate == 0) ||
                                    !resample_reference::is_constrained(cv);  // decimation filter
        const std::vector<uint8_t> in = test_signal(cv, frames_for(cv), 77u);
        auto plain = make(cv, false);
        auto grouped = make(cv, true);
        const bool differ = feed(*plain, cv, in, {in.size()}) != feed(*grouped, cv, in, {in.size()});
        EXPECT_EQ(differ, has_folded_sum) << p.kind;
    }
}

}  // namespace
