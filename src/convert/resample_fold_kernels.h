// The folded symmetric FIR over a linear line, written once for any vector width. Included
// by the 16-byte kernels and, inside an AVX2 target region, by the 32-byte kernels, so each
// instruction set gets its own instantiation. Vec is a GCC vector of `lanes` floats; lane l
// computes output l exactly as the scalar sum of that output would, in the same order.
// Every memory access is unaligned (memcpy): Windows heaps align to 8 bytes only.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

// Predictive commoning keeps overlapping window loads alive across iterations and spills the
// accumulators; plain reloads are faster here.
#pragma GCC push_options
#pragma GCC optimize("no-predictive-commoning")

namespace fold_kernels {

template <class Vec>
struct VecOf {
    static constexpr int kLanes = sizeof(Vec) / sizeof(float);
    static Vec load(const float* p) {
        Vec v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(float* p, Vec v) { std::memcpy(p, &v, sizeof v); }
    static Vec splat(float x) {
        Vec v;
        for (int l = 0; l < kLanes; ++l) {
            v[l] = x;
        }
        return v;
    }
};

// One output, plain order: +0.0f, then h[k] * (newest[-k C] + oldest[k C]) in increasing k,
// for a line of C interleaved channels.
template <class Vec>
float fold_plain(const float* newest, const float* oldest, const float* h, int32_t half, int32_t C) {
    float acc = 0.0f;
    for (int32_t k = 0; k < half; ++k) {
        acc += h[k] * (newest[-k * C] + oldest[k * C]);
    }
    return acc;
}

// One output, four-wide grouping: each group adds (t3 + t2) + (t1 + t0); leftovers one by one.
template <class Vec>
float fold_grouped(const float* newest, const float* oldest, const float* h, int32_t half, int32_t C) {
    float acc = 0.0f;
    int32_t k = 0;
    for (; k + 4 <= half; k += 4) {
        const float t0 = h[k] * (newest[-k * C] + oldest[k * C]);
        const float t1 = h[k + 1] * (newest[-(k + 1) * C] + oldest[(k + 1) * C]);
        const float t2 = h[k + 2] * (newest[-(k + 2) * C] + oldest[(k + 2) * C]);
        const float t3 = h[k + 3] * (newest[-(k + 3) * C] + oldest[(k + 3) * C]);
        acc += (t3 + t2) + (t1 + t0);
    }
    for (; k < half; ++k) {
        acc += h[k] * (newest[-k * C] + oldest[k * C]);
    }
    return acc;
}

// V vectors of consecutive outputs in the plain order; V independent sums keep the adders
// busy. taps[k * lanes ..] holds h[k] in every lane.
template <class Vec, int V>
void fold_plain_vectors(const float* newest, const float* oldest, const float* taps, int32_t half, int32_t C,
                        float* y) {
    using Ops = VecOf<Vec>;
    constexpr int W = Ops::kLanes;
    Vec acc[V];
    for (int v = 0; v < V; ++v) {
        acc[v] = Ops::splat(0.0f);
    }
    for (int32_t k = 0; k < half; ++k) {
        const Vec tap = Ops::load(taps + k * W);
        for (int v = 0; v < V; ++v) {
            acc[v] += tap * (Ops::load(newest + W * v - k * C) + Ops::load(oldest + W * v + k * C));
        }
    }
    for (int v = 0; v < V; ++v) {
        Ops::store(y + W * v, acc[v]);
    }
}

// The grouping: (t3 + t2) + (t1 + t0) per group, the two halves formed first so that few
// values are live at a time.
template <class Vec, int V>
void fold_grouped_vectors(const float* newest, const float* oldest, const float* taps, int32_t half, int32_t C,
                          float* y) {
    using Ops = VecOf<Vec>;
    constexpr int W = Ops::kLanes;
    Vec acc[V];
    for (int v = 0; v < V; ++v) {
        acc[v] = Ops::splat(0.0f);
    }
    int32_t k = 0;
    for (; k + 4 <= half; k += 4) {
        const Vec h0 = Ops::load(taps + k * W), h1 = Ops::load(taps + (k + 1) * W);
        const Vec h2 = Ops::load(taps + (k + 2) * W), h3 = Ops::load(taps + (k + 3) * W);
        for (int v = 0; v < V; ++v) {
            const float* n = newest + W * v;
            const float* o = oldest + W * v;
            const Vec low = h1 * (Ops::load(n - (k + 1) * C) + Ops::load(o + (k + 1) * C)) +
                            h0 * (Ops::load(n - k * C) + Ops::load(o + k * C));
            const Vec high = h3 * (Ops::load(n - (k + 3) * C) + Ops::load(o + (k + 3) * C)) +
                             h2 * (Ops::load(n - (k + 2) * C) + Ops::load(o + (k + 2) * C));
            acc[v] += high + low;
        }
    }
    for (; k < half; ++k) {
        const Vec tap = Ops::load(taps + k * W);
        for (int v = 0; v < V; ++v) {
            acc[v] += tap * (Ops::load(newest + W * v - k * C) + Ops::load(oldest + W * v + k * C));
        }
    }
    for (int v = 0; v < V; ++v) {
        Ops::store(y + W * v, acc[v]);
    }
}

enum class ChunkOrder { Plain, Grouped, Mixed };

// The slot of sample i of a line of C interleaved channels: its frame's.
inline int32_t sample_slot(int32_t first_slot, int32_t i, int32_t C, int32_t ring_length) {
    return static_cast<int32_t>((static_cast<int64_t>(first_slot) + i / C) % ring_length);
}

// Which samples of a call take which order, in sample indices. Slots run from first_slot
// one per frame and wrap at ring_length at most once in a call (a call holds fewer frames
// than the ring has slots); a sample is grouped when its slot is at least N - 1. (A template
// like everything here: no function of this header may exist once for both instruction sets.)
template <class Vec>
struct SlotOrders {
    bool sse3;
    int64_t grouped_from;  // first sample whose slot reaches N - 1 before the wrap
    int64_t wrap;          // first sample of slot 0 after the wrap
    int64_t regrouped;     // first sample whose slot reaches N - 1 again after the wrap

