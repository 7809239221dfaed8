// The very-high level's FFT path: the sharp low-pass runs as overlap-save FFT filtering in
// double at `phases` (1 or 2) times the input rate, then a short polyphase stage with a wide
// transition converts to the output rate (quality_resampler.cpp's own mode); where the output
// rate divides the intermediate one, every step-th intermediate time is an output and no
// second stage runs (design up = phases, down = step).
//
// The first stage interpolates by the phases: its design's rows are the sharp filter's phases
// 0 and 1/2 (design_quality_stage), each applied to the input by FFT convolution. Its blocks
// sit at fixed positions of the stream (block b yields the intermediate times of input frames
// b x B to (b + 1) x B, B = size - 2W + 1), so the bits never depend on the calls; an output
// leaves once Lambda = B + W input frames after its time have arrived, so each call writes
// ceil(phases x frames / step) outputs at most, and max_output_frames holds per call. The
// first output is the input's time 0; flush() writes the outputs of every intermediate time
// below phases x N, at most what the pair owes when the stage is alone.
//
// Memory per converter: six transforms' work (6 x size doubles), and per channel a history of
// size + one call's frames and a block of results (phases x B): 44.1 -> 48 kHz stereo (size
// 1024, B = 813) holds 107 KiB. The twiddles and the phases' spectra (QualityFftFilter) depend
// on the design and the transforms' set alone: the converters of a pair share them, read only.
#pragma once

#include "convert/quality.h"
#include "convert/quality_design.h"
#include "convert/quality_fft.h"
#include "convert/quality_kernels.h"
#include "convert/quality_resampler.h"

#include <cstdint>
#include <memory>
#include <vector>

// The FFT path's two designs for a pair (the first stage's, with `up` its phases, then the
// polyphase stage's), or none where the pair does not take the path: very_high only, ratios
// where it was measured faster than the polyphase stages, and a second stage with exact rows.
std::vector<QualityDesign> design_fft_stages(tarvelo::Quality level, int32_t in_rate, int32_t out_rate);

// What the first stage's converters share: its transforms' twiddles, and each phase's kernel
// as a spectrum in the order of the set that made it (which must be the set that uses it).
struct QualityFftFilter {
    QualityFftFilter(const QualityDesign& design, const QualityFftKernels& set);  // throws std::bad_alloc
    InstructionSet isa;
    int32_t phases;
    QualityFftPlan plan;
    std::vector<double> spectra;  // phase p's real then imaginary parts at 2p x size

    const double* spectrum_re(int32_t p) const { return spectra.data() + static_cast<size_t>(2 * p) * plan.size(); }
    const double* spectrum_im(int32_t p) const { return spectrum_re(p) + plan.size(); }
    size_t bytes() const { return (spectra.size() + 2 * static_cast<size_t>(plan.size())) * sizeof(double); }
};

// The first stage of design_fft_stages for `channels` planes and calls of at most max_block
// frames, on `filter` (made from this design by quality_fft_kernels(kernels.isa)), or on one of
// its own where filter is null. Throws std::bad_alloc.
std::unique_ptr<QualityResampler::Mode> make_fft_mode(QualityDesign design, const QualityKernelSet& kernels,
                                                      int32_t channels, int32_t max_block,
                                                      std::shared_ptr<const QualityFftFilter> filter = nullptr);

// Points of the first stage's transforms for a design: a power of two of about eight times
// its taps.
int32_t fft_mode_size(const QualityDesign& design);
