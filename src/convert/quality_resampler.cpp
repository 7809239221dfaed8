#include "convert/quality_resampler.h"

#include "convert/quality_design_cache.h"
#include "convert/quality_fft_mode.h"
#include "convert/quality_mode.h"

#include <algorithm>
#include <cstring>
#include <vector>

using tarvelo::Quality;

namespace {

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Equal rates: the planes pass unchanged, widened to double; nothing is delayed.
class CopyMode final : public QualityResampler::Mode {
public:
    CopyMode(QualityDesign design, const QualityKernelSet& kernels, int32_t channels)
        : Mode(std::move(design), kernels), m_channels(channels) {}

    int32_t process(const float* const* planes, int32_t frames, double* const* out) override {
        return copy(planes, frames, out);
    }
    int32_t process(const double* const* planes, int32_t frames, double* const* out) override {
        return copy(planes, frames, out);
    }
    int32_t flush(int64_t, double* const*) override { return 0; }
    void reset() override {}
    int32_t max_flush_frames() const override { return 0; }

private:
    template <class I>
    int32_t copy(const I* const* planes, int32_t frames, double* const* out) {
        for (int32_t c = 0; c < m_channels; ++c)
            for (int32_t i = 0; i < frames; ++i) out[c][i] = planes[c][i];
        return frames;
    }

    const int32_t m_channels;
};

constexpr size_t kCacheLine = 64;
static_assert(kCacheLine % kQualityChannelAlignment == 0, "a cache line's start is a channel's alignment");

template <class T>
T* cache_aligned(T* p) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<T*>((address + kCacheLine - 1) / kCacheLine * kCacheLine);
}

template <class T>
using BlockKernel = QualityBlock<T>;

template <class T>
BlockKernel<T> block_kernel(const QualityKernelSet& set);
template <>
BlockKernel<float> block_kernel<float>(const QualityKernelSet& set) { return set.high; }
template <>
BlockKernel<double> block_kernel<double>(const QualityKernelSet& set) { return set.very_high; }

template <class T>
QualityRowBuild<T> row_build(const QualityKernelSet& set);
template <>
QualityRowBuild<float> row_build<float>(const QualityKernelSet& set) { return set.high_row; }
template <>
QualityRowBuild<double> row_build<double>(const QualityKernelSet& set) { return set.very_high_row; }

template <class T>
QualityFused<T> fused_kernel(const QualityKernelSet& set);
template <>
QualityFused<float> fused_kernel<float>(const QualityKernelSet& set) { return set.high_fused; }
template <>
QualityFused<double> fused_kernel<double>(const QualityKernelSet& set) { return set.very_high_fused; }

// The polyphase loop over histories of T. History frame 0 of every channel is input frame
// m_origin; frames before the stream's first are silence.
template <class T>
class PolyphaseMode final : public QualityResampler::Mode {
public:
    PolyphaseMode(QualityDesign design, const QualityKernelSet& kernels, int32_t channels, int32_t max_block)
        : Mode(std::move(design), kernels),
          m_channels(channels),
          m_kernel(block_kernel<T>(kernels)),
          m_build_row(row_build<T>(kernels)),
          m_fused(fused_kernel<T>(kernels)),
          m_row_storage(m_design.rows.size() + kCacheLine / sizeof(T)),
          m_rows(cache_aligned(m_row_storage.data())),
          // The fullest history: 2W - 1 frames kept plus a block (or the flush's W + 1 frames of
          // silence), the padding a row reads beyond its taps and the vector beyond that a set
          // may read (quality_kernels.h); whole cache lines, so every channel starts on one.
          m_capacity(whole_lines(2 * m_design.half_width + std::max(max_block, m_design.half_width + 1) +
                                 m_design.row_taps + kQualityChannelAlignment / static_cast<int32_t>(sizeof(T)))),
          m_history_storage(static_cast<size_t>(m_capacity) * channels + kCacheLine / sizeof(T), T(0)),
          m_history(cache_aligned(m_history_storage.data())),
          m_max_outputs(static_cast<int32_t>(std::max<int64_t>(max_output_frames(max_block), max_flush_frames()))),
          m_starts(static_cast<size_t>(m_max_outputs)),
          m_phases(static_cast<size_t>(m_max_outputs)),
          m_slots(static_cast<size_t>(m_max_outputs)) {
        std::copy(m_design.rows.begin(), m_design.rows.end(), m_rows);
        m_design.rows = std::vector<double>();  // a table is megabytes: one copy is enough
        if (m_design.interpolated() && m_fused) {
            m_intervals.resize(static_cast<size_t>(m_max_outputs));
            m_offsets.resize(static_cast<size_t>(m_max_outputs));
        } else if (m_design.interpolated()) {
            m_built_storage.assign(static_cast<size_t>(kBuiltRows) * m_design.row_taps + kCacheLine / sizeof(T), T(0));
            m_built = cache_aligned(m_built_storage.data());
        }
        reset();
    }

