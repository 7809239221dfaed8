// The 16-byte kernels: the baseline of every build (SSE2 on x86, NEON on ARM, scalar code
// elsewhere).
#include "convert/kernel_set.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "convert/kernel_set_entries.h"

constexpr ExactKernels exact_kernels_vector128 =
    kernel_set_entries::records<simd::Vec16>(InstructionSet::vector128, [] { return true; });
