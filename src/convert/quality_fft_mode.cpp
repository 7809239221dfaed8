#include "convert/quality_fft_mode.h"

#include "convert/quality_fft.h"
#include "convert/quality_mode.h"

#include <algorithm>
#include <cstring>
#include <numeric>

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

int32_t next_power_of_two(int64_t value) {
    int32_t size = kQualityFftSmallest;
    while (size < value) size *= 2;
    return size;
}

// The first stage: history frame 0 of every channel is input frame m_origin, the first frame
// of the next block's segment; frames before the stream's first are silence.
class FftFilterMode final : public QualityResampler::Mode {
public:
    FftFilterMode(QualityDesign design, const QualityKernelSet& kernels, int32_t channels, int32_t max_block)
        : Mode(std::move(design), kernels),
          m_fft(quality_fft_kernels(kernels.isa)),
          m_channels(channels),
          m_phases(m_design.up),
          m_taps(m_design.taps),
          m_half_width(m_design.half_width),
          m_plan(fft_mode_size(m_design)),
          m_size(m_plan.size()),
          m_block(m_size - m_taps + 1),
          m_lag(m_block + m_half_width),
          m_capacity(m_size + max_block),
          m_spectra(static_cast<size_t>(2 * m_phases) * m_size),
          m_history(static_cast<size_t>(m_capacity) * channels, 0.0),
          m_results(static_cast<size_t>(m_phases) * m_block * channels, 0.0),
          m_work(static_cast<size_t>(6) * m_size, 0.0) {
        // Each phase's kernel, reversed so that the convolution's frame q + W is the row's sum
        // for frame q, zero-padded and scaled by 1 / size for the inverse.
        const QualityFftTwiddles twiddles = m_plan.twiddles();
        for (int32_t p = 0; p < m_phases; ++p) {
            double* re = spectrum_re(p);
            double* im = spectrum_im(p);
            std::fill_n(re, m_size, 0.0);
            std::fill_n(im, m_size, 0.0);
            const double* row = m_design.rows.data() + static_cast<size_t>(p) * m_design.row_taps;
            for (int32_t j = 0; j < m_taps; ++j) re[j] = row[m_taps - 1 - j] / m_size;
            m_fft.forward(twiddles, re, nullptr, re, im);
        }
        m_design.rows = std::vector<double>();
        reset();
    }

    int32_t process(const float* const* planes, int32_t frames, double* const* out) override {
        return append(planes, frames, out);
    }
    int32_t process(const double* const* planes, int32_t frames, double* const* out) override {
        return append(planes, frames, out);
    }