    int32_t process(const float* const* planes, int32_t frames, double* const* out) override {
        return append(planes, frames, out);
    }
    int32_t process(const double* const* planes, int32_t frames, double* const* out) override {
        return append(planes, frames, out);
    }

    int32_t flush(int64_t owed, double* const* out) override {
        // round(N x L / M) outputs in all, N the frames received, unless the cascade says.
        if (owed < 0) owed = (2 * m_received * m_design.up + m_design.down) / (2 * int64_t{m_design.down});
        const int32_t silence = m_design.half_width + 1;
        for (int32_t c = 0; c < m_channels; ++c) std::fill_n(channel(c) + m_fill, silence, T(0));
        m_fill += silence;
        const int32_t written = emit(m_received + silence, owed, out);
        reset();
        return written;
    }

    void reset() override {
        std::fill(m_history_storage.begin(), m_history_storage.end(), T(0));
        m_fill = m_design.half_width - 1;
        m_origin = -(m_design.half_width - 1);
        m_received = 0;
        m_emitted = 0;
    }

    // One more than the silence completes: a cascade's last stage may owe one output beyond
    // its own rounding.
    int32_t max_flush_frames() const override {
        return static_cast<int32_t>(ceil_div(int64_t{m_design.half_width + 1} * m_design.up, m_design.down) + 2);
    }

private:
    template <class I>
    int32_t append(const I* const* planes, int32_t frames, double* const* out) {
        for (int32_t c = 0; c < m_channels; ++c) {
            T* history = channel(c) + m_fill;
            for (int32_t i = 0; i < frames; ++i) history[i] = static_cast<T>(planes[c][i]);
        }
        m_fill += frames;
        m_received += frames;
        return emit(m_received, INT64_MAX, out);
    }

    T* channel(int32_t c) { return m_history + static_cast<size_t>(c) * m_capacity; }

    static int32_t whole_lines(int32_t frames) {
        constexpr int32_t per_line = static_cast<int32_t>(kCacheLine / sizeof(T));
        return (frames + per_line - 1) / per_line * per_line;
    }

    // The `count` outputs from m_emitted on, over the exact rows.
    void emit_rows(int32_t count, const T* const* histories, double* const* out) {
        const int32_t W = m_design.half_width, L = m_design.up, M = m_design.down;
        // One output's step, M = whole x L + part, so no division runs per output.
        const int32_t whole = M / L, part = M % L;
        int64_t frame = m_emitted * M / L;
        int32_t phase = static_cast<int32_t>(m_emitted * M % L);
        // Outputs L apart share a row and lie M frames apart: listed row by row, each row is
        // read from the cache as often as it is used. The order changes no result.
        // Invariant: frame = floor(e x M / L) and phase = e x M mod L < L for output e = m_emitted
        // + first, kept exactly by integer steps; output e reads history from frame - W + 1.
        int32_t listed = 0;
        const int32_t firsts = std::min(count, L);
        for (int32_t first = 0; first < firsts; ++first) {
            const int32_t start = static_cast<int32_t>(frame - W + 1 - m_origin);
            for (int32_t slot = first, k = 0; slot < count; slot += L, ++k, ++listed) {
                m_starts[static_cast<size_t>(listed)] = start + k * M;
                m_phases[static_cast<size_t>(listed)] = phase;
                m_slots[static_cast<size_t>(listed)] = slot;
            }
            frame += whole;
            phase += part;
            if (phase >= L) {
                phase -= L;
                ++frame;
            }
        }
        m_kernel({m_rows, m_design.row_taps, m_design.taps, histories, m_channels, m_starts.data(),
                  m_phases.data(), m_slots.data(), count, out});
    }

