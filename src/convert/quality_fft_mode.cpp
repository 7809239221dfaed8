#include "convert/quality_fft_mode.h"

#include "convert/quality_fft.h"
#include "convert/quality_mode.h"
#include "convert/rate_ratio.h"

#include <algorithm>
#include <cstring>

using tarvelo::Quality;

namespace {

// The ratios (out / in) where the FFT path was measured faster than the polyphase stages
// (peer_bench, very-high, AVX-512): beyond them the sharp filter grows with the ratio in input
// frames and the cascade of today wins.
constexpr double kLowestRatio = 0.4;
constexpr double kHighestRatio = 2.5;
// The second stage's rows must be exact: at most this many phases of its few dozen taps.
constexpr int32_t kMostSecondPhases = static_cast<int32_t>(kMaxExactRowTaps / 64);
// Transform points per tap of the sharp filter, at least: the share of a block's points that
// are outputs grows with it, but a transform beyond the first level cache (its points and
// twiddles: 32 KiB at 1024 points) costs more per point; measured best near four.
constexpr int32_t kPointsPerTap = 4;

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

int32_t next_power_of_two(int64_t value) {
    int32_t size = kQualityFftSmallest;
    while (size < value) size *= 2;
    return size;
}

// The first stage: history frame 0 of every channel is input frame m_origin, the first frame
// of the next block's segment; frames before the stream's first are silence.
class FftFilterMode final : public QualityResampler::Mode {
public:
    FftFilterMode(QualityDesign design, const QualityKernelSet& kernels, int32_t channels, int32_t max_block,
                  std::shared_ptr<const QualityFftFilter> filter)
        : Mode(std::move(design), kernels),
          m_fft(quality_fft_kernels(kernels.isa)),
          m_filter(filter && filter->isa == m_fft.isa ? std::move(filter)
                                                      : std::make_shared<const QualityFftFilter>(m_design, m_fft)),
          m_channels(channels),
          m_phases(m_design.up),
          m_step(m_design.down),
          m_taps(m_design.taps),
          m_half_width(m_design.half_width),
          m_size(m_filter->plan.size()),
          m_block(m_size - m_taps + 1),
          m_lag(m_block + m_half_width),
          m_capacity(m_size + max_block),
          m_history(static_cast<size_t>(m_capacity) * channels, 0.0),
          m_block_outputs(static_cast<int32_t>(ceil_div(int64_t{m_phases} * m_block, m_step))),
          m_results(static_cast<size_t>(m_block_outputs) * channels, 0.0),
          m_work(static_cast<size_t>(6) * m_size) {
        m_design.rows = std::vector<double>();
        reset();
    }

    int32_t process(const float* const* planes, int32_t frames, double* const* out) override {
        return append(planes, frames, out);
    }
    int32_t process(const double* const* planes, int32_t frames, double* const* out) override {
        return append(planes, frames, out);
    }

    // The outputs of every intermediate time below phases x N, at most `owed` (the pair's
    // round(N x out / in) where this is the only stage, else -1): the blocks past the input
    // read silence.
    int32_t flush(int64_t owed, double* const* out) override {
        int64_t until = outputs_before(m_received);
        if (owed >= 0) until = std::min(until, owed);
        const int32_t written = release(until, out, true);
        reset();
        return written;
    }

    void reset() override {
        std::fill(m_history.begin(), m_history.end(), 0.0);
        m_origin = -(m_half_width - 1);
        m_fill = m_half_width - 1;
        m_next_block = 0;
        m_received = 0;
        m_released = 0;
    }

    // What the lag holds back, plus the output a partial step may add.
    int32_t max_flush_frames() const override {
        return static_cast<int32_t>(ceil_div(int64_t{m_phases} * (m_lag + 1), m_step) + 1);
    }

private:
    double* channel(int32_t c) { return m_history.data() + static_cast<size_t>(c) * m_capacity; }
    double* results(int32_t c) { return m_results.data() + static_cast<size_t>(c) * m_block_outputs; }
    // Output k is intermediate time k x step (time phases x n + p is input frame n's phase p):
    // the outputs before input frame n's.
    int64_t outputs_before(int64_t n) const { return n > 0 ? ceil_div(int64_t{m_phases} * n, m_step) : 0; }

    template <class I>
    int32_t append(const I* const* planes, int32_t frames, double* const* out) {
        for (int32_t c = 0; c < m_channels; ++c) {
            double* history = channel(c) + m_fill;
            for (int32_t i = 0; i < frames; ++i) history[i] = planes[c][i];
        }
        m_fill += frames;
        m_received += frames;
        return release(outputs_before(m_received - m_lag), out, false);
    }