    SlotOrders(int32_t first_slot, int32_t C, int32_t N, int32_t ring_length, bool sse3_order)
        : sse3(sse3_order),
          grouped_from(static_cast<int64_t>(first_slot >= N - 1 ? 0 : N - 1 - first_slot) * C),
          wrap(static_cast<int64_t>(ring_length - first_slot) * C),
          regrouped(static_cast<int64_t>(ring_length - first_slot + N - 1) * C) {}

    // The order of samples [i, i + n): uniform unless the chunk's frames straddle the boundary
    // between slots below N - 1 (plain) and slots from N - 1 on (grouped), or the wrap.
    ChunkOrder of(int32_t i, int32_t n) const {
        if (!sse3) {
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

constexpr int32_t kMaxHalf = 64;  // the short designs have 46 and 24 taps

// symmetric_fir_block for one vector type over a line of C interleaved channels: sample i
// (frame i / C) has its newest value at line[(N - 1) C + i] and its oldest at line[i], so
// consecutive samples, whatever their channel, are consecutive lanes. Chunks of 4 vectors,
// then 1 vector, then single samples; a chunk whose slots do not share one order is done
// sample by sample.
template <class Vec>
void symmetric_fir_block(const float* line, int32_t count, int32_t C, const float* h, int32_t N, int32_t first_slot,
                         int32_t ring_length, bool sse3, float* y) {
    using Ops = VecOf<Vec>;
    constexpr int W = Ops::kLanes;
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
        const SlotOrders<Vec> orders(first_slot, C, N, ring_length, sse3);
        for (int32_t chunk : {4 * W, W}) {
            for (; i + chunk <= count; i += chunk) {
                const float* newest = line + (N - 1) * C + i;
                const float* oldest = line + i;
                switch (orders.of(i, chunk)) {
                case ChunkOrder::Plain:
                    if (chunk == 4 * W) {
                        fold_plain_vectors<Vec, 4>(newest, oldest, taps, half, C, y + i);
                    } else {
                        fold_plain_vectors<Vec, 1>(newest, oldest, taps, half, C, y + i);
                    }
                    break;
                case ChunkOrder::Grouped:
                    if (chunk == 4 * W) {
                        fold_grouped_vectors<Vec, 4>(newest, oldest, taps, half, C, y + i);
                    } else {
                        fold_grouped_vectors<Vec, 1>(newest, oldest, taps, half, C, y + i);
                    }
                    break;
                case ChunkOrder::Mixed:
                    for (int32_t l = 0; l < chunk; ++l) {
                        const int32_t slot = sample_slot(first_slot, i + l, C, ring_length);
                        y[i + l] = (sse3 && slot >= N - 1) ? fold_grouped<Vec>(newest + l, oldest + l, h, half, C)
                                                           : fold_plain<Vec>(newest + l, oldest + l, h, half, C);
                    }
                    break;
                }
            }
        }
    }
    for (; i < count; ++i) {
        const int32_t slot = sample_slot(first_slot, i, C, ring_length);
        const float* newest = line + (N - 1) * C + i;
        const float* oldest = line + i;
        y[i] = (sse3 && slot >= N - 1) ? fold_grouped<Vec>(newest, oldest, h, half, C)
                                       : fold_plain<Vec>(newest, oldest, h, half, C);
    }
}

}  // namespace fold_kernels

#pragma GCC pop_options
