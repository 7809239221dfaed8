// The 64-byte dot products of the high and very-high levels, compiled for AVX-512 inside the
// target region below and reached only through quality_kernel_set after CPUID said yes. Each
// multiply-add is fused on purpose, written as an intrinsic. Like the 32-byte file, the Windows
// builds assemble it with aligned vector moves encoded as unaligned ones (mingw-w64 aligns the
// stack to neither 32 nor 64 bytes).
#include "convert/quality_kernels.h"

#include <cstddef>
#include <cstdint>

#if TARVELO_X86

// The 32-byte set's rounding takes the rest of a run (a processor with AVX-512 runs AVX2);
// declared outside the target region, whose attribute would otherwise mark the declarations.
int32_t quality_round_avx2(const QualityRounding& r, const double* x, uint32_t position, uint32_t step,
                           int32_t frames, int32_t* rounded);
int32_t quality_round_dithered_avx2(const QualityRounding& r, const double* x, uint32_t position, uint32_t step,
                                    int32_t frames, int32_t* rounded);

// The intrinsics carry their own target; the region below gives ours to every function in it
// (GCC by its pragma, clang, which builds the fuzz targets, by an attribute).
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
// GCC 12's AVX-512 headers pass an undefined vector as the unused merge source of their
// shuffle builtins, which -Wmaybe-uninitialized reports at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "convert/quality_block_kernels.h"

namespace {

// Sums side by side: four, as measured fastest (eight, with 32 registers, ran slower); two in
// the eight vector registers of 32-bit code.
constexpr int32_t kSharedSums = sizeof(void*) == 8 ? 4 : 2;

// Lane order: the upper eight lanes are added to the lower eight (l_i + l_(i+8)), then as the
// 32-byte set: ((m0 + m1) + (m2 + m3)) + ((m4 + m5) + (m6 + m7)) in float, widened to double.
// Samples are joined from aligned vectors: measured at 44.1 -> 48 kHz, a sum of 184 taps took
// about 22 cycles with unaligned loads (nearly all of them split a line) and 18 joined.
struct FloatLanes : quality_block_kernels::VectorLanes<float, 64, kSharedSums> {
    static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static constexpr bool kJoins = true;
    using Index = __m512i;
    static Index index(int32_t lane) {
        return _mm512_add_epi32(_mm512_set1_epi32(lane),
                                _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    }
    // Lane i of the result: lane index[i] of lo, hi's lanes numbered on from 16.
    static V join(V lo, V hi, Index index) { return _mm512_permutex2var_ps(lo, index, hi); }
    static __m256 halves(V v) {
        return _mm256_add_ps(_mm512_castps512_ps256(v), _mm512_castps512_ps256(_mm512_shuffle_f32x4(v, v, 0xEE)));
    }
    static void reduce_four(const V* v, double* sums) {
        const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(halves(v[0]), halves(v[1])),
                                        _mm256_hadd_ps(halves(v[2]), halves(v[3])));
        _mm256_storeu_pd(sums, _mm256_cvtps_pd(_mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1))));
    }
};

// Lane order: the upper four lanes are added to the lower four, then (m0 + m1) + (m2 + m3).
// Joined samples, as above: 212 taps at 44.1 -> 48 kHz took about 40 cycles unaligned, 30 joined.
struct DoubleLanes : quality_block_kernels::VectorLanes<double, 64, kSharedSums> {
    static V fmadd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static constexpr bool kJoins = true;
    using Index = __m512i;
    static Index index(int32_t lane) {
        return _mm512_add_epi64(_mm512_set1_epi64(lane), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static V join(V lo, V hi, Index index) { return _mm512_permutex2var_pd(lo, index, hi); }
    static __m256d halves(V v) {
        return _mm256_add_pd(_mm512_castpd512_pd256(v), _mm512_castpd512_pd256(_mm512_shuffle_f64x2(v, v, 0xEE)));
    }
    static void reduce_four(const V* v, double* sums) {
        const __m256d h01 = _mm256_hadd_pd(halves(v[0]), halves(v[1]));
        const __m256d h23 = _mm256_hadd_pd(halves(v[2]), halves(v[3]));
        _mm256_storeu_pd(sums, _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20),
                                             _mm256_permute2f128_pd(h01, h23, 0x31)));
    }
};

typedef uint32_t Positions16 __attribute__((vector_size(64)));

__m512i as_m512i(Positions16 v) {
    __m512i r;
    __builtin_memcpy(&r, &v, sizeof r);
    return r;
}

// Eight samples of quality_kernels.cpp's round_one: the same choices, a NaN zeroed by a mask,
// the range kept by min and max (a value in [high, high + 1) floors to high either way) and
// floor itself; returns the lanes clipped as a mask.
unsigned round_eight(__m512d up, __m512d above, __m512d low, __m512d high, int32_t* rounded) {
    const __mmask8 clipped = static_cast<__mmask8>(_mm512_cmp_pd_mask(up, above, _CMP_GE_OQ) |
                                                   _mm512_cmp_pd_mask(up, low, _CMP_LT_OQ));
    const __m512d ordered = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(up, up, _CMP_ORD_Q), up);
    const __m512d bounded = _mm512_min_pd(_mm512_max_pd(ordered, low), high);
    const __m512d floored = _mm512_roundscale_pd(bounded, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rounded), _mm512_cvttpd_epi32(floored));
    return clipped;
}

