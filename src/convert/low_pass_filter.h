// The post filter of every up-conversion: a 46-tap Kaiser low-pass at the input's Nyquist
// frequency, run in place over interleaved output. Its history rings carry from call to call,
// so buffer boundaries are seamless; it starts from zero history (for 8-bit data, centred on
// 128, that means a short ramp at the start of a stream).
#pragma once

#include "convert/engine_limits.h"
#include "convert/kernel_set.h"
#include "convert/sample_codec.h"

#include <cstdint>
#include <memory>
#include <vector>

class LowPassFilter {
public:
    static constexpr int32_t kBlockFrames = 256;   // frames decoded and filtered at a time

    // cutoff: fraction of the output rate (0.5 * input rate / output rate); channels: at most
    // 8; bits: 8, 16, 24 or 32 for integer data, 0 for 32-bit float; sse3: summation order.
    LowPassFilter(float cutoff, uint16_t channels, uint16_t bits, bool sse3 = false);
    ~LowPassFilter();
    LowPassFilter(const LowPassFilter&) = delete;
    LowPassFilter& operator=(const LowPassFilter&) = delete;

    // Discards the history: the next frame is filtered as the first of a stream.
    void reset();
    // Filters frames of interleaved data in place; returns frames, or 0 (data untouched) when
    // bits named no known format.
    int32_t process(int32_t frames, uint8_t* data);
    // The format of the rate stage whose values process_values() takes.
    void take_values_from(SampleFormat rate_stage);
    // Filters frames the rate stage computed but has not encoded: writes to out exactly the
    // bytes that encoding values in the rate stage's format and then process() would leave
    // there. Returns frames, or 0 (out untouched) when process() would or when the rate
    // stage's format has another width.
    int32_t process_values(const float* values, int32_t frames, uint8_t* out);
    // From now on adds to *counter the samples the format cannot hold: those it takes from the
    // rate stage (as process_values encodes them) and those it writes (integer data only: float
    // data is written as it is); null stops counting.
    void count_clipped_into(int64_t* counter) { m_clipped = counter; }

    int32_t length() const { return m_length; }
    const float* taps() const { return m_taps.data(); }

private:
    // The block loop: source(done, samples, line) puts the block's decoded samples at line and
    // returns how many it saturated.
    template <class Source>
    void filter_blocks(int32_t frames, uint8_t* out, const Source& source);

    std::vector<float> m_taps;
    int32_t m_slot = 0;        // ring slot of the next frame, 0 <= slot < kRingLength
    int32_t m_length = 0;      // taps
    int32_t m_width = 0;       // bytes per sample; 0: bits named no known format
    uint16_t m_channels;       // C <= kMaxChannels
    SampleFormat m_format = SampleFormat::S16;   // of the data filtered
    const KernelSet* m_kernels = nullptr;        // chosen once, with the summation order
    const BlockCodec* m_codec = nullptr;         // m_format's block forms
    RequantizeBlock m_requantize = nullptr;      // from the rate stage's format; null: none set
    int64_t* m_clipped = nullptr;                // saturated outputs; null: not counted
    // Interleaved frames: the length - 1 decoded frames before the block, then the block. It
    // holds exactly the values a ring of kRingLength slots would hold at the positions the sum
    // reads (zeros before the first frame), without wrapping.
    std::unique_ptr<float[]> m_line;      // (length - 1 + kBlockFrames) x kMaxChannels
    std::unique_ptr<float[]> m_filtered;  // kBlockFrames x kMaxChannels, interleaved block
};
