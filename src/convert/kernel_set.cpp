#include "convert/kernel_set.h"

#include <atomic>

// Each instruction set's file defines its two records ([Plain, Grouped]) and its test of the
// processor and the operating system.
extern const KernelSet kVector128Kernels[2];
bool vector128_supported();
#if TARVELO_AVX2_KERNELS
extern const KernelSet kVector256Kernels[2];
bool vector256_supported();
#endif

namespace {

struct KernelSetRow {
    KernelIsa isa;
    const KernelSet* sets;  // [Plain, Grouped]
    bool (*supported)();
};

// Every instruction set the engine has kernels for, narrowest first. A new one is a file
// beside kernels_avx2.cpp, its declarations above and a row here.
constexpr KernelSetRow kKernelSets[] = {
    {KernelIsa::Vector128, kVector128Kernels, vector128_supported},
#if TARVELO_AVX2_KERNELS
    {KernelIsa::Vector256, kVector256Kernels, vector256_supported},
#endif
};

const KernelSetRow* row_of(KernelIsa isa) {
    for (const KernelSetRow& row : kKernelSets) {
        if (row.isa == isa && row.supported()) {
            return &row;
        }
    }
    return nullptr;
}

KernelIsa widest_available() {
    KernelIsa widest = kKernelSets[0].isa;
    for (const KernelSetRow& row : kKernelSets) {
        if (row.supported()) {
            widest = row.isa;
        }
    }
    return widest;
}

std::atomic<int> g_kernel_isa{-1};  // -1: not chosen yet

}  // namespace

bool kernel_isa_available(KernelIsa isa) { return row_of(isa) != nullptr; }

KernelIsa kernel_isa() {
    const int chosen = g_kernel_isa.load();
    return chosen >= 0 ? static_cast<KernelIsa>(chosen) : widest_available();
}

void set_kernel_isa(KernelIsa isa) {
    if (kernel_isa_available(isa)) {
        g_kernel_isa.store(static_cast<int>(isa));
    }
}

const KernelSet& kernel_set(KernelIsa isa, SumOrder order) {
    const KernelSetRow* row = row_of(isa);
    return (row != nullptr ? row : &kKernelSets[0])->sets[order == SumOrder::Grouped ? 1 : 0];
}

const KernelSet& kernel_set(bool sse3) { return kernel_set(kernel_isa(), sum_order_of(sse3)); }
