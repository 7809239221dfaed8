// The constrained-mode sums (polyphase and folded) over lane blocks, written once for any
// vector width and included by the 16-byte kernels and, inside an AVX2 target region, by the
// 32-byte kernels. A lane block is R consecutive channels of G outputs (R * G = lanes); every
// lane is one complete, independent sum in its documented order. Lanes a block does not need
// repeat its last real output and are never stored. Everything here is a template on the
// vector type, so no function exists once for both instruction sets; memory is accessed
// unaligned only (Windows heaps align to 8 bytes).
#pragma once

#include "convert/resample_kernels.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace lane_kernels {

typedef float Vec16 __attribute__((vector_size(16)));
typedef float Vec32 __attribute__((vector_size(32)));

template <class Vec>
struct Traits;

template <>
struct Traits<Vec16> {
    typedef int32_t IntVec __attribute__((vector_size(16)));
    typedef double DoubleVec __attribute__((vector_size(16)));
};

template <>
struct Traits<Vec32> {
    typedef int32_t IntVec __attribute__((vector_size(32)));
    typedef double DoubleVec __attribute__((vector_size(32)));
};

template <class Vec>
constexpr int kLanes = sizeof(Vec) / sizeof(float);

template <class Vec>
Vec load(const float* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class Vec>
void store(float* p, Vec v) {
    std::memcpy(p, &v, sizeof v);
}

template <class Vec>
Vec splat(float x) {
    Vec v;
    for (int l = 0; l < kLanes<Vec>; ++l) {
        v[l] = x;
    }
    return v;
}

template <class Vec>
double load_pair(const float* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

// R channels of G outputs. base[g] points at the first channel of output g's newest frame;
// row[g] at the output's polyphase taps (for R == 2 the doubled row, every tap twice).
template <class Vec, int R>
struct LaneBlock {
    static constexpr int W = kLanes<Vec>;
    static constexpr int G = W / R;
    using DoubleVec = typename Traits<Vec>::DoubleVec;

    const float* base[G];
    const float* row[G];
    int32_t count[G];
    int32_t stride;  // floats per frame

    // Samples k frames before each output's newest frame.
    Vec x(int32_t k) const {
        const int32_t back = k * stride;
        if constexpr (R == W) {
            return load<Vec>(base[0] - back);
        } else if constexpr (R == 4) {  // two outputs of a 32-byte vector
            typedef float Half __attribute__((vector_size(16)));
            return __builtin_shufflevector(load<Half>(base[0] - back), load<Half>(base[1] - back), 0, 1, 2, 3, 4, 5,
                                           6, 7);
        } else if constexpr (R == 2) {
            DoubleVec d;
            for (int g = 0; g < G; ++g) {
                d[g] = load_pair<Vec>(base[g] - back);
            }
            return reinterpret_cast<Vec>(d);
        } else {
            Vec v;
            for (int g = 0; g < G; ++g) {
                v[g] = base[g][-back];
            }
            return v;
        }
    }

    // Polyphase tap k of each lane's output.
    Vec tap(int32_t k) const {
        if constexpr (R == W) {
            return splat<Vec>(row[0][k]);
        } else if constexpr (R == 4) {
            typedef float Half __attribute__((vector_size(16)));
            return __builtin_shufflevector(splat<Half>(row[0][k]), splat<Half>(row[1][k]), 0, 1, 2, 3, 4, 5, 6, 7);
        } else if constexpr (R == 2) {
            DoubleVec d;
            for (int g = 0; g < G; ++g) {
                d[g] = load_pair<Vec>(row[g] + 2 * k);
            }
            return reinterpret_cast<Vec>(d);
        } else {
            Vec v;
            for (int g = 0; g < G; ++g) {
                v[g] = row[g][k];
            }
            return v;
        }
    }

    // All ones in the lanes whose output has more than k taps.
    typename Traits<Vec>::IntVec live(int32_t k) const {
        typename Traits<Vec>::IntVec m;
        for (int l = 0; l < W; ++l) {
            m[l] = count[l / R] > k ? -1 : 0;
        }
        return m;
    }
};

// Increasing k from +0.0f. Rows differ by at most one tap: the common taps run unmasked, the
// rest with the lanes that have run out forced to +0.0f, which leaves their sums unchanged
// (a sum from +0.0f is never -0.0f, and x + (+0.0f) == x for every other x, NaN included).
template <class Vec, int R>
Vec polyphase_sum(const LaneBlock<Vec, R>& lanes) {
    using IntVec = typename Traits<Vec>::IntVec;
    constexpr int G = LaneBlock<Vec, R>::G;
    int32_t fewest = lanes.count[0], most = lanes.count[0];
    for (int g = 1; g < G; ++g) {
        fewest = lanes.count[g] < fewest ? lanes.count[g] : fewest;
        most = lanes.count[g] > most ? lanes.count[g] : most;
    }
    Vec acc = splat<Vec>(0.0f);
    int32_t k = 0;
    for (; k < fewest; ++k) {
        acc += lanes.x(k) * lanes.tap(k);
    }
    for (; k < most; ++k) {
        acc += reinterpret_cast<Vec>(reinterpret_cast<IntVec>(lanes.x(k) * lanes.tap(k)) & lanes.live(k));
    }
    return acc;
}

template <class Vec, class Lanes>
Vec folded_plain(const Lanes& lanes, const float* h, int32_t N) {
    Vec acc = splat<Vec>(0.0f);
    for (int32_t i = 0; i < N / 2; ++i) {
        acc += splat<Vec>(h[i]) * (lanes.x(i) + lanes.x(N - 1 - i));
    }
    return acc;
}

template <class Vec, class Lanes>
Vec folded_grouped(const Lanes& lanes, const float* h, int32_t N) {
    const int32_t half = N / 2;
    Vec acc = splat<Vec>(0.0f);
    int32_t i = 0;
    for (; i + 4 <= half; i += 4) {
        const Vec low = splat<Vec>(h[i + 1]) * (lanes.x(i + 1) + lanes.x(N - 2 - i)) +
                        splat<Vec>(h[i]) * (lanes.x(i) + lanes.x(N - 1 - i));
        const Vec high = splat<Vec>(h[i + 3]) * (lanes.x(i + 3) + lanes.x(N - 4 - i)) +
                         splat<Vec>(h[i + 2]) * (lanes.x(i + 2) + lanes.x(N - 3 - i));
        acc += high + low;
    }
    for (; i < half; ++i) {
        acc += splat<Vec>(h[i]) * (lanes.x(i) + lanes.x(N - 1 - i));
    }
    return acc;
}

// Each lane in the order its output's slot asks for: grouped with sse3 from slot N - 1 on.
// Lanes: R channels of G outputs whose x(k) gives the samples k frames before each newest.
template <class Vec, class Lanes>
Vec folded_sum(const Lanes& lanes, const float* h, int32_t N, const int32_t* slots, bool sse3) {
    using IntVec = typename Traits<Vec>::IntVec;
    constexpr int G = Lanes::G;
    constexpr int R = kLanes<Vec> / G;
    if (!sse3) {
        return folded_plain<Vec>(lanes, h, N);
    }
    int grouped_outputs = 0;
    for (int g = 0; g < G; ++g) {
        grouped_outputs += slots[g] >= N - 1 ? 1 : 0;
    }
    if (grouped_outputs == G) {
        return folded_grouped<Vec>(lanes, h, N);
    }
    if (grouped_outputs == 0) {
        return folded_plain<Vec>(lanes, h, N);
    }
    IntVec grouped;
    for (int l = 0; l < kLanes<Vec>; ++l) {
        grouped[l] = slots[l / R] >= N - 1 ? -1 : 0;
    }
    const IntVec a = reinterpret_cast<IntVec>(folded_grouped<Vec>(lanes, h, N));
    const IntVec b = reinterpret_cast<IntVec>(folded_plain<Vec>(lanes, h, N));
    return reinterpret_cast<Vec>((a & grouped) | (b & ~grouped));
}

// The outputs in lane blocks of R channels, for one run of channels [c, c + R): G outputs at a
// time (the last block repeats its last output). sum(lanes, outputs) returns the lane values.
template <class Vec, int R, class Sum>
void run_blocks(const float* frames, int32_t channels, int32_t c, const int32_t* frame, int32_t outputs,
                float* y, const Sum& sum) {
    constexpr int G = LaneBlock<Vec, R>::G;
    for (int32_t o = 0; o < outputs; o += G) {
        LaneBlock<Vec, R> lanes;
        int32_t set[G];
        for (int g = 0; g < G; ++g) {
            set[g] = o + g < outputs ? o + g : outputs - 1;
            lanes.base[g] = frames + static_cast<size_t>(frame[set[g]]) * channels + c;
        }
        lanes.stride = channels;
        float v[kLanes<Vec>];
        store(v, sum(lanes, set));
        for (int g = 0; g < G && o + g < outputs; ++g) {
            std::memcpy(y + static_cast<size_t>(o + g) * channels + c, v + g * R, sizeof(float) * R);
        }
    }
}

// Splits the channels into runs of the widest blocks that fit: W, then 4 (32-byte vectors
// only), 2 and 1 channels.
template <class Vec, class Sum>
void for_each_block(const float* frames, int32_t channels, const int32_t* frame, int32_t outputs, float* y,
                    const Sum& sum) {
    constexpr int W = kLanes<Vec>;
    int32_t c = 0;
    for (; c + W <= channels; c += W) {
        run_blocks<Vec, W>(frames, channels, c, frame, outputs, y, sum);
    }
    if constexpr (W == 8) {
        if (c + 4 <= channels) {
            run_blocks<Vec, 4>(frames, channels, c, frame, outputs, y, sum);
            c += 4;
        }
    }
    if (c + 2 <= channels) {
        run_blocks<Vec, 2>(frames, channels, c, frame, outputs, y, sum);
        c += 2;
    }
    if (c < channels) {
        run_blocks<Vec, 1>(frames, channels, c, frame, outputs, y, sum);
    }
}

// Lane l of the window's samples at index[l]; indices below 2W (the second half only when Wide).
template <class Vec, bool Wide>
Vec window_lanes(const float* window, typename Traits<Vec>::IntVec index) {
#if defined(__clang__)
    Vec v;
    for (int l = 0; l < kLanes<Vec>; ++l) {
        v[l] = window[index[l]];
    }
    return v;
#else
    if constexpr (Wide) {
        return __builtin_shuffle(load<Vec>(window), load<Vec>(window + kLanes<Vec>), index);
    } else {
        return __builtin_shuffle(load<Vec>(window), index);
    }
#endif
}

// The samples of a group's lanes at taps k = 0, 1, 2, ... in turn, from the window of frames
// that starts at the group's first output's frame: picked by the plan's shuffle, ...
template <class Vec, bool Wide>
struct ShuffledWindow {
    using IntVec = typename Traits<Vec>::IntVec;
    const float* window;
    int32_t C;
    IntVec index;

    ShuffledWindow(const float* first, const PhaseGroups& plan, size_t j0, int32_t channels)
        : window(first), C(channels) {
        std::memcpy(&index, plan.index.data() + j0 * kLanes<Vec>, sizeof index);
    }
    Vec next(int32_t k) { return window_lanes<Vec, Wide>(window - k * C, index); }
};

// ... or, in a blended plan, lane l of the lower or the upper of two windows a frame apart,
// both k frames back; the upper window of tap k + 1 is the lower one of tap k.
template <class Vec>
struct BlendedWindows {
    using IntVec = typename Traits<Vec>::IntVec;
    const float* window;  // the lower window of tap 0
    int32_t C;
    IntVec upper;
    Vec above;  // the upper window of the next tap

    BlendedWindows(const float* first, const PhaseGroups& plan, size_t j0, int32_t channels)
        : window(first + plan.low[j0]), C(channels) {
        std::memcpy(&upper, plan.upper.data() + j0 * kLanes<Vec>, sizeof upper);
        above = load<Vec>(window + C);
    }
    Vec next(int32_t k) {
        const Vec below = load<Vec>(window - k * C);
        const Vec x = upper != 0 ? above : below;
        above = below;
        return x;
    }
};

// Whole groups of consecutive outputs through the plan; returns the outputs done. Lane l sums
// its output exactly as polyphase_sum does: the common taps, then the one tap only some rows
// have with the other lanes forced to +0.0f.
template <class Vec, class Samples>
int32_t polyphase_groups(const float* frames, const PhaseGroups& plan, const int32_t* frame, const int32_t* phase,
                         int32_t outputs, Vec gains, float* y) {
    using IntVec = typename Traits<Vec>::IntVec;
    constexpr int W = kLanes<Vec>;
    const int32_t G = plan.group, C = W / G, width = plan.width;
    int32_t o = 0;
    for (; o + G <= outputs; o += G) {
        const size_t j0 = static_cast<size_t>(phase[o]);
        const float* taps = plan.taps.data() + j0 * width * W;
        Samples samples(frames + static_cast<size_t>(frame[o]) * C, plan, j0, C);
        IntVec live;
        std::memcpy(&live, plan.live.data() + j0 * W, sizeof live);
        const int32_t fewest = plan.fewest[j0];
        Vec acc = splat<Vec>(0.0f);
        int32_t k = 0;
        for (; k < fewest; ++k) {
            acc += samples.next(k) * load<Vec>(taps + k * W);
        }
        if (k < plan.most[j0]) {
            const Vec term = samples.next(k) * load<Vec>(taps + k * W);
            acc += reinterpret_cast<Vec>(reinterpret_cast<IntVec>(term) & live);
        }
        store(y + static_cast<size_t>(o) * C, gains * acc);
    }
    return o;
}

// See polyphase_block in resample_kernels.h. taps: L rows of `width`; pairs: the same, doubled.
template <class Vec>
void polyphase_block(const float* frames, int32_t channels, const float* taps, const float* pairs,
                     const int32_t* count, int32_t width, const PhaseGroups* groups, const int32_t* frame,
                     const int32_t* phase, int32_t outputs, float gain, float* y) {
    const Vec gains = splat<Vec>(gain);
    if constexpr (kLanes<Vec> == 8) {
        if (groups != nullptr && groups->lanes == kLanes<Vec> && groups->group * channels == kLanes<Vec>) {
            using Blended = BlendedWindows<Vec>;
            using Wide = ShuffledWindow<Vec, true>;
            using Narrow = ShuffledWindow<Vec, false>;
            const PhaseGroups& plan = *groups;
            const int32_t done = plan.blended ? polyphase_groups<Vec, Blended>(frames, plan, frame, phase, outputs, gains, y)
                                 : plan.wide  ? polyphase_groups<Vec, Wide>(frames, plan, frame, phase, outputs, gains, y)
                                              : polyphase_groups<Vec, Narrow>(frames, plan, frame, phase, outputs, gains, y);
            frame += done;
            phase += done;
            outputs -= done;
            y += static_cast<size_t>(done) * channels;
        }
    }
    for_each_block<Vec>(frames, channels, frame, outputs, y, [&](auto& lanes, const int32_t* set) {
        constexpr int G = std::remove_reference_t<decltype(lanes)>::G;
        constexpr int R = kLanes<Vec> / G;
        for (int g = 0; g < G; ++g) {
            const int32_t j = phase[set[g]];
            lanes.row[g] = R == 2 ? pairs + static_cast<size_t>(j) * width * 2 : taps + static_cast<size_t>(j) * width;
            lanes.count[g] = count[j];
        }
        return gains * polyphase_sum(lanes);
    });
}

// G consecutive outputs two frames apart (L = 1, M = 2) of mono or stereo, every lane one
// output's channel: the samples k frames before the outputs' newest frames are the even
// frames of two windows from the first output's newest frame, picked by a fixed shuffle.
template <class Vec, int C>
struct HalvingLanes {
    static constexpr int W = kLanes<Vec>;
    static constexpr int G = W / C;
    using DoubleVec = typename Traits<Vec>::DoubleVec;

    const float* newest;  // the first output's newest frame; 2W floats from it are readable

    Vec x(int32_t k) const {
        const float* p = newest - k * C;
        const Vec a = load<Vec>(p), b = load<Vec>(p + W);
        if constexpr (C == 1 && W == 8) {
            return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        } else if constexpr (C == 1) {
            return __builtin_shufflevector(a, b, 0, 2, 4, 6);
        } else if constexpr (W == 8) {
            return reinterpret_cast<Vec>(
                __builtin_shufflevector(reinterpret_cast<DoubleVec>(a), reinterpret_cast<DoubleVec>(b), 0, 2, 4, 6));
        } else {
            return reinterpret_cast<Vec>(
                __builtin_shufflevector(reinterpret_cast<DoubleVec>(a), reinterpret_cast<DoubleVec>(b), 0, 2));
        }
    }
};

// Whole groups of halving outputs; returns the outputs done.
template <class Vec, int C>
int32_t folded_halving(const float* frames, const float* h, int32_t N, const int32_t* frame, const int32_t* slot,
                       int32_t outputs, bool sse3, float* y) {
    constexpr int G = HalvingLanes<Vec, C>::G;
    int32_t o = 0;
    for (; o + G <= outputs; o += G) {
        const HalvingLanes<Vec, C> lanes{frames + static_cast<size_t>(frame[o]) * C};
        store(y + static_cast<size_t>(o) * C, folded_sum<Vec>(lanes, h, N, slot + o, sse3));
    }
    return o;
}

// See folded_block in resample_kernels.h.
template <class Vec>
void folded_block(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                  const int32_t* slot, int32_t outputs, int32_t frame_step, bool sse3, float* y) {
    if (frame_step == 2 && (channels == 1 || channels == 2)) {
        const int32_t done = channels == 1 ? folded_halving<Vec, 1>(frames, h, N, frame, slot, outputs, sse3, y)
                                           : folded_halving<Vec, 2>(frames, h, N, frame, slot, outputs, sse3, y);
        frame += done;
        slot += done;
        outputs -= done;
        y += static_cast<size_t>(done) * channels;
    }
    for_each_block<Vec>(frames, channels, frame, outputs, y, [&](auto& lanes, const int32_t* set) {
        constexpr int G = std::remove_reference_t<decltype(lanes)>::G;
        int32_t slots[G];
        for (int g = 0; g < G; ++g) {
            slots[g] = slot[set[g]];
        }
        return folded_sum<Vec>(lanes, h, N, slots, sse3);
    });
}

}  // namespace lane_kernels
