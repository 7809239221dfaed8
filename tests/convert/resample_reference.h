// Straightforward conversions to check Resample against: the whole stream at once, every
// sum written as the documented formula in its documented order, no rings and no carried
// state. Slow on purpose; only the sample codec and the designs are shared with the engine
// (both are tested on their own).
#pragma once

#include "convert/fir_design.h"
#include "convert/resample.h"
#include "convert/sample_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace resample_reference {

struct Format {
    int32_t width;  // bytes
    bool is_float;
};

struct Conversion {
    int32_t in_rate;
    int32_t out_rate;
    int32_t channels;
    Format format;
};

inline int32_t gcd(int32_t a, int32_t b) { return b == 0 ? a : gcd(b, a % b); }

inline float decode(SampleFormat f, const uint8_t* p) {
    switch (f) {
    case SampleFormat::U8: return CodecU8::decode(p);
    case SampleFormat::S16: return CodecS16::decode(p);
    case SampleFormat::S24Short: return CodecS24Short::decode(p);
    case SampleFormat::S24Full: return CodecS24Full::decode(p);
    case SampleFormat::S32: return CodecS32::decode(p);
    case SampleFormat::F32: return CodecF32::decode(p);
    }
    return 0.0f;
}

inline void encode(SampleFormat f, float y, uint8_t* p, bool clamp_float = true) {
    switch (f) {
    case SampleFormat::U8: CodecU8::encode(y, p); return;
    case SampleFormat::S16: CodecS16::encode(y, p); return;
    case SampleFormat::S24Short: CodecS24Short::encode(y, p); return;
    case SampleFormat::S24Full: CodecS24Full::encode(y, p); return;
    case SampleFormat::S32: CodecS32::encode(y, p); return;
    case SampleFormat::F32:
        if (clamp_float) {
            CodecF32::encode(y, p);
        } else {
            CodecF32::encodeUnclamped(y, p);
        }
        return;
    }
}

// planes[c][i]: sample i of channel c.
using Planes = std::vector<std::vector<float>>;

inline Planes decode_all(const std::vector<uint8_t>& bytes, int32_t channels, SampleFormat f,
                         int32_t width) {
    const size_t frames = bytes.size() / static_cast<size_t>(channels * width);
    Planes planes(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < channels; ++c) {
            planes[c][i] = decode(f, &bytes[(i * channels + c) * width]);
        }
    }
    return planes;
}

inline std::vector<uint8_t> encode_all(const Planes& planes, SampleFormat f, int32_t width,
                                       bool clamp_float = true) {
    const size_t channels = planes.size();
    const size_t frames = planes.empty() ? 0 : planes[0].size();
    std::vector<uint8_t> bytes(frames * channels * width);
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            encode(f, planes[c][i], &bytes[(i * channels + c) * width], clamp_float);
        }
    }
    return bytes;
}

// The folded symmetric sum at stream position t over a signal that is zero before 0. The
// grouped order applies when sse3 and the ring slot t mod 10000 has no wrapping index.
inline float folded_sum(const std::vector<float>& x, int64_t t, const float* h, int32_t N,
                        bool sse3) {
    auto at = [&](int64_t i) { return i < 0 ? 0.0f : x[static_cast<size_t>(i)]; };
    auto term = [&](int32_t i) { return h[i] * (at(t - i) + at(t - N + 1 + i)); };
    const int32_t slot = static_cast<int32_t>(t % 10000);
    float acc = 0.0f;
    int32_t i = 0;
    if (sse3 && slot >= N - 1) {
        for (; i + 3 < N / 2; i += 4) {
            acc += (term(i + 3) + term(i + 2)) + (term(i + 1) + term(i));
        }
    }
    for (; i < N / 2; ++i) {
        acc += term(i);
    }
    return acc;
}

// The post filter: every output sample decoded (full form), filtered, encoded unclamped.
inline std::vector<uint8_t> post_filter(const std::vector<uint8_t>& bytes, const Conversion& cv,
                                        bool sse3) {
    const SampleFormat f = sample_format_of(cv.format.width, cv.format.is_float, true);
    const float cutoff = (static_cast<float>(cv.in_rate) * 0.5f) / static_cast<float>(cv.out_rate);
    std::vector<float> taps;
    int32_t N = 0;
    KaiserDesigner().designLowPass(&taps, &N, 40, 0.31415926, static_cast<double>(cutoff) * 6.2831852);
    const Planes x = decode_all(bytes, cv.channels, f, cv.format.width);
    Planes y = x;
    for (size_t c = 0; c < x.size(); ++c) {
        for (size_t k = 0; k < x[c].size(); ++k) {
            y[c][k] = folded_sum(x[c], static_cast<int64_t>(k), taps.data(), N, sse3);
        }
    }
    return encode_all(y, f, cv.format.width, /*clamp_float=*/false);
}

