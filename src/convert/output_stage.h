// The end of every rate mode: a block of output frames the mode computed, as floats at the
// integer scale of the mode's sample format, becomes bytes: through the post filter where the
// conversion has one (exactly the bytes of encoding the values and filtering those), else
// encoded as they are.
#pragma once

#include "convert/kernel_set.h"
#include "convert/sample_codec.h"

#include <cstdint>

class LowPassFilter;

class OutputStage {
public:
    // format: the mode's sample format, in which its values are encoded; post_filter: null
    // when there is none, else it is told to take values of this format (and counts into its
    // own counter); clipped: where the values the format cannot hold are counted, or null.
    OutputStage(const KernelSet& kernels, SampleFormat format, int32_t channels, int32_t width,
                LowPassFilter* post_filter, int64_t* clipped = nullptr);

    // Writes `frames` frames of values (interleaved) to out; returns the end of what it wrote.
    uint8_t* emit(const float* values, int32_t frames, uint8_t* out) const;

private:
    const BlockCodec& m_codec;
    int32_t m_channels;
    int32_t m_frame_bytes;          // channels x width
    LowPassFilter* m_post_filter;   // owned by Resample; null: no post filter
    int64_t* m_clipped;             // owned by Resample; null: not counted
};
