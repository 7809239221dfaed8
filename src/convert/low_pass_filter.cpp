#include "convert/low_pass_filter.h"

#include "convert/fir_design.h"
#include "convert/sample_codec.h"
#include "trace/trace.h"

#include <algorithm>

LowPassFilter::LowPassFilter(float cutoff, uint16_t channels, uint16_t bits, bool sse3)
    : m_bits(bits),
      m_channels(std::min<uint16_t>(channels, kMaxChannels)),
      m_sse3(sse3),
      m_history(new float[static_cast<size_t>(kMaxChannels) * kRingLength]()) {
    TRACE_SCOPE("LowPassFilter::LowPassFilter");
    TRACE("%s", "");
    KaiserDesigner().designLowPass(&m_taps, &m_length, 40.0, 0.31415926,
                                   static_cast<double>(cutoff) * kDesignTwoPi);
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
    const int32_t channels = self.m_channels;
    const int32_t length = self.m_length;
    const float* taps = self.m_taps.data();
    float* history = self.m_history.get();
    int32_t slot = self.m_slot;
    float filtered[kMaxChannels];
    // Invariant: slot is the ring slot of the frame being filtered; the whole frame is read
    // before any of it is overwritten.
    for (int32_t f = 0; f < frames; ++f) {
        uint8_t* frame = data + static_cast<size_t>(f) * channels * Codec::kWidth;
        for (int32_t c = 0; c < channels; ++c) {
            float* ring = history + static_cast<size_t>(c) * kRingLength;
            ring[slot] = Codec::decode(frame + c * Codec::kWidth);
            filtered[c] = symmetricFir(ring, kRingLength, taps, length, slot, self.m_sse3);
        }
        slot = (slot + 1) % kRingLength;
        for (int32_t c = 0; c < channels; ++c) {
            Codec::encodeUnclamped(filtered[c], frame + c * Codec::kWidth);
        }
    }
    self.m_slot = slot;
}
