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

// Lanes of v where mask is all ones, +0.0f elsewhere.
inline Float4 keep_lanes(Float4 v, Int4 mask) { return reinterpret_cast<Float4>(reinterpret_cast<Int4>(v) & mask); }

// a where mask is all ones, b elsewhere.
inline Float4 select_lanes(Int4 mask, Float4 a, Float4 b) {
    return reinterpret_cast<Float4>((reinterpret_cast<Int4>(a) & mask) | (reinterpret_cast<Int4>(b) & ~mask));
}

inline Int4 select_lanes(Int4 mask, Int4 a, Int4 b) { return (a & mask) | (b & ~mask); }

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

// Block codecs: the sample codec over n consecutive samples, the same value for every sample
// as Codec::decode / Codec::encode. The generic forms loop; 16-bit and float data have
// vector forms (little-endian hosts, which all our targets are).
template <class Codec>
inline void decode_block(const uint8_t* in, int32_t n, float* out) {
    for (int32_t i = 0; i < n; ++i) {
        out[i] = Codec::decode(in + i * Codec::kWidth);
    }
}

template <class Codec>
inline void encode_block(const float* in, int32_t n, uint8_t* out) {
    for (int32_t i = 0; i < n; ++i) {
        Codec::encode(in[i], out + i * Codec::kWidth);
    }
}

template <class Codec>
inline void encode_block_unclamped(const float* in, int32_t n, uint8_t* out) {
    for (int32_t i = 0; i < n; ++i) {
        Codec::encodeUnclamped(in[i], out + i * Codec::kWidth);
    }
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

template <>
inline void decode_block<CodecS16>(const uint8_t* in, int32_t n, float* out) {
    typedef int16_t Short4 __attribute__((vector_size(8)));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Short4 v;
        std::memcpy(&v, in + 2 * i, sizeof v);
        store4(out + i, __builtin_convertvector(__builtin_convertvector(v, Int4), Float4));
    }
    for (; i < n; ++i) {
        out[i] = CodecS16::decode(in + 2 * i);
    }
}

// y > 32767 gives 32767, y < -32767 gives -32768, NaN gives 0, else trunc(y); only in-range
// values reach the conversion.
inline Int4 s16_sample_values(Float4 y) {
    const Int4 high = y > splat4(32767.0f);
    const Int4 low = y < splat4(-32767.0f);
    const Int4 nan = y != y;
    const Float4 in_range = select_lanes(high | low | nan, splat4(0.0f), y);
    Int4 v = __builtin_convertvector(in_range, Int4);
    v = select_lanes(high, Int4{32767, 32767, 32767, 32767}, v);
    return select_lanes(low, Int4{-32768, -32768, -32768, -32768}, v);
}

template <>
inline void encode_block<CodecS16>(const float* in, int32_t n, uint8_t* out) {
    typedef int16_t Short4 __attribute__((vector_size(8)));
    int32_t i = 0;
#if defined(__SSE2__)
    // The values are already in range, so the saturating pack (the compiler's builtin for
    // packssdw) only narrows them.
    typedef int16_t Short8 __attribute__((vector_size(16)));
    for (; i + 8 <= n; i += 8) {
        const Short8 packed =
            __builtin_ia32_packssdw128(s16_sample_values(load4(in + i)), s16_sample_values(load4(in + i + 4)));
        std::memcpy(out + 2 * i, &packed, sizeof packed);
    }
#endif
    for (; i + 4 <= n; i += 4) {
        const Short4 packed = __builtin_convertvector(s16_sample_values(load4(in + i)), Short4);
        std::memcpy(out + 2 * i, &packed, sizeof packed);
    }
    for (; i < n; ++i) {
        CodecS16::encode(in[i], out + 2 * i);
    }
}

template <>
inline void encode_block_unclamped<CodecS16>(const float* in, int32_t n, uint8_t* out) {
    encode_block<CodecS16>(in, n, out);
}

template <>
inline void decode_block<CodecF32>(const uint8_t* in, int32_t n, float* out) {
    std::memcpy(out, in, sizeof(float) * static_cast<size_t>(n));
}

// Clamped to [-1, 1]; NaN compares false both ways and passes.
template <>
inline void encode_block<CodecF32>(const float* in, int32_t n, uint8_t* out) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Float4 y = load4(in + i);
        y = select_lanes(y > splat4(1.0f), splat4(1.0f), y);
        y = select_lanes(y < splat4(-1.0f), splat4(-1.0f), y);
        std::memcpy(out + 4 * i, &y, sizeof y);
    }
    for (; i < n; ++i) {
        CodecF32::encode(in[i], out + 4 * i);
    }
}

