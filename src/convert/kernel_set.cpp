#include "convert/kernel_set.h"

#include <atomic>

namespace {

// One row per instruction set of the list, in its order; null where a set has no kernels of
// this level, which then runs the widest narrower set that has them.
#define TARVELO_EXACT_ROW(set, exact, high) TARVELO_IF_##exact(&exact_kernels_##set, nullptr),
constexpr const ExactKernels* kKernelSets[kInstructionSetCount] = {TARVELO_INSTRUCTION_SETS(TARVELO_EXACT_ROW)};
#undef TARVELO_EXACT_ROW

std::atomic<int> g_kernel_isa{-1};  // -1: not chosen yet

}  // namespace

bool kernel_isa_available(InstructionSet isa) { return supported_row(kKernelSets, isa) != nullptr; }

InstructionSet kernel_isa() {
    const int chosen = g_kernel_isa.load();
    return chosen >= 0 ? static_cast<InstructionSet>(chosen)
                       : widest_supported_row(kKernelSets, kWidestInstructionSet).by_order[0].isa;
}

void set_kernel_isa(InstructionSet isa) {
    if (kernel_isa_available(isa)) {
        g_kernel_isa.store(static_cast<int>(isa));
    }
}

const KernelSet& kernel_set(InstructionSet isa, SumOrder order) {
    return widest_supported_row(kKernelSets, isa).by_order[order == SumOrder::Grouped ? 1 : 0];
}

const KernelSet& kernel_set(bool sse3) { return kernel_set(kernel_isa(), sum_order_of(sse3)); }

FrameUpmix KernelSet::upmix(int32_t width, int32_t in_channels, int32_t out_channels) const {
    if (width == 4 && in_channels == 2 && out_channels == 6 && stereo_to_six_4byte != nullptr)
        return stereo_to_six_4byte;
    return frame_upmix_kernel(width, in_channels, out_channels);
}
