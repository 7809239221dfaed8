#include "convert/frame_upmix.h"

#include "convert/channel_mixer.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// A run of consecutive output slots that copies consecutive input slots, or is silent.
struct Run {
    int8_t out = 0;      // first output slot
    int8_t source = -1;  // first input slot; -1: silence
    int8_t slots = 0;
};

struct Runs {
    std::array<Run, 8> run{};
    int count = 0;
};

constexpr Runs runs_of(const UpmixLayout& layout, int32_t out_channels) {
    Runs runs;
    for (int slot = 0; slot < out_channels;) {
        const int8_t source = layout.source[slot];
        int end = slot + 1;
        while (end < out_channels &&
               (source < 0 ? layout.source[end] < 0 : layout.source[end] == source + (end - slot))) {
            ++end;
        }
        runs.run[runs.count++] = Run{static_cast<int8_t>(slot), source, static_cast<int8_t>(end - slot)};
        slot = end;
    }
    return runs;
}

// One output frame from the input frame held in `frame`: each run is one copy of a size the
// compiler knows, so a frame is a few wide moves.
template <int W, int N, int M, int R = 0>
[[gnu::always_inline]] inline void write_runs(const uint8_t* frame, const uint8_t* silence, uint8_t* out) {
    constexpr Runs runs = runs_of(upmix_layout(upmix_rule(N, M)), M);
    if constexpr (R < runs.count) {
        constexpr Run run = runs.run[R];
        std::memcpy(out + run.out * W, run.source >= 0 ? frame + run.source * W : silence, run.slots * W);
        write_runs<W, N, M, R + 1>(frame, silence, out);
    }
}

// Invariant: frame f's input is read whole before its output is written, and frames go from
// the last to the first, so an output frame only overwrites input frames already used.
template <int W, int N, int M>
void upmix_frames(const uint8_t* in, int32_t frames, uint8_t* out) {
    uint8_t silence[8 * W];
    std::memset(silence, W == 1 ? 128 : 0, sizeof silence);  // 8-bit silence is 128
    for (int32_t f = frames - 1; f >= 0; --f) {
        uint8_t frame[N * W];
        std::memcpy(frame, in + static_cast<size_t>(f) * N * W, sizeof frame);
        write_runs<W, N, M>(frame, silence, out + static_cast<size_t>(f) * M * W);
    }
}

template <int W, int N, int M>
constexpr FrameUpmix entry() {
    if constexpr (N < M) {
        return &upmix_frames<W, N, M>;
    } else {
        return nullptr;
    }
}

// [width - 1][in_channels - 1][out_channels - 1], chosen once per conversion.
template <int W, int N, int... M>
constexpr std::array<FrameUpmix, 8> row(std::integer_sequence<int, M...>) {
    return {entry<W, N, M + 1>()...};
}
template <int W, int... N>
constexpr std::array<std::array<FrameUpmix, 8>, 8> plane(std::integer_sequence<int, N...>) {
    return {row<W, N + 1>(std::make_integer_sequence<int, 8>{})...};
}
template <int... W>
constexpr std::array<std::array<std::array<FrameUpmix, 8>, 8>, 4> table(std::integer_sequence<int, W...>) {
    return {plane<W + 1>(std::make_integer_sequence<int, 8>{})...};
}
constexpr auto kKernels = table(std::make_integer_sequence<int, 4>{});

}  // namespace

FrameUpmix frame_upmix_kernel(int32_t width, int32_t in_channels, int32_t out_channels) {
    if (width < 1 || width > 4 || in_channels < 1 || in_channels > kMaxChannels || out_channels < 1 ||
        out_channels > kMaxChannels) {
        return nullptr;
    }
    return kKernels[width - 1][in_channels - 1][out_channels - 1];
}
