#include "convert/quality_fft.h"

#include "convert/quality_fft_kernels.h"

#include <cmath>

QualityFftPlan::QualityFftPlan(int32_t size)
    : m_size(size), m_cosines(static_cast<size_t>(size)), m_sines(static_cast<size_t>(size)) {
    constexpr double kPi = 3.14159265358979323846;
    for (int32_t h = 1; h < size; h *= 2)
        for (int32_t j = 0; j < h; ++j) {
            // Each angle from its integers: the table is the same whatever order fills it.
            const double angle = -kPi * j / h;
            m_cosines[static_cast<size_t>(h - 1 + j)] = std::cos(angle);
            m_sines[static_cast<size_t>(h - 1 + j)] = std::sin(angle);
        }
}

namespace {

struct Lanes16 : fft_loops::DoubleLanes<16> {};

}  // namespace

constexpr QualityFftKernels quality_fft_vector128 = {
    InstructionSet::vector128,
    &fft_loops::forward<Lanes16>,
    &fft_loops::inverse_product<Lanes16>,
    [] { return true; },
};

namespace {

#define TARVELO_FFT_ROW(set, exact, high) TARVELO_IF_##high(&quality_fft_##set, nullptr),
constexpr const QualityFftKernels* kSets[kInstructionSetCount] = {TARVELO_INSTRUCTION_SETS(TARVELO_FFT_ROW)};
#undef TARVELO_FFT_ROW

}  // namespace

const QualityFftKernels& quality_fft_kernels(InstructionSet isa) { return widest_supported_row(kSets, isa); }
