// Unconstrained mode (max(L, M) > 321): four-point Lagrange interpolation between
// interpolation frames (the decoded input frames, anti-alias filtered when converting down),
// at positions advancing by exactly M / L input frames per output, in integer arithmetic.
#pragma once

#include "convert/engine_limits.h"
#include "convert/period_table.h"
#include "convert/rate_mode.h"

#include <cstdint>
#include <memory>
#include <vector>

class CubicMode : public RateMode {
public:
    static constexpr int32_t kInitialPlaneFrames = 40000;  // interpolation planes, grow only
    static constexpr int32_t kBlockFrames = 256;           // input frames decoded at a time
    static constexpr int32_t kMaxBlockOutputs = 4096;      // output frames encoded at a time

    explicit CubicMode(const RateSetup& setup);
    ~CubicMode() override;

    // RateMode
    int32_t process(const uint8_t* in, int64_t frames, uint8_t* out) override;
    void reset() override;
    int64_t largest_output(int64_t frames) const override;
    uint32_t position() const override { return static_cast<uint32_t>(m_decimation_slot); }

private:
    // The interpolation frames of this call into the planes, after the three carried ones.
    void take_frames(const uint8_t* in, int64_t frames, float* const* planes);
    // m_factors from the period table.
    void prepare_factors();
    // The values of `outputs` consecutive outputs, the first at period position p, each from
    // its window (plane indices) in every plane; Channels: 2, or 0 for m_io.channels.
    template <int Channels>
    void interpolate(const float* const* planes, const int32_t* window_at, int32_t p, int32_t outputs,
                     float* values) const;

    ModeIo m_io;
    PeriodTable m_period;

    // The factors of the interpolation polynomial that depend on the phase alone (t = phase / L,
    // t - 1, t + 1, t - 2, outer and inner, see cubic_mode.cpp), in period order: entry p is for
    // output p of a period (PeriodTable), and entries L .. L + 2 repeat 0 .. 2, so that four
    // consecutive outputs are one load from any p < L.
    struct Factors {
        std::vector<float> t, t_minus_1, t_plus_1, t_minus_2, outer, inner;
    };
    Factors m_factors;

    int32_t m_phase = 0;                     // of the next output: 0 <= phase < L, in 1/L input frames
    int32_t m_base = 0;                      // of the next output: its base frame, relative to the next call
    float m_carried[3][kMaxChannels] = {};   // last three interpolation frames, oldest first
    // Per channel: the three carried frames, then this call's interpolation frames.
    std::vector<float> m_planes[kMaxChannels];

    // Converting down: the anti-alias filter ahead of the interpolation, and per channel a line
    // of its length - 1 decoded samples before the block, then the block (the values a ring of
    // kRingLength slots would hold where the filter reads; the slot numbers the ring).
    std::vector<float> m_decimation_taps;
    int32_t m_decimation_length = 0;         // 0: converting up, no filter
    int32_t m_decimation_stride = 0;         // floats per channel line
    std::vector<float> m_decimation_lines;
    int32_t m_decimation_slot = 0;           // ring slot of the next input frame

    // One block: the decoded input (kBlockFrames x C), then the outputs' windows as plane
    // indices and their values (kMaxBlockOutputs x C).
    std::unique_ptr<float[]> m_decoded;
    std::unique_ptr<int32_t[]> m_window_at;
    std::unique_ptr<float[]> m_values;
};