    // The `count` outputs from m_emitted on, each over its own row evaluated from the table:
    // in registers by the set's fused sums where it has them (a stored row cost a third of each
    // output), else kBuiltRows at a time by its row build, the kernels then run as over exact rows.
    // Invariant: as in emit_rows, frame = floor(e x M / L) and phase = e x M mod L for output e.
    // Its row depends on e alone (the interval j and the offset u from phase x P, in integers
    // up to the last division), so the split never changes it; between sets its taps differ
    // in the last bits, as their sums do (quality_kernels.h).
    void emit_interpolated(int32_t count, const T* const* histories, double* const* out) {
        const int32_t W = m_design.half_width, L = m_design.up, M = m_design.down;
        const int32_t P = m_design.table_intervals, row_taps = m_design.row_taps;
        const int32_t whole = M / L, part = M % L;
        int64_t frame = m_emitted * M / L;
        int32_t phase = static_cast<int32_t>(m_emitted * M % L);
        if (m_fused) {
            // The same interval and offset per output as the rows built below, so the same bits.
            for (int32_t k = 0; k < count; ++k) {
                const int64_t scaled = int64_t{phase} * P;
                const int32_t j = static_cast<int32_t>(scaled / L);
                m_intervals[static_cast<size_t>(k)] = j;
                m_offsets[static_cast<size_t>(k)] = static_cast<T>(static_cast<double>(scaled - int64_t{j} * L) / L);
                m_starts[static_cast<size_t>(k)] = static_cast<int32_t>(frame - W + 1 - m_origin);
                m_slots[static_cast<size_t>(k)] = k;
                frame += whole;
                phase += part;
                if (phase >= L) {
                    phase -= L;
                    ++frame;
                }
            }
            m_fused({m_rows, row_taps, m_design.taps, histories, m_channels, m_starts.data(), m_intervals.data(),
                     m_offsets.data(), m_slots.data(), count, out});
            return;
        }
        for (int32_t first = 0; first < count; first += kBuiltRows) {
            const int32_t rows = std::min(kBuiltRows, count - first);
            for (int32_t k = 0; k < rows; ++k) {
                const int64_t scaled = int64_t{phase} * P;
                const int32_t j = static_cast<int32_t>(scaled / L);
                const T u = static_cast<T>(static_cast<double>(scaled - int64_t{j} * L) / L);
                const T* c0 = m_rows + static_cast<size_t>(3) * j * row_taps;
                m_build_row(c0, u, row_taps, m_built + static_cast<size_t>(k) * row_taps);
                m_starts[static_cast<size_t>(k)] = static_cast<int32_t>(frame - W + 1 - m_origin);
                m_phases[static_cast<size_t>(k)] = k;
                m_slots[static_cast<size_t>(k)] = first + k;
                frame += whole;
                phase += part;
                if (phase >= L) {
                    phase -= L;
                    ++frame;
                }
            }
            m_kernel({m_built, row_taps, m_design.taps, histories, m_channels, m_starts.data(), m_phases.data(),
                      m_slots.data(), rows, out});
        }
    }

