// The 32-byte dot products of the high and very-high levels, compiled for AVX2 and FMA inside
// the target region below and reached only through quality_kernel_set after CPUID said yes.
// Each multiply-add is fused on purpose, written as an intrinsic (never left to contraction).
// The Windows builds assemble this file with aligned vector moves encoded as unaligned ones,
// as for the exact path's 32-byte kernels: mingw-w64 does not align the stack to 32 bytes.
#include "convert/quality_kernels.h"

#include <cstddef>

#if TARVELO_QUALITY_AVX2

#pragma GCC push_options
#pragma GCC target("avx2,fma")

#include <immintrin.h>

namespace {

// Invariant: row_taps is a multiple of 32. Group g of 8 taps goes into accumulator g mod 4 in
// increasing g; then (a0 + a1) + (a2 + a3), lower half plus upper half, and the four lanes
// widened to double as (l0 + l1) + (l2 + l3).
double dot_float(const float* h, const float* x, int32_t row_taps) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    for (int32_t i = 0; i < row_taps; i += 32) {
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(h + i), _mm256_loadu_ps(x + i), a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(h + i + 8), _mm256_loadu_ps(x + i + 8), a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(h + i + 16), _mm256_loadu_ps(x + i + 16), a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(h + i + 24), _mm256_loadu_ps(x + i + 24), a3);
    }
    const __m256 a = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    const __m128 q = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    alignas(16) float l[4];
    _mm_store_ps(l, q);
    return (double{l[0]} + double{l[1]}) + (double{l[2]} + double{l[3]});
}

// Invariant: row_taps is a multiple of 16. As dot_float with groups of 4 doubles; the lanes
// end as (l0 + l1) + (l2 + l3).
double dot_double(const double* h, const double* x, int32_t row_taps) {
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
    for (int32_t i = 0; i < row_taps; i += 16) {
        a0 = _mm256_fmadd_pd(_mm256_loadu_pd(h + i), _mm256_loadu_pd(x + i), a0);
        a1 = _mm256_fmadd_pd(_mm256_loadu_pd(h + i + 4), _mm256_loadu_pd(x + i + 4), a1);
        a2 = _mm256_fmadd_pd(_mm256_loadu_pd(h + i + 8), _mm256_loadu_pd(x + i + 8), a2);
        a3 = _mm256_fmadd_pd(_mm256_loadu_pd(h + i + 12), _mm256_loadu_pd(x + i + 12), a3);
    }
    const __m256d a = _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3));
    alignas(32) double l[4];
    _mm256_store_pd(l, a);
    return (l[0] + l[1]) + (l[2] + l[3]);
}

}  // namespace

void quality_high_block_avx2(const float* rows, int32_t row_taps, const float* samples, const int32_t* starts,
                             const int32_t* phases, int32_t outputs, double* y) {
    for (int32_t o = 0; o < outputs; ++o)
        y[o] = dot_float(rows + static_cast<size_t>(phases[o]) * row_taps, samples + starts[o], row_taps);
}

void quality_very_high_block_avx2(const double* rows, int32_t row_taps, const double* samples,
                                  const int32_t* starts, const int32_t* phases, int32_t outputs, double* y) {
    for (int32_t o = 0; o < outputs; ++o)
        y[o] = dot_double(rows + static_cast<size_t>(phases[o]) * row_taps, samples + starts[o], row_taps);
}

#pragma GCC pop_options

#endif
