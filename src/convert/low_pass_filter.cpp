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
    m_fir_block = symmetric_fir_block_kernel(kernel_isa());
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

template <class Codec>
void LowPassFilter::run(LowPassFilter& self, int32_t frames, uint8_t* data) {
    constexpr int32_t W = Codec::kWidth;
    const int32_t channels = self.m_channels;
    const int32_t N = self.m_length;
    const size_t history = static_cast<size_t>(N - 1) * channels;  // floats before the block
    const float* taps = self.m_taps.data();
    float* line = self.m_line.get();
    float* filtered = self.m_filtered.get();
    int32_t slot = self.m_slot;
    // Per block: decode every frame behind the history, filter, encode back in place. An
    // output reads only inputs up to its own frame, so decoding the block first changes
    // nothing; slot is the ring slot of the block's first frame.
    for (int32_t done = 0; done < frames; done += kBlockFrames) {
        const int32_t block = std::min(kBlockFrames, frames - done);
        const int32_t samples = block * channels;
        uint8_t* bytes = data + static_cast<size_t>(done) * channels * W;
        decode_block<Codec>(bytes, samples, line + history);
        self.m_fir_block(line, samples, channels, taps, N, slot, kRingLength, self.m_sse3, filtered);
        std::memmove(line, line + samples, sizeof(float) * history);
        encode_block_unclamped<Codec>(filtered, samples, bytes);
        slot = (slot + block) % kRingLength;
    }
    self.m_slot = slot;
}
