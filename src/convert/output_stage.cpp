#include "convert/output_stage.h"

#include "convert/low_pass_filter.h"

OutputStage::OutputStage(const KernelSet& kernels, SampleFormat format, int32_t channels, int32_t width,
                         LowPassFilter* post_filter, int64_t* clipped)
    : m_codec(kernels.codec(format)),
      m_channels(channels),
      m_frame_bytes(channels * width),
      m_post_filter(post_filter),
      m_clip_limits(clip_limits(format)),
      m_clipped(clipped) {
    if (m_post_filter != nullptr) {
        m_post_filter->take_values_from(format);
    }
}

uint8_t* OutputStage::emit(const float* values, int32_t frames, uint8_t* out) const {
    // Both branches saturate the values alike: the post filter takes them as encoded.
    if (m_clipped != nullptr)
        *m_clipped += count_clipped(reinterpret_cast<const uint8_t*>(values), frames * m_channels, m_clip_limits);
    if (m_post_filter != nullptr) {
        m_post_filter->process_values(values, frames, out);
    } else {
        m_codec.encode(values, frames * m_channels, out);
    }
    return out + static_cast<size_t>(frames) * m_frame_bytes;
}
