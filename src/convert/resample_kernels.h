// Block kernels shared by the rate converter's filters. They compute many independent
// outputs at once, one output per vector lane, and never split one sum across lanes: lane l
// of a vector sum performs exactly the operations of the scalar sum of output l, in the same
// order, so every result keeps its bits. Float4 is GCC's portable vector type (SSE on x86,
// NEON on ARM, scalar code elsewhere); its arithmetic is element-wise IEEE arithmetic.
#pragma once

#include "convert/sample_codec.h"

#include <cstdint>
#include <cstring>
#include <vector>

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

inline Float4 splat4(float x) { return Float4{x, x, x, x}; }

// Interleaved frames of C channels to per-channel lines and back (line c at lines + c * stride).
// Pure moves; stereo, the common case, goes four frames at a time.
inline void deinterleave(const float* frames, int32_t count, int32_t channels, float* lines, int32_t stride) {
    int32_t f = 0;
    if (channels == 2) {
        for (; f + 4 <= count; f += 4) {
            const Float4 a = load4(frames + 2 * f), b = load4(frames + 2 * f + 4);
            store4(lines + f, __builtin_shufflevector(a, b, 0, 2, 4, 6));
            store4(lines + stride + f, __builtin_shufflevector(a, b, 1, 3, 5, 7));
        }
    }
    for (; f < count; ++f) {
        for (int32_t c = 0; c < channels; ++c) {
            lines[c * stride + f] = frames[f * channels + c];
        }
    }
}

inline void interleave(const float* lines, int32_t stride, int32_t count, int32_t channels, float* frames) {
    int32_t f = 0;
    if (channels == 2) {
        for (; f + 4 <= count; f += 4) {
            const Float4 left = load4(lines + f), right = load4(lines + stride + f);
            store4(frames + 2 * f, __builtin_shufflevector(left, right, 0, 4, 1, 5));
            store4(frames + 2 * f + 4, __builtin_shufflevector(left, right, 2, 6, 3, 7));
        }
    }
    for (; f < count; ++f) {
        for (int32_t c = 0; c < channels; ++c) {
            frames[f * channels + c] = lines[c * stride + f];
        }
    }
}

// The folded symmetric FIR over a line of C interleaved channels, for `count` consecutive
// samples (count / C frames when whole). line[0 .. (N-1) C) holds the N - 1 frames before the
// block, line[(N - 1) C + i] the newest value of output sample i, so output i is
//     sum over k < N/2 of h[k] * (line[(N - 1) C + i - k C] + line[i + k C])
// from +0.0f in increasing k (plain order) or, with sse3 and a ring slot of at least N - 1,
// in groups of four k each added as (t3 + t2) + (t1 + t0), leftovers one at a time. The slot
// of output i is (first_slot + i / C) mod ring_length: the position its frame would have in
// a ring of that length, which decides the order exactly as a ring-indexed sum would.
void symmetric_fir_block(const float* line, int32_t count, int32_t channels, const float* h, int32_t N,
                         int32_t first_slot, int32_t ring_length, bool sse3, float* y);

struct PhaseGroups;

// Per-phase view of a polyphase prototype h[0..N) for up factor L: row j holds
// h[j], h[j + L], h[j + 2L], ... (count[j] taps, padded with zeros to `width`).
struct PhaseTable {
    const float* taps;     // L rows of `width` floats
    const float* pairs;    // the same rows with every tap twice (h, h), for two-channel lanes
    const int32_t* count;  // taps in each row
    int32_t width;         // the longest row, ceil(N / L)
    const PhaseGroups* groups = nullptr;  // optional: the rows laid out for whole lane groups
};

// Consecutive outputs of a stream step M on the up-sampled timeline, so the phase after j is
// (j + M) mod L and the frame advances by (j + M) / L: a group of G consecutive outputs is
// fixed by its first phase j0. For mono and stereo, where one vector holds G whole outputs,
// the plan lays out per j0 the group's taps lane by lane and where each lane's sample sits
// in a window of frames starting at the first output's frame, so a kernel loads a tap row
// and a window instead of gathering G rows and G frames. Only the loads change; every lane
// still sums its own output in increasing k.
struct PhaseGroups {
    int32_t lanes = 0;    // W, the vector width the plan is for; 0: no plan
    int32_t group = 0;    // G = W / channels outputs per group
    int32_t width = 0;    // taps per row, as PhaseTable::width
    bool wide = false;    // some lane reads beyond the first W floats of its window (2W at most)
    std::vector<float> taps;       // per j0: width x W taps, lane l = output l / C of the group
    std::vector<int32_t> index;    // per j0: W window positions (frame offset x C + channel)
    std::vector<int32_t> fewest;   // per j0: taps every lane's row has
    std::vector<int32_t> most;     // per j0: taps of the longest row (fewest + 1 at most)
    std::vector<int32_t> live;     // per j0: W masks, all ones where the row has tap `fewest`
    // Where every lane's sample sits in one of two windows a frame apart, at its own lane
    // (true whenever consecutive outputs step by one frame give or take one in a group):
    // a tap needs one new window, as the upper window of tap k + 1 is the lower one of tap k.
    bool blended = false;
    std::vector<int32_t> low;      // per j0: offset of the lower window from the group's first frame
    std::vector<int32_t> upper;    // per j0: W masks, all ones where the lane reads the upper window
};