// The dither where a value is not an integer (its floor differs), 0.0 where it is.
[[gnu::always_inline]] inline __m512d noise_unless_integral(__m512d value, __m512d noise) {
    const __m512d floored = _mm512_roundscale_pd(value, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm512_maskz_mov_pd(static_cast<__mmask8>(~_mm512_cmp_pd_mask(floored, value, _CMP_EQ_OQ)), noise);
}

// The QualityRound contract: sixteen samples per step, their dither hashed side by side; the
// rest goes to the 32-byte set's loop.
template <bool Dithered>
int32_t round_512(const QualityRounding& r, const double* x, uint32_t position, uint32_t step, int32_t frames,
                  int32_t* rounded) {
    const __m512d scale = _mm512_set1_pd(r.scale), half = _mm512_set1_pd(0.5);
    const __m512d unit = _mm512_set1_pd(kQualityDitherStep);
    const __m512d above = _mm512_set1_pd(r.high + 1.0), high = _mm512_set1_pd(r.high), low = _mm512_set1_pd(r.low);
    Positions16 positions = Positions16{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} * step + position;
    const uint32_t advance = 16 * step;
    int32_t f = 0, clipped = 0;
    for (; f + 16 <= frames; f += 16, positions += advance) {
        const __m512d first_value = _mm512_mul_pd(_mm512_loadu_pd(x + f), scale);
        const __m512d second_value = _mm512_mul_pd(_mm512_loadu_pd(x + f + 8), scale);
        __m512d first = _mm512_add_pd(first_value, half);
        __m512d second = _mm512_add_pd(second_value, half);
        if (Dithered) {
            Positions16 hashed = positions;
            quality_dither_steps(hashed);
            const __m512i steps = as_m512i(hashed);
            const __m512d first_noise = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(steps)), unit);
            const __m512d second_noise = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(steps, 1)), unit);
            first = _mm512_add_pd(first, noise_unless_integral(first_value, first_noise));
            second = _mm512_add_pd(second, noise_unless_integral(second_value, second_noise));
        }
        clipped += __builtin_popcount(round_eight(first, above, low, high, rounded + f) |
                                      round_eight(second, above, low, high, rounded + f + 8) << 8);
    }
    const QualityRound rest = Dithered ? &quality_round_dithered_avx2 : &quality_round_avx2;
    return clipped + rest(r, x + f, position + static_cast<uint32_t>(f) * step, step, frames - f, rounded + f);
}

}  // namespace

// External, so that the object test sees the code this region made.
int32_t quality_round_avx512(const QualityRounding& r, const double* x, uint32_t position, uint32_t step,
                             int32_t frames, int32_t* rounded) {
    return round_512<false>(r, x, position, step, frames, rounded);
}
int32_t quality_round_dithered_avx512(const QualityRounding& r, const double* x, uint32_t position, uint32_t step,
                                      int32_t frames, int32_t* rounded) {
    return round_512<true>(r, x, position, step, frames, rounded);
}

void quality_high_block_avx512(const QualityBlockJob<float>& job) { quality_block_kernels::block<FloatLanes>(job); }

void quality_very_high_block_avx512(const QualityBlockJob<double>& job) {
    quality_block_kernels::block<DoubleLanes>(job);
}

void quality_high_row_avx512(const float* interval, float u, int32_t row_taps, float* row) {
    quality_block_kernels::row_build<FloatLanes>(interval, u, row_taps, row);
}

void quality_very_high_row_avx512(const double* interval, double u, int32_t row_taps, double* row) {
    quality_block_kernels::row_build<DoubleLanes>(interval, u, row_taps, row);
}

void quality_high_fused_avx512(const QualityFusedJob<float>& job) { quality_block_kernels::fused<FloatLanes>(job); }

void quality_very_high_fused_avx512(const QualityFusedJob<double>& job) {
    quality_block_kernels::fused<DoubleLanes>(job);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

namespace {

// Outside the target region, so that nothing runs the wide instructions before the answer.
// libgcc's checks include the operating system's support for the wide registers. The set runs
// the 32-byte set's rounding for the rest of a run, so it asks for that set's features too: a
// hypervisor may show AVX-512F while masking FMA.
bool processor_supported() {
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
                               __builtin_cpu_supports("fma");
    return avx512;
}

}  // namespace

constexpr QualityKernelSet quality_kernels_vector512 = {
    InstructionSet::vector512, "avx512", &quality_high_block_avx512, &quality_very_high_block_avx512,
    &quality_high_row_avx512, &quality_very_high_row_avx512,
    &quality_high_fused_avx512, &quality_very_high_fused_avx512,
    &quality_round_avx512, &quality_round_dithered_avx512, processor_supported,
};

#else

constexpr QualityKernelSet quality_kernels_vector512 = {InstructionSet::vector512, "avx512", nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        [] { return false; }};

#endif
