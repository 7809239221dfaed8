#include "convert/resample_kernels.h"
#include "convert/resample_fold_kernels.h"
#include "convert/resample_lane_kernels.h"

#include <atomic>
#include <initializer_list>
#include <type_traits>

void symmetric_fir_block(const float* line, int32_t count, const float* h, int32_t N, int32_t first_slot,
                         int32_t ring_length, bool sse3, float* y) {
    fold_kernels::symmetric_fir_block<Float4>(line, count, h, N, first_slot, ring_length, sse3, y);
}

#if TARVELO_AVX2_KERNELS
void symmetric_fir_block_avx2(const float* line, int32_t count, const float* h, int32_t N, int32_t first_slot,
                              int32_t ring_length, bool sse3, float* y);
#endif

namespace {

bool avx2_supported() {
#if TARVELO_AVX2_KERNELS
    // libgcc's check includes the operating system's support for the 32-byte registers.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

std::atomic<int> g_kernel_isa{-1};  // -1: not chosen yet

}  // namespace

bool kernel_isa_available(KernelIsa isa) { return isa == KernelIsa::Vector128 || avx2_supported(); }

KernelIsa kernel_isa() {
    const int chosen = g_kernel_isa.load();
    if (chosen >= 0) {
        return static_cast<KernelIsa>(chosen);
    }
    return avx2_supported() ? KernelIsa::Vector256 : KernelIsa::Vector128;
}

void set_kernel_isa(KernelIsa isa) {
    if (kernel_isa_available(isa)) {
        g_kernel_isa.store(static_cast<int>(isa));
    }
}

SymmetricFirBlock symmetric_fir_block_kernel(KernelIsa isa) {
#if TARVELO_AVX2_KERNELS
    if (isa == KernelIsa::Vector256 && avx2_supported()) {
        return &symmetric_fir_block_avx2;
    }
#endif
    (void)isa;
    return &symmetric_fir_block;
}

void polyphase_block(const float* frames, int32_t channels, const PhaseTable& table, const int32_t* frame,
                     const int32_t* phase, int32_t outputs, float gain, float* y) {
    lane_kernels::polyphase_block<Float4>(frames, channels, table.taps, table.pairs, table.count, table.width, frame,
                                          phase, outputs, gain, y);
}

void folded_block(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                  const int32_t* slot, int32_t outputs, bool sse3, float* y) {
    lane_kernels::folded_block<Float4>(frames, channels, h, N, frame, slot, outputs, sse3, y);
}

#if TARVELO_AVX2_KERNELS
void polyphase_block_avx2(const float* frames, int32_t channels, const PhaseTable& table, const int32_t* frame,
                          const int32_t* phase, int32_t outputs, float gain, float* y);
void folded_block_avx2(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                       const int32_t* slot, int32_t outputs, bool sse3, float* y);
#endif

PolyphaseBlock polyphase_block_kernel(KernelIsa isa) {
#if TARVELO_AVX2_KERNELS
    if (isa == KernelIsa::Vector256 && kernel_isa_available(isa)) {
        return &polyphase_block_avx2;
    }
#endif
    (void)isa;
    return &polyphase_block;
}

FoldedBlock folded_block_kernel(KernelIsa isa) {
#if TARVELO_AVX2_KERNELS
    if (isa == KernelIsa::Vector256 && kernel_isa_available(isa)) {
        return &folded_block_avx2;
    }
#endif
    (void)isa;
    return &folded_block;
}
