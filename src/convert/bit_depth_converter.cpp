#include "convert/bit_depth_converter.h"

#include "trace/trace.h"

#include <cstring>

namespace {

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
int32_t truncate(float x) { return x != x ? 0 : static_cast<int32_t>(x); }

// Out-of-range values are pinned to full scale; NaN and in-range values pass unchanged.
float clamp_unit(float f) {
    if (f > 1.0f) return 1.0f;
    if (f < -1.0f) return -1.0f;
    return f;
}

// One pass over the samples with the per-sample rule of the pair.
template <class In, class Out, class Rule>
void convert_samples(const uint8_t* in, int32_t samples, uint8_t* out, Rule rule) {
    for (int32_t i = 0; i < samples; ++i, in += In::kBytes, out += Out::kBytes) Out::write(out, rule(In::read(in)));
}

// The per-sample rules, one kernel per pair. Integer shifts are arithmetic (they round toward
// minus infinity); float arithmetic is single precision, evaluated in the order written.
using I = int32_t;
void convert8to16(const uint8_t* in, I n, uint8_t* out) { convert_samples<U8, S16>(in, n, out, [](I b) { return (b - 128) * 256; }); }
void convert8to24(const uint8_t* in, I n, uint8_t* out) { convert_samples<U8, S24>(in, n, out, [](I b) { return (b - 128) * 65536; }); }
void convert8to32(const uint8_t* in, I n, uint8_t* out) { convert_samples<U8, S32>(in, n, out, [](I b) { return (b - 128) * 16777216; }); }
void convert8tofloat(const uint8_t* in, I n, uint8_t* out) { convert_samples<U8, F32>(in, n, out, [](I b) { return ((static_cast<float>(b) / 256.0f) * 2.0f) - 1.0f; }); }
void convert16to8(const uint8_t* in, I n, uint8_t* out) { convert_samples<S16, U8>(in, n, out, [](I s) { return (s + 32768) >> 8; }); }
void convert16to24(const uint8_t* in, I n, uint8_t* out) { convert_samples<S16, S24>(in, n, out, [](I s) { return s * 256; }); }
void convert16to32(const uint8_t* in, I n, uint8_t* out) { convert_samples<S16, S32>(in, n, out, [](I s) { return s * 65536; }); }
void convert16tofloat(const uint8_t* in, I n, uint8_t* out) { convert_samples<S16, F32>(in, n, out, [](I s) { return ((static_cast<float>(s + 32768) / 65535.0f) * 2.0f) - 1.0f; }); }
void convert24to8(const uint8_t* in, I n, uint8_t* out) { convert_samples<S24, U8>(in, n, out, [](I s) { return (s + 8388608) >> 16; }); }
void convert24to16(const uint8_t* in, I n, uint8_t* out) { convert_samples<S24, S16>(in, n, out, [](I s) { return s >> 8; }); }
void convert24to32(const uint8_t* in, I n, uint8_t* out) { convert_samples<S24, S32>(in, n, out, [](I s) { return s * 256; }); }
void convert24tofloat(const uint8_t* in, I n, uint8_t* out) { convert_samples<S24, F32>(in, n, out, [](I s) { return static_cast<float>(s) / 8388608.0f; }); }
void convert32to8(const uint8_t* in, I n, uint8_t* out) { convert_samples<S32, U8>(in, n, out, [](I s) { return (s >> 24) + 128; }); }
void convert32to16(const uint8_t* in, I n, uint8_t* out) { convert_samples<S32, S16>(in, n, out, [](I s) { return s >> 16; }); }
void convert32to24(const uint8_t* in, I n, uint8_t* out) { convert_samples<S32, S24>(in, n, out, [](I s) { return s >> 8; }); }
void convert32tofloat(const uint8_t* in, I n, uint8_t* out) { convert_samples<S32, F32>(in, n, out, [](I s) { return static_cast<float>(s) / 2147483648.0f; }); }
void convertfloatto8(const uint8_t* in, I n, uint8_t* out) { convert_samples<F32, U8>(in, n, out, [](float f) { return truncate((clamp_unit(f) + 1.0f) * 127.0f); }); }
void convertfloatto16(const uint8_t* in, I n, uint8_t* out) { convert_samples<F32, S16>(in, n, out, [](float f) { return truncate(clamp_unit(f) * 32767.0f); }); }
void convertfloatto24(const uint8_t* in, I n, uint8_t* out) { convert_samples<F32, S24>(in, n, out, [](float f) { return truncate(clamp_unit(f) * 8388607.0f); }); }
void convertfloatto32(const uint8_t* in, I n, uint8_t* out) {
    convert_samples<F32, S32>(in, n, out, [](float f) {
        if (f >= 1.0f) return int32_t{2147483647};
        if (f <= -1.0f) return int32_t{-2147483647 - 1};
        return truncate(f * 2147483648.0f);
    });
}

// The encodings a (width, float flag) pair names; the flag counts at 32 bits only.
enum Encoding { kU8, kS16, kS24, kS32, kF32, kEncodingCount, kNoEncoding = kEncodingCount };

Encoding encoding_of(int32_t bits, bool is_float) {
    switch (bits) {
    case 8: return kU8;
    case 16: return kS16;
    case 24: return kS24;
    case 32: return is_float ? kF32 : kS32;
    default: return kNoEncoding;
    }
}

constexpr int32_t kEncodedBytes[kEncodingCount] = {1, 2, 3, 4, 4};

// [input][output]; null where the pair has no conversion (same encoding).
constexpr BitDepthConverter::Kernel kKernels[kEncodingCount][kEncodingCount] = {
    {nullptr, convert8to16, convert8to24, convert8to32, convert8tofloat},
    {convert16to8, nullptr, convert16to24, convert16to32, convert16tofloat},
    {convert24to8, convert24to16, nullptr, convert24to32, convert24tofloat},
    {convert32to8, convert32to16, convert32to24, nullptr, convert32tofloat},
    {convertfloatto8, convertfloatto16, convertfloatto24, convertfloatto32, nullptr},
};

}  // namespace

