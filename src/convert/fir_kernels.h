// The folded symmetric FIR over a linear line of interleaved samples (the post filter and the
// decimation filter), written once for any vector width and included by every kernel set
// inside its own target region. Consecutive samples, whatever their channel, are consecutive
// lanes; lane l computes output l exactly as the scalar sum of that output would.
#pragma once

#include "convert/folded_sum.h"
#include "convert/simd.h"

#include <cstdint>

// Predictive commoning keeps overlapping window loads alive across iterations and spills the
// accumulators; plain reloads are faster here.
#pragma GCC push_options
#pragma GCC optimize("no-predictive-commoning")

namespace fir_kernels {

using simd::kLanes;
using simd::load;
using simd::store;

enum class ChunkOrder { Plain, Grouped, Mixed };

// The slot of sample i of a line of C interleaved channels: its frame's.
template <class Vec>
int32_t sample_slot(int32_t first_slot, int32_t i, int32_t C, int32_t ring_length) {
    return static_cast<int32_t>((static_cast<int64_t>(first_slot) + i / C) % ring_length);
}

// Which samples of a call take which order, in sample indices. Slots run from first_slot
// one per frame and wrap at ring_length at most once in a call (a call holds fewer frames
// than the ring has slots); in the grouped set a sample is grouped when its slot is at least
// N - 1, as a ring-indexed sum that does not wrap would be.
template <class Vec, SumOrder Order>
struct SlotOrders {
    int64_t grouped_from;  // first sample whose slot reaches N - 1 before the wrap
    int64_t wrap;          // first sample of slot 0 after the wrap
    int64_t regrouped;     // first sample whose slot reaches N - 1 again after the wrap

    SlotOrders(int32_t first_slot, int32_t C, int32_t N, int32_t ring_length)
        : grouped_from(static_cast<int64_t>(first_slot >= N - 1 ? 0 : N - 1 - first_slot) * C),
          wrap(static_cast<int64_t>(ring_length - first_slot) * C),
          regrouped(static_cast<int64_t>(ring_length - first_slot + N - 1) * C) {}

    // The order of samples [i, i + n): uniform unless the chunk's frames straddle the boundary
    // between slots below N - 1 (plain) and slots from N - 1 on (grouped), or the wrap.
    ChunkOrder of(int32_t i, int32_t n) const {
        if constexpr (Order == SumOrder::Plain) {
            return ChunkOrder::Plain;
        }
        const int64_t last = static_cast<int64_t>(i) + n - 1;
        if ((i >= grouped_from && last < wrap) || i >= regrouped) {
            return ChunkOrder::Grouped;
        }
        if (last < grouped_from || (i >= wrap && last < regrouped)) {
            return ChunkOrder::Plain;
        }
        return ChunkOrder::Mixed;
    }
};

// V vectors of consecutive samples in one order; taps[k * lanes ..] holds h[k] in every lane.
// Half: the taps' half as a constant, which turns the sum's bounds into constants; 0 where it
// is `half`.
template <class Vec, SumOrder Order, int V, int32_t Half = 0>
void fold_vectors(const float* newest, const float* oldest, const float* taps, int32_t half, int32_t C, float* y) {
    constexpr int W = kLanes<Vec>;
    Vec acc[V];
    folded::sums<Order, V>(acc, Half > 0 ? Half : half, [&](int32_t k, int v) {
        return load<Vec>(taps + k * W) * (load<Vec>(newest + W * v - k * C) + load<Vec>(oldest + W * v + k * C));
    });
    for (int v = 0; v < V; ++v) {
        store(y + W * v, acc[v]);
    }
}

// The post filter's half (46 taps), the most frequent sum of all.
constexpr int32_t kPostFilterHalf = 23;

// A chunk of 4 vectors or of 1.
template <class Vec, SumOrder Order>
void fold_chunk(int32_t chunk, const float* newest, const float* oldest, const float* taps, int32_t half, int32_t C,
                float* y) {
    if (chunk == 4 * kLanes<Vec>) {
        if (half == kPostFilterHalf) {
            fold_vectors<Vec, Order, 4, kPostFilterHalf>(newest, oldest, taps, half, C, y);
        } else {
            fold_vectors<Vec, Order, 4>(newest, oldest, taps, half, C, y);
        }
    } else {
        fold_vectors<Vec, Order, 1>(newest, oldest, taps, half, C, y);
    }
}

// One sample in the order its slot asks for.
template <class Vec, SumOrder Order>
float fold_sample(const float* newest, const float* oldest, const float* h, int32_t half, int32_t C, int32_t slot,
                  int32_t N) {
    auto term = [&](int32_t k) { return h[k] * (newest[-k * C] + oldest[k * C]); };
    if (Order == SumOrder::Grouped && slot >= N - 1) {
        return folded::sum<SumOrder::Grouped, float>(half, term);
    }
    return folded::sum<SumOrder::Plain, float>(half, term);
}

constexpr int32_t kMaxHalf = 64;  // the short designs have 46 and 24 taps

// The folded FIR over a line of C interleaved channels (see SymmetricFirBlock in
// kernel_set.h): sample i (frame i / C) has its newest value at line[(N - 1) C + i] and its
// oldest at line[i]. Chunks of 4 vectors, then 1 vector, then single samples; a chunk whose
// slots do not share one order is done sample by sample.
template <class Vec, SumOrder Order>
void symmetric_fir_block(const float* line, int32_t count, int32_t C, const float* h, int32_t N, int32_t first_slot,
                         int32_t ring_length, float* y) {
    constexpr int W = kLanes<Vec>;
    const int32_t half = N / 2;
    int32_t i = 0;
    // No more frames than the ring has slots: they wrap at most once.
    if (half <= kMaxHalf && count <= static_cast<int64_t>(ring_length) * C) {
        float taps[kMaxHalf * W];
        for (int32_t k = 0; k < half; ++k) {
            for (int l = 0; l < W; ++l) {
                taps[k * W + l] = h[k];
            }
        }
        const SlotOrders<Vec, Order> orders(first_slot, C, N, ring_length);
        for (int32_t chunk : {4 * W, W}) {
            for (; i + chunk <= count; i += chunk) {
                const float* newest = line + (N - 1) * C + i;
                const float* oldest = line + i;
                switch (orders.of(i, chunk)) {
                case ChunkOrder::Plain:
                    fold_chunk<Vec, SumOrder::Plain>(chunk, newest, oldest, taps, half, C, y + i);
                    break;
                case ChunkOrder::Grouped:
                    fold_chunk<Vec, SumOrder::Grouped>(chunk, newest, oldest, taps, half, C, y + i);
                    break;
                case ChunkOrder::Mixed:
                    for (int32_t l = 0; l < chunk; ++l) {
                        const int32_t slot = sample_slot<Vec>(first_slot, i + l, C, ring_length);
                        y[i + l] = fold_sample<Vec, Order>(newest + l, oldest + l, h, half, C, slot, N);
                    }
                    break;
                }
            }
        }
    }
    for (; i < count; ++i) {
        const int32_t slot = sample_slot<Vec>(first_slot, i, C, ring_length);
        y[i] = fold_sample<Vec, Order>(line + (N - 1) * C + i, line + i, h, half, C, slot, N);
    }
}

}  // namespace fir_kernels

#pragma GCC pop_options
