// Block codecs of the rate converter and its filters: the sample codec over n consecutive
// samples, giving for every sample exactly what Codec::decode / Codec::encode give. The
// encoders return how many values lay beyond the format's clip limits (sample_codec.h),
// counted in the same pass, so counting costs no second read of the values. Written
// once for any vector width and included by every kernel set inside its own target region
// (see simd.h for why everything here is a template on the vector type). The generic forms loop over the sample codec; 16-bit, float
// and 3-byte short data have vector forms (little-endian hosts, which all our targets are).
#pragma once

#include "convert/sample_codec.h"
#include "convert/simd.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace codec_kernels {

using simd::IntVec;
using simd::kLanes;
using simd::load;
using simd::splat;
using simd::splat_int;
using simd::store;

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The helpers below are forced inline: a call would pass 32-byte vectors, which the Windows
// calling convention does through memory.

// a where mask is all ones, b elsewhere.
template <class Vec>
[[gnu::always_inline]] inline Vec select(IntVec<Vec> mask, Vec a, Vec b) {
    return mask != 0 ? a : b;
}

template <class Vec>
[[gnu::always_inline]] inline IntVec<Vec> select(IntVec<Vec> mask, IntVec<Vec> a, IntVec<Vec> b) {
    return (a & mask) | (b & ~mask);
}

// y > 32767 gives 32767, y < -32767 gives -32768, NaN gives 0, else trunc(y): the clamps
// are done on the float (a NaN passes both and is then cleared to +0.0f), so only in-range
// values reach the conversion.
template <class Vec>
[[gnu::always_inline]] inline IntVec<Vec> s16_values(Vec y) {
    const Vec low = select<Vec>(y < splat<Vec>(-32767.0f), splat<Vec>(-32768.0f), y);
    const Vec clamped = select<Vec>(low > splat<Vec>(32767.0f), splat<Vec>(32767.0f), low);
    const IntVec<Vec> is_number = y == y;
    return __builtin_convertvector(reinterpret_cast<Vec>(reinterpret_cast<IntVec<Vec>>(clamped) & is_number),
                                   IntVec<Vec>);
}

// CodecS24Short::encode as a 24-bit value: y >= 32768 gives 0x7FFFFF, y <= -32768 gives
// -8388607, NaN gives 0, else trunc(y) * 256.
template <class Vec>
[[gnu::always_inline]] inline IntVec<Vec> s24_short_values(Vec y) {
    const IntVec<Vec> high = y >= splat<Vec>(32768.0f);
    const IntVec<Vec> low = y <= splat<Vec>(-32768.0f);
    const IntVec<Vec> nan = y != y;
    const Vec in_range = select<Vec>(high | low | nan, splat<Vec>(0.0f), y);
    const IntVec<Vec> v =
        select<Vec>(high, splat_int<Vec>(0x7FFFFF), __builtin_convertvector(in_range, IntVec<Vec>) * 256);
    return select<Vec>(low, splat_int<Vec>(-8388607), v);
}

// The clamp of CodecF32::encode; NaN compares false both ways and passes with its bits.
template <class Vec>
[[gnu::always_inline]] inline Vec f32_clamped(Vec y) {
    y = select<Vec>(y > splat<Vec>(1.0f), splat<Vec>(1.0f), y);
    return select<Vec>(y < splat<Vec>(-1.0f), splat<Vec>(-1.0f), y);
}