    // Writes every output whose last input frame (its time's frame + W) is below `available`,
    // up to `owed` outputs in all, then drops the history no later output reads.
    int32_t emit(int64_t available, int64_t owed, double* const* out) {
        const int32_t W = m_design.half_width, L = m_design.up, M = m_design.down;
        // Output e reads up to frame floor(e x M / L) + W, below `available` exactly when
        // e x M < (available - W) x L: the outputs due are those below `due`.
        const int64_t due = available - W > 0 ? ceil_div((available - W) * L, M) : 0;
        const int32_t count = static_cast<int32_t>(
            std::clamp<int64_t>(std::min(due, owed) - m_emitted, 0, m_max_outputs));
        const T* histories[kMaxQualityChannels];
        for (int32_t c = 0; c < m_channels; ++c) histories[c] = channel(c);
        if (m_design.interpolated())
            emit_interpolated(count, histories, out);
        else
            emit_rows(count, histories, out);
        m_emitted += count;

        // The next output's first frame: what no later output reads goes.
        const int64_t keep_from = m_emitted * M / L - W + 1;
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
    const QualityRowBuild<T> m_build_row;
    const QualityFused<T> m_fused;      // null where the set builds each row before its sums
    // The design's rows in T, from a cache line's start: each row is whole lines (row_taps is a
    // multiple of 16 floats or 8 doubles), so no vector of taps straddles two lines.
    std::vector<T> m_row_storage;
    T* const m_rows;
    const int32_t m_capacity;       // frames of each channel's history, whole cache lines
    std::vector<T> m_history_storage;
    T* const m_history;             // channel c at c x m_capacity, from a cache line's start
    const int32_t m_max_outputs;    // outputs of one process or flush call, at most
    std::vector<int32_t> m_starts;      // per output of a call, listed row by row: its first history frame
    std::vector<int32_t> m_phases;
    std::vector<int32_t> m_slots;       // where each listed output goes
    // Rows evaluated from the interpolated table for one kernel call: few enough to stay in the
    // first level cache beside the table's intervals and the history between their evaluation
    // and their sums (8 rows of 224 double taps: 14 KiB). Measured at 2, 4, 8, 16 and 32 rows,
    // 8 ran fastest: 32 rows (56 KiB) left that cache and cost up to a fifth more per call.
    static constexpr int32_t kBuiltRows = 8;
    std::vector<T> m_built_storage;     // empty for exact rows and fused sums
    T* m_built = nullptr;               // kBuiltRows rows from a cache line's start
    std::vector<int32_t> m_intervals;   // per output of a fused call: its interval of the table
    std::vector<T> m_offsets;           // and its offset u in that interval
    int32_t m_fill = 0;             // history frames held
    int64_t m_origin = 0;           // input frame of history frame 0
    int64_t m_received = 0;         // input frames since the stream began
    int64_t m_emitted = 0;          // outputs since the stream began
};

}  // namespace

namespace {

std::unique_ptr<QualityResampler::Mode> make_mode(QualityDesign design, const QualityKernelSet& kernels,
                                                  int32_t channels, int32_t max_block) {
    if (design.equal_rates()) return std::make_unique<CopyMode>(std::move(design), kernels, channels);
    if (design.level == Quality::very_high)
        return std::make_unique<PolyphaseMode<double>>(std::move(design), kernels, channels, max_block);
    return std::make_unique<PolyphaseMode<float>>(std::move(design), kernels, channels, max_block);
}

}  // namespace