// Polyphase outputs from interleaved frames of C channels: output o, channel c is
//     gain * (sum over k < count[j] of frames[(frame[o] - k) * C + c] * row_j[k]),  j = phase[o],
// summed from +0.0f in increasing k. Results go to y[o * C + c]. With table.groups planned
// for this kernel and C, the outputs must be consecutive outputs of one stream, and frames
// must stay readable for 2W floats from the first output's frame of every group and from
// one frame before the earliest frame a sum reaches.
void polyphase_block(const float* frames, int32_t channels, const PhaseTable& table, const int32_t* frame,
                     const int32_t* phase, int32_t outputs, float gain, float* y);

// Folded symmetric outputs (the L = 1 prototype) from interleaved frames: output o, channel c
// is the folded sum of h over frames frame[o] - N + 1 .. frame[o], in the plain order or, with
// sse3 and slot[o] >= N - 1, the four-wide grouping. Results go to y[o * C + c]. frame_step:
// the frames from one output to the next when they are evenly spaced, else 0; at 2, frames
// must stay readable for 2W floats from every output's frame.
void folded_block(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                  const int32_t* slot, int32_t outputs, int32_t frame_step, bool sse3, float* y);

// The instruction set of the block kernels. It changes speed only, never a result: every
// kernel computes the same sums in the same order. 32-byte kernels exist in every x86 build
// (see resample_kernels_avx2.cpp).
#if defined(__x86_64__) || defined(__i386__)
#define TARVELO_AVX2_KERNELS 1
#else
#define TARVELO_AVX2_KERNELS 0
#endif

enum class KernelIsa { Vector128, Vector256 };

// Whether the processor and this build can run the kernels of isa.
bool kernel_isa_available(KernelIsa isa);
// The kernels that filters built from now on use: the widest available at first; tests and
// benchmarks may pick another available one.
KernelIsa kernel_isa();
void set_kernel_isa(KernelIsa isa);

using SymmetricFirBlock = void (*)(const float* line, int32_t count, int32_t channels, const float* h, int32_t N,
                                   int32_t first_slot, int32_t ring_length, bool sse3, float* y);
SymmetricFirBlock symmetric_fir_block_kernel(KernelIsa isa);

using PolyphaseBlock = void (*)(const float* frames, int32_t channels, const PhaseTable& table, const int32_t* frame,
                                const int32_t* phase, int32_t outputs, float gain, float* y);
PolyphaseBlock polyphase_block_kernel(KernelIsa isa);

// Plans the groups of the polyphase kernel chosen for isa, or leaves groups->lanes at 0 when
// that kernel has no grouped form for this channel count and ratio.
void plan_phase_groups(KernelIsa isa, int32_t channels, int32_t L, int32_t M, const PhaseTable& table,
                       PhaseGroups* groups);

using FoldedBlock = void (*)(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                             const int32_t* slot, int32_t outputs, int32_t frame_step, bool sse3, float* y);
FoldedBlock folded_block_kernel(KernelIsa isa);

// Block codecs: the sample codec over n consecutive samples, the same value for every sample
// as Codec::decode / Codec::encode (resample_codec_kernels.h), chosen for isa.
struct BlockCodec {
    void (*decode)(const uint8_t* in, int32_t n, float* out);
    void (*encode)(const float* in, int32_t n, uint8_t* out);
    void (*encode_unclamped)(const float* in, int32_t n, uint8_t* out);  // what the post filter writes
};
template <class Codec>
BlockCodec block_codec(KernelIsa isa);

// Decoder::decode(Encoder::encode(v)) for n samples, without the bytes, chosen for isa.
using RequantizeBlock = void (*)(const float* in, int32_t n, float* out);
template <class Encoder, class Decoder>
RequantizeBlock requantize_block_kernel(KernelIsa isa);

// The codecs with block forms, and the (rate stage, post filter) codec pairs of equal width
// (with the 3-byte short form read back as itself, which tests use).
#define TARVELO_BLOCK_CODECS(X) X(CodecU8) X(CodecS16) X(CodecS24Short) X(CodecS24Full) X(CodecS32) X(CodecF32)
#define TARVELO_REQUANTIZE_PAIRS(X)                                                                      \
    X(CodecU8, CodecU8) X(CodecS16, CodecS16) X(CodecS24Short, CodecS24Full) X(CodecS24Short, CodecS24Short) \
    X(CodecS24Full, CodecS24Full) X(CodecS32, CodecS32) X(CodecS32, CodecF32) X(CodecF32, CodecS32)         \
    X(CodecF32, CodecF32)