// 16-bit samples of two vectors of in-range values, in order. The saturating pack (the
// compiler's builtin for packssdw) only narrows them; the 32-byte pack works per 16-byte
// half, so its quarters are put back in order. clang (the fuzz builds) does not take GCC's
// target region, so it narrows portably.
template <class Vec>
[[gnu::always_inline]] inline void store_s16_pair(IntVec<Vec> a, IntVec<Vec> b, uint8_t* out) {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
    if constexpr (sizeof(Vec) == 32) {
        typedef int16_t Short16 __attribute__((vector_size(32)));
        typedef int64_t Quad4 __attribute__((vector_size(32)));
        const Short16 packed = __builtin_ia32_packssdw256(a, b);
        const Quad4 ordered = __builtin_shufflevector(reinterpret_cast<Quad4>(packed), reinterpret_cast<Quad4>(packed),
                                                      0, 2, 1, 3);
        std::memcpy(out, &ordered, sizeof ordered);
        return;
    } else {
        typedef int16_t Short8 __attribute__((vector_size(16)));
        const Short8 packed = __builtin_ia32_packssdw128(a, b);
        std::memcpy(out, &packed, sizeof packed);
        return;
    }
#else
    typedef int16_t ShortVec __attribute__((vector_size(sizeof(Vec) / 2)));
    const ShortVec low = __builtin_convertvector(a, ShortVec), high = __builtin_convertvector(b, ShortVec);
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + sizeof low, &high, sizeof high);
#endif
}

// All ones in the lanes of y that the format cannot hold; subtracted, the masks count them.
template <class Vec>
[[gnu::always_inline]] inline IntVec<Vec> beyond_limits(Vec y, ClipLimits limits) {
    return (y >= splat<Vec>(limits.at_or_above)) | (y <= splat<Vec>(limits.at_or_below));
}

template <class Vec>
[[gnu::always_inline]] inline int32_t lane_total(IntVec<Vec> v) {
    int32_t total = 0;
    for (int l = 0; l < kLanes<Vec>; ++l) total += v[l];
    return total;
}

inline int32_t beyond_limit(float y, ClipLimits limits) {
    return int32_t{y >= limits.at_or_above} | int32_t{y <= limits.at_or_below};
}

// 3-byte samples are read and written four bytes at a time: a sample's four bytes end with
// the next sample's first, so the vector forms stop while a next sample exists.
template <class Vec>
uint32_t load_u32(const uint8_t* p) {
    uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
}

template <class Vec, class Codec>
void decode(const uint8_t* in, int32_t n, float* out) {
    constexpr int W = kLanes<Vec>;
    int32_t i = 0;
    if constexpr (kLittleEndian && std::is_same<Codec, CodecS16>::value) {
        typedef int16_t ShortVec __attribute__((vector_size(sizeof(Vec) / 2)));
        for (; i + W <= n; i += W) {
            ShortVec v;
            std::memcpy(&v, in + 2 * i, sizeof v);
            store(out + i, __builtin_convertvector(__builtin_convertvector(v, IntVec<Vec>), Vec));
        }
    } else if constexpr (std::is_same<Codec, CodecF32>::value) {
        std::memcpy(out, in, sizeof(float) * static_cast<size_t>(n));
        return;
    } else if constexpr (kLittleEndian && std::is_same<Codec, CodecS24Short>::value) {
        // The two upper bytes of each sample: (u << 8) >> 16 of its word, sign-extended.
        for (; i + W + 1 <= n; i += W) {
            IntVec<Vec> words;
            for (int l = 0; l < W; ++l) {
                words[l] = static_cast<int32_t>(load_u32<Vec>(in + 3 * (i + l)));
            }
            store(out + i, __builtin_convertvector((words << 8) >> 16, Vec));
        }
    }
    for (; i < n; ++i) {
        out[i] = Codec::decode(in + i * Codec::kWidth);
    }
}

