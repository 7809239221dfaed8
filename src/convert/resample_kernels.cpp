/*
 * Picks, at run time, between 16-byte and 32-byte forms of the block kernels. Each selector takes
 * a KernelIsa and returns function pointers, falling back to the Float4 templates when the wide
 * form is not compiled in or the processor lacks it. The preferred set is one process-wide atomic
 * that callers read once and then pass to the selectors. Beside the selection, tables are
 * precomputed that let the wide polyphase kernel load whole groups of outputs, and the codec
 * templates are instantiated at the end.
 */
#include "convert/resample_kernels.h"
#include "convert/resample_codec_kernels.h"
#include "convert/resample_fold_kernels.h"
#include "convert/resample_lane_kernels.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <type_traits>
#include <utility>

void symmetric_fir_block(const float* line, int32_t count, int32_t channels, const float* h, int32_t N,
                         int32_t first_slot, int32_t ring_length, bool sse3, float* y) {
    fold_kernels::symmetric_fir_block<Float4>(line, count, channels, h, N, first_slot, ring_length, sse3, y);
}

#if TARVELO_AVX2_KERNELS
void symmetric_fir_block_avx2(const float* line, int32_t count, int32_t channels, const float* h, int32_t N,
                              int32_t first_slot, int32_t ring_length, bool sse3, float* y);
#endif

