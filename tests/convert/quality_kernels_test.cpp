#include "convert/quality.h"
#include "convert/quality_design.h"
#include "convert/quality_kernels.h"

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

using tarvelo::Quality;

namespace {

struct BlockCase {
    int32_t taps;
    int32_t channels;
};

// Storage from a multiple of the channel alignment, as the resampler lays its histories out.
template <class T>
class AlignedPlanes {
public:
    AlignedPlanes(int32_t planes, int32_t frames)
        : m_stride((frames + kLine - 1) / kLine * kLine), m_storage(static_cast<size_t>(planes) * m_stride + kLine) {
        const auto address = reinterpret_cast<uintptr_t>(m_storage.data());
        constexpr uintptr_t bytes = kQualityChannelAlignment;
        m_first = reinterpret_cast<T*>((address + bytes - 1) / bytes * bytes);
    }
    T* plane(int32_t p) { return m_first + static_cast<size_t>(p) * m_stride; }

private:
    static constexpr int32_t kLine = kQualityChannelAlignment / static_cast<int32_t>(sizeof(T));
    size_t m_stride;
    std::vector<T> m_storage;
    T* m_first = nullptr;
};

// A value in [-1, 1) from a hash of n: every tap and sample differs.
double pseudo(uint32_t n) {
    n = (n ^ 0x9E3779B9u) * 0x85EBCA6Bu;
    n ^= n >> 13;
    n *= 0xC2B2AE35u;
    n ^= n >> 16;
    return static_cast<double>(n) / 2147483648.0 - 1.0;
}

template <class T>
QualityBlock<T> kernel_of(const QualityKernelSet& set);
template <>
QualityBlock<float> kernel_of<float>(const QualityKernelSet& set) { return set.high; }
template <>
QualityBlock<double> kernel_of<double>(const QualityKernelSet& set) { return set.very_high; }

// Every set's sums, for outputs whose first sample falls on every lane of the widest vector
// (and beyond, so that several rows run in a row, some outputs sharing one): each sum equals,
// bit for bit, the same set's sum of the same row over the same samples moved to the start
// of an aligned plane, and lies within float or double rounding of a plain loop in long
// double. A kernel that joined or loaded its samples from the wrong lanes, or let a sum depend
// on its neighbours in the call, fails the first; one that lost taps, the second.
template <class T>
void check_every_lane(const BlockCase& c, Quality level) {
    const int32_t row_taps = (c.taps + quality_row_multiple(level) - 1) / quality_row_multiple(level) *
                             quality_row_multiple(level);
    constexpr int32_t kPhases = 5;
    constexpr int32_t kOutputs = 41;  // every lane of 16, twice, and more
    AlignedPlanes<T> rows(1, kPhases * row_taps);
    for (int32_t p = 0; p < kPhases; ++p)
        for (int32_t i = 0; i < row_taps; ++i)
            rows.plane(0)[p * row_taps + i] = i < c.taps ? static_cast<T>(pseudo(static_cast<uint32_t>(p * 1000 + i))) : T(0);
    // Outputs in runs of one row: the run lengths 1, 2, 3, ... and starts one frame apart.
    std::vector<int32_t> starts, phases, slots;
    for (int32_t o = 0, run = 1, phase = 0; o < kOutputs; ++phase, ++run)
        for (int32_t k = 0; k < run && o < kOutputs; ++k, ++o) {
            starts.push_back(3 + o);
            phases.push_back(phase % kPhases);
            slots.push_back(kOutputs - 1 - o);
        }
    const int32_t frames = starts.back() + row_taps + kQualityChannelAlignment;
    AlignedPlanes<T> history(c.channels, frames);
    std::vector<const T*> channels;
    for (int32_t ch = 0; ch < c.channels; ++ch) {
        for (int32_t i = 0; i < frames; ++i)
            history.plane(ch)[i] = static_cast<T>(pseudo(static_cast<uint32_t>(77777 + ch * 100000 + i)));
        channels.push_back(history.plane(ch));
    }
    for (const InstructionSet isa : kInstructionSets) {
        if (!quality_isa_available(isa)) continue;
        const QualityKernelSet& set = quality_kernel_set(isa);
        const QualityBlock<T> kernel = kernel_of<T>(set);
        std::vector<std::vector<double>> y(static_cast<size_t>(c.channels), std::vector<double>(kOutputs, 0.0));
        std::vector<double*> out;
        for (auto& plane : y) out.push_back(plane.data());
        kernel({rows.plane(0), row_taps, c.taps, channels.data(), c.channels, starts.data(), phases.data(), slots.data(),
                kOutputs, out.data()});
        for (int32_t o = 0; o < kOutputs; ++o) {
            // The output's samples alone, at lane 0 of a plane of their own.
            AlignedPlanes<T> moved(c.channels, row_taps + kQualityChannelAlignment);
            std::vector<const T*> moved_channels;
            for (int32_t ch = 0; ch < c.channels; ++ch) {
                std::memset(moved.plane(ch), 0, sizeof(T) * static_cast<size_t>(row_taps + kQualityChannelAlignment));
                std::memcpy(moved.plane(ch), channels[static_cast<size_t>(ch)] + starts[static_cast<size_t>(o)],
                            sizeof(T) * static_cast<size_t>(row_taps));
                moved_channels.push_back(moved.plane(ch));
            }
            std::vector<double> alone(static_cast<size_t>(c.channels));
            std::vector<double*> alone_out;
            for (double& v : alone) alone_out.push_back(&v);
            const int32_t zero = 0, slot = 0;
            kernel({rows.plane(0), row_taps, c.taps, moved_channels.data(), c.channels, &zero,
                    &phases[static_cast<size_t>(o)], &slot, 1, alone_out.data()});
            const T* h = rows.plane(0) + phases[static_cast<size_t>(o)] * row_taps;
            for (int32_t ch = 0; ch < c.channels; ++ch) {
                const double got = y[static_cast<size_t>(ch)][static_cast<size_t>(slots[static_cast<size_t>(o)])];
                ASSERT_EQ(std::memcmp(&got, &alone[static_cast<size_t>(ch)], sizeof got), 0)
                    << set.name << ": output " << o << " (start lane " << starts[static_cast<size_t>(o)] % 16
                    << "), channel " << ch << ": " << got << " in the call, " << alone[static_cast<size_t>(ch)]
                    << " alone at lane 0";
                long double exact = 0.0L, magnitude = 0.0L;
                for (int32_t i = 0; i < c.taps; ++i) {
                    const long double product =
                        static_cast<long double>(h[i]) * channels[static_cast<size_t>(ch)][starts[static_cast<size_t>(o)] + i];
                    exact += product;
                    magnitude += std::fabs(product);
                }
                const double epsilon = sizeof(T) == 4 ? 1.2e-7 : 2.3e-16;
                EXPECT_LE(std::fabs(static_cast<double>(exact) - got), 4.0 * epsilon * static_cast<double>(magnitude) + 1e-300)
                    << set.name << ": output " << o << ", channel " << ch;
            }
        }
    }
}

class QualityBlockKernelTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(QualityBlockKernelTest, HighSumsDependOnTheirRowAndSamplesAloneOnEveryLane) {
    check_every_lane<float>(GetParam(), Quality::high);
}

TEST_P(QualityBlockKernelTest, VeryHighSumsDependOnTheirRowAndSamplesAloneOnEveryLane) {
    check_every_lane<double>(GetParam(), Quality::very_high);
}

// Row lengths of one vector and less, odd and even vector counts, the lengths of 44.1 -> 48 kHz
// (184 and 212 taps); channel counts that fill the sums side by side exactly, leave some over,
// and the most a level takes.
INSTANTIATE_TEST_SUITE_P(Rows, QualityBlockKernelTest,
                         ::testing::Values(BlockCase{1, 1}, BlockCase{7, 2}, BlockCase{16, 3}, BlockCase{17, 1},
                                           BlockCase{40, 5}, BlockCase{184, 2}, BlockCase{212, 1},
                                           BlockCase{212, 6}, BlockCase{97, 8}, BlockCase{33, 32}));

// The processor's own fused multiply-add, the reference the wider sets must equal: the C
// library's std::fma is not that everywhere (mingw-w64's answer is off by an ulp in cases the
// rows hit), and only processors with FMA run those sets.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("fma"))) float fused_multiply_add(float a, float b, float c) {
    return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}
