// Sample-rate conversion of interleaved PCM, keeping channel count and sample format.
//
// init() reduces the ratio of output to input rate to L / M and chooses the mode:
//  - constrained (max(L, M) <= 321): PolyphaseMode, a zero-skipping polyphase FIR;
//  - unconstrained: CubicMode, four-point Lagrange interpolation between input frames, with a
//    short anti-alias FIR ahead of it when converting down.
// Equal rates copy the bytes. Every up-conversion is cleaned by a LowPassFilter afterwards.
// All history that joins one buffer to the next lives in the mode and the post filter, so any
// split of a stream into calls gives the same bytes as one call.
#pragma once

#include "convert/engine_limits.h"
#include "convert/wave_types.h"

#include <cstdint>
#include <memory>

class LowPassFilter;
class RateMode;
class PolyphaseMode;

class Resample {
public:
    static constexpr int32_t kPrototypeCapacity = 10000;  // floats; the largest design has 2328

    Resample();
    ~Resample();
    Resample(const Resample&) = delete;
    Resample& operator=(const Resample&) = delete;

    // Configuration. Out-of-range values store a fallback (2 channels, 2-byte samples) and
    // return E_FAIL. Input values only count frames; processing uses the output values.
    HRESULT setInChannels(int32_t count);
    HRESULT setOutChannels(int32_t count);
    void setInRate(int32_t hz);
    void setOutRate(int32_t hz);
    HRESULT setInFormat(int32_t widthBytes, bool isFloat);
    HRESULT setOutFormat(int32_t widthBytes, bool isFloat);
    // Summation order of the folded FIR sums: the four-wide grouping when the processor
    // reports SSE3. Set by the owner before init().
    void setSse3(bool enabled);

    // Prepares the configured conversion from silence; discards all history.
    void init();
    // Discards all history and keeps what init() prepared: the next call converts as the first
    // after init() would.
    void reset();
    // Converts every complete frame of in[0..bytes) and writes the output frames from the
    // start of out; returns the bytes written, at most largestOutputFrames(F) frames for F
    // input frames.
    int32_t process(const uint8_t* in, int32_t bytes, uint8_t* out);
    // ceil(F * output rate / input rate) for F input frames; F at equal rates.
    int64_t largestOutputFrames(int64_t frames) const;

    // Designs the polyphase prototype for K = max(L, M) - 1 into a kPrototypeCapacity array:
    // 0 and the tap count when K <= 320, otherwise -1 and length 0.
    static int32_t designPrototype(int32_t K, float* prototype, int32_t* length);

    // Diagnostics.
    int32_t inChannels() const { return m_in_channels; }
    int32_t outChannels() const { return m_out_channels; }
    int32_t inWidth() const { return m_in_width; }
    int32_t outWidth() const { return m_out_width; }
    bool isFloat() const { return m_float; }
    int32_t upFactor() const { return m_up; }
    int32_t downFactor() const { return m_down; }
    int32_t prototypeLength() const;
    bool isConstrained() const { return m_constrained; }
    bool isEqualRate() const { return m_up == m_down; }
    bool hasPostFilter() const { return m_post_filter != nullptr; }
    // The mode's position counter (RateMode::position); 0 at equal rates.
    uint32_t stepCounter() const;
    // Samples saturated because their format could not hold them, by the mode's encoding and
    // by the post filter's (a sample both limit counts twice), since init(). Counting leaves
    // every byte as it is; an equal-rate copy saturates nothing.
    int64_t clippedSamples() const { return m_clipped; }

private:
    bool configurationRunnable() const;

    int32_t m_in_rate = 1;                  // Hz
    int32_t m_out_rate = 1;                 // Hz
    int32_t m_in_channels = 2;
    int32_t m_out_channels = 2;             // C, used for all processing
    int32_t m_in_width = 2;                 // bytes
    int32_t m_out_width = 2;                // bytes, used for decoding and encoding
    bool m_float = true;                    // IEEE float samples (width 4 only)
    bool m_sse3 = false;

    int32_t m_up = 1;                       // L = output rate / gcd
    int32_t m_down = 1;                     // M = input rate / gcd
    bool m_constrained = true;
    bool m_runnable = false;                // init() saw a configuration process() can run
    std::unique_ptr<LowPassFilter> m_post_filter;  // before the mode, which writes through it
    std::unique_ptr<RateMode> m_mode;       // null at equal rates and before a runnable init()
    const PolyphaseMode* m_polyphase = nullptr;  // m_mode when constrained, for diagnostics
    int64_t m_clipped = 0;                  // the mode and the post filter add to it
};
