#include "convert/resample_kernels.h"

#include <initializer_list>

namespace {

// One output, plain order.
float fold_plain(const float* newest, const float* oldest, const float* h, int32_t half) {
    float acc = 0.0f;
    for (int32_t k = 0; k < half; ++k) {
        acc += h[k] * (newest[-k] + oldest[k]);
    }
    return acc;
}

// One output, four-wide grouping.
float fold_grouped(const float* newest, const float* oldest, const float* h, int32_t half) {
    float acc = 0.0f;
    int32_t k = 0;
    for (; k + 4 <= half; k += 4) {
        const float t0 = h[k] * (newest[-k] + oldest[k]);
        const float t1 = h[k + 1] * (newest[-(k + 1)] + oldest[k + 1]);
        const float t2 = h[k + 2] * (newest[-(k + 2)] + oldest[k + 2]);
        const float t3 = h[k + 3] * (newest[-(k + 3)] + oldest[k + 3]);
        acc += (t3 + t2) + (t1 + t0);
    }
    for (; k < half; ++k) {
        acc += h[k] * (newest[-k] + oldest[k]);
    }
    return acc;
}

// V vectors of four consecutive outputs, plain order; V independent sums keep the adder busy.
template <int V>
void fold_plain_vectors(const float* newest, const float* oldest, const float* h, int32_t half, float* y) {
    Float4 acc[V];
    for (int v = 0; v < V; ++v) {
        acc[v] = splat4(0.0f);
    }
    for (int32_t k = 0; k < half; ++k) {
        const Float4 tap = splat4(h[k]);
        for (int v = 0; v < V; ++v) {
            acc[v] += tap * (load4(newest + 4 * v - k) + load4(oldest + 4 * v + k));
        }
    }
    for (int v = 0; v < V; ++v) {
        store4(y + 4 * v, acc[v]);
    }
}

template <int V>
void fold_grouped_vectors(const float* newest, const float* oldest, const float* h, int32_t half, float* y) {
    Float4 acc[V];
    for (int v = 0; v < V; ++v) {
        acc[v] = splat4(0.0f);
    }
    int32_t k = 0;
    for (; k + 4 <= half; k += 4) {
        const Float4 h0 = splat4(h[k]), h1 = splat4(h[k + 1]), h2 = splat4(h[k + 2]), h3 = splat4(h[k + 3]);
        for (int v = 0; v < V; ++v) {
            const float* n = newest + 4 * v;
            const float* o = oldest + 4 * v;
            const Float4 t0 = h0 * (load4(n - k) + load4(o + k));
            const Float4 t1 = h1 * (load4(n - (k + 1)) + load4(o + k + 1));
            const Float4 t2 = h2 * (load4(n - (k + 2)) + load4(o + k + 2));
            const Float4 t3 = h3 * (load4(n - (k + 3)) + load4(o + k + 3));
            acc[v] += (t3 + t2) + (t1 + t0);
        }
    }
    for (; k < half; ++k) {
        const Float4 tap = splat4(h[k]);
        for (int v = 0; v < V; ++v) {
            acc[v] += tap * (load4(newest + 4 * v - k) + load4(oldest + 4 * v + k));
        }
    }
    for (int v = 0; v < V; ++v) {
        store4(y + 4 * v, acc[v]);
    }
}

enum class ChunkOrder { Plain, Grouped, Mixed };

// The order of outputs [i, i + n): uniform unless the chunk straddles the boundary between
// slots below N - 1 (plain) and slots from N - 1 on (grouped).
ChunkOrder chunk_order(int32_t first_slot, int32_t i, int32_t n, int32_t N, int32_t ring_length, bool sse3) {
    if (!sse3) {
        return ChunkOrder::Plain;
    }
    const int32_t s0 = static_cast<int32_t>((static_cast<int64_t>(first_slot) + i) % ring_length);
    if (s0 + n - 1 >= ring_length) {
        return ChunkOrder::Mixed;  // wraps to slot 0 inside the chunk
    }
    if (s0 >= N - 1) {
        return ChunkOrder::Grouped;
    }
    return s0 + n - 1 < N - 1 ? ChunkOrder::Plain : ChunkOrder::Mixed;
}

}  // namespace

void symmetric_fir_block(const float* line, int32_t count, const float* h, int32_t N,
                         int32_t first_slot, int32_t ring_length, bool sse3, float* y) {
    const int32_t half = N / 2;
    int32_t i = 0;
    // Chunks of 16 outputs, then 4, then single outputs; a chunk whose slots do not share
    // one order is done output by output.
    for (int32_t chunk : {16, 4}) {
        for (; i + chunk <= count; i += chunk) {
            const float* newest = line + N - 1 + i;
            const float* oldest = line + i;
            switch (chunk_order(first_slot, i, chunk, N, ring_length, sse3)) {
            case ChunkOrder::Plain:
                if (chunk == 16) {
                    fold_plain_vectors<4>(newest, oldest, h, half, y + i);
                } else {
                    fold_plain_vectors<1>(newest, oldest, h, half, y + i);
                }
                break;
            case ChunkOrder::Grouped:
                if (chunk == 16) {
                    fold_grouped_vectors<4>(newest, oldest, h, half, y + i);
                } else {
                    fold_grouped_vectors<1>(newest, oldest, h, half, y + i);
                }
                break;
            case ChunkOrder::Mixed:
                for (int32_t l = 0; l < chunk; ++l) {
                    const int32_t slot =
                        static_cast<int32_t>((static_cast<int64_t>(first_slot) + i + l) % ring_length);
                    y[i + l] = (sse3 && slot >= N - 1) ? fold_grouped(newest + l, oldest + l, h, half)
                                                       : fold_plain(newest + l, oldest + l, h, half);
                }
                break;
            }
        }
    }
    for (; i < count; ++i) {
        const int32_t slot = static_cast<int32_t>((static_cast<int64_t>(first_slot) + i) % ring_length);
        const float* newest = line + N - 1 + i;
        const float* oldest = line + i;
        y[i] = (sse3 && slot >= N - 1) ? fold_grouped(newest, oldest, h, half) : fold_plain(newest, oldest, h, half);
    }
}
