// The constrained-mode sums (polyphase and folded) over lane blocks, written once for any
// vector width and included by every kernel set inside its own target region. A lane block is
// R consecutive channels of G outputs (R * G = lanes); every lane is one complete, independent
// sum in its documented order. Lanes a block does not need repeat its last real output and
// are never stored. Everything here is a template on the vector type (see simd.h).
#pragma once

#include "convert/folded_sum.h"
#include "convert/kernel_set.h"
#include "convert/simd.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

// Predictive commoning keeps overlapping window loads alive across iterations and spills the
// accumulators; plain reloads are faster here.
#pragma GCC push_options
#pragma GCC optimize("no-predictive-commoning")

namespace lane_kernels {

using simd::kLanes;
using simd::load;
using simd::load_pair;
using simd::splat;
using simd::store;
using simd::Traits;
using simd::Vec16;
using simd::Vec32;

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

// The folded sum of every lane, as folded::sums orders it.
template <SumOrder Order, class Vec, class Lanes>
Vec folded_lanes(const Lanes& lanes, const float* h, int32_t N) {
    Vec acc[1];
    folded::sums<Order, 1>(acc, N / 2, [&](int32_t i, int) { return splat<Vec>(h[i]) * (lanes.x(i) + lanes.x(N - 1 - i)); });
    return acc[0];
}

// Each lane in the order its output's slot asks for: in the grouped set, grouped from slot
// N - 1 on. Lanes: R channels of G outputs whose x(k) gives the samples k frames before each
// newest.
template <class Vec, SumOrder Order, class Lanes>
Vec folded_sum(const Lanes& lanes, const float* h, int32_t N, const int32_t* slots) {
    using IntVec = typename Traits<Vec>::IntVec;
    constexpr int G = Lanes::G;
    constexpr int R = kLanes<Vec> / G;
    if constexpr (Order == SumOrder::Plain) {
        return folded_lanes<SumOrder::Plain, Vec>(lanes, h, N);
    }
    int grouped_outputs = 0;
    for (int g = 0; g < G; ++g) {
        grouped_outputs += slots[g] >= N - 1 ? 1 : 0;
    }
    if (grouped_outputs == G) {
        return folded_lanes<SumOrder::Grouped, Vec>(lanes, h, N);
    }
    if (grouped_outputs == 0) {
        return folded_lanes<SumOrder::Plain, Vec>(lanes, h, N);
    }
    IntVec grouped;
    for (int l = 0; l < kLanes<Vec>; ++l) {
        grouped[l] = slots[l / R] >= N - 1 ? -1 : 0;
    }
    const IntVec grouped_sums = reinterpret_cast<IntVec>(folded_lanes<SumOrder::Grouped, Vec>(lanes, h, N));
    const IntVec plain_sums = reinterpret_cast<IntVec>(folded_lanes<SumOrder::Plain, Vec>(lanes, h, N));
    return reinterpret_cast<Vec>((grouped_sums & grouped) | (plain_sums & ~grouped));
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
                         int32_t outputs, float gain, float* y) {
    using IntVec = typename Traits<Vec>::IntVec;
    constexpr int W = kLanes<Vec>;
    const Vec gains = splat<Vec>(gain);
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

// Plans whole lane groups of consecutive outputs for mono and stereo (see PhaseGroups in
// kernel_set.h), or leaves the plan empty where this vector width has no window shuffle or
// the ratio does not fit it. The plan chooses its window form here, once.
template <class Vec>
void plan_phase_groups(int32_t channels, int32_t L, int32_t M, const PhaseTable& table, PhaseGroups* groups) {
    *groups = PhaseGroups{};
    constexpr int32_t W = kLanes<Vec>;
    // Only the 32-byte kernels have a window shuffle; a group must be whole outputs.
    if (W != 8 || (channels != 1 && channels != 2) || L < 2) {
        return;
    }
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
    bool blended = true;  // see PhaseGroups::low
    bool wide = false;    // some lane reads beyond the first W floats of its window (2W at most)
    for (int32_t j0 = 0; j0 < L; ++j0) {
        int32_t phases[W], offsets[W];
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
        blended = blended && highest - lowest <= 1;
        plan.low[static_cast<size_t>(j0)] = lowest * C;
        for (int32_t l = 0; l < W; ++l) {
            const int32_t g = l / C, j = phases[g];
            const size_t at = static_cast<size_t>(j0) * W + static_cast<size_t>(l);
            plan.index[at] = offsets[g] * C + l % C;
            wide = wide || plan.index[at] >= W;
            plan.live[at] = table.count[j] > fewest ? -1 : 0;
            plan.upper[at] = offsets[g] - g > lowest ? -1 : 0;
            for (int32_t k = 0; k < table.count[j]; ++k) {
                plan.taps[(static_cast<size_t>(j0) * width + k) * W + l] = table.taps[static_cast<size_t>(j) * width + k];
            }
        }
    }
    plan.run = blended ? &polyphase_groups<Vec, BlendedWindows<Vec>>
               : wide  ? &polyphase_groups<Vec, ShuffledWindow<Vec, true>>
                       : &polyphase_groups<Vec, ShuffledWindow<Vec, false>>;
    *groups = std::move(plan);
}

// See PolyphaseBlock in kernel_set.h. Whole groups go through the plan's kernel first.
template <class Vec>
void polyphase_block(const float* frames, int32_t channels, const PhaseTable& table, const int32_t* frame,
                     const int32_t* phase, int32_t outputs, float gain, float* y) {
    if (table.groups != nullptr && table.groups->run != nullptr) {
        const int32_t done = table.groups->run(frames, *table.groups, frame, phase, outputs, gain, y);
        frame += done;
        phase += done;
        outputs -= done;
        y += static_cast<size_t>(done) * channels;
    }
    const Vec gains = splat<Vec>(gain);
    const float* taps = table.taps;
    const float* pairs = table.pairs;
    const int32_t* count = table.count;
    const int32_t width = table.width;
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
template <class Vec, SumOrder Order, int C>
int32_t folded_halving(const float* frames, const float* h, int32_t N, const int32_t* frame, const int32_t* slot,
                       int32_t outputs, float* y) {
    constexpr int G = HalvingLanes<Vec, C>::G;
    int32_t o = 0;
    for (; o + G <= outputs; o += G) {
        const HalvingLanes<Vec, C> lanes{frames + static_cast<size_t>(frame[o]) * C};
        store(y + static_cast<size_t>(o) * C, folded_sum<Vec, Order>(lanes, h, N, slot + o));
    }
    return o;
}

// See FoldedBlock in kernel_set.h.
template <class Vec, SumOrder Order>
void folded_block(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                  const int32_t* slot, int32_t outputs, int32_t frame_step, float* y) {
    if (frame_step == 2 && (channels == 1 || channels == 2)) {
        const int32_t done = channels == 1 ? folded_halving<Vec, Order, 1>(frames, h, N, frame, slot, outputs, y)
                                           : folded_halving<Vec, Order, 2>(frames, h, N, frame, slot, outputs, y);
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
        return folded_sum<Vec, Order>(lanes, h, N, slots);
    });
}

}  // namespace lane_kernels

#pragma GCC pop_options