// Constrained mode: the input sits at every L-th step of the up-sampled timeline; an output
// at every step t that is a multiple of M, from the frames at steps t - n for n = j, j + L, ...
inline std::vector<uint8_t> constrained(const std::vector<uint8_t>& in, const Conversion& cv,
                                        bool sse3) {
    const int32_t g = gcd(cv.out_rate, cv.in_rate);
    const int32_t L = cv.out_rate / g, M = cv.in_rate / g;
    std::vector<float> h(Resample::kPrototypeCapacity);
    int32_t N = 0;
    Resample::designPrototype(std::max(L, M) - 1, h.data(), &N);
    const SampleFormat f = sample_format_of(cv.format.width, cv.format.is_float, false);
    const Planes x = decode_all(in, cv.channels, f, cv.format.width);
    const int64_t steps = static_cast<int64_t>(x[0].size()) * L;
    Planes y(x.size());
    for (int64_t t = 0; t < steps; t += M) {
        const int32_t j = static_cast<int32_t>(t % L);
        for (size_t c = 0; c < x.size(); ++c) {
            float value;
            if (L > 1) {
                float acc = 0.0f;
                for (int32_t n = j; n < N; n += L) {
                    const int64_t frame = (t - n) / L;  // exact: t - n is a multiple of L
                    acc += (t - n < 0 ? 0.0f : x[c][static_cast<size_t>(frame)]) * h[n];
                }
                value = static_cast<float>(L) * acc;
            } else {
                value = folded_sum(x[c], t, h.data(), N, sse3);
            }
            y[c].push_back(value);
        }
    }
    std::vector<uint8_t> out = encode_all(y, f, cv.format.width);
    return L > M ? post_filter(out, cv, sse3) : out;
}

// Unconstrained mode: interpolation frames v (decimation-filtered when converting down);
// output k at input position k * M / L, from v[p - 1 .. p + 2], v before 0 being zero.
inline std::vector<uint8_t> cubic(const std::vector<uint8_t>& in, const Conversion& cv, bool sse3) {
    const int32_t g = gcd(cv.out_rate, cv.in_rate);
    const int64_t L = cv.out_rate / g, M = cv.in_rate / g;
    const SampleFormat f = sample_format_of(cv.format.width, cv.format.is_float, true);
    Planes v = decode_all(in, cv.channels, f, cv.format.width);
    if (cv.out_rate < cv.in_rate) {
        const double D = std::ceil(cv.in_rate * 1.0 / cv.out_rate);
        std::vector<float> taps;
        int32_t N = 0;
        KaiserDesigner().designLowPass(&taps, &N, 40, 0.62831852, 3.1415926 / D);
        const Planes d = v;
        for (size_t c = 0; c < v.size(); ++c) {
            for (size_t i = 0; i < v[c].size(); ++i) {
                v[c][i] = folded_sum(d[c], static_cast<int64_t>(i), taps.data(), N, sse3);
            }
        }
    }
    const int64_t frames = static_cast<int64_t>(v[0].size());
    Planes y(v.size());
    for (int64_t k = 0;; ++k) {
        const int64_t p = k * M / L;
        if (p + 2 > frames - 1) {
            break;
        }
        const float t = static_cast<float>(k * M % L) / static_cast<float>(L);
        for (size_t c = 0; c < v.size(); ++c) {
            auto w = [&](int64_t i) { return i < 0 ? 0.0f : v[c][static_cast<size_t>(i)]; };
            const float w0 = w(p - 1), w1 = w(p), w2 = w(p + 1), w3 = w(p + 2);
            y[c].push_back(((t + 1) * w3 - (t - 2) * w0) * (t * (t - 1) / 6) +
                           ((t - 1) * w1 - t * w2) * ((t + 1) * (t - 2) / 2));
        }
    }
    std::vector<uint8_t> out = encode_all(y, f, cv.format.width);
    return L > M ? post_filter(out, cv, sse3) : out;
}

inline bool is_constrained(const Conversion& cv) {
    const int32_t g = gcd(cv.out_rate, cv.in_rate);
    return std::max(cv.out_rate / g, cv.in_rate / g) <= 321;
}

inline std::vector<uint8_t> convert(const std::vector<uint8_t>& in, const Conversion& cv, bool sse3) {
    if (cv.in_rate == cv.out_rate) {
        return in;
    }
    return is_constrained(cv) ? constrained(in, cv, sse3) : cubic(in, cv, sse3);
}

}  // namespace resample_reference