void BitDepthConverter::SetInputFormat(int32_t sampleRate, int32_t bitsPerSample, int32_t channels,
                                       bool isFloat) {
    TRACE_SCOPE("BitDepthConverter::SetInputFormat");
    TRACE("(%i, %i, %i)\n", sampleRate, bitsPerSample, channels);
    m_sample_rate = sampleRate;
    m_in_bits = bitsPerSample;
    m_channels = channels;
    m_in_float = isFloat;
    m_in_frame_size = (bitsPerSample / 8) * channels;
    select_kernel();
}

void BitDepthConverter::SetOutBPS(int32_t bitsPerSample, bool isFloat) {
    TRACE_SCOPE("BitDepthConverter::SetOutBPS");
    TRACE("(%i)\n", bitsPerSample);
    if (bitsPerSample < 8 || bitsPerSample > 32) return;
    m_out_bits = bitsPerSample;
    m_out_float = isFloat;
    select_kernel();
}

void BitDepthConverter::select_kernel() {
    const Encoding in = encoding_of(m_in_bits, m_in_float);
    const Encoding out = encoding_of(m_out_bits, m_out_float);
    if (in == kNoEncoding || out == kNoEncoding) {
        m_kernel = nullptr;
        m_out_sample_bytes = 0;
        return;
    }
    m_kernel = kKernels[in][out];
    m_out_sample_bytes = kEncodedBytes[out];
}

int32_t BitDepthConverter::Process(const uint8_t* source, int32_t sourceBytes, uint8_t* destination) const {
    // Whole frames only: a trailing partial frame is neither converted nor counted, so the
    // caller never receives bytes that were not written.
    if (m_kernel == nullptr || m_in_frame_size <= 0 || sourceBytes <= 0 || source == nullptr ||
        destination == nullptr)
        return 0;
    const int32_t samples = (sourceBytes / m_in_frame_size) * m_channels;
    m_kernel(source, samples, destination);
    return samples * m_out_sample_bytes;
}