    // Writes the outputs from m_released up to `until`, computing blocks as their times come;
    // at the end of the stream the history is padded with silence.
    // Invariant: the block m_next_block - 1 holds the outputs from outputs_before((m_next_block
    // - 1) x B) on, and m_released lies in it or at the next block's first.
    int32_t release(int64_t until, double* const* out, bool ending) {
        int32_t written = 0;
        while (m_released < until) {
            const int64_t first = outputs_before((m_next_block - 1) * m_block);
            const int64_t end = outputs_before(m_next_block * m_block);
            if (m_next_block == 0 || m_released >= end) {
                compute_block(ending);
                continue;
            }
            const int32_t from = static_cast<int32_t>(m_released - first);
            const int32_t count = static_cast<int32_t>(std::min(until, end) - m_released);
            for (int32_t c = 0; c < m_channels; ++c)
                std::memcpy(out[c] + written, results(c) + from, sizeof(double) * static_cast<size_t>(count));
            written += count;
            m_released += count;
        }
        return written;
    }

    // The block m_next_block over its segment, the history's first `size` frames, two channels
    // per transform; then the history moves on by one block.
    void compute_block(bool ending) {
        if (ending && m_fill < m_size) {
            for (int32_t c = 0; c < m_channels; ++c) std::fill(channel(c) + m_fill, channel(c) + m_size, 0.0);
            m_fill = m_size;
        }
        const QualityFftTwiddles twiddles = m_filter->plan.twiddles();
        double* re = m_work.data();
        double* im = re + m_size;
        // Each phase's convolution, real and imaginary parts.
        double* phase_re[2] = {im + m_size, im + 3 * m_size};
        double* phase_im[2] = {im + 2 * m_size, im + 4 * m_size};
        for (int32_t c = 0; c < m_channels; c += 2) {
            const bool pair = c + 1 < m_channels;
            m_fft.forward(twiddles, channel(c), pair ? channel(c + 1) : nullptr, re, im);
            for (int32_t p = 0; p < m_phases; ++p)
                m_fft.inverse_product(twiddles, re, im, m_filter->spectrum_re(p), m_filter->spectrum_im(p), phase_re[p], phase_im[p]);
            // The circular convolution is the linear one from point 2W - 1 on.
            interleave(phase_re, results(c));
            if (pair) interleave(phase_im, results(c + 1));
        }
        ++m_next_block;
        for (int32_t c = 0; c < m_channels; ++c)
            std::memmove(channel(c), channel(c) + m_block, sizeof(double) * static_cast<size_t>(m_fill - m_block));
        m_fill -= m_block;
        m_origin += m_block;
    }

    // The block's outputs from the phases' convolutions, each phase's frame q at point
    // 2W - 1 + q (where the circular convolution is the linear one): every intermediate time
    // in order, or every step-th.
    void interleave(double* const* phases, double* to) const {
        const size_t valid = static_cast<size_t>(m_taps - 1);
        if (m_step == 1 && m_phases == 1) {
            std::memcpy(to, phases[0] + valid, sizeof(double) * static_cast<size_t>(m_block));
        } else if (m_step == 1) {
            const double* even = phases[0] + valid;
            const double* odd = phases[1] + valid;
            for (int32_t q = 0; q < m_block; ++q) {
                to[2 * q] = even[q];
                to[2 * q + 1] = odd[q];
            }
        } else {
            // Intermediate time m = k x step of this block, from its first: m - phases x b x B.
            const int64_t block_time = int64_t{m_phases} * (m_next_block * m_block);
            const int64_t first = outputs_before(m_next_block * m_block);
            const int64_t end = outputs_before((m_next_block + 1) * m_block);
            for (int64_t k = first; k < end; ++k) {
                const int64_t m = k * m_step - block_time;
                to[k - first] = phases[m % m_phases][valid + static_cast<size_t>(m / m_phases)];
            }
        }
    }

