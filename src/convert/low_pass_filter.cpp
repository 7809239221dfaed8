#include "convert/low_pass_filter.h"

#include "convert/fir_design.h"
#include "convert/resample_kernels.h"
#include "convert/sample_codec.h"
#include "trace/trace.h"

#include <algorithm>
#include <cstring>

LowPassFilter::LowPassFilter(float cutoff, uint16_t channels, uint16_t bits, bool sse3)
    : m_bits(bits),
      m_channels(std::min<uint16_t>(channels, kMaxChannels)),
      m_sse3(sse3) {
    TRACE_SCOPE("LowPassFilter::LowPassFilter");
    TRACE("%s", "");
    KaiserDesigner().designLowPass(&m_taps, &m_length, 40.0, 0.31415926,
                                   static_cast<double>(cutoff) * kDesignTwoPi);
    m_isa = kernel_isa();
    m_fir_block = symmetric_fir_block_kernel(m_isa);
    m_line.reset(new float[static_cast<size_t>(kMaxChannels) * (m_length - 1 + kBlockFrames)]());
    m_filtered.reset(new float[static_cast<size_t>(kMaxChannels) * kBlockFrames]());
    switch (bits) {
    case 8: m_kernel = &LowPassFilter::run<CodecU8>; break;
    case 16: m_kernel = &LowPassFilter::run<CodecS16>; break;
    case 24: m_kernel = &LowPassFilter::run<CodecS24Full>; break;
    case 32: m_kernel = &LowPassFilter::run<CodecS32>; break;
    case 0: m_kernel = &LowPassFilter::run<CodecF32>; break;
    default: m_kernel = nullptr; break;
    }
}

LowPassFilter::~LowPassFilter() = default;

int32_t LowPassFilter::process(int32_t frames, uint8_t* data) {
    if (m_kernel == nullptr || frames <= 0 || data == nullptr) {
        return 0;
    }
    m_kernel(*this, frames, data);
    return frames;
}

template <class Codec, class Source>
void LowPassFilter::filter_blocks(int32_t frames, uint8_t* out, const Source& source) {
    constexpr int32_t W = Codec::kWidth;
    const int32_t channels = m_channels;
    const int32_t N = m_length;
    const size_t history = static_cast<size_t>(N - 1) * channels;  // floats before the block
    const float* taps = m_taps.data();
    float* line = m_line.get();
    float* filtered = m_filtered.get();
    int32_t slot = m_slot;
    const BlockCodec codec = block_codec<Codec>(m_isa);
    // Per block: the frames behind the history, filtered, encoded. An output reads only
    // inputs up to its own frame, so taking the block in first changes nothing (in place
    // too); slot is the ring slot of the block's first frame.
    for (int32_t done = 0; done < frames; done += kBlockFrames) {
        const int32_t block = std::min(kBlockFrames, frames - done);
        const int32_t samples = block * channels;
        source(done * channels, samples, line + history);
        m_fir_block(line, samples, channels, taps, N, slot, kRingLength, m_sse3, filtered);
        std::memmove(line, line + samples, sizeof(float) * history);
        codec.encode_unclamped(filtered, samples, out + static_cast<size_t>(done) * channels * W);
        slot = (slot + block) % kRingLength;
    }
    m_slot = slot;
}

template <class Codec>
void LowPassFilter::run(LowPassFilter& self, int32_t frames, uint8_t* data) {
    const auto decode = block_codec<Codec>(self.m_isa).decode;
    self.filter_blocks<Codec>(frames, data, [data, decode](int32_t first, int32_t samples, float* line) {
        decode(data + static_cast<size_t>(first) * Codec::kWidth, samples, line);
    });
}

template <class Encoder>
int32_t LowPassFilter::process_values(const float* values, int32_t frames, uint8_t* out) {
    if (m_kernel == nullptr || frames <= 0 || values == nullptr || out == nullptr) {
        return 0;
    }
    // The format the filter reads back, chosen from the bits as for run(); a rate stage
    // codec of another width cannot have written it.
    auto filter_as = [&](auto decoder) -> int32_t {
        using Decoder = decltype(decoder);
        if constexpr (Decoder::kWidth == Encoder::kWidth) {
            const RequantizeBlock requantize = requantize_block_kernel<Encoder, Decoder>(m_isa);
            filter_blocks<Decoder>(frames, out, [values, requantize](int32_t first, int32_t samples, float* line) {
                requantize(values + first, samples, line);
            });
            return frames;
        } else {
            return 0;
        }
    };
    switch (m_bits) {
    case 8: return filter_as(CodecU8{});
    case 16: return filter_as(CodecS16{});
    case 24: return filter_as(CodecS24Full{});
    case 32: return filter_as(CodecS32{});
    default: return filter_as(CodecF32{});  // 0: m_kernel exists only for the five known values
    }
}

#define TARVELO_PROCESS_VALUES(Codec) \
    template int32_t LowPassFilter::process_values<Codec>(const float*, int32_t, uint8_t*);
TARVELO_BLOCK_CODECS(TARVELO_PROCESS_VALUES)
