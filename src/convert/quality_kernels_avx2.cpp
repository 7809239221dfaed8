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

// Lane order: ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)) in float, widened to double.
// Two rounds of hadd pair neighbouring lanes of four outputs at once: lane k then holds
// (l0 + l1) + (l2 + l3) of output k in the lower half and (l4 + l5) + (l6 + l7) in the upper.
struct FloatLanes {
    using T = float;
    using V = __m256;
    static constexpr int32_t kLanes = 8;
    static V zero() { return _mm256_setzero_ps(); }
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static void reduce_four(const V* v, double* sums) {
        const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(v[0], v[1]), _mm256_hadd_ps(v[2], v[3]));
        _mm256_storeu_pd(sums, _mm256_cvtps_pd(_mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1))));
    }
};

// Lane order: (l0 + l1) + (l2 + l3). hadd_pd gives (l0 + l1) of two outputs in the lower half
// and (l2 + l3) in the upper; the halves of four outputs are then lined up and added.
struct DoubleLanes {
    using T = double;
    using V = __m256d;
    static constexpr int32_t kLanes = 4;
    static V zero() { return _mm256_setzero_pd(); }
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static void reduce_four(const V* v, double* sums) {
        const __m256d h01 = _mm256_hadd_pd(v[0], v[1]), h23 = _mm256_hadd_pd(v[2], v[3]);
        _mm256_storeu_pd(sums, _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20),
                                             _mm256_permute2f128_pd(h01, h23, 0x31)));
    }
};

}  // namespace

// External, so that the object test sees the code this region made.
void quality_high_block_avx2(const QualityBlockJob<float>& job) { quality_block_kernels::block<FloatLanes>(job); }

void quality_very_high_block_avx2(const QualityBlockJob<double>& job) {
    quality_block_kernels::block<DoubleLanes>(job);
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
    processor_supported,
};

#else

constexpr QualityKernelSet quality_kernels_vector256 = {InstructionSet::vector256, "avx2+fma", nullptr, nullptr,
                                                        [] { return false; }};

#endif
