#include "convert/quality_resampler.h"

#include <algorithm>
#include <cstring>
#include <vector>

using tarvelo::Quality;

class QualityResampler::Mode {
public:
    Mode(QualityDesign design, const QualityKernelSet& kernels) : m_design(std::move(design)), m_kernels(kernels) {}
    virtual ~Mode() = default;
    virtual int32_t process(const float* const* planes, int32_t frames, double* const* out) = 0;
    virtual int32_t flush(double* const* out) = 0;
    virtual void reset() = 0;
    virtual int32_t max_flush_frames() const = 0;

    const QualityDesign& design() const { return m_design; }
    const QualityKernelSet& kernels() const { return m_kernels; }

protected:
    const QualityDesign m_design;
    const QualityKernelSet& m_kernels;
};

namespace {

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Equal rates: the planes pass unchanged, widened to double; nothing is delayed.
class CopyMode final : public QualityResampler::Mode {
public:
    CopyMode(QualityDesign design, const QualityKernelSet& kernels, int32_t channels)
        : Mode(std::move(design), kernels), m_channels(channels) {}

    int32_t process(const float* const* planes, int32_t frames, double* const* out) override {
        for (int32_t c = 0; c < m_channels; ++c)
            for (int32_t i = 0; i < frames; ++i) out[c][i] = planes[c][i];
        return frames;
    }
    int32_t flush(double* const*) override { return 0; }
    void reset() override {}
    int32_t max_flush_frames() const override { return 0; }

private:
    const int32_t m_channels;
};

template <class T>
using BlockKernel = QualityBlock<T>;

template <class T>
BlockKernel<T> block_kernel(const QualityKernelSet& set);
template <>
BlockKernel<float> block_kernel<float>(const QualityKernelSet& set) { return set.high; }
template <>
BlockKernel<double> block_kernel<double>(const QualityKernelSet& set) { return set.very_high; }

// The polyphase loop over histories of T. History frame 0 of every channel is input frame
// m_origin; frames before the stream's first are silence.
template <class T>
class PolyphaseMode final : public QualityResampler::Mode {
public:
    PolyphaseMode(QualityDesign design, const QualityKernelSet& kernels, int32_t channels)
        : Mode(std::move(design), kernels),
          m_channels(channels),
          m_kernel(block_kernel<T>(kernels)),
          m_rows(m_design.rows.begin(), m_design.rows.end()),
          // The fullest history: 2W - 1 frames kept plus a block (or the flush's W + 1 frames of
          // silence), and the padding a row reads beyond its taps.
          m_capacity(2 * m_design.half_width + std::max(QualityResampler::kMaxBlockFrames, m_design.half_width + 1) +
                     m_design.row_taps),
          m_history(static_cast<size_t>(m_capacity) * channels, T(0)),
          m_max_outputs(static_cast<int32_t>(std::max<int64_t>(
              ceil_div(int64_t{QualityResampler::kMaxBlockFrames} * m_design.up, m_design.down), max_flush_frames()))),
          m_slot_start(static_cast<size_t>(m_max_outputs)),
          m_slot_phase(static_cast<size_t>(m_max_outputs)),
          m_starts(static_cast<size_t>(m_max_outputs)),
          m_phases(static_cast<size_t>(m_max_outputs)),
          m_slots(static_cast<size_t>(m_max_outputs)) {
        reset();
    }

    int32_t process(const float* const* planes, int32_t frames, double* const* out) override {
        for (int32_t c = 0; c < m_channels; ++c) {
            T* history = channel(c) + m_fill;
            for (int32_t i = 0; i < frames; ++i) history[i] = static_cast<T>(planes[c][i]);
        }
        m_fill += frames;
        m_received += frames;
        return emit(m_received, INT64_MAX, out);
    }

    int32_t flush(double* const* out) override {
        // round(N x L / M) outputs in all, N the frames received.
        const int64_t owed = (2 * m_received * m_design.up + m_design.down) / (2 * int64_t{m_design.down});
        const int32_t silence = m_design.half_width + 1;
        for (int32_t c = 0; c < m_channels; ++c) std::fill_n(channel(c) + m_fill, silence, T(0));
        m_fill += silence;
        const int32_t written = emit(m_received + silence, owed, out);
        reset();
        return written;
    }

    void reset() override {
        std::fill(m_history.begin(), m_history.end(), T(0));
        m_fill = m_design.half_width - 1;
        m_origin = -(m_design.half_width - 1);
        m_received = 0;
        m_emitted = 0;
        m_frame = 0;
        m_phase = 0;
    }

    int32_t max_flush_frames() const override {
        return static_cast<int32_t>(ceil_div(int64_t{m_design.half_width + 1} * m_design.up, m_design.down) + 1);
    }

private:
    T* channel(int32_t c) { return m_history.data() + static_cast<size_t>(c) * m_capacity; }

