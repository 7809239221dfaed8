// The conversions of the bit-depth stage, one per pair of encodings, as rules applied
// sample by sample: written once and instantiated by every kernel set inside its own target
// region, where the compiler vectorizes the loops for that instruction set. Each lane of such
// a loop performs the operations of the sample's rule, so every set gives the same bytes.
// Everything is a member of a class template on the vector type (see simd.h).
#pragma once

#include "convert/kernel_set.h"

#include <array>
#include <cstdint>
#include <cstring>

template <class Vec>
struct BitDepthRules {
    // Sample encodings, little-endian. Integer samples are read as signed values of their width
    // (8-bit as the unsigned byte 0 to 255) and written as the low bytes of an int32_t.
    struct U8 {
        static constexpr int32_t kBytes = 1;
        static int32_t read(const uint8_t* p) { return p[0]; }
        static void write(uint8_t* p, int32_t v) { p[0] = static_cast<uint8_t>(v); }
    };
    struct S16 {
        static constexpr int32_t kBytes = 2;
        static int32_t read(const uint8_t* p) {
            return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        }
        static void write(uint8_t* p, int32_t v) {
            const uint32_t u = static_cast<uint32_t>(v);
            p[0] = static_cast<uint8_t>(u);
            p[1] = static_cast<uint8_t>(u >> 8);
        }
    };
    struct S24 {
        static constexpr int32_t kBytes = 3;
        // The three bytes as the upper bytes of a 32-bit value, shifted back: sign-extends bit 23.
        static int32_t read(const uint8_t* p) {
            const uint32_t u = (uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24);
            return static_cast<int32_t>(u) >> 8;
        }
        static void write(uint8_t* p, int32_t v) {
            const uint32_t u = static_cast<uint32_t>(v);
            p[0] = static_cast<uint8_t>(u);
            p[1] = static_cast<uint8_t>(u >> 8);
            p[2] = static_cast<uint8_t>(u >> 16);
        }
    };
    struct S32 {
        static constexpr int32_t kBytes = 4;
        static int32_t read(const uint8_t* p) {
            int32_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        static void write(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }
    };
    struct F32 {
        static constexpr int32_t kBytes = 4;
        static float read(const uint8_t* p) {
            float v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        static void write(uint8_t* p, float v) { std::memcpy(p, &v, sizeof v); }
    };

    // Float to integer, rounding toward zero; a NaN gives 0 rather than undefined behaviour.
    // Every caller passes a value inside the int32_t range.
    static int32_t truncate(float x) { return x != x ? 0 : static_cast<int32_t>(x); }

    // Out-of-range values are pinned to full scale; NaN and in-range values pass unchanged.
    static float clamp_unit(float f) {
        if (f > 1.0f) return 1.0f;
        if (f < -1.0f) return -1.0f;
        return f;
    }

    // One pass over the samples with the per-sample rule of the pair.
    template <class In, class Out, class Rule>
    static void convert_samples(const uint8_t* in, int32_t samples, uint8_t* out, Rule rule) {
        for (int32_t i = 0; i < samples; ++i, in += In::kBytes, out += Out::kBytes) Out::write(out, rule(In::read(in)));
    }

    // The per-sample rules, one kernel per pair. Integer shifts are arithmetic (they round toward
    // minus infinity); float arithmetic is single precision, evaluated in the order written.
    static void convert8to16(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<U8, S16>(in, n, out, [](int32_t b) { return (b - 128) * 256; }); }
    static void convert8to24(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<U8, S24>(in, n, out, [](int32_t b) { return (b - 128) * 65536; }); }
    static void convert8to32(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<U8, S32>(in, n, out, [](int32_t b) { return (b - 128) * 16777216; }); }
    static void convert8tofloat(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<U8, F32>(in, n, out, [](int32_t b) { return ((static_cast<float>(b) / 256.0f) * 2.0f) - 1.0f; }); }
    static void convert16to8(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<S16, U8>(in, n, out, [](int32_t s) { return (s + 32768) >> 8; }); }
    static void convert16to24(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<S16, S24>(in, n, out, [](int32_t s) { return s * 256; }); }
    static void convert16to32(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<S16, S32>(in, n, out, [](int32_t s) { return s * 65536; }); }
    // ((s + 32768) / 65535.0f) * 2.0f - 1.0f. The quotient x / 65535 of x = s + 32768 is formed
    // without a division: with q = x / 65536 (exact), x / 65535 = q + q / 65536 + q / 2^32 + ...,
    // and q + (q / 65536 + q / 2^32), both products exact, rounds to the same float as the
    // division for every x from 0 to 65535 (a test checks all of them).
    static void convert16tofloat(const uint8_t* in, int32_t n, uint8_t* out) {
        convert_samples<S16, F32>(in, n, out, [](int32_t s) {
            const float q = static_cast<float>(s + 32768) * (1.0f / 65536.0f);
            const float quotient = q + (q * (1.0f / 65536.0f) + q * (1.0f / 4294967296.0f));
            return (quotient * 2.0f) - 1.0f;
        });
    }
    static void convert24to8(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<S24, U8>(in, n, out, [](int32_t s) { return (s + 8388608) >> 16; }); }
    static void convert24to16(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<S24, S16>(in, n, out, [](int32_t s) { return s >> 8; }); }
    static void convert24to32(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<S24, S32>(in, n, out, [](int32_t s) { return s * 256; }); }
    static void convert24tofloat(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<S24, F32>(in, n, out, [](int32_t s) { return static_cast<float>(s) / 8388608.0f; }); }
    static void convert32to8(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<S32, U8>(in, n, out, [](int32_t s) { return (s >> 24) + 128; }); }
    static void convert32to16(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<S32, S16>(in, n, out, [](int32_t s) { return s >> 16; }); }
    static void convert32to24(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<S32, S24>(in, n, out, [](int32_t s) { return s >> 8; }); }
    static void convert32tofloat(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<S32, F32>(in, n, out, [](int32_t s) { return static_cast<float>(s) / 2147483648.0f; }); }
    static void convertfloatto8(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<F32, U8>(in, n, out, [](float f) { return truncate((clamp_unit(f) + 1.0f) * 127.0f); }); }
    static void convertfloatto16(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<F32, S16>(in, n, out, [](float f) { return truncate(clamp_unit(f) * 32767.0f); }); }
    static void convertfloatto24(const uint8_t* in, int32_t n, uint8_t* out) { convert_samples<F32, S24>(in, n, out, [](float f) { return truncate(clamp_unit(f) * 8388607.0f); }); }
    static void convertfloatto32(const uint8_t* in, int32_t n, uint8_t* out) {
        convert_samples<F32, S32>(in, n, out, [](float f) {
            if (f >= 1.0f) return int32_t{2147483647};
            if (f <= -1.0f) return int32_t{-2147483647 - 1};
            return truncate(f * 2147483648.0f);
        });
    }

    // [input][output] by PcmEncoding; null where the pair has no conversion (same encoding).
    static constexpr BitDepthKernel kKernels[kPcmEncodings][kPcmEncodings] = {
        {nullptr, convert8to16, convert8to24, convert8to32, convert8tofloat},
        {convert16to8, nullptr, convert16to24, convert16to32, convert16tofloat},
        {convert24to8, convert24to16, nullptr, convert24to32, convert24tofloat},
        {convert32to8, convert32to16, convert32to24, nullptr, convert32tofloat},
        {convertfloatto8, convertfloatto16, convertfloatto24, convertfloatto32, nullptr},
    };
};
