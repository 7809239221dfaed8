// The 32-byte dot products of the high and very-high levels, compiled for AVX2 and FMA inside
// the target region below and reached only through quality_kernel_set after CPUID said yes.
// Each multiply-add is fused on purpose, written as an intrinsic (never left to contraction).
// The Windows builds assemble this file with aligned vector moves encoded as unaligned ones,
// as for the exact path's 32-byte kernels: mingw-w64 does not align the stack to 32 bytes.
#include "convert/quality_kernels.h"

#include <cstddef>
#include <cstdint>

#if TARVELO_X86

// The intrinsics carry their own target; the region below gives ours to every function in it
// (GCC by its pragma, clang, which builds the fuzz targets, by an attribute).
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "convert/quality_block_kernels.h"

namespace {

// Sums side by side, two accumulators each beside the row's two vectors: six in the sixteen
// vector registers of 64-bit code, two in the eight of 32-bit code.
constexpr int32_t kSharedSums = sizeof(void*) == 8 ? 6 : 2;

// Lane order: ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)) in float, widened to double.
// Two rounds of hadd pair neighbouring lanes of four outputs at once: lane k then holds
// (l0 + l1) + (l2 + l3) of output k in the lower half and (l4 + l5) + (l6 + l7) in the upper.
struct FloatLanes : quality_block_kernels::VectorLanes<float, 32, kSharedSums> {
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static void reduce_four(const V* v, double* sums) {
        const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(v[0], v[1]), _mm256_hadd_ps(v[2], v[3]));
        _mm256_storeu_pd(sums, _mm256_cvtps_pd(_mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1))));
    }
};

// Lane order: (l0 + l1) + (l2 + l3). hadd_pd gives (l0 + l1) of two outputs in the lower half
// and (l2 + l3) in the upper; the halves of four outputs are then lined up and added.
struct DoubleLanes : quality_block_kernels::VectorLanes<double, 32, kSharedSums> {
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static void reduce_four(const V* v, double* sums) {
        const __m256d h01 = _mm256_hadd_pd(v[0], v[1]), h23 = _mm256_hadd_pd(v[2], v[3]);
        _mm256_storeu_pd(sums, _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20),
                                             _mm256_permute2f128_pd(h01, h23, 0x31)));
    }
};

typedef uint32_t Positions8 __attribute__((vector_size(32)));

__m256i as_m256i(Positions8 v) {
    __m256i r;
    __builtin_memcpy(&r, &v, sizeof r);
    return r;
}

// Four samples of quality_kernels.cpp's round_one: the same choices, a NaN zeroed by a mask, the range kept
// by min and max (a value in [high, high + 1) floors to high either way) and floor itself;
// returns the lanes clipped as the low four bits of a mask.
int round_four(__m256d up, __m256d above, __m256d low, __m256d high, int32_t* rounded) {
    const int clipped = _mm256_movemask_pd(_mm256_or_pd(_mm256_cmp_pd(up, above, _CMP_GE_OQ),
                                                        _mm256_cmp_pd(up, low, _CMP_LT_OQ)));
    const __m256d bounded =
        _mm256_min_pd(_mm256_max_pd(_mm256_and_pd(_mm256_cmp_pd(up, up, _CMP_ORD_Q), up), low), high);
    const __m256d floored = _mm256_round_pd(bounded, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rounded), _mm256_cvttpd_epi32(floored));
    return clipped;
}