namespace {

// The processor is queried on the first call and the answer kept in a function-local static, whose
// initialisation C++ makes safe across threads.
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

// Without an explicit choice the default is worked out on each call and not stored, so
// g_kernel_isa stays at -1 until set_kernel_isa succeeds.
KernelIsa kernel_isa() {
    const int chosen = g_kernel_isa.load();
    if (chosen >= 0) {
        return static_cast<KernelIsa>(chosen);
    }
    return avx2_supported() ? KernelIsa::Vector256 : KernelIsa::Vector128;
}

// A request for an unavailable set is ignored without notice and the former choice stays. Kernel
// pointers fetched earlier do not change.
void set_kernel_isa(KernelIsa isa) {
    if (kernel_isa_available(isa)) {
        g_kernel_isa.store(static_cast<int>(isa));
    }
}

SymmetricFirBlock symmetric_fir_block_kernel(KernelIsa isa) {
#if TARVELO_AVX2_KERNELS
    // Availability is tested again because isa comes from the caller: a Vector256 request on a
    // processor without AVX2 must get the 16-byte kernel, not an illegal instruction.
    if (isa == KernelIsa::Vector256 && avx2_supported()) {
        return &symmetric_fir_block_avx2;
    }
#endif
    (void)isa;
    return &symmetric_fir_block;
}

void polyphase_block(const float* frames, int32_t channels, const PhaseTable& table, const int32_t* frame,
                     const int32_t* phase, int32_t outputs, float gain, float* y) {
    lane_kernels::polyphase_block<Float4>(frames, channels, table.taps, table.pairs, table.count, table.width, table.groups, frame,
                                          phase, outputs, gain, y);
}

void folded_block(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                  const int32_t* slot, int32_t outputs, int32_t frame_step, bool sse3, float* y) {
    lane_kernels::folded_block<Float4>(frames, channels, h, N, frame, slot, outputs, frame_step, sse3, y);
}

#if TARVELO_AVX2_KERNELS
void polyphase_block_avx2(const float* frames, int32_t channels, const PhaseTable& table, const int32_t* frame,
                          const int32_t* phase, int32_t outputs, float gain, float* y);
void folded_block_avx2(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                       const int32_t* slot, int32_t outputs, int32_t frame_step, bool sse3, float* y);
#endif

// Use the same isa here and in plan_phase_groups, since a plan laid out for 8 lanes fits the
// 32-byte kernel alone.
PolyphaseBlock polyphase_block_kernel(KernelIsa isa) {
#if TARVELO_AVX2_KERNELS
    if (isa == KernelIsa::Vector256 && kernel_isa_available(isa)) {
        return &polyphase_block_avx2;
    }
#endif
    (void)isa;
    return &polyphase_block;
}

// The tables are built in a local plan and moved out at the very end, so every early return leaves
// *groups empty with lanes at 0, even if it held a plan before.
void plan_phase_groups(KernelIsa isa, int32_t channels, int32_t L, int32_t M, const PhaseTable& table,
                       PhaseGroups* groups) {
    *groups = PhaseGroups{};
    // Only the 32-byte kernels have a window shuffle; a group must be whole outputs.
    if (isa != KernelIsa::Vector256 || !kernel_isa_available(isa) || (channels != 1 && channels != 2) || L < 2) {
        return;
    }
    constexpr int32_t W = 8;
    const int32_t C = channels, G = W / C, width = table.width;
    PhaseGroups plan;
    plan.lanes = W;
    plan.group = G;
    plan.width = width;
    plan.taps.assign(static_cast<size_t>(L) * width * W, 0.0f);
    plan.index.assign(static_cast<size_t>(L) * W, 0);
    plan.fewest.assign(static_cast<size_t>(L), 0);
    plan.most.assign(static_cast<size_t>(L), 0);
    plan.live.assign(static_cast<size_t>(L) * W, 0);
    plan.low.assign(static_cast<size_t>(L), 0);
    plan.upper.assign(static_cast<size_t>(L) * W, 0);
    plan.blended = true;
    // Any phase can begin a group, so each of the L phases gets its own entry.
    for (int32_t j0 = 0; j0 < L; ++j0) {
        int32_t phases[W], offsets[W];
        // Walks the group's outputs, noting each one's phase and its frame offset from the first.
        // With L = 3, M = 2, stereo (G = 4) and j0 = 0, the phases are 0, 2, 1, 0 and the offsets
        // 0, 0, 1, 2.
        for (int32_t g = 0, j = j0, offset = 0; g < G; ++g) {
            phases[g] = j;
            offsets[g] = offset;
            offset += (j + M) / L;
            j = (j + M) % L;
        }
        int32_t fewest = table.count[phases[0]], most = fewest;
        for (int32_t g = 1; g < G; ++g) {
            fewest = std::min(fewest, table.count[phases[g]]);
            most = std::max(most, table.count[phases[g]]);
        }
        // Offsets never decrease, so the last output decides how far the window reaches. In stereo
        // an offset of 7 still fits, (7 + 1) * 2 = 16 floats. One failing j0 drops the plan for
        // the whole ratio.
        if (most - fewest > 1 || (offsets[G - 1] + 1) * C > 2 * W) {
            return;  // the lanes would need more than one masked tap or two windows
        }
        plan.fewest[static_cast<size_t>(j0)] = fewest;
        plan.most[static_cast<size_t>(j0)] = most;
        // Output g's sample is at lane g * C + c of the window moved on by offsets[g] - g frames.
        int32_t lowest = 0, highest = 0;
        for (int32_t g = 0; g < G; ++g) {
            lowest = std::min(lowest, offsets[g] - g);
            highest = std::max(highest, offsets[g] - g);
        }
        // One start phase that spreads over more than two neighbouring windows clears the flag for
        // the whole plan. In the example above offsets[g] - g is 0, -1, -1, -1: the spread is 1,
        // low becomes -2 floats, and the first output alone reads the upper window.
        plan.blended = plan.blended && highest - lowest <= 1;
        plan.low[static_cast<size_t>(j0)] = lowest * C;
        for (int32_t l = 0; l < W; ++l) {
            const int32_t g = l / C, j = phases[g];
            const size_t at = static_cast<size_t>(j0) * W + static_cast<size_t>(l);
            plan.index[at] = offsets[g] * C + l % C;
            plan.wide = plan.wide || plan.index[at] >= W;
            // Rows in a group differ by at most one tap, so a single mask per lane, applied at tap
            // number fewest, covers the longer rows.
            plan.live[at] = table.count[j] > fewest ? -1 : 0;
            plan.upper[at] = offsets[g] - g > lowest ? -1 : 0;
            // Transposes the rows: tap k of all lanes becomes contiguous, and both channels of a
            // stereo output get the same tap. Places past a row's count keep the zero from assign.
            for (int32_t k = 0; k < table.count[j]; ++k) {
                plan.taps[(static_cast<size_t>(j0) * width + k) * W + l] = table.taps[static_cast<size_t>(j) * width + k];
            }
        }
    }
    *groups = std::move(plan);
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

#if TARVELO_AVX2_KERNELS
template <class Codec>
BlockCodec block_codec_avx2();
template <class Encoder, class Decoder>
RequantizeBlock requantize_block_avx2();
#endif

// All three pointers come from the same instruction set, so a caller never mixes widths within one
// codec.
template <class Codec>
BlockCodec block_codec(KernelIsa isa) {
#if TARVELO_AVX2_KERNELS
    if (isa == KernelIsa::Vector256 && kernel_isa_available(isa)) {
        return block_codec_avx2<Codec>();
    }
#endif
    (void)isa;
    return {&codec_kernels::decode<Float4, Codec>, &codec_kernels::encode<Float4, Codec>,
            &codec_kernels::encode_unclamped<Float4, Codec>};
}

template <class Encoder, class Decoder>
RequantizeBlock requantize_block_kernel(KernelIsa isa) {
#if TARVELO_AVX2_KERNELS
    if (isa == KernelIsa::Vector256 && kernel_isa_available(isa)) {
        return requantize_block_avx2<Encoder, Decoder>();
    }
#endif
    (void)isa;
    return &codec_kernels::requantize<Float4, Encoder, Decoder>;
}

#define TARVELO_BLOCK_CODEC(Codec) template BlockCodec block_codec<Codec>(KernelIsa);
#define TARVELO_REQUANTIZE(Encoder, Decoder) \
    template RequantizeBlock requantize_block_kernel<Encoder, Decoder>(KernelIsa);
// The template bodies live in this source file, so other sources can link only against the
// instantiations listed here. A new codec or pair has to be added to the lists in the header.
TARVELO_BLOCK_CODECS(TARVELO_BLOCK_CODEC)
TARVELO_REQUANTIZE_PAIRS(TARVELO_REQUANTIZE)