template <class Vec, class Codec>
int32_t encode(const float* in, int32_t n, uint8_t* out) {
    constexpr int W = kLanes<Vec>;
    constexpr ClipLimits limits = clip_limits(Codec::kFormat);
    IntVec<Vec> minus_beyond = splat_int<Vec>(0);
    int32_t i = 0;
    if constexpr (kLittleEndian && std::is_same<Codec, CodecS16>::value) {
        for (; i + 2 * W <= n; i += 2 * W) {
            const Vec a = load<Vec>(in + i), b = load<Vec>(in + i + W);
            minus_beyond += beyond_limits(a, limits) + beyond_limits(b, limits);
            store_s16_pair<Vec>(s16_values(a), s16_values(b), out + 2 * i);
        }
    } else if constexpr (std::is_same<Codec, CodecF32>::value) {
        for (; i + W <= n; i += W) {
            const Vec x = load<Vec>(in + i);
            minus_beyond += beyond_limits(x, limits);
            const Vec y = f32_clamped(x);
            std::memcpy(out + 4 * i, &y, sizeof y);
        }
    } else if constexpr (kLittleEndian && std::is_same<Codec, CodecS24Short>::value) {
        for (; i + W + 1 <= n; i += W) {
            // In increasing order: each word's fourth byte is rewritten by the next sample.
            const Vec x = load<Vec>(in + i);
            minus_beyond += beyond_limits(x, limits);
            const IntVec<Vec> v = s24_short_values(x);
            for (int l = 0; l < W; ++l) {
                const uint32_t word = static_cast<uint32_t>(v[l]);
                std::memcpy(out + 3 * (i + l), &word, 4);
            }
        }
    }
    int32_t beyond = -lane_total<Vec>(minus_beyond);
    for (; i < n; ++i) {
        beyond += beyond_limit(in[i], limits);
        Codec::encode(in[i], out + i * Codec::kWidth);
    }
    return beyond;
}

// What the post filter writes: like encode except that float data is stored as it is (and
// so nothing is beyond its limits).
template <class Vec, class Codec>
int32_t encode_unclamped(const float* in, int32_t n, uint8_t* out) {
    if constexpr (std::is_same<Codec, CodecF32>::value) {
        std::memcpy(out, in, sizeof(float) * static_cast<size_t>(n));
        return 0;
    } else if constexpr (std::is_same<Codec, CodecS16>::value) {
        return encode<Vec, Codec>(in, n, out);
    } else {
        constexpr ClipLimits limits = clip_limits(Codec::kFormat);
        int32_t beyond = 0;
        for (int32_t i = 0; i < n; ++i) {
            beyond += beyond_limit(in[i], limits);
            Codec::encodeUnclamped(in[i], out + i * Codec::kWidth);
        }
        return beyond;
    }
}

// What Decoder reads back from the bytes Encoder writes, for n samples, without the bytes:
// Decoder::decode(Encoder::encode(v)) for every v (the rate stage hands its output to the
// post filter this way). Returns the values beyond Encoder's limits, as encode does.
template <class Vec, class Encoder, class Decoder>
int32_t requantize(const float* in, int32_t n, float* out) {
    static_assert(Encoder::kWidth == Decoder::kWidth, "one sample layout");
    constexpr int W = kLanes<Vec>;
    constexpr ClipLimits limits = clip_limits(Encoder::kFormat);
    IntVec<Vec> minus_beyond = splat_int<Vec>(0);
    int32_t i = 0;
    if constexpr (kLittleEndian && std::is_same<Encoder, CodecS16>::value && std::is_same<Decoder, CodecS16>::value) {
        for (; i + W <= n; i += W) {
            const Vec x = load<Vec>(in + i);
            minus_beyond += beyond_limits(x, limits);
            store(out + i, __builtin_convertvector(s16_values(x), Vec));
        }
    } else if constexpr (std::is_same<Encoder, CodecF32>::value && std::is_same<Decoder, CodecF32>::value) {
        for (; i + W <= n; i += W) {
            const Vec x = load<Vec>(in + i);
            minus_beyond += beyond_limits(x, limits);
            store(out + i, f32_clamped(x));
        }
    } else if constexpr (kLittleEndian && std::is_same<Encoder, CodecS24Short>::value &&
                         std::is_same<Decoder, CodecS24Full>::value) {
        for (; i + W <= n; i += W) {
            const Vec x = load<Vec>(in + i);
            minus_beyond += beyond_limits(x, limits);
            store(out + i, __builtin_convertvector(s24_short_values(x), Vec));
        }
    }
    int32_t beyond = -lane_total<Vec>(minus_beyond);
    for (; i < n; ++i) {
        beyond += beyond_limit(in[i], limits);
        uint8_t bytes[4];
        Encoder::encode(in[i], bytes);
        out[i] = Decoder::decode(bytes);
    }
    return beyond;
}

}  // namespace codec_kernels
