// The 32-byte kernels, for processors with AVX2. Everything AVX2 is compiled inside the target
// region below and reached only through the table of kernel sets after CPUID said yes; the
// standard headers and kernel_set.h come first so that no shared inline function is compiled
// for AVX2, and the kernels are templates on the vector type, so nothing here exists once
// for both instruction sets (the object test checks both). The same templates as the 16-byte
// kernels run here, so the results are identical. mingw-w64 does not realign the stack for
// 32-byte spills: the Windows builds assemble this file with aligned vector moves encoded as
// unaligned ones (the same test checks the object holds none).
#include "convert/channel_mixer.h"
#include "convert/kernel_set.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

#if TARVELO_X86

namespace {

// Outside the target region, so that nothing runs AVX2 before the answer. libgcc's check
// includes the operating system's support for the 32-byte registers.
bool processor_supported() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

}  // namespace

#pragma GCC push_options
#pragma GCC target("avx2")

#include "convert/kernel_set_entries.h"

#include <immintrin.h>

namespace {

// Stereo float (or any 4-byte samples) to six channels, [L R 0 0 0 0] as the rule lays it out:
// four frames are one 32-byte load and three 32-byte stores, the pairs moved by 64-bit lanes
// ([p0 0 0 p1] [0 0 p2 0] [0 p3 0 0]), instead of a load and two stores a frame.
// Invariant, as the generic kernel's: frames go from the last to the first and each group of
// four is read whole before it is written, so an output only overwrites input already used.
constexpr UpmixLayout kStereoToSix = upmix_layout(upmix_rule(2, 6));
static_assert(kStereoToSix.source[0] == 0 && kStereoToSix.source[1] == 1 && kStereoToSix.source[2] < 0 &&
                  kStereoToSix.source[3] < 0 && kStereoToSix.source[4] < 0 && kStereoToSix.source[5] < 0,
              "the stereo-to-six kernel writes [L R 0 0 0 0]");

// Written with intrinsics, so it carries the target itself too: clang, which builds the fuzz
// targets, takes the region's templates as plain vector code but no intrinsic outside a target.
__attribute__((target("avx2"))) void stereo_to_six_4byte(const uint8_t* in, int32_t frames, uint8_t* out) {
    const int32_t grouped = frames / 4 * 4;
    // The last frames, beyond the whole groups, first: the generic kernel, last to first too.
    frame_upmix_kernel(4, 2, 6)(in + static_cast<size_t>(grouped) * 8, frames - grouped,
                                out + static_cast<size_t>(grouped) * 24);
    const __m256d zero = _mm256_setzero_pd();
    for (int32_t f = grouped - 4; f >= 0; f -= 4) {
        const __m256d pairs = _mm256_loadu_pd(reinterpret_cast<const double*>(in + static_cast<size_t>(f) * 8));
        const __m256d first = _mm256_blend_pd(_mm256_permute4x64_pd(pairs, _MM_SHUFFLE(1, 0, 0, 0)), zero, 0b0110);
        const __m256d second = _mm256_blend_pd(_mm256_permute4x64_pd(pairs, _MM_SHUFFLE(0, 2, 0, 0)), zero, 0b1011);
        const __m256d third = _mm256_blend_pd(_mm256_permute4x64_pd(pairs, _MM_SHUFFLE(0, 0, 3, 0)), zero, 0b1101);
        double* to = reinterpret_cast<double*>(out + static_cast<size_t>(f) * 24);
        _mm256_storeu_pd(to, first);
        _mm256_storeu_pd(to + 4, second);
        _mm256_storeu_pd(to + 8, third);
    }
}

constexpr ExactKernels with_wide_upmix(ExactKernels kernels) {
    for (KernelSet& set : kernels.by_order) set.stereo_to_six_4byte = &stereo_to_six_4byte;
    return kernels;
}

}  // namespace

constexpr ExactKernels exact_kernels_vector256 =
    with_wide_upmix(kernel_set_entries::records<simd::Vec32>(InstructionSet::vector256, processor_supported));

#pragma GCC pop_options

#else

constexpr ExactKernels exact_kernels_vector256 = {{}, [] { return false; }};

#endif
