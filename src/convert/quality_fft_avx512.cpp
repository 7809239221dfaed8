// The 64-byte FFT of the very-high stage, compiled for AVX-512 inside the target region below and
// reached only through quality_fft_kernels after CPUID said yes. No multiply-add is fused
// (the engine builds with -ffp-contract=off). The Windows builds assemble it with aligned
// vector moves encoded as unaligned ones (mingw-w64 aligns the stack to neither 32 nor 64 bytes).
#include "convert/quality_fft.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#if TARVELO_X86

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

#include "convert/quality_fft_kernels.h"

namespace {

struct Lanes64 : fft_loops::DoubleLanes<64> {};

}  // namespace

// External, so that the object test sees the code this region made.
void quality_fft_forward_avx512(const QualityFftTwiddles& plan, const double* in_re, const double* in_im, double* re,
                          double* im) {
    fft_loops::forward<Lanes64>(plan, in_re, in_im, re, im);
}
void quality_fft_inverse_product_avx512(const QualityFftTwiddles& plan, const double* a_re, const double* a_im,
                                  const double* b_re, const double* b_im, double* re, double* im) {
    fft_loops::inverse_product<Lanes64>(plan, a_re, a_im, b_re, b_im, re, im);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

// Outside the target region, so that nothing runs the wide instructions before the answer.
bool processor_supported() {
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    return avx512;
}

}  // namespace

constexpr QualityFftKernels quality_fft_vector512 = {
    InstructionSet::vector512, &quality_fft_forward_avx512, &quality_fft_inverse_product_avx512,
    processor_supported,
};

#else

constexpr QualityFftKernels quality_fft_vector512 = {InstructionSet::vector512, nullptr, nullptr,
                                                     [] { return false; }};

#endif
