#include "convert/fir_design.h"
#include "convert/kernel_set.h"
#include "convert/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// I0 by its power series sum (x/2)^2k / (k!)^2, to compare the polynomial approximation with.
double series_i0(double x) {
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 200; ++k) {
        term *= (x / 2.0) * (x / 2.0) / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(BesselI0, IsOneAtZero) { EXPECT_EQ(besselI0(0.0), 1.0); }

TEST(BesselI0, FollowsTheSeriesOnBothSidesOfTheBranch) {
    // The approximations are good to a few parts in 1e7; a wrong coefficient or branch is not.
    for (double x : {0.1, 1.0, 2.5, 3.7499, 3.75, 4.0, 5.653260231018066, 8.0, 20.0}) {
        const double expected = series_i0(x);
        EXPECT_NEAR(besselI0(x) / expected, 1.0, 2e-7) << "x = " << x;
        EXPECT_EQ(besselI0(-x), besselI0(x)) << "I0 is even, x = " << x;
    }
}

// A tap of the prototype written as the formula reads, left to right.
float reference_prototype_tap(int32_t n, int32_t N, int32_t K) {
    const double beta = 5.653260231018066;
    const double wc = 3.1415926 / (K + 1);
    const double c = static_cast<float>(N - 1) / 2.0f;
    const double d = n - c;
    return static_cast<float>(std::sin(d * wc) / (d * 3.1415926) *
                              besselI0(beta * std::sqrt(1 - (d / c) * (d / c))) / besselI0(beta));
}

float reference_kaiser_tap(int32_t n, int32_t N, double A, double wc) {
    const double c = (N - 1) / 2.0;
    const double beta = (A - 8.7) * 0.1102;
    const double d = n - c;
    const double s = std::sin(d * wc) / (d * 3.1415926);
    const double w = besselI0(beta * std::sqrt(1 - (d / c) * (d / c))) / besselI0(beta);
    const double h = s * w;
    return std::fabs(h) < 1e-6 ? 0.0f : static_cast<float>(h);
}

struct PrototypeCase {
    int32_t K;
    int32_t taps;  // -1: no design
};

class PrototypeDesign : public ::testing::TestWithParam<PrototypeCase> {};

TEST_P(PrototypeDesign, HasTheTapCountAndIsSymmetricAndExact) {
    const PrototypeCase& pc = GetParam();
    std::vector<float> h(Resample::kPrototypeCapacity, 7.0f);
    int32_t length = -5;
    const int32_t result = Resample::designPrototype(pc.K, h.data(), &length);
    if (pc.taps < 0) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(h[0], 7.0f) << "an unconstrained design leaves the array alone";
        return;
    }
    ASSERT_EQ(result, 0);
    ASSERT_EQ(length, pc.taps);
    for (int32_t n = 0; n < length; ++n) {
        ASSERT_TRUE(same_bits(h[n], h[length - 1 - n])) << "n = " << n;
        ASSERT_TRUE(same_bits(h[n], reference_prototype_tap(n, length, pc.K))) << "n = " << n;
    }
    // The windowed sinc is not normalised but sums to about 1 (the polyphase loop restores
    // the gain of the skipped zeros with its factor L).
    double sum = 0.0;
    for (int32_t n = 0; n < length; ++n) {
        sum += h[n];
    }
    EXPECT_NEAR(sum, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Factors, PrototypeDesign,
                         ::testing::Values(PrototypeCase{1, 16}, PrototypeCase{5, 44},
                                           PrototypeCase{23, 176}, PrototypeCase{159, 1162},
                                           PrototypeCase{320, 2328}, PrototypeCase{321, -1},
                                           PrototypeCase{1000, -1}));

TEST(PrototypeDesign, AllConstrainedFactorsFitTheArray) {
    std::vector<float> h(Resample::kPrototypeCapacity);
    int32_t previous = 0;
    for (int32_t K = 1; K <= 320; ++K) {
        int32_t length = 0;
        ASSERT_EQ(Resample::designPrototype(K, h.data(), &length), 0);
        EXPECT_EQ(length % 2, 0) << "K = " << K;
        EXPECT_GE(length, previous) << "longer for narrower cutoffs, K = " << K;
        EXPECT_LE(length, Resample::kPrototypeCapacity);
        previous = length;
    }
}

TEST(PrototypeDesign, RefusesMissingOutputs) {
    std::vector<float> h(Resample::kPrototypeCapacity);
    int32_t length = 0;
    EXPECT_EQ(Resample::designPrototype(1, nullptr, &length), -1);
    EXPECT_EQ(Resample::designPrototype(1, h.data(), nullptr), -1);
}

struct KaiserCase {
    double transition;
    double cutoff;
    int32_t taps;
};

class KaiserDesign : public ::testing::TestWithParam<KaiserCase> {};

TEST_P(KaiserDesign, HasTheTapCountAndIsSymmetricAndExact) {
    const KaiserCase& kc = GetParam();
    std::vector<float> taps(3, 1.0f);  // earlier contents are replaced
    int32_t length = 0;
    ASSERT_TRUE(KaiserDesigner().designLowPass(&taps, &length, 40.0, kc.transition, kc.cutoff));
    ASSERT_EQ(length, kc.taps);
    ASSERT_EQ(static_cast<int32_t>(taps.size()), kc.taps);
    for (int32_t n = 0; n < length; ++n) {
        ASSERT_TRUE(same_bits(taps[n], taps[length - 1 - n])) << "n = " << n;
        ASSERT_TRUE(same_bits(taps[n], reference_kaiser_tap(n, length, 40.0, kc.cutoff)))
            << "n = " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, KaiserDesign,
    ::testing::Values(
        // Post filters: cutoff 2 pi * (0.5 * in / out) for 44.1 -> 48, 8 -> 192, 48 -> 96 kHz.
        KaiserCase{0.31415926, static_cast<double>((44100.0f * 0.5f) / 48000.0f) * 6.2831852, 46},
        KaiserCase{0.31415926, static_cast<double>((8000.0f * 0.5f) / 192000.0f) * 6.2831852, 46},
        KaiserCase{0.31415926, static_cast<double>((48000.0f * 0.5f) / 96000.0f) * 6.2831852, 46},
        // Decimation filters: pi / D for D = 2 and D = 18.
        KaiserCase{0.62831852, 3.1415926 / 2.0, 24}, KaiserCase{0.62831852, 3.1415926 / 18.0, 24}));

TEST(KaiserDesign, ZeroesOnlyTapsBelowOneMillionth) {
    // At 8 -> 192 kHz the outer taps of the narrow sinc are tiny: some are stored as exactly 0,
    // and every stored non-zero tap is at least 1e-6 in magnitude.
    std::vector<float> taps;
    int32_t length = 0;
    const double wc = static_cast<double>((8000.0f * 0.5f) / 192000.0f) * 6.2831852;
    ASSERT_TRUE(KaiserDesigner().designLowPass(&taps, &length, 40.0, 0.31415926, wc));
    for (float tap : taps) {
        EXPECT_TRUE(tap == 0.0f || std::fabs(tap) >= 1e-6f);
    }
}

TEST(KaiserDesign, RefusesMissingOutputs) {
    std::vector<float> taps;
    int32_t length = 0;
    EXPECT_FALSE(KaiserDesigner().designLowPass(nullptr, &length, 40.0, 0.31415926, 1.0));
    EXPECT_FALSE(KaiserDesigner().designLowPass(&taps, nullptr, 40.0, 0.31415926, 1.0));
}

// ---------------------------------------------------------------------------------------
// The shipped folded FIR at one ring slot against the folded sum written out in the test, in
// both orders.

int32_t wrap(int32_t i, int32_t R) { return ((i % R) + R) % R; }

// The folded FIR of the kernel sets for the output whose newest sample is x[q] of a ring of R:
// the N samples it reads laid out as a line, q as the output's slot. Every kernel set the
// processor runs gives the same bits.
float symmetricFir(const float* x, int32_t R, const float* h, int32_t N, int32_t q, bool sse3) {
    std::vector<float> line(static_cast<size_t>(N));
    for (int32_t i = 0; i < N; ++i) {
        line[static_cast<size_t>(i)] = x[wrap(q - N + 1 + i, R)];
    }
    float y = 0.0f;
    bool first = true;
    for (InstructionSet isa : kInstructionSets) {
        if (!kernel_isa_available(isa)) {
            continue;
        }
        float isa_y;
        kernel_set(isa, sum_order_of(sse3)).fir(line.data(), 1, 1, h, N, q, R, &isa_y);
        EXPECT_TRUE(first || std::memcmp(&isa_y, &y, sizeof y) == 0) << instruction_set_name(isa);
        y = isa_y;
        first = false;
    }
    return y;
}

float reference_plain_fold(const std::vector<float>& x, const std::vector<float>& h, int32_t q) {
    const int32_t R = static_cast<int32_t>(x.size());
    const int32_t N = static_cast<int32_t>(h.size());
    float acc = 0.0f;
    for (int32_t i = 0; i < N / 2; ++i) {
        acc += h[i] * (x[wrap(q - i, R)] + x[wrap(q - N + 1 + i, R)]);
    }
    return acc;
}

float reference_grouped_fold(const std::vector<float>& x, const std::vector<float>& h, int32_t q) {
    const int32_t N = static_cast<int32_t>(h.size());
    if (q < N - 1) {
        return reference_plain_fold(x, h, q);
    }
    auto term = [&](int32_t i) { return h[i] * (x[q - i] + x[q - N + 1 + i]); };
    float acc = 0.0f;
    int32_t i = 0;
    for (; i + 3 < N / 2; i += 4) {
        acc += (term(i + 3) + term(i + 2)) + (term(i + 1) + term(i));
    }
    for (; i < N / 2; ++i) {
        acc += term(i);
    }
    return acc;
}

// Values spread over many binades so that the two orders round differently.
std::vector<float> wide_range_values(size_t count, uint32_t seed) {
    std::vector<float> v(count);
    uint32_t state = seed;
    for (float& value : v) {
        state = state * 1664525u + 1013904223u;
        const float mantissa = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        const int exponent = static_cast<int>((state >> 3) % 24) - 12;
        value = std::ldexp(mantissa, exponent);
    }
    return v;
}

struct FirCase {
    int32_t taps;  // even; 46 and 24 are the designs, 2 and 14 leave leftovers or no group
};

class SymmetricFirOrder : public ::testing::TestWithParam<FirCase> {};

TEST_P(SymmetricFirOrder, BothOrdersMatchTheirReferenceAndDiffer) {
    const int32_t N = GetParam().taps;
    const int32_t R = 10000;
    const std::vector<float> x = wide_range_values(R, 12345u + N);
    const std::vector<float> h = wide_range_values(N, 777u + N);
    int differing = 0;
    std::vector<int32_t> slots = {0, 1, N - 2, N - 1, N, 9998, 9999};
    for (int32_t q = 100; q < 9000; q += 97) {
        slots.push_back(q);
    }
    for (int32_t q : slots) {
        if (q < 0) {
            continue;
        }
        const float plain = symmetricFir(x.data(), R, h.data(), N, q, false);
        const float grouped = symmetricFir(x.data(), R, h.data(), N, q, true);
        ASSERT_TRUE(same_bits(plain, reference_plain_fold(x, h, q))) << "q = " << q;
        ASSERT_TRUE(same_bits(grouped, reference_grouped_fold(x, h, q))) << "q = " << q;
        if (q < N - 1) {
            EXPECT_TRUE(same_bits(plain, grouped)) << "a wrapping sum is plain, q = " << q;
        }
        differing += same_bits(plain, grouped) ? 0 : 1;
    }
    if (N >= 8) {
        EXPECT_GT(differing, 0) << "the inputs must tell the two orders apart";
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SymmetricFirOrder,
                         ::testing::Values(FirCase{2}, FirCase{14}, FirCase{24}, FirCase{46},
                                           FirCase{1162}));

TEST(SymmetricFir, ZeroSumIsPositiveZero) {
    std::vector<float> x(10000, 0.0f);
    x[10] = -0.0f;
    const std::vector<float> h(24, -1.0f);
    for (bool sse3 : {false, true}) {
        const float y = symmetricFir(x.data(), 10000, h.data(), 24, 30, sse3);
        EXPECT_FALSE(std::signbit(y)) << "sum starts at +0.0f, sse3 = " << sse3;
    }
}

}  // namespace
