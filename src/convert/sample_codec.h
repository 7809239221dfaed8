// How the rate converter and its filters turn samples into 32-bit floats at the integer scale
// of their format (no normalisation: a 16-bit sample 1000 becomes 1000.0f) and back.
// Encoding truncates toward zero and saturates at the thresholds below, which are strict
// exactly as written (-32767 is the lower 16-bit threshold); a NaN becomes integer 0 and
// passes unchanged into float output.
#pragma once

#include <cstdint>
#include <cstring>

enum class SampleFormat {
    U8,        // 1 byte, unsigned, zero level 128 (kept: filtering runs around 128)
    S16,       // 2 bytes, signed
    S24Short,  // 3 bytes read and written at 16-bit precision (constrained polyphase mode)
    S24Full,   // 3 bytes, sign-extended 24-bit (cubic mode and the post filter)
    S32,       // 4 bytes, signed integer
    F32,       // 4 bytes, IEEE float
};
constexpr int kSampleFormats = 6;

// The format of a (width, float flag) pair; 3-byte data in the requested form. Widths other
// than 1 to 4 do not reach here (the setters substitute 2).
inline SampleFormat sample_format_of(int32_t widthBytes, bool isFloat, bool full24) {
    switch (widthBytes) {
    case 1: return SampleFormat::U8;
    case 3: return full24 ? SampleFormat::S24Full : SampleFormat::S24Short;
    case 4: return isFloat ? SampleFormat::F32 : SampleFormat::S32;
    default: return SampleFormat::S16;
    }
}

// The values an encoding cannot hold, at the integer scale of its format: at or above the
// first limit, or at or below the second, saturation loses the value (trunc(y) outside the
// integer range; beyond [-1, 1] for float data, which encode() clamps). NaN is neither. The
// saturating branches of the codecs below start earlier on some formats (y < -32767 at 16
// bits), where the limit they write is still trunc(y).
struct ClipLimits {
    float at_or_above;
    float at_or_below;
};

constexpr ClipLimits clip_limits(SampleFormat format) {
    switch (format) {
    case SampleFormat::U8: return {256.0f, -1.0f};
    case SampleFormat::S16:
    case SampleFormat::S24Short: return {32768.0f, -32769.0f};
    case SampleFormat::S24Full: return {8388608.0f, -8388609.0f};
    case SampleFormat::S32: return {2147483648.0f, -2147483904.0f};  // the float below -2^31
    case SampleFormat::F32: return {1.00000012f, -1.00000012f};      // the floats beyond +-1
    }
    return {0.0f, 0.0f};
}

// How many of the n floats at `values` (any alignment) lie beyond the limits. Counting reads
// the values and changes nothing.
inline int32_t count_clipped(const uint8_t* values, int32_t n, ClipLimits limits) {
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        float y;
        std::memcpy(&y, values + 4 * static_cast<size_t>(i), 4);
        count += int32_t{y >= limits.at_or_above} | int32_t{y <= limits.at_or_below};
    }
    return count;
}

namespace codec_detail {
inline bool is_nan(float y) { return y != y; }
inline void put_le24(int32_t v, uint8_t* p) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
}
}  // namespace codec_detail

// One codec per format: kWidth bytes per sample, decode() and encode() (saturating).
// encodeUnclamped() is what the post filter writes: like encode() except that float data
// is stored as it is.
struct CodecU8 {
    static constexpr SampleFormat kFormat = SampleFormat::U8;
    static constexpr int32_t kWidth = 1;
    static float decode(const uint8_t* p) { return static_cast<float>(p[0]); }
    static void encode(float y, uint8_t* p) {
        if (y > 255.0f) {
            p[0] = 255;
        } else if (y < 0.0f) {
            p[0] = 0;
        } else {
            p[0] = codec_detail::is_nan(y) ? 0 : static_cast<uint8_t>(static_cast<int32_t>(y));
        }
    }
    static void encodeUnclamped(float y, uint8_t* p) { encode(y, p); }
};

struct CodecS16 {
    static constexpr SampleFormat kFormat = SampleFormat::S16;
    static constexpr int32_t kWidth = 2;
    static float decode(const uint8_t* p) {
        const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        return static_cast<float>(v);
    }
    static void encode(float y, uint8_t* p) {
        int32_t v;
        if (y > 32767.0f) {
            v = 32767;
        } else if (y < -32767.0f) {
            v = -32768;
        } else {
            v = codec_detail::is_nan(y) ? 0 : static_cast<int32_t>(y);
        }
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
    }
    static void encodeUnclamped(float y, uint8_t* p) { encode(y, p); }
};

// The two upper bytes as a signed 16-bit value; the lowest byte is ignored on reading and
// written as 0.
struct CodecS24Short {
    static constexpr SampleFormat kFormat = SampleFormat::S24Short;
    static constexpr int32_t kWidth = 3;
    static float decode(const uint8_t* p) {
        const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(p[1] | (p[2] << 8)));
        return static_cast<float>(v);
    }
    static void encode(float y, uint8_t* p) {
        // v = trunc(y): v > 32767 exactly when y >= 32768, v < -32767 exactly when y <= -32768.
        int32_t v;
        if (y >= 32768.0f) {
            v = 0x7FFFFF;
        } else if (y <= -32768.0f) {
            v = -8388607;
        } else {
            v = codec_detail::is_nan(y) ? 0 : static_cast<int32_t>(y) * 256;
        }
        codec_detail::put_le24(v, p);
    }
    static void encodeUnclamped(float y, uint8_t* p) { encode(y, p); }
};

struct CodecS24Full {
    static constexpr SampleFormat kFormat = SampleFormat::S24Full;
    static constexpr int32_t kWidth = 3;
    static float decode(const uint8_t* p) {
        const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                           (static_cast<uint32_t>(p[2]) << 16);
        // Sign-extend bit 23.
        const int32_t v = static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
        return static_cast<float>(v);
    }
    static void encode(float y, uint8_t* p) {
        int32_t v;
        if (y > 8388607.0f) {
            v = 8388607;
        } else if (y < -8388607.0f) {
            v = -8388607;
        } else {
            v = codec_detail::is_nan(y) ? 0 : static_cast<int32_t>(y);
        }
        codec_detail::put_le24(v, p);
    }
    static void encodeUnclamped(float y, uint8_t* p) { encode(y, p); }
};

struct CodecS32 {
    static constexpr SampleFormat kFormat = SampleFormat::S32;
    static constexpr int32_t kWidth = 4;
    static float decode(const uint8_t* p) {
        uint32_t u;
        std::memcpy(&u, p, 4);
        return static_cast<float>(static_cast<int32_t>(u));  // rounded to nearest float
    }
    static void encode(float y, uint8_t* p) {
        int32_t v;
        if (y >= 2147483648.0f) {
            v = 0x7FFFFFFF;
        } else if (y < -2147483648.0f) {
            v = -2147483647;
        } else {
            v = codec_detail::is_nan(y) ? 0 : static_cast<int32_t>(y);
        }
        std::memcpy(p, &v, 4);
    }
    static void encodeUnclamped(float y, uint8_t* p) { encode(y, p); }
};

struct CodecF32 {
    static constexpr SampleFormat kFormat = SampleFormat::F32;
    static constexpr int32_t kWidth = 4;
    static float decode(const uint8_t* p) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static void encode(float y, uint8_t* p) {
        if (y > 1.0f) {
            y = 1.0f;
        } else if (y < -1.0f) {
            y = -1.0f;
        }
        std::memcpy(p, &y, 4);
    }
    static void encodeUnclamped(float y, uint8_t* p) { std::memcpy(p, &y, 4); }
};
