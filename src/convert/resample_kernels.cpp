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

// ---------------------------------------------------------------------------------------
// Lane sets: four (output, channel) lanes whose samples are gathered per term. Lanes that a
// set does not need repeat a real lane and are never stored, so every stored lane is a
// complete, independent sum.

namespace {

// Four consecutive channels of one output.
struct ChannelQuad {
    const float* newest;  // frame of the output, first channel of the set
    int32_t stride;       // floats per frame
    Float4 x(int32_t k) const { return load4(newest - k * stride); }
};

// Two consecutive channels of two outputs: lanes (a, c), (a, c + 1), (b, c), (b, c + 1).
// Each half is one 8-byte load.
struct OutputPair {
    const float* a;
    const float* b;
    int32_t stride;
    Float4 x(int32_t k) const {
        typedef double Double2 __attribute__((vector_size(16)));
        double p, q;
        std::memcpy(&p, a - k * stride, sizeof p);
        std::memcpy(&q, b - k * stride, sizeof q);
        return reinterpret_cast<Float4>(Double2{p, q});
    }
};

// One channel of four outputs.
struct OutputQuad {
    const float* p[4];
    int32_t stride;
    Float4 x(int32_t k) const {
        const int32_t off = k * stride;
        return Float4{p[0][-off], p[1][-off], p[2][-off], p[3][-off]};
    }
};

// Polyphase taps of the four lanes: rows and counts per lane.
struct LaneTaps {
    const float* row[4];
    int32_t count[4];
    Float4 tap(int32_t k) const { return Float4{row[0][k], row[1][k], row[2][k], row[3][k]}; }
};

// Increasing k from +0.0f. Rows differ by at most one tap: the common taps run unmasked, the
// rest with the lanes that have run out forced to +0.0f, which leaves their sums unchanged
// (a sum from +0.0f is never -0.0f, and x + (+0.0f) == x for every other x).
template <class Lanes>
Float4 polyphase_lanes(const Lanes& lanes, const LaneTaps& taps) {
    int32_t fewest = taps.count[0], most = taps.count[0];
    for (int l = 1; l < 4; ++l) {
        fewest = taps.count[l] < fewest ? taps.count[l] : fewest;
        most = taps.count[l] > most ? taps.count[l] : most;
    }
    Float4 acc = splat4(0.0f);
    int32_t k = 0;
    for (; k < fewest; ++k) {
        acc += lanes.x(k) * taps.tap(k);
    }
    for (; k < most; ++k) {
        const Int4 live = {taps.count[0] > k ? -1 : 0, taps.count[1] > k ? -1 : 0, taps.count[2] > k ? -1 : 0,
                           taps.count[3] > k ? -1 : 0};
        acc += keep_lanes(lanes.x(k) * taps.tap(k), live);
    }
    return acc;
}

template <class Lanes>
Float4 folded_lanes_plain(const Lanes& lanes, const float* h, int32_t N) {
    Float4 acc = splat4(0.0f);
    for (int32_t i = 0; i < N / 2; ++i) {
        acc += splat4(h[i]) * (lanes.x(i) + lanes.x(N - 1 - i));
    }
    return acc;
}

template <class Lanes>
Float4 folded_lanes_grouped(const Lanes& lanes, const float* h, int32_t N) {
    const int32_t half = N / 2;
    Float4 acc = splat4(0.0f);
    int32_t i = 0;
    for (; i + 4 <= half; i += 4) {
        const Float4 t0 = splat4(h[i]) * (lanes.x(i) + lanes.x(N - 1 - i));
        const Float4 t1 = splat4(h[i + 1]) * (lanes.x(i + 1) + lanes.x(N - 2 - i));
        const Float4 t2 = splat4(h[i + 2]) * (lanes.x(i + 2) + lanes.x(N - 3 - i));
        const Float4 t3 = splat4(h[i + 3]) * (lanes.x(i + 3) + lanes.x(N - 4 - i));
        acc += (t3 + t2) + (t1 + t0);
    }
    for (; i < half; ++i) {
        acc += splat4(h[i]) * (lanes.x(i) + lanes.x(N - 1 - i));
    }
    return acc;
}

// Each lane in the order its own slot asks for.
template <class Lanes>
Float4 folded_lanes(const Lanes& lanes, const float* h, int32_t N, const int32_t* slots, bool sse3) {
    if (!sse3) {
        return folded_lanes_plain(lanes, h, N);
    }
    const Int4 grouped = {slots[0] >= N - 1 ? -1 : 0, slots[1] >= N - 1 ? -1 : 0, slots[2] >= N - 1 ? -1 : 0,
                          slots[3] >= N - 1 ? -1 : 0};
    const bool all = grouped[0] && grouped[1] && grouped[2] && grouped[3];
    const bool none = !grouped[0] && !grouped[1] && !grouped[2] && !grouped[3];
    if (all) {
        return folded_lanes_grouped(lanes, h, N);
    }
    if (none) {
        return folded_lanes_plain(lanes, h, N);
    }
    return select_lanes(grouped, folded_lanes_grouped(lanes, h, N), folded_lanes_plain(lanes, h, N));
}

// Walks the outputs in lane sets: channel quads, then a channel pair over output pairs, then a
// single channel over output quads. compute(lanes, outputs of the set, count) returns the
// four lane values; the set's real lanes are stored to y.
template <class Compute>
void for_each_lane_set(const float* frames, int32_t channels, const int32_t* frame, int32_t outputs, float* y,
                       Compute compute) {
    int32_t c = 0;
    for (; c + 4 <= channels; c += 4) {
        for (int32_t o = 0; o < outputs; ++o) {
            const int32_t set[4] = {o, o, o, o};
            const ChannelQuad lanes{frames + frame[o] * channels + c, channels};
            store4(y + o * channels + c, compute(lanes, set));
        }
    }
    if (c + 2 <= channels) {
        for (int32_t o = 0; o < outputs; o += 2) {
            const int32_t b = o + 1 < outputs ? o + 1 : o;
            const int32_t set[4] = {o, o, b, b};
            const OutputPair lanes{frames + frame[o] * channels + c, frames + frame[b] * channels + c, channels};
            float v[4];
            store4(v, compute(lanes, set));
            y[o * channels + c] = v[0];
            y[o * channels + c + 1] = v[1];
            if (b != o) {
                y[b * channels + c] = v[2];
                y[b * channels + c + 1] = v[3];
            }
        }
        c += 2;
    }
    if (c < channels) {
        for (int32_t o = 0; o < outputs; o += 4) {
            int32_t set[4];
            OutputQuad lanes;
            lanes.stride = channels;
            for (int l = 0; l < 4; ++l) {
                set[l] = o + l < outputs ? o + l : o;
                lanes.p[l] = frames + frame[set[l]] * channels + c;
            }
            float v[4];
            store4(v, compute(lanes, set));
            for (int l = 0; l < 4 && o + l < outputs; ++l) {
                y[(o + l) * channels + c] = v[l];
            }
        }
    }
}

}  // namespace

void polyphase_block(const float* frames, int32_t channels, const PhaseTable& table, const int32_t* frame,
                     const int32_t* phase, int32_t outputs, float gain, float* y) {
    for_each_lane_set(frames, channels, frame, outputs, y, [&](const auto& lanes, const int32_t* set) {
        LaneTaps taps;
        for (int l = 0; l < 4; ++l) {
            taps.row[l] = table.taps + static_cast<size_t>(phase[set[l]]) * table.width;
            taps.count[l] = table.count[phase[set[l]]];
        }
        return splat4(gain) * polyphase_lanes(lanes, taps);
    });
}

void folded_block(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                  const int32_t* slot, int32_t outputs, bool sse3, float* y) {
    for_each_lane_set(frames, channels, frame, outputs, y, [&](const auto& lanes, const int32_t* set) {
        const int32_t slots[4] = {slot[set[0]], slot[set[1]], slot[set[2]], slot[set[3]]};
        return folded_lanes(lanes, h, N, slots, sse3);
    });
}
