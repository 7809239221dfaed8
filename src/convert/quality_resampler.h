// The polyphase mode of the high and very-high levels: the quality_design stages (one filter,
// or two in cascade for a ratio of 4 or more) run over per-channel histories, at exact integer
// positions, so the output depends on the input alone and never on how it was split into
// calls.
//
// Output k is the input's time k x M / L (in input frames): the first output is the input's
// time 0, and each filter's delay (W frames) is compensated by computing an output only once
// the W frames after its time have arrived. flush() supplies silence after the last frame
// and writes the outputs still owed, so N input frames give round(N x L / M) outputs.
//
// high keeps taps, history and sums in float; very_high in double. Planes in and out are
// separate per channel; everything is allocated on construction.
#pragma once

#include "convert/engine_limits.h"
#include "convert/quality.h"
#include "convert/quality_design.h"
#include "convert/quality_kernels.h"

#include <cstdint>
#include <memory>
#include <vector>

class QualityResampler {
public:
    // Input frames one process() call takes at most: kMaxBlockFrames, fewer where the rate rises
    // by more than 24 (block_frames()), so a call's outputs never exceed kMaxBlockOutputs.
    static constexpr int32_t kMaxBlockFrames = 1024;
    // 1024 frames of 8 kHz at 192 kHz, the largest ratio of the twelve common rates.
    static constexpr int32_t kMaxBlockOutputs = 24576;
    // level is high or very_high; rates positive; channels 1 to kMaxQualityChannels. Throws
    // std::bad_alloc.
    QualityResampler(tarvelo::Quality level, int32_t in_rate, int32_t out_rate, int32_t channels, InstructionSet isa);
    ~QualityResampler();
    QualityResampler(const QualityResampler&) = delete;
    QualityResampler& operator=(const QualityResampler&) = delete;

    // Appends `frames` (0 to block_frames()) frames of planes[0] to planes[channels - 1] and
    // writes the outputs they complete to out[c][0...]; returns how many, at most
    // max_output_frames(frames).
    int32_t process(const float* const* planes, int32_t frames, double* const* out);
    // Writes the outputs still owed at the end of the stream (at most max_flush_frames()),
    // then starts a new stream from silence.
    int32_t flush(double* const* out);
    // Discards the history and the stream's position: a new stream from silence.
    void reset();

    // The most outputs `input_frames` frames can complete, in one call or many: ceil(F x L / M)
    // for one stage, the second stage's bound of the first's for two.
    int64_t max_output_frames(int64_t input_frames) const;
    int32_t max_flush_frames() const;

    // The most input frames of one process() call for this pair.
    int32_t block_frames() const { return m_block_frames; }
    int32_t stages() const { return static_cast<int32_t>(m_stages.size()); }
    // A stage's design; its rows are released once the stage holds them in its own precision.
    const QualityDesign& design(int32_t stage) const;
    // The stage whose stopband starts at the lower Nyquist frequency of the pair.
    const QualityDesign& sharp_design() const;
    const QualityKernelSet& kernels() const;

    class Mode;  // the float or double history and its loop

private:
    std::vector<std::unique_ptr<Mode>> m_stages;  // one, or two in cascade
    std::vector<double> m_middle;                  // the first stage's outputs, per channel
    int32_t m_middle_capacity = 0;                 // frames of one channel in m_middle
    int32_t m_channels = 0;
    int32_t m_block_frames = kMaxBlockFrames;
    int64_t m_received = 0;                        // input frames since the stream began
};