template <>
inline void encode_block_unclamped<CodecF32>(const float* in, int32_t n, uint8_t* out) {
    std::memcpy(out, in, sizeof(float) * static_cast<size_t>(n));
}

// 3-byte samples read and written four bytes at a time: a sample's four bytes end with the
// next sample's first, so the vector forms stop while a next sample exists.
inline uint32_t load_u32(const uint8_t* p) {
    uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
}

// The two upper bytes of each sample: (u << 8) >> 16 of its little-endian word, sign-extended.
template <>
inline void decode_block<CodecS24Short>(const uint8_t* in, int32_t n, float* out) {
    int32_t i = 0;
    for (; i + 5 <= n; i += 4) {
        const uint8_t* p = in + 3 * i;
        const Int4 words = {static_cast<int32_t>(load_u32(p)), static_cast<int32_t>(load_u32(p + 3)),
                            static_cast<int32_t>(load_u32(p + 6)), static_cast<int32_t>(load_u32(p + 9))};
        store4(out + i, __builtin_convertvector((words << 8) >> 16, Float4));
    }
    for (; i < n; ++i) {
        out[i] = CodecS24Short::decode(in + 3 * i);
    }
}

// CodecS24Short::encode as a 24-bit value: y >= 32768 gives 0x7FFFFF, y <= -32768 gives
// -8388607, NaN gives 0, else trunc(y) * 256.
inline Int4 s24_short_values(Float4 y) {
    const Int4 high = y >= splat4(32768.0f);
    const Int4 low = y <= splat4(-32768.0f);
    const Int4 nan = y != y;
    const Float4 in_range = select_lanes(high | low | nan, splat4(0.0f), y);
    Int4 v = __builtin_convertvector(in_range, Int4) * 256;
    v = select_lanes(high, Int4{0x7FFFFF, 0x7FFFFF, 0x7FFFFF, 0x7FFFFF}, v);
    return select_lanes(low, Int4{-8388607, -8388607, -8388607, -8388607}, v);
}

template <>
inline void encode_block<CodecS24Short>(const float* in, int32_t n, uint8_t* out) {
    int32_t i = 0;
    for (; i + 5 <= n; i += 4) {
        // In increasing order: each word's fourth byte is rewritten by the next sample.
        const Int4 v = s24_short_values(load4(in + i));
        for (int l = 0; l < 4; ++l) {
            const uint32_t word = static_cast<uint32_t>(v[l]);
            std::memcpy(out + 3 * (i + l), &word, 4);
        }
    }
    for (; i < n; ++i) {
        CodecS24Short::encode(in[i], out + 3 * i);
    }
}

#endif

// What Decoder reads back from the bytes Encoder writes, for n samples, without the bytes:
// Decoder::decode(Encoder::encode(v)) for every v (the rate stage hands its output to the
// post filter this way). 16-bit and float data have vector forms.
template <class Encoder, class Decoder>
inline void requantize_block(const float* in, int32_t n, float* out) {
    static_assert(Encoder::kWidth == Decoder::kWidth, "one sample layout");
    for (int32_t i = 0; i < n; ++i) {
        uint8_t bytes[4];
        Encoder::encode(in[i], bytes);
        out[i] = Decoder::decode(bytes);
    }
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

template <>
inline void requantize_block<CodecS16, CodecS16>(const float* in, int32_t n, float* out) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        store4(out + i, __builtin_convertvector(s16_sample_values(load4(in + i)), Float4));
    }
    for (; i < n; ++i) {
        uint8_t bytes[2];
        CodecS16::encode(in[i], bytes);
        out[i] = CodecS16::decode(bytes);
    }
}

// The clamp of encode_block<CodecF32>; NaN passes with its bits.
template <>
inline void requantize_block<CodecF32, CodecF32>(const float* in, int32_t n, float* out) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Float4 y = load4(in + i);
        y = select_lanes(y > splat4(1.0f), splat4(1.0f), y);
        y = select_lanes(y < splat4(-1.0f), splat4(-1.0f), y);
        store4(out + i, y);
    }
    for (; i < n; ++i) {
        uint8_t bytes[4];
        CodecF32::encode(in[i], bytes);
        out[i] = CodecF32::decode(bytes);
    }
}

// The post filter reads the rate stage's 3-byte samples as full 24-bit values.
template <>
inline void requantize_block<CodecS24Short, CodecS24Full>(const float* in, int32_t n, float* out) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        store4(out + i, __builtin_convertvector(s24_short_values(load4(in + i)), Float4));
    }
    for (; i < n; ++i) {
        uint8_t bytes[3];
        CodecS24Short::encode(in[i], bytes);
        out[i] = CodecS24Full::decode(bytes);
    }
}

#endif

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
