// The post filter of every up-conversion: a 46-tap Kaiser low-pass at the input's Nyquist
// frequency, run in place over interleaved output. Its history rings carry from call to call,
// so buffer boundaries are seamless; it starts from zero history (for 8-bit data, centred on
// 128, that means a short ramp at the start of a stream).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

enum class KernelIsa;

class LowPassFilter {
public:
    static constexpr int32_t kRingLength = 10000;  // slot numbering of the history (sum order)
    static constexpr int32_t kMaxChannels = 8;
    static constexpr int32_t kBlockFrames = 256;   // frames decoded and filtered at a time

    // cutoff: fraction of the output rate (0.5 * input rate / output rate); channels: at most
    // 8; bits: 8, 16, 24 or 32 for integer data, 0 for 32-bit float; sse3: summation order.
    LowPassFilter(float cutoff, uint16_t channels, uint16_t bits, bool sse3 = false);
    ~LowPassFilter();
    LowPassFilter(const LowPassFilter&) = delete;
    LowPassFilter& operator=(const LowPassFilter&) = delete;

    // Filters frames of interleaved data in place; returns frames, or 0 (data untouched) when
    // bits named no known format.
    int32_t process(int32_t frames, uint8_t* data);
    // Filters frames the rate stage computed but has not encoded: writes to out exactly the
    // bytes that encoding values with Encoder (the rate stage's codec) and then process()
    // would leave there. Returns frames, or 0 (out untouched) as process() does.
    template <class Encoder>
    int32_t process_values(const float* values, int32_t frames, uint8_t* out);

    int32_t length() const { return m_length; }
    const float* taps() const { return m_taps.data(); }

private:
    using Kernel = void (*)(LowPassFilter& self, int32_t frames, uint8_t* data);
    template <class Codec>
    static void run(LowPassFilter& self, int32_t frames, uint8_t* data);
    // The block loop: source(done, samples, line) puts the block's decoded samples at line.
    template <class Codec, class Source>
    void filter_blocks(int32_t frames, uint8_t* out, const Source& source);

    std::vector<float> m_taps;
    int32_t m_slot = 0;        // ring slot of the next frame, 0 <= slot < kRingLength
    int32_t m_length = 0;      // taps
    uint16_t m_bits;
    uint16_t m_channels;       // C <= kMaxChannels
    bool m_sse3;
    Kernel m_kernel = nullptr;
    using FirBlock = void (*)(const float*, int32_t, int32_t, const float*, int32_t, int32_t, int32_t, bool,
                              float*);
    FirBlock m_fir_block = nullptr;  // the folded FIR for the processor, chosen once
    KernelIsa m_isa{};               // and the instruction set of the block codecs
    // Interleaved frames: the length - 1 decoded frames before the block, then the block. It
    // holds exactly the values a ring of kRingLength slots would hold at the positions the sum
    // reads (zeros before the first frame), without wrapping.
    std::unique_ptr<float[]> m_line;      // (length - 1 + kBlockFrames) x kMaxChannels
    std::unique_ptr<float[]> m_filtered;  // kBlockFrames x kMaxChannels, interleaved block
};