    const QualityFftKernels& m_fft;
    const std::shared_ptr<const QualityFftFilter> m_filter;  // read only, shared by the pair's converters
    const int32_t m_channels;
    const int32_t m_phases;      // intermediate times per input frame: 1 or 2
    const int32_t m_step;        // intermediate times per output: 1, or more where the output
                                 // rate divides the intermediate one
    const int32_t m_taps;        // 2W per phase
    const int32_t m_half_width;  // W
 const int32_t m_size;        // transform points
    const int32_t m_block;       // B = size - 2W + 1 frame times per block
    const int32_t m_lag;         // input frames an output's time waits for: B + W
    const int32_t m_capacity;    // frames of each channel's history: a segment and a call
    std::vector<double> m_history;  // channel c at c x m_capacity
    const int32_t m_block_outputs;  // the most outputs of one block
    std::vector<double> m_results;  // channel c's block at c x m_block_outputs
    std::vector<double> m_work;     // a transform and two phases' convolutions, real and imaginary parts
    int64_t m_origin = 0;        // input frame of history frame 0
    int32_t m_fill = 0;          // history frames held
    int64_t m_next_block = 0;    // blocks computed since the stream began
    int64_t m_received = 0;      // input frames since the stream began
    int64_t m_released = 0;      // outputs written since the stream began
};

}  // namespace

QualityFftFilter::QualityFftFilter(const QualityDesign& design, const QualityFftKernels& set)
    : isa(set.isa), phases(design.up), plan(fft_mode_size(design)),
      spectra(static_cast<size_t>(2 * design.up) * plan.size(), 0.0) {
    // Each phase's kernel, reversed so that the convolution's frame q + W is the row's sum for
    // frame q, zero-padded and scaled by 1 / size for the inverse.
    const int32_t size = plan.size();
    const QualityFftTwiddles twiddles = plan.twiddles();
    for (int32_t p = 0; p < phases; ++p) {
        double* re = spectra.data() + static_cast<size_t>(2 * p) * size;
        double* im = re + size;
        const double* row = design.rows.data() + static_cast<size_t>(p) * design.row_taps;
        for (int32_t j = 0; j < design.taps; ++j) re[j] = row[design.taps - 1 - j] / size;
        set.forward(twiddles, re, nullptr, re, im);
    }
}

int32_t fft_mode_size(const QualityDesign& design) {
    return next_power_of_two(int64_t{kPointsPerTap} * design.taps);
}

std::vector<QualityDesign> design_fft_stages(Quality level, int32_t in_rate, int32_t out_rate) {
    std::vector<QualityDesign> stages;
    const double ratio = static_cast<double>(out_rate) / in_rate;
    if (level != Quality::very_high || in_rate == out_rate || ratio < kLowestRatio || ratio > kHighestRatio)
        return stages;
    // One phase where the input rate is already twice the lower rate, else two: the images of
    // the band then begin at least 4 x its edge... minus the edge, so the second stage's
    // transition spans more than twice the band and it needs about 21 taps.
    const int32_t phases = in_rate >= 2 * int64_t{out_rate} ? 1 : 2;
    const int64_t middle = int64_t{phases} * in_rate;
    if (middle > INT32_MAX) return stages;
    const int32_t middle_rate = static_cast<int32_t>(middle);
    if (reduced_ratio(middle_rate, out_rate).up > kMostSecondPhases) return stages;

    // Where the output rate divides the intermediate one, the band-limited intermediate signal
    // needs no second stage: every step-th time is an output.
    const bool divides = middle % out_rate == 0;
    const QualityTargets& targets = quality_targets(level);
    const double lower_nyquist = 0.5 * std::min(in_rate, out_rate);
    const double passband = targets.passband_fraction * lower_nyquist;
    // The sharp filter's phases 0 and 1/2 of an input frame, at the input's spacing.
    QualityDesign sharp = design_quality_stage(level, in_rate, 2 * in_rate, passband,
                                               targets.stopband_fraction * lower_nyquist,
                                               targets.transition_fraction * lower_nyquist);
    sharp.out_rate = divides ? out_rate : middle_rate;
    sharp.up = phases;
    sharp.down = divides ? static_cast<int32_t>(middle / out_rate) : 1;
    sharp.rows.resize(static_cast<size_t>(phases) * sharp.row_taps);
    stages.push_back(std::move(sharp));
    if (divides) return stages;
    // The intermediate signal holds nothing from the band's edge to its first image.
    stages.push_back(design_quality_stage(level, middle_rate, out_rate, passband, middle_rate - lower_nyquist));
    return stages;
}

std::unique_ptr<QualityResampler::Mode> make_fft_mode(QualityDesign design, const QualityKernelSet& kernels,
                                                      int32_t channels, int32_t max_block,
                                                      std::shared_ptr<const QualityFftFilter> filter) {
    return std::make_unique<FftFilterMode>(std::move(design), kernels, channels, max_block, std::move(filter));
}