QualityResampler::QualityResampler(Quality level, int32_t in_rate, int32_t out_rate, int32_t channels,
                                   InstructionSet isa)
    : m_channels(channels),
      m_block_frames(static_cast<int32_t>(
          std::clamp<int64_t>(int64_t{kMaxBlockOutputs} * in_rate / out_rate, 1, kMaxBlockFrames))) {
    const QualityKernelSet& kernels = quality_kernel_set(isa);
    // The FFT path where it wins (quality_fft_mode.h), else the polyphase stages; the process
    // designs each pair once and this converter takes its own copy of the shared design.
    QualityDesignCache& cache = QualityDesignCache::process();
    std::shared_ptr<const QualityStages> shared = cache.stages(level, in_rate, out_rate, QualityStageKind::fft);
    const bool fft = !shared->empty();
    if (!fft) shared = cache.stages(level, in_rate, out_rate);
    std::vector<QualityDesign> designs = *shared;
    int32_t block = m_block_frames;
    for (QualityDesign& design : designs) {
        m_stages.push_back(fft && m_stages.empty()
                               ? make_fft_mode(std::move(design), kernels, channels, block,
                                               cache.fft_filter(level, in_rate, out_rate, quality_fft_kernels(kernels.isa)))
                               : make_mode(std::move(design), kernels, channels, block));
        // The next stage takes what this one writes in a call or a flush.
        const Mode& made = *m_stages.back();
        block = static_cast<int32_t>(std::max<int64_t>(made.max_output_frames(block), made.max_flush_frames()));
    }
    if (m_stages.size() > 1) {
        m_middle_capacity = static_cast<int32_t>(std::max<int64_t>(
            m_stages[0]->max_output_frames(m_block_frames), m_stages[0]->max_flush_frames()));
        m_middle.assign(static_cast<size_t>(m_middle_capacity) * channels, 0.0);
    }
}

QualityResampler::~QualityResampler() = default;

int32_t QualityResampler::process(const float* const* planes, int32_t frames, double* const* out) {
    m_received += frames;
    if (m_stages.size() == 1) return m_stages[0]->process(planes, frames, out);
    double* middle[kMaxQualityChannels];
    for (int32_t c = 0; c < m_channels; ++c) middle[c] = m_middle.data() + static_cast<size_t>(c) * m_middle_capacity;
    const int32_t between = m_stages[0]->process(planes, frames, middle);
    return m_stages[1]->process(middle, between, out);
}

int32_t QualityResampler::flush(double* const* out) {
    const Mode& last = *m_stages.back();
    const int64_t owed = (2 * m_received * last.design().out_rate + m_stages[0]->design().in_rate) /
                         (2 * int64_t{m_stages[0]->design().in_rate});
    m_received = 0;
    if (m_stages.size() == 1) return m_stages[0]->flush(owed, out);
    double* middle[kMaxQualityChannels];
    for (int32_t c = 0; c < m_channels; ++c) middle[c] = m_middle.data() + static_cast<size_t>(c) * m_middle_capacity;
    const int32_t between = m_stages[0]->flush(-1, middle);
    const int32_t streamed = m_stages[1]->process(middle, between, out);
    double* rest[kMaxQualityChannels];
    for (int32_t c = 0; c < m_channels; ++c) rest[c] = out[c] + streamed;
    return streamed + m_stages[1]->flush(owed, rest);
}

void QualityResampler::reset() {
    for (auto& stage : m_stages) stage->reset();
    m_received = 0;
}

int64_t QualityResampler::max_output_frames(int64_t input_frames) const {
    int64_t frames = input_frames;
    for (const auto& stage : m_stages) frames = stage->max_output_frames(frames);
    return frames;
}

int32_t QualityResampler::max_flush_frames() const {
    if (m_stages.size() == 1) return m_stages[0]->max_flush_frames();
    return static_cast<int32_t>(m_stages[1]->max_output_frames(m_stages[0]->max_flush_frames()) +
                                m_stages[1]->max_flush_frames());
}

const QualityDesign& QualityResampler::design(int32_t stage) const { return m_stages[static_cast<size_t>(stage)]->design(); }

const QualityDesign& QualityResampler::sharp_design() const {
    // The short stage's stopband starts above the lower Nyquist frequency, at an image.
    const QualityDesign& first = m_stages.front()->design();
    return m_stages.back()->design().stopband_hz < first.stopband_hz ? m_stages.back()->design() : first;
}

const QualityKernelSet& QualityResampler::kernels() const { return m_stages.front()->kernels(); }
