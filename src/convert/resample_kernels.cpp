#include "convert/resample_kernels.h"
#include "convert/resample_fold_kernels.h"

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

// Polyphase taps of the four lanes of a set, with the tap count of each lane.
struct QuadTaps {  // one row for all four lanes
    const float* row;
    int32_t count[4];
    Float4 tap(int32_t k) const { return splat4(row[k]); }
};

struct PairTaps {  // doubled rows of two outputs: lanes (a, a, b, b)
    const float* a;
    const float* b;
    int32_t count[4];
    Float4 tap(int32_t k) const {
        typedef double Double2 __attribute__((vector_size(16)));
        double p, q;
        std::memcpy(&p, a + 2 * k, sizeof p);
        std::memcpy(&q, b + 2 * k, sizeof q);
        return reinterpret_cast<Float4>(Double2{p, q});
    }
};

struct LaneTaps {  // a row per lane
    const float* row[4];
    int32_t count[4];
    Float4 tap(int32_t k) const { return Float4{row[0][k], row[1][k], row[2][k], row[3][k]}; }
};

// Increasing k from +0.0f. Rows differ by at most one tap: the common taps run unmasked, the
// rest with the lanes that have run out forced to +0.0f, which leaves their sums unchanged
// (a sum from +0.0f is never -0.0f, and x + (+0.0f) == x for every other x).
template <class Lanes, class Taps>
Float4 polyphase_lanes(const Lanes& lanes, const Taps& taps) {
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
    const Float4 gains = splat4(gain);
    for_each_lane_set(frames, channels, frame, outputs, y, [&](const auto& lanes, const int32_t* set) {
        using Lanes = std::decay_t<decltype(lanes)>;
        int32_t count[4];
        for (int l = 0; l < 4; ++l) {
            count[l] = table.count[phase[set[l]]];
        }
        if constexpr (std::is_same_v<Lanes, ChannelQuad>) {
            const QuadTaps taps{table.taps + static_cast<size_t>(phase[set[0]]) * table.width,
                                {count[0], count[1], count[2], count[3]}};
            return gains * polyphase_lanes(lanes, taps);
        } else if constexpr (std::is_same_v<Lanes, OutputPair>) {
            const PairTaps taps{table.pairs + static_cast<size_t>(phase[set[0]]) * table.width * 2,
                                table.pairs + static_cast<size_t>(phase[set[2]]) * table.width * 2,
                                {count[0], count[1], count[2], count[3]}};
            return gains * polyphase_lanes(lanes, taps);
        } else {
            LaneTaps taps;
            for (int l = 0; l < 4; ++l) {
                taps.row[l] = table.taps + static_cast<size_t>(phase[set[l]]) * table.width;
                taps.count[l] = count[l];
            }
            return gains * polyphase_lanes(lanes, taps);
        }
    });
}

void folded_block(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                  const int32_t* slot, int32_t outputs, bool sse3, float* y) {
    for_each_lane_set(frames, channels, frame, outputs, y, [&](const auto& lanes, const int32_t* set) {
        const int32_t slots[4] = {slot[set[0]], slot[set[1]], slot[set[2]], slot[set[3]]};
        return folded_lanes(lanes, h, N, slots, sse3);
    });
}