    // Writes every output whose last input frame (its time's frame + W) is below `available`,
    // up to `owed` outputs in all, then drops the history no later output reads.
    int32_t emit(int64_t available, int64_t owed, double* const* out) {
        const int32_t W = m_design.half_width, L = m_design.up;
        // One output's step, M = whole x L + part, so no division runs per output.
        const int32_t whole = m_design.down / L, part = m_design.down % L;
        int64_t frame = m_frame, emitted = m_emitted;
        int32_t phase = m_phase, count = 0;
        // Invariant: frame = floor(emitted x M / L) and phase = emitted x M mod L < L, kept
        // exactly by integer steps; output `emitted` reads history from frame - W + 1.
        while (count < m_max_outputs && frame + W < available && emitted < owed) {
            m_slot_start[static_cast<size_t>(count)] = static_cast<int32_t>(frame - W + 1 - m_origin);
            m_slot_phase[static_cast<size_t>(count)] = phase;
            ++count;
            ++emitted;
            frame += whole;
            phase += part;
            if (phase >= L) {
                phase -= L;
                ++frame;
            }
        }
        // Outputs L apart share a row: listed together, each row is read from the cache as
        // often as it is used. The order changes no result.
        int32_t listed = 0;
        for (int32_t first = 0; first < std::min(count, L); ++first)
            for (int32_t slot = first; slot < count; slot += L) {
                const size_t k = static_cast<size_t>(listed++);
                m_starts[k] = m_slot_start[static_cast<size_t>(slot)];
                m_phases[k] = m_slot_phase[static_cast<size_t>(slot)];
                m_slots[k] = slot;
            }
        for (int32_t c = 0; c < m_channels; ++c)
            m_kernel(m_rows.data(), m_design.row_taps, channel(c), m_starts.data(), m_phases.data(), m_slots.data(),
                     count, out[c]);
        m_frame = frame;
        m_phase = phase;
        m_emitted = emitted;

        const int64_t keep_from = frame - W + 1;
        const int32_t drop = static_cast<int32_t>(std::min<int64_t>(keep_from - m_origin, m_fill));
        if (drop > 0) {
            for (int32_t c = 0; c < m_channels; ++c)
                std::memmove(channel(c), channel(c) + drop, sizeof(T) * static_cast<size_t>(m_fill - drop));
            m_fill -= drop;
            m_origin += drop;
        }
        return count;
    }

    const int32_t m_channels;
    const BlockKernel<T> m_kernel;
    const std::vector<T> m_rows;    // the design's rows in T
    const int32_t m_capacity;       // frames of each channel's history
    std::vector<T> m_history;       // channel c at c x m_capacity
    const int32_t m_max_outputs;    // outputs of one process or flush call, at most
    std::vector<int32_t> m_slot_start;  // per output of a call, in output order: its first history frame
    std::vector<int32_t> m_slot_phase;  // and its row
    std::vector<int32_t> m_starts;      // the same, listed row by row for the kernel
    std::vector<int32_t> m_phases;
    std::vector<int32_t> m_slots;       // where each listed output goes
    int32_t m_fill = 0;             // history frames held
    int64_t m_origin = 0;           // input frame of history frame 0
    int64_t m_received = 0;         // input frames since the stream began
    int64_t m_emitted = 0;          // outputs since the stream began
    int64_t m_frame = 0;            // floor(m_emitted x M / L)
    int32_t m_phase = 0;            // m_emitted x M mod L
};

}  // namespace

QualityResampler::QualityResampler(Quality level, int32_t in_rate, int32_t out_rate, int32_t channels,
                                   QualityIsa isa) {
    QualityDesign design = design_quality_filter(level, in_rate, out_rate);
    const QualityKernelSet& kernels = quality_kernel_set(isa);
    if (design.equal_rates())
        m_mode = std::make_unique<CopyMode>(std::move(design), kernels, channels);
    else if (level == Quality::very_high)
        m_mode = std::make_unique<PolyphaseMode<double>>(std::move(design), kernels, channels);
    else
        m_mode = std::make_unique<PolyphaseMode<float>>(std::move(design), kernels, channels);
}

QualityResampler::~QualityResampler() = default;

int32_t QualityResampler::process(const float* const* planes, int32_t frames, double* const* out) {
    return m_mode->process(planes, frames, out);
}

int32_t QualityResampler::flush(double* const* out) { return m_mode->flush(out); }

void QualityResampler::reset() { m_mode->reset(); }

int64_t QualityResampler::max_output_frames(int64_t input_frames) const {
    const QualityDesign& d = m_mode->design();
    return ceil_div(std::max<int64_t>(input_frames, 0) * d.up, d.down);
}

int32_t QualityResampler::max_flush_frames() const { return m_mode->max_flush_frames(); }

const QualityDesign& QualityResampler::design() const { return m_mode->design(); }

const QualityKernelSet& QualityResampler::kernels() const { return m_mode->kernels(); }
