// The 64-byte dot products of the high and very-high levels, compiled for AVX-512 inside the
// target region below and reached only through quality_kernel_set after CPUID said yes. Each
// multiply-add is fused on purpose, written as an intrinsic. Like the 32-byte file, the Windows
// builds assemble it with aligned vector moves encoded as unaligned ones (mingw-w64 aligns the
// stack to neither 32 nor 64 bytes).
#include "convert/quality_kernels.h"

#include <cstddef>
#include <cstdint>

#if TARVELO_X86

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
struct FloatLanes : quality_block_kernels::VectorLanes<float, 64, kSharedSums> {
    static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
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
struct DoubleLanes : quality_block_kernels::VectorLanes<double, 64, kSharedSums> {
    static V fmadd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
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

}  // namespace

// External, so that the object test sees the code this region made.
void quality_high_block_avx512(const QualityBlockJob<float>& job) { quality_block_kernels::block<FloatLanes>(job); }

void quality_very_high_block_avx512(const QualityBlockJob<double>& job) {
    quality_block_kernels::block<DoubleLanes>(job);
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
// the 32-byte set's rounding, so it asks for that set's features too: a hypervisor may show
// AVX-512F while masking FMA.
bool processor_supported() {
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
                               __builtin_cpu_supports("fma");
    return avx512;
}

}  // namespace

// A processor with AVX-512 runs AVX2: the 32-byte set's rounding serves this set too.
int32_t quality_round_avx2(const QualityRounding& r, const double* x, uint32_t position, uint32_t step,
                           int32_t frames, int32_t* rounded);
int32_t quality_round_dithered_avx2(const QualityRounding& r, const double* x, uint32_t position, uint32_t step,
                                    int32_t frames, int32_t* rounded);

constexpr QualityKernelSet quality_kernels_vector512 = {
    InstructionSet::vector512, "avx512", &quality_high_block_avx512, &quality_very_high_block_avx512,
    &quality_round_avx2, &quality_round_dithered_avx2, processor_supported,
};

#else

constexpr QualityKernelSet quality_kernels_vector512 = {InstructionSet::vector512, "avx512", nullptr, nullptr,
                                                        nullptr, nullptr, [] { return false; }};

#endif