// The dither where a value is not an integer (its floor differs), 0.0 where it is.
[[gnu::always_inline]] inline __m256d noise_unless_integral(__m256d value, __m256d noise) {
    const __m256d floored = _mm256_round_pd(value, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm256_andnot_pd(_mm256_cmp_pd(floored, value, _CMP_EQ_OQ), noise);
}

// The QualityRound contract: eight samples per step, their dither hashed side by side; the
// rest goes to the 16-byte set's loop.
template <bool Dithered>
int32_t round_256(const QualityRounding& r, const double* x, uint32_t position, uint32_t step, int32_t frames,
                  int32_t* rounded) {
    const __m256d scale = _mm256_set1_pd(r.scale), half = _mm256_set1_pd(0.5);
    const __m256d unit = _mm256_set1_pd(kQualityDitherStep);
    const __m256d above = _mm256_set1_pd(r.high + 1.0), high = _mm256_set1_pd(r.high), low = _mm256_set1_pd(r.low);
    Positions8 positions = Positions8{0, 1, 2, 3, 4, 5, 6, 7} * step + position;
    const uint32_t advance = 8 * step;
    int32_t f = 0, clipped = 0;
    for (; f + 8 <= frames; f += 8, positions += advance) {
        const __m256d first_value = _mm256_mul_pd(_mm256_loadu_pd(x + f), scale);
        const __m256d second_value = _mm256_mul_pd(_mm256_loadu_pd(x + f + 4), scale);
        __m256d first = _mm256_add_pd(first_value, half);
        __m256d second = _mm256_add_pd(second_value, half);
        if (Dithered) {
            Positions8 hashed = positions;
            quality_dither_steps(hashed);
            const __m256i steps = as_m256i(hashed);
            const __m256d first_noise = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(steps)), unit);
            const __m256d second_noise = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(steps, 1)), unit);
            first = _mm256_add_pd(first, noise_unless_integral(first_value, first_noise));
            second = _mm256_add_pd(second, noise_unless_integral(second_value, second_noise));
        }
        clipped += __builtin_popcount(static_cast<unsigned>(round_four(first, above, low, high, rounded + f) |
                                                            round_four(second, above, low, high, rounded + f + 4) << 4));
    }
    const QualityRound rest = Dithered ? quality_kernels_vector128.round_dithered : quality_kernels_vector128.round;
    return clipped + rest(r, x + f, position + static_cast<uint32_t>(f) * step, step, frames - f, rounded + f);
}

}  // namespace

// External, so that the object test sees the code this region made; the 64-byte set rounds
// with these too.
int32_t quality_round_avx2(const QualityRounding& r, const double* x, uint32_t position, uint32_t step,
                           int32_t frames, int32_t* rounded) {
    return round_256<false>(r, x, position, step, frames, rounded);
}
int32_t quality_round_dithered_avx2(const QualityRounding& r, const double* x, uint32_t position, uint32_t step,
                                    int32_t frames, int32_t* rounded) {
    return round_256<true>(r, x, position, step, frames, rounded);
}

void quality_high_block_avx2(const QualityBlockJob<float>& job) { quality_block_kernels::block<FloatLanes>(job); }

void quality_very_high_block_avx2(const QualityBlockJob<double>& job) {
    quality_block_kernels::block<DoubleLanes>(job);
}

void quality_high_row_avx2(const float* interval, float u, int32_t row_taps, float* row) {
    quality_block_kernels::row_build<FloatLanes>(interval, u, row_taps, row);
}

void quality_very_high_row_avx2(const double* interval, double u, int32_t row_taps, double* row) {
    quality_block_kernels::row_build<DoubleLanes>(interval, u, row_taps, row);
}

void quality_high_fused_avx2(const QualityFusedJob<float>& job) { quality_block_kernels::fused<FloatLanes>(job); }

void quality_very_high_fused_avx2(const QualityFusedJob<double>& job) {
    quality_block_kernels::fused<DoubleLanes>(job);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

// Outside the target region, so that nothing runs the wide instructions before the answer.
// libgcc's checks include the operating system's support for the wide registers.
bool processor_supported() {
    static const bool avx2_fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx2_fma;
}

}  // namespace

constexpr QualityKernelSet quality_kernels_vector256 = {
    InstructionSet::vector256, "avx2+fma", &quality_high_block_avx2, &quality_very_high_block_avx2,
    &quality_high_row_avx2, &quality_very_high_row_avx2,
    &quality_high_fused_avx2, &quality_very_high_fused_avx2,
    &quality_round_avx2, &quality_round_dithered_avx2, processor_supported,
};

#else

constexpr QualityKernelSet quality_kernels_vector256 = {InstructionSet::vector256, "avx2+fma", nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        [] { return false; }};

#endif
