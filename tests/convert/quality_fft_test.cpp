#include "convert/quality_fft.h"
#include "convert/quality_fft_mode.h"
#include "convert/quality_mode.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

using tarvelo::Quality;

namespace {

constexpr double kPi = 3.14159265358979323846;
using Complex = std::complex<double>;

std::vector<Complex> random_points(int32_t size, uint32_t seed) {
    std::vector<Complex> x(static_cast<size_t>(size));
    for (Complex& v : x) {
        seed = seed * 1664525u + 1013904223u;
        const double re = static_cast<int32_t>(seed) / 2147483648.0;
        seed = seed * 1664525u + 1013904223u;
        v = {re, static_cast<int32_t>(seed) / 2147483648.0};
    }
    return x;
}

// The DFT by its definition, in long double, from a table of the n roots of unity.
std::vector<Complex> plain_dft(const std::vector<Complex>& x) {
    const size_t n = x.size();
    std::vector<long double> cosines(n), sines(n);
    for (size_t m = 0; m < n; ++m) {
        cosines[m] = std::cos(-2.0L * kPi * static_cast<long double>(m) / n);
        sines[m] = std::sin(-2.0L * kPi * static_cast<long double>(m) / n);
    }
    std::vector<Complex> y(n);
    for (size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (size_t j = 0; j < n; ++j) {
            const size_t m = (j * k) % n;
            re += x[j].real() * cosines[m] - x[j].imag() * sines[m];
            im += x[j].real() * sines[m] + x[j].imag() * cosines[m];
        }
        y[k] = {static_cast<double>(re), static_cast<double>(im)};
    }
    return y;
}

struct Split {
    std::vector<double> re, im;
    explicit Split(const std::vector<Complex>& x) {
        for (const Complex& v : x) {
            re.push_back(v.real());
            im.push_back(v.imag());
        }
    }
    Complex at(size_t i) const { return {re[i], im[i]}; }
};

struct FftCase {
    InstructionSet isa;
    int32_t size;
};

class QualityFftTest : public ::testing::TestWithParam<FftCase> {
protected:
    void SetUp() override {
        if (!quality_isa_available(GetParam().isa)) GTEST_SKIP() << "this processor lacks the set";
        ASSERT_EQ(quality_fft_kernels(GetParam().isa).isa, GetParam().isa);
    }
    const QualityFftKernels& kernels() const { return quality_fft_kernels(GetParam().isa); }
    // Where the set puts frequency k: the spectrum of an impulse at 1 is exp(-2 pi i k / n) at
    // the place of k. Every place names one frequency and every frequency has one place.
    std::vector<size_t> places(const QualityFftPlan& plan) const {
        const int32_t n = plan.size();
        std::vector<Complex> impulse(static_cast<size_t>(n));
        impulse[1] = 1.0;
        Split s(impulse);
        kernels().forward(plan.twiddles(), s.re.data(), s.im.data(), s.re.data(), s.im.data());
        std::vector<size_t> place(static_cast<size_t>(n), SIZE_MAX);
        for (size_t q = 0; q < static_cast<size_t>(n); ++q) {
            const double turns = -std::atan2(s.im[q], s.re[q]) / (2.0 * kPi);
            const size_t k = static_cast<size_t>(std::lround(turns * n + n)) % static_cast<size_t>(n);
            EXPECT_EQ(place[k], SIZE_MAX) << "frequency " << k << " at two places";
            place[k] = q;
        }
        return place;
    }
};

TEST_P(QualityFftTest, ForwardIsThePlainDftInTheSetsOrder) {
    const QualityFftPlan plan(GetParam().size);
    const std::vector<size_t> place = places(plan);
    const std::vector<Complex> x = random_points(plan.size(), 7);
    const std::vector<Complex> expected = plain_dft(x);
    Split s(x);
    kernels().forward(plan.twiddles(), s.re.data(), s.im.data(), s.re.data(), s.im.data());
    double worst = 0.0;
    for (size_t k = 0; k < expected.size(); ++k) worst = std::max(worst, std::abs(s.at(place[k]) - expected[k]));
    // Each input is below 1 in magnitude: the sums reach sqrt(n) in size, rounded about
    // log2(n) times at 1e-16.
    EXPECT_LT(worst, 1e-12) << "size " << plan.size();
}

TEST_P(QualityFftTest, InverseOfAProductIsTheCircularConvolution) {
    const QualityFftPlan plan(GetParam().size);
    const size_t n = static_cast<size_t>(plan.size());
    const std::vector<Complex> a = random_points(plan.size(), 11), b = random_points(plan.size(), 13);
    Split sa(a), sb(b), out(a);
    kernels().forward(plan.twiddles(), sa.re.data(), sa.im.data(), sa.re.data(), sa.im.data());
    kernels().forward(plan.twiddles(), sb.re.data(), sb.im.data(), sb.re.data(), sb.im.data());
    kernels().inverse_product(plan.twiddles(), sa.re.data(), sa.im.data(), sb.re.data(), sb.im.data(), out.re.data(),
                              out.im.data());
    double worst = 0.0;
    for (size_t i = 0; i < n; i += n / 64 + 1) {
        Complex sum = 0.0;
        for (size_t j = 0; j < n; ++j) sum += a[j] * b[(i + n - j) % n];
        worst = std::max(worst, std::abs(out.at(i) / static_cast<double>(n) - sum));
    }
    EXPECT_LT(worst, 1e-11) << "size " << n;
}

// The inverse of a spectrum times ones returns size x the input; an absent imaginary part is
// zeros, bit for bit, and a transform in place gives the bits of one out of place.
TEST_P(QualityFftTest, RoundTripAndLayouts) {
    const QualityFftPlan plan(GetParam().size);
    const size_t n = static_cast<size_t>(plan.size());
    const std::vector<Complex> x = random_points(plan.size(), 17);
    Split in(x), apart(x);
    kernels().forward(plan.twiddles(), in.re.data(), in.im.data(), apart.re.data(), apart.im.data());
    Split placed(x);
    kernels().forward(plan.twiddles(), placed.re.data(), placed.im.data(), placed.re.data(), placed.im.data());
    EXPECT_EQ(std::memcmp(apart.re.data(), placed.re.data(), n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(apart.im.data(), placed.im.data(), n * sizeof(double)), 0);

    const std::vector<double> ones(n, 1.0), zeros(n, 0.0);
    Split back(x);
    kernels().inverse_product(plan.twiddles(), apart.re.data(), apart.im.data(), ones.data(), zeros.data(),
                              back.re.data(), back.im.data());
    double worst = 0.0;
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(back.at(i) / static_cast<double>(n) - x[i]));
    EXPECT_LT(worst, 1e-13);

    Split real(x), with_zeros(x), without(x);
    std::fill(with_zeros.im.begin(), with_zeros.im.end(), 0.0);
    kernels().forward(plan.twiddles(), real.re.data(), with_zeros.im.data(), with_zeros.re.data(), with_zeros.im.data());
    kernels().forward(plan.twiddles(), real.re.data(), nullptr, without.re.data(), without.im.data());
    EXPECT_EQ(std::memcmp(with_zeros.re.data(), without.re.data(), n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(with_zeros.im.data(), without.im.data(), n * sizeof(double)), 0);
}

std::vector<FftCase> fft_cases() {
    std::vector<FftCase> cases;
    for (const InstructionSet isa : kInstructionSets)
        for (const int32_t size : {kQualityFftSmallest, 256, 512, 2048}) cases.push_back({isa, size});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sets, QualityFftTest, ::testing::ValuesIn(fft_cases()));

// The very-high level takes the FFT stage on the pairs it wins, high never does, and a ratio
// far from 1 keeps the polyphase stages.
TEST(QualityFftPath, TakenByVeryHighNearRatioOne) {
    struct Pair {
        int32_t in, out, phases;
    };
    for (const Pair pair : {Pair{44100, 48000, 2}, Pair{48000, 44100, 2}, Pair{96000, 44100, 1}, Pair{44100, 96000, 2},
                            Pair{8000, 11025, 2}}) {
        const auto stages = design_fft_stages(Quality::very_high, pair.in, pair.out);
        ASSERT_EQ(stages.size(), 2u) << pair.in << " -> " << pair.out;
        EXPECT_EQ(stages[0].up, pair.phases);
        EXPECT_EQ(stages[0].down, 1);
        EXPECT_EQ(stages[1].in_rate, pair.phases * pair.in);
        EXPECT_EQ(stages[1].out_rate, pair.out);
        // The second stage is short: the intermediate signal is empty between the band and its image.
        EXPECT_LE(stages[1].taps, 24);
        QualityResampler resampler(Quality::very_high, pair.in, pair.out, 2, best_quality_isa());
        EXPECT_EQ(resampler.design(0).out_rate, pair.phases * pair.in);
        EXPECT_TRUE(design_fft_stages(Quality::high, pair.in, pair.out).empty());
    }
    // Where the output rate divides the intermediate one, the stage alone: every step-th time.
    struct Alone {
        int32_t in, out, phases, step;
    };
    for (const Alone pair : {Alone{96000, 48000, 1, 2}, Alone{48000, 96000, 2, 1}, Alone{88200, 44100, 1, 2}}) {
        const auto stages = design_fft_stages(Quality::very_high, pair.in, pair.out);
        ASSERT_EQ(stages.size(), 1u) << pair.in << " -> " << pair.out;
        EXPECT_EQ(stages[0].up, pair.phases);
        EXPECT_EQ(stages[0].down, pair.step);
        EXPECT_EQ(stages[0].out_rate, pair.out);
        EXPECT_EQ(QualityResampler(Quality::very_high, pair.in, pair.out, 1, best_quality_isa()).stages(), 1);
    }
    EXPECT_TRUE(design_fft_stages(Quality::very_high, 192000, 8000).empty());
    EXPECT_TRUE(design_fft_stages(Quality::very_high, 8000, 192000).empty());
    EXPECT_TRUE(design_fft_stages(Quality::very_high, 48000, 48000).empty());
    // An irreducible pair whose second stage would need tens of thousands of phases.
    EXPECT_TRUE(design_fft_stages(Quality::very_high, 48000, 44101).empty());
}

struct StageCase {
    int32_t in_rate, out_rate, channels, frames;
};

// The FFT stage alone against the rows' sums written here: intermediate time f x n + p is
// sum over i of row_p[i] x input[n - W + 1 + i], silence outside the input, and output k is
// time k x step, for every time below f x the input's length; whatever the call sizes, on
// every set. Every set computes each
// point through the same butterflies in the same order (only the layout differs, and no
// multiply-add is fused), so all give the same bits.
class QualityFftStageTest : public ::testing::TestWithParam<StageCase> {};

TEST_P(QualityFftStageTest, EqualsThePlainSumsOfItsRows) {
    const StageCase& c = GetParam();
    const QualityDesign design = design_fft_stages(Quality::very_high, c.in_rate, c.out_rate).at(0);
    const int32_t phases = design.up, step = design.down, W = design.half_width;
    std::vector<std::vector<float>> input(static_cast<size_t>(c.channels));
    uint32_t seed = 99;
    for (auto& plane : input)
        for (int32_t i = 0; i < c.frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            plane.push_back(static_cast<float>(static_cast<int32_t>(seed) / 4294967296.0));
        }
    std::vector<std::vector<double>> first;  // of the first set and call size
    for (const InstructionSet isa : kInstructionSets) {
        if (!quality_isa_available(isa)) continue;
        for (const int32_t call : {1024, 1, 333}) {
            auto mode = make_fft_mode(design, quality_kernel_set(isa), c.channels, 1024);
            std::vector<std::vector<double>> out(static_cast<size_t>(c.channels));
            std::vector<std::vector<double>> block(static_cast<size_t>(c.channels),
                                                   std::vector<double>(static_cast<size_t>(
                                                       std::max<int64_t>(mode->max_output_frames(1024),
                                                                         mode->max_flush_frames()))));
            std::vector<double*> pointers;
            for (auto& b : block) pointers.push_back(b.data());
            auto keep = [&](int32_t written) {
                for (size_t ch = 0; ch < out.size(); ++ch)
                    out[ch].insert(out[ch].end(), block[ch].begin(), block[ch].begin() + written);
            };
            for (int32_t offset = 0; offset < c.frames; offset += call) {
                const int32_t frames = std::min(call, c.frames - offset);
                std::vector<const float*> planes;
                for (auto& plane : input) planes.push_back(plane.data() + offset);
                const int32_t written = mode->process(planes.data(), frames, pointers.data());
                ASSERT_LE(written, mode->max_output_frames(frames));
                keep(written);
            }
            const int32_t tail = mode->flush(-1, pointers.data());
            ASSERT_LE(tail, mode->max_flush_frames());
            keep(tail);
            for (size_t ch = 0; ch < out.size(); ++ch) {
                ASSERT_EQ(out[ch].size(), static_cast<size_t>((phases * c.frames + step - 1) / step));
                double worst = 0.0;
                for (size_t k = 0; k < out[ch].size(); ++k) {
                        const int32_t n = static_cast<int32_t>(k) * step / phases;
                        const int32_t p = static_cast<int32_t>(k) * step % phases;
                        double sum = 0.0;
                        const double* row = design.rows.data() + static_cast<size_t>(p) * design.row_taps;
                        for (int32_t i = 0; i < design.taps; ++i) {
                            const int32_t at = n - W + 1 + i;
                            if (at >= 0 && at < c.frames) sum += row[i] * input[ch][static_cast<size_t>(at)];
                        }
                        worst = std::max(worst, std::fabs(out[ch][k] - sum));
                }
                // Far below the float input's own steps (6e-8 at full scale).
                EXPECT_LT(worst, 1e-13) << quality_kernel_set(isa).name << " calls of " << call << " channel " << ch;
            }
            if (first.empty()) first = out;
            for (size_t ch = 0; ch < out.size(); ++ch)
                EXPECT_EQ(std::memcmp(out[ch].data(), first[ch].data(), out[ch].size() * sizeof(double)), 0)
                    << quality_kernel_set(isa).name << " calls of " << call << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, QualityFftStageTest,
                         ::testing::Values(StageCase{44100, 48000, 2, 3001}, StageCase{96000, 44100, 3, 2500},
                                           StageCase{48000, 96000, 1, 1500}, StageCase{96000, 48000, 2, 3001},
                                           StageCase{88200, 44100, 1, 2000}));

// Alone (96 -> 48 and 48 -> 96 kHz) the stage is the whole resampler, so it keeps the
// stream's contract itself: round(N x out / in) outputs, the same bytes whatever the calls
// and after a reset, and nothing allocated while streaming. (Its sets give the same bits,
// so it has no row in QualityStreamTest, whose sets must differ.)
TEST(QualityFftAlone, KeepsTheStreamContract) {
    struct Pair {
        int32_t in, out;
    };
    for (const Pair pair : {Pair{96000, 48000}, Pair{48000, 96000}}) {
        constexpr int32_t kChannels = 2, kFrames = 6001;
        std::vector<std::vector<float>> input(kChannels);
        uint32_t seed = 5;
        for (auto& plane : input)
            for (int32_t i = 0; i < kFrames; ++i) {
                seed = seed * 1664525u + 1013904223u;
                plane.push_back(static_cast<float>(static_cast<int32_t>(seed) / 4294967296.0));
            }
        auto run = [&](QualityResampler& resampler, int32_t call, int32_t frames) {
            const int32_t room = static_cast<int32_t>(
                std::max<int64_t>(resampler.max_output_frames(call), resampler.max_flush_frames()));
            std::vector<std::vector<double>> block(kChannels, std::vector<double>(static_cast<size_t>(room)));
            std::vector<std::vector<double>> out(kChannels);
            double* pointers[] = {block[0].data(), block[1].data()};
            auto keep = [&](int32_t written) {
                for (size_t c = 0; c < out.size(); ++c)
                    out[c].insert(out[c].end(), block[c].begin(), block[c].begin() + written);
            };
            for (int32_t offset = 0; offset < frames; offset += call) {
                const int32_t n = std::min(call, frames - offset);
                const float* planes[] = {input[0].data() + offset, input[1].data() + offset};
                const int32_t written = resampler.process(planes, n, pointers);
                EXPECT_LE(written, resampler.max_output_frames(n));
                keep(written);
            }
            keep(resampler.flush(pointers));
            return out;
        };
        QualityResampler whole(Quality::very_high, pair.in, pair.out, kChannels, best_quality_isa());
        ASSERT_EQ(whole.stages(), 1);
        const auto expected = run(whole, 1024, kFrames);
        ASSERT_EQ(static_cast<int64_t>(expected[0].size()),
                  (2 * int64_t{kFrames} * pair.out + pair.in) / (2 * int64_t{pair.in}));
        for (const int32_t call : {1, 7, 333}) {
            QualityResampler split(Quality::very_high, pair.in, pair.out, kChannels, best_quality_isa());
            EXPECT_EQ(run(split, call, kFrames), expected) << "calls of " << call;
        }
        QualityResampler used(Quality::very_high, pair.in, pair.out, kChannels, best_quality_isa());
        run(used, 100, 777);
        EXPECT_EQ(run(used, 1024, kFrames), expected) << "after a flush";
        run(used, 100, 555);
        used.reset();
        EXPECT_EQ(run(used, 1024, kFrames), expected) << "after a reset";

        QualityResampler steady(Quality::very_high, pair.in, pair.out, kChannels, best_quality_isa());
        std::vector<double> a(static_cast<size_t>(steady.max_output_frames(1024) + steady.max_flush_frames())), b(a.size());
        double* pointers[] = {a.data(), b.data()};
        const float* planes[] = {input[0].data(), input[1].data()};
        test_support::AllocationCounter counter;
        int64_t written = 0;
        for (int i = 0; i < 20; ++i) written += steady.process(planes, 1024, pointers);
        written += steady.flush(pointers);
        EXPECT_GT(written, 0);
        EXPECT_EQ(counter.count(), 0u);
    }
}

}  // namespace
