#include "convert/output_stage.h"

#include "convert/low_pass_filter.h"

OutputStage::OutputStage(const KernelSet& kernels, SampleFormat format, int32_t channels, int32_t width,
                         LowPassFilter* post_filter, int64_t* clipped)
    : m_codec(kernels.codec(format)),
      m_channels(channels),
      m_frame_bytes(channels * width),
      m_post_filter(post_filter),
      m_clipped(clipped) {
    if (m_post_filter != nullptr) {
        m_post_filter->take_values_from(format);
    }
}

uint8_t* OutputStage::emit(const float* values, int32_t frames, uint8_t* out) const {
    // The post filter counts what it takes and what it writes into the same counter.
    if (m_post_filter != nullptr) {
        m_post_filter->process_values(values, frames, out);
    } else {
        const int32_t clipped = m_codec.encode(values, frames * m_channels, out);
        if (m_clipped != nullptr) *m_clipped += clipped;
    }
    return out + static_cast<size_t>(frames) * m_frame_bytes;
}
