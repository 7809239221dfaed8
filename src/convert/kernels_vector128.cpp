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

// Declared here too, so that the definition below has external linkage.
extern const KernelSet kVector128Kernels[2];
constexpr KernelSet kVector128Kernels[2] = {
    kernel_set_entries::make<simd::Vec16, SumOrder::Plain>(KernelIsa::Vector128),
    kernel_set_entries::make<simd::Vec16, SumOrder::Grouped>(KernelIsa::Vector128),
};

bool vector128_supported() { return true; }