__attribute__((target("fma"))) double fused_multiply_add(double a, double b, double c) {
    return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
}
#else
template <class T>
T fused_multiply_add(T a, T b, T c) {
    return std::fma(a, b, c);
}
#endif

template <class T>
QualityRowBuild<T> row_build_of(const QualityKernelSet& set);
template <>
QualityRowBuild<float> row_build_of<float>(const QualityKernelSet& set) { return set.high_row; }
template <>
QualityRowBuild<double> row_build_of<double>(const QualityKernelSet& set) { return set.very_high_row; }

struct RowCase {
    int32_t row_taps;
    double u;
};

// Every set's rows of an interpolated table: the 16-byte set's taps are, bit for bit, the
// expression rounded at each step (the rows the table path built before it had a kernel
// entry), a wider set's the same with both multiply-adds fused, and every set's lie within a
// few roundings of the exact value. A set that read the wrong row of the interval, a wrong
// lane, or stopped short of row_taps fails the bit checks; the bound catches a wrong order.
template <class T>
void check_row_build(const RowCase& c) {
    const int32_t n = c.row_taps;
    AlignedPlanes<T> table(1, 3 * n);
    for (int32_t i = 0; i < 3 * n; ++i) table.plane(0)[i] = static_cast<T>(pseudo(static_cast<uint32_t>(4242 + i)));
    const T u = static_cast<T>(c.u);
    const T* c0 = table.plane(0);
    const T* c1 = c0 + n;
    const T* c2 = c1 + n;
    for (const InstructionSet isa : kInstructionSets) {
        if (!quality_isa_available(isa)) continue;
        const QualityKernelSet& set = quality_kernel_set(isa);
        // One vector of guard beyond the row: the build writes row_taps taps and no more.
        AlignedPlanes<T> row(1, n + 16);
        std::fill_n(row.plane(0), n + 16, T(7));
        row_build_of<T>(set)(c0, u, n, row.plane(0));
        for (int32_t i = 0; i < n; ++i) {
            const T got = row.plane(0)[i];
            const T rounded = c0[i] + u * (c1[i] + u * c2[i]);
            const T fused = isa == InstructionSet::vector128 ? T(0) : fused_multiply_add(u, fused_multiply_add(u, c2[i], c1[i]), c0[i]);
            const T want = isa == InstructionSet::vector128 ? rounded : fused;
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                << set.name << ": tap " << i << " of " << n << " at u = " << c.u << ": " << got << ", not " << want;
            const long double lu = u;
            const long double exact = c0[i] + lu * (c1[i] + lu * static_cast<long double>(c2[i]));
            const long double magnitude = std::fabs(c0[i]) + std::fabs(lu) * (std::fabs(c1[i]) + std::fabs(lu * c2[i]));
            const double epsilon = sizeof(T) == 4 ? 1.2e-7 : 2.3e-16;
            EXPECT_LE(std::fabs(static_cast<double>(exact - got)), 3.0 * epsilon * static_cast<double>(magnitude))
                << set.name << ": tap " << i;
        }
        for (int32_t i = n; i < n + 16; ++i) ASSERT_EQ(row.plane(0)[i], T(7)) << set.name << " wrote tap " << i;
    }
}

class QualityRowBuildTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(QualityRowBuildTest, HighRowsAreTheTableExpressionOnEverySet) { check_row_build<float>(GetParam()); }

TEST_P(QualityRowBuildTest, VeryHighRowsAreTheTableExpressionOnEverySet) { check_row_build<double>(GetParam()); }

// One cache line of floats and two of doubles, the widest row multiple's small counts, a
// 44.1 -> 47999 row; offsets at an interval's ends and inside it.
INSTANTIATE_TEST_SUITE_P(Rows, QualityRowBuildTest,
                         ::testing::Values(RowCase{16, 0.0}, RowCase{16, 0.999}, RowCase{32, 0.5}, RowCase{48, 0.3183},
                                           RowCase{192, 0.7071}, RowCase{224, 0.0625}));

template <class T>
QualityFused<T> fused_of(const QualityKernelSet& set);
template <>
QualityFused<float> fused_of<float>(const QualityKernelSet& set) { return set.high_fused; }
template <>
QualityFused<double> fused_of<double>(const QualityKernelSet& set) { return set.very_high_fused; }

// Every set's fused sums over an interpolated table: each result equals, bit for bit, the same
// set's block kernel over the rows its row build writes (the path the table took before, so a
// table pair's bytes stay as they were), for outputs starting on every lane of the widest
// vector, several in one interval at different offsets, written to their own slots and no
// other; and each lies within rounding of a plain loop over those rows in long double. A fused
// sum that evaluated a tap otherwise, read another interval or offset, or joined the wrong
// lanes fails the first; one that lost taps or channels, the second as well.
template <class T>
void check_fused(const BlockCase& c, Quality level) {
    const int32_t multiple = quality_row_multiple(level);
    const int32_t row_taps = (c.taps + multiple - 1) / multiple * multiple;
    constexpr int32_t kIntervals = 4;
    constexpr int32_t kOutputs = 41;
    AlignedPlanes<T> table(1, 3 * kIntervals * row_taps);
    for (int32_t r = 0; r < 3 * kIntervals; ++r)
        for (int32_t i = 0; i < row_taps; ++i)
            table.plane(0)[r * row_taps + i] =
                i < c.taps ? static_cast<T>(pseudo(static_cast<uint32_t>(r * 1000 + i)) / (1 + r % 3)) : T(0);
    std::vector<int32_t> starts, intervals, slots, phases;
    std::vector<T> offsets;
    for (int32_t o = 0; o < kOutputs; ++o) {
        starts.push_back(3 + o);
        intervals.push_back((o / 3) % kIntervals);  // three outputs per interval in a row
        offsets.push_back(o % 7 == 0 ? T(0) : static_cast<T>(0.5 + 0.499 * pseudo(static_cast<uint32_t>(o))));
        slots.push_back(kOutputs - 1 - o);
        phases.push_back(o);
    }
    const int32_t frames = starts.back() + row_taps + kQualityChannelAlignment;
    AlignedPlanes<T> history(c.channels, frames);
    std::vector<const T*> channels;
    for (int32_t ch = 0; ch < c.channels; ++ch) {
        for (int32_t i = 0; i < frames; ++i)
            history.plane(ch)[i] = static_cast<T>(pseudo(static_cast<uint32_t>(55555 + ch * 100000 + i)));
        channels.push_back(history.plane(ch));
    }
    int32_t checked = 0;
    for (const InstructionSet isa : kInstructionSets) {
        if (!quality_isa_available(isa)) continue;
        const QualityKernelSet& set = quality_kernel_set(isa);
        const QualityFused<T> fused = fused_of<T>(set);
        if (fused == nullptr) continue;
        ++checked;
        AlignedPlanes<T> rows(1, kOutputs * row_taps);
        for (int32_t o = 0; o < kOutputs; ++o)
            row_build_of<T>(set)(table.plane(0) + static_cast<size_t>(3) * intervals[static_cast<size_t>(o)] * row_taps,
                                 offsets[static_cast<size_t>(o)], row_taps, rows.plane(0) + static_cast<size_t>(o) * row_taps);
        using Planes = std::vector<std::vector<double>>;
        Planes built(static_cast<size_t>(c.channels), std::vector<double>(kOutputs + 1, -9.0));
        Planes got = built;
        std::vector<double*> built_out, got_out;
        for (auto& plane : built) built_out.push_back(plane.data());
        for (auto& plane : got) got_out.push_back(plane.data());
        kernel_of<T>(set)({rows.plane(0), row_taps, c.taps, channels.data(), c.channels, starts.data(), phases.data(),
                           slots.data(), kOutputs, built_out.data()});
        fused({table.plane(0), row_taps, c.taps, channels.data(), c.channels, starts.data(), intervals.data(),
               offsets.data(), slots.data(), kOutputs, got_out.data()});
        for (int32_t ch = 0; ch < c.channels; ++ch)
            for (int32_t o = 0; o < kOutputs; ++o) {
                const size_t slot = static_cast<size_t>(slots[static_cast<size_t>(o)]);
                const double value = got[static_cast<size_t>(ch)][slot];
                ASSERT_EQ(std::memcmp(&value, &built[static_cast<size_t>(ch)][slot], sizeof value), 0)
                    << set.name << ": output " << o << " (start lane " << starts[static_cast<size_t>(o)] % 16
                    << ", interval " << intervals[static_cast<size_t>(o)] << "), channel " << ch << ": " << value
                    << " fused, " << built[static_cast<size_t>(ch)][slot] << " over the built row";
                const T* h = rows.plane(0) + static_cast<size_t>(o) * row_taps;
                long double exact = 0.0L, magnitude = 0.0L;
                for (int32_t i = 0; i < c.taps; ++i) {
                    const long double product = static_cast<long double>(h[i]) *
                                                channels[static_cast<size_t>(ch)][starts[static_cast<size_t>(o)] + i];
                    exact += product;
                    magnitude += std::fabs(product);
                }
                const double epsilon = sizeof(T) == 4 ? 1.2e-7 : 2.3e-16;
                EXPECT_LE(std::fabs(static_cast<double>(exact) - value), 4.0 * epsilon * static_cast<double>(magnitude) + 1e-300)
                    << set.name << ": output " << o << ", channel " << ch;
            }
        for (int32_t ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ(got[static_cast<size_t>(ch)][kOutputs], -9.0) << set.name << " wrote beyond its slots";
    }
    // The wide sets have the fused sums; where the processor runs neither there is nothing to hold.
    if (quality_isa_available(InstructionSet::vector256)) EXPECT_GT(checked, 0);
}

class QualityFusedKernelTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(QualityFusedKernelTest, HighFusedSumsEqualTheBlockKernelOverBuiltRowsOnEverySet) {
    check_fused<float>(GetParam(), Quality::high);
}

TEST_P(QualityFusedKernelTest, VeryHighFusedSumsEqualTheBlockKernelOverBuiltRowsOnEverySet) {
    check_fused<double>(GetParam(), Quality::very_high);
}

// Lengths from one row multiple to the longest table row (224 taps), odd and even vector
// counts; channel counts that fill the sums side by side, leave some over, and the most.
INSTANTIATE_TEST_SUITE_P(Rows, QualityFusedKernelTest,
                         ::testing::Values(BlockCase{16, 1}, BlockCase{17, 2}, BlockCase{40, 3}, BlockCase{97, 5},
                                           BlockCase{184, 2}, BlockCase{212, 1}, BlockCase{224, 6},
                                           BlockCase{33, 32}));

}  // namespace
