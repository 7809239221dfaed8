// Converts interleaved samples of one width and kind (integer or IEEE float) into the same
// number of samples of another, sample by sample, with no history, no dithering and
// truncation on every narrowing. The last stage of a pipeline state.
#pragma once

#include <cstdint>

class BitDepthConverter {
public:
    // Stores the input format; the frame size becomes (bitsPerSample / 8) x channels. The
    // float flag only matters at 32 bits; the rate is kept for the trace only.
    void SetInputFormat(int32_t sampleRate, int32_t bitsPerSample, int32_t channels, bool isFloat);
    // Widths from 8 to 32 are stored with their float flag (a width without a kernel then
    // converts nothing); any other width leaves both as they were.
    void SetOutBPS(int32_t bitsPerSample, bool isFloat);
    // Converts the whole frames of source[0..sourceBytes) into destination, which must hold
    // their samples at the output width, and returns the bytes written. An input width
    // other than 8, 16, 24 or 32, or a pair with no kernel, writes nothing and returns 0.
    int32_t Process(const uint8_t* source, int32_t sourceBytes, uint8_t* destination) const;

    int32_t inputBits() const { return m_in_bits; }
    int32_t channels() const { return m_channels; }
    int32_t sampleRate() const { return m_sample_rate; }
    int32_t outputBits() const { return m_out_bits; }
    int32_t inputFrameSize() const { return m_in_frame_size; }
    bool inputIsFloat() const { return m_in_float; }
    bool outputIsFloat() const { return m_out_float; }
    bool hasKernel() const { return m_kernel != nullptr; }

    // One conversion of `samples` consecutive samples.
    using Kernel = void (*)(const uint8_t* in, int32_t samples, uint8_t* out);

private:
    void select_kernel();

    int32_t m_in_bits = 16;
    int32_t m_channels = 2;
    int32_t m_sample_rate = 48000;    // Hz, traced only
    int32_t m_out_bits = 16;
    int32_t m_in_frame_size = 4;      // bytes: (m_in_bits / 8) x m_channels
    bool m_in_float = false;          // meaningful at 32 bits only
    bool m_out_float = false;         // meaningful at 32 bits only
    Kernel m_kernel = nullptr;        // chosen by the setters; null: no conversion for the pair
    int32_t m_out_sample_bytes = 2;   // bytes each converted sample occupies in the output
};
