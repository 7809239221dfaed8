#include "convert/low_pass_filter.h"

#include "convert/fir_design.h"
#include "convert/sample_codec.h"
#include "trace/trace.h"

#include <algorithm>
#include <cstring>

namespace {

// The format of the data the filter reads and writes, from the bits it is given; false when
// they name none.
bool format_of_bits(uint16_t bits, SampleFormat* format) {
    switch (bits) {
    case 8: *format = SampleFormat::U8; return true;
    case 16: *format = SampleFormat::S16; return true;
    case 24: *format = SampleFormat::S24Full; return true;
    case 32: *format = SampleFormat::S32; return true;
    case 0: *format = SampleFormat::F32; return true;
    default: return false;
    }
}

}  // namespace

LowPassFilter::LowPassFilter(float cutoff, uint16_t channels, uint16_t bits, bool sse3)
    : m_channels(std::min<uint16_t>(channels, kMaxChannels)) {
    TRACE_SCOPE("LowPassFilter::LowPassFilter");
    TRACE("%s", "");
    // The design sets m_length, which sizes the line below, so it has to run first.
    KaiserDesigner().designLowPass(&m_taps, &m_length, kPostFilterDesign, static_cast<double>(cutoff) * kDesignTwoPi);
    m_kernels = &kernel_set(sse3);
    // The trailing () zeroes the array, so a new filter starts from silence without a reset().
    // With 46 taps the line holds 45 + 256 = 301 frames.
    m_line.reset(new float[static_cast<size_t>(kMaxChannels) * (m_length - 1 + kBlockFrames)]());
    m_filtered.reset(new float[static_cast<size_t>(kMaxChannels) * kBlockFrames]());
    if (format_of_bits(bits, &m_format)) {
        m_codec = &m_kernels->codec(m_format);
        m_width = bits == 0 ? 4 : bits / 8;
    }
}

LowPassFilter::~LowPassFilter() = default;

void LowPassFilter::reset() {
    m_slot = 0;
    std::fill(m_line.get(), m_line.get() + static_cast<size_t>(kMaxChannels) * (m_length - 1 + kBlockFrames), 0.0f);
}

void LowPassFilter::take_values_from(SampleFormat rate_stage) {
    m_requantize = m_codec != nullptr ? m_kernels->requantizer(rate_stage, m_format) : nullptr;
}

int32_t LowPassFilter::process(int32_t frames, uint8_t* data) {
    if (m_codec == nullptr || frames <= 0 || data == nullptr) {
        return 0;
    }
    const auto decode = m_codec->decode;
    const int32_t width = m_width;
    filter_blocks(frames, data, [data, decode, width](int32_t first, int32_t samples, float* line) {
        decode(data + static_cast<size_t>(first) * width, samples, line);
        return 0;
    });
    return frames;
}

template <class Source>
void LowPassFilter::filter_blocks(int32_t frames, uint8_t* out, const Source& source) {
    const int32_t width = m_width;
    const int32_t channels = m_channels;
    const int32_t N = m_length;
    const size_t history = static_cast<size_t>(N - 1) * channels;  // floats before the block
    const float* taps = m_taps.data();
    float* line = m_line.get();
    float* filtered = m_filtered.get();
    int32_t slot = m_slot;
    const SymmetricFirBlock fir = m_kernels->fir;
    const auto encode = m_codec->encode_unclamped;
    int64_t beyond = 0;  // what the source and the encoding could not hold
    // Per block: the frames behind the history, filtered, encoded. An output reads only
    // inputs up to its own frame, so taking the block in first changes nothing (in place
    // too); slot is the ring slot of the block's first frame.
    for (int32_t done = 0; done < frames; done += kBlockFrames) {
        const int32_t block = std::min(kBlockFrames, frames - done);
        const int32_t samples = block * channels;
        beyond += source(done * channels, samples, line + history);
        fir(line, samples, channels, taps, N, slot, kRingLength, filtered);
        std::memmove(line, line + samples, sizeof(float) * history);
        beyond += encode(filtered, samples, out + static_cast<size_t>(done) * channels * width);
        slot = (slot + block) % kRingLength;
    }
    m_slot = slot;
    if (m_clipped != nullptr) *m_clipped += beyond;
}

int32_t LowPassFilter::process_values(const float* values, int32_t frames, uint8_t* out) {
    if (m_requantize == nullptr || frames <= 0 || values == nullptr || out == nullptr) {
        return 0;
    }
    const RequantizeBlock requantize = m_requantize;
    filter_blocks(frames, out, [values, requantize](int32_t first, int32_t samples, float* line) {
        return requantize(values + first, samples, line);
    });
    return frames;
}