    // Every frame of time below N, phases x N outputs (owed is the cascade's to give its last
    // stage; this is a first stage): the blocks past the input read silence.
    int32_t flush(int64_t, double* const* out) override {
        const int32_t written = release(m_received, out, true);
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

    // What the lag holds back, plus the frame a partial block may add.
    int32_t max_flush_frames() const override { return m_phases * (m_lag + 1); }

private:
    double* channel(int32_t c) { return m_history.data() + static_cast<size_t>(c) * m_capacity; }
    double* results(int32_t c) { return m_results.data() + static_cast<size_t>(c) * m_phases * m_block; }
    double* spectrum_re(int32_t p) { return m_spectra.data() + static_cast<size_t>(2 * p) * m_size; }
    double* spectrum_im(int32_t p) { return spectrum_re(p) + m_size; }

    template <class I>
    int32_t append(const I* const* planes, int32_t frames, double* const* out) {
        for (int32_t c = 0; c < m_channels; ++c) {
            double* history = channel(c) + m_fill;
            for (int32_t i = 0; i < frames; ++i) history[i] = planes[c][i];
        }
        m_fill += frames;
        m_received += frames;
        return release(m_received - m_lag, out, false);
    }

    // Writes the outputs of every frame time from m_released up to `until`, computing blocks
    // as their times come; at the end of the stream the history is padded with silence.
    // Invariant: the block m_next_block - 1 holds the times from (m_next_block - 1) x B on, and
    // m_released lies in it or at the next block's start.
    int32_t release(int64_t until, double* const* out, bool ending) {
        int32_t written = 0;
        while (m_released < until) {
            const int64_t block_start = (m_next_block - 1) * m_block;
            if (m_next_block == 0 || m_released >= block_start + m_block) {
                compute_block(ending);
                continue;
            }
            const int32_t from = static_cast<int32_t>(m_released - block_start);
            const int32_t to = static_cast<int32_t>(std::min<int64_t>(until, block_start + m_block) - block_start);
            const int32_t count = m_phases * (to - from);
            for (int32_t c = 0; c < m_channels; ++c)
                std::memcpy(out[c] + written, results(c) + m_phases * from, sizeof(double) * static_cast<size_t>(count));
            written += count;
            m_released += to - from;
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
        const QualityFftTwiddles twiddles = m_plan.twiddles();
        double* re = m_work.data();
        double* im = re + m_size;
        // Each phase's convolution, real and imaginary parts.
        double* phase_re[2] = {im + m_size, im + 3 * m_size};
        double* phase_im[2] = {im + 2 * m_size, im + 4 * m_size};
        for (int32_t c = 0; c < m_channels; c += 2) {
            const bool pair = c + 1 < m_channels;
            m_fft.forward(twiddles, channel(c), pair ? channel(c + 1) : nullptr, re, im);
            for (int32_t p = 0; p < m_phases; ++p)
                m_fft.inverse_product(twiddles, re, im, spectrum_re(p), spectrum_im(p), phase_re[p], phase_im[p]);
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

    // The block's frame times from the phases' convolutions, phase by phase for each time.
    void interleave(double* const* phases, double* to) const {
        const size_t first = static_cast<size_t>(m_taps - 1);
        if (m_phases == 1) {
            std::memcpy(to, phases[0] + first, sizeof(double) * static_cast<size_t>(m_block));
            return;
        }
        const double* even = phases[0] + first;
        const double* odd = phases[1] + first;
        for (int32_t q = 0; q < m_block; ++q) {
            to[2 * q] = even[q];
            to[2 * q + 1] = odd[q];
        }
    }

    const QualityFftKernels& m_fft;
    const int32_t m_channels;
    const int32_t m_phases;      // outputs per input frame: 1 or 2
    const int32_t m_taps;        // 2W per phase
    const int32_t m_half_width;  // W
    const QualityFftPlan m_plan;
    const int32_t m_size;        // transform points
    const int32_t m_block;       // B = size - 2W + 1 frame times per block
    const int32_t m_lag;         // input frames an output's time waits for: B + W
    const int32_t m_capacity;    // frames of each channel's history: a segment and a call
    std::vector<double> m_spectra;  // phase p's real then imaginary parts at 2p x size
    std::vector<double> m_history;  // channel c at c x m_capacity
    std::vector<double> m_results;  // channel c's block at c x phases x B, phases interleaved
    std::vector<double> m_work;     // a transform and two phases' convolutions, real and imaginary parts
    int64_t m_origin = 0;        // input frame of history frame 0
    int32_t m_fill = 0;          // history frames held
    int64_t m_next_block = 0;    // blocks computed since the stream began
    int64_t m_received = 0;      // input frames since the stream began
    int64_t m_released = 0;      // frame times written since the stream began
};

}  // namespace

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
    if (out_rate / std::gcd(middle_rate, out_rate) > kMostSecondPhases) return stages;

    const QualityTargets& targets = quality_targets(level);
    const double lower_nyquist = 0.5 * std::min(in_rate, out_rate);
    const double passband = targets.passband_fraction * lower_nyquist;
    // The sharp filter's phases 0 and 1/2 of an input frame, at the input's spacing.
    QualityDesign sharp = design_quality_stage(level, in_rate, 2 * in_rate, passband,
                                               targets.stopband_fraction * lower_nyquist,
                                               targets.transition_fraction * lower_nyquist);
    sharp.out_rate = middle_rate;
    sharp.up = phases;
    sharp.down = 1;
    sharp.rows.resize(static_cast<size_t>(phases) * sharp.row_taps);
    stages.push_back(std::move(sharp));
    // The intermediate signal holds nothing from the band's edge to its first image.
    stages.push_back(design_quality_stage(level, middle_rate, out_rate, passband, middle_rate - lower_nyquist));
    return stages;
}

std::unique_ptr<QualityResampler::Mode> make_fft_mode(QualityDesign design, const QualityKernelSet& kernels,
                                                      int32_t channels, int32_t max_block) {
    return std::make_unique<FftFilterMode>(std::move(design), kernels, channels, max_block);
}
