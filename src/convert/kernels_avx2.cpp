// The 32-byte kernels, for processors with AVX2. Everything AVX2 is compiled inside the target
// region below and reached only through the table of kernel sets after CPUID said yes; the
// standard headers and kernel_set.h come first so that no shared inline function is compiled
// for AVX2, and the kernels are templates on the vector type, so nothing here exists once
// for both instruction sets (the object test checks both). The same templates as the 16-byte
// kernels run here, so the results are identical. mingw-w64 does not realign the stack for
// 32-byte spills: the Windows builds assemble this file with aligned vector moves encoded as
// unaligned ones (the same test checks the object holds none).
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

constexpr ExactKernels exact_kernels_vector256 =
    kernel_set_entries::records<simd::Vec32>(InstructionSet::vector256, processor_supported);

#pragma GCC pop_options

#else

constexpr ExactKernels exact_kernels_vector256 = {{}, [] { return false; }};

#endif
