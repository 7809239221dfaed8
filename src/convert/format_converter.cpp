#include "convert/format_converter.h"

#include "convert/format_problem.h"

#include "convert/bit_depth_converter.h"
#include "convert/channel_mixer.h"
#include "convert/frame_upmix.h"
#include "convert/kernel_set.h"
#include "convert/mono_buffer.h"
#include "convert/quality_converter.h"
#include "convert/resample.h"
#include "convert/sample_codec.h"
#include "convert/sized_buffer.h"
#include "convert/wave_format.h"
#include "trace/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

using tarvelo::Quality;

namespace {

// Buffer sizes come from record fields and block lengths; a size that an int32_t cannot hold
// is an allocation that cannot be made.
int32_t checked_size(int64_t bytes) {
    if (bytes < 0 || bytes > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    return static_cast<int32_t>(bytes);
}

// Every output sample is an input sample as it was: the rate and the channels stay, and the
// output holds the input's integers exactly as wider integers (the exact path's shifts), or
// floats stay floats. Integers to float take the high levels' own decoding, x / 2^(bits - 1),
// whatever the rates: the exact path maps 16-bit samples otherwise.
bool passes_samples_unchanged(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out) {
    if (rate_of(in) != rate_of(out) || channels_of(in) != channels_of(out)) return false;
    if (is_float_format(in) || is_float_format(out)) return is_float_format(in) && is_float_format(out);
    return bits_of(out) >= bits_of(in);
}

// What the bit-depth stage's clamp of float data to [-1, 1] changes: the floats of the whole
// frames in data[0..bytes) beyond it.
int64_t floats_beyond_full_scale(const uint8_t* data, int32_t bytes, int32_t channels) {
    const int32_t frames = bytes / (4 * channels);
    return count_clipped(data, frames * channels, clip_limits(SampleFormat::F32));
}

}  // namespace

// Same channel count: rate conversion in the input's sample format, then the bit depth.
class FormatConverter::State {
public:
    // The samples the rate stage converts: the input's, or the down-mixed float frames.
    struct RateData {
        int32_t channels;
        int32_t bits;
        bool is_float;
        int32_t rate;               // Hz, of the bit-depth stage's input (traced only)
        int64_t work_bytes_per_ratio;  // the work buffer for a bit-depth stage, per size ratio
    };

    State(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output, const CpuFeatures& cpu);
    State(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output, const CpuFeatures& cpu,
          const RateData& rate_data);
    virtual ~State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    virtual int32_t run(const uint8_t* in, int32_t bytes, uint8_t* out);
    virtual void summarize(StateSummary& summary) const;
    // Samples saturated since construction, stage by stage (one limited by two counts twice).
    virtual int64_t clipped() const { return m_resample.clippedSamples() + m_depth_clipped; }

protected:
    // The input's own samples.
    static RateData input_data(const WAVEFORMATEXTENSIBLE& input);

    const WAVEFORMATEXTENSIBLE& m_input;   // the owner's records, never copies
    const WAVEFORMATEXTENSIBLE& m_output;
    const CpuFeatures m_cpu;
    int16_t m_size_ratio = 1;              // work buffer bytes per input byte, 1 to 25
    std::unique_ptr<BitDepthConverter> m_bit_depth;  // null: the resampler writes the output
    SizedBuffer m_work_buffer;             // the resampler's output before the bit depth
    Resample m_resample;
    MonoBuffer m_channels;                 // planes for the mixers
    int32_t m_depth_channels = 0;          // of float data the bit-depth stage clamps; 0: none
    int64_t m_depth_clipped = 0;           // floats that clamp changed
};

// More output channels: rate, bit depth, then the up-mix in place in the output format.
class FormatConverter::StateUpmix : public FormatConverter::State {
public:
    StateUpmix(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output, const CpuFeatures& cpu)
        : State(input, output, cpu),
          m_upmix(kernel_set(cpu.sse3).upmix(width_of(output), channels_of(input), channels_of(output))) {}
    ~StateUpmix() override = default;

    int32_t run(const uint8_t* in, int32_t bytes, uint8_t* out) override;
    void summarize(StateSummary& summary) const override;

private:
    const FrameUpmix m_upmix;  // the rule of the channel counts, on frames of the output's width
};

// Fewer output channels: the down-mix to float comes first, is clamped, then rate-converted
// as float frames of the output's channel count and finally given the output's bits.
class FormatConverter::StateDownmix : public FormatConverter::State {
public:
    StateDownmix(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output, const CpuFeatures& cpu);
    ~StateDownmix() override = default;

    int32_t run(const uint8_t* in, int32_t bytes, uint8_t* out) override;
    void summarize(StateSummary& summary) const override;
    int64_t clipped() const override { return State::clipped() + m_mix_clipped; }

private:
    const DownmixRule m_rule;
    SizedBuffer m_mix_buffer;  // down-mixed, clamped float frames of the output channels
    int64_t m_mix_clipped = 0; // sums the clamp changed
};

FormatConverter::State::State(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output,
                              const CpuFeatures& cpu)
    : State(input, output, cpu, input_data(input)) {}

FormatConverter::State::RateData FormatConverter::State::input_data(const WAVEFORMATEXTENSIBLE& input) {
    // Never more than the record's own rate times its frame size, whatever nAvgBytesPerSec says.
    const int64_t avg_bytes = std::min<int64_t>(input.Format.nAvgBytesPerSec,
                                                int64_t{input.Format.nBlockAlign} * rate_of(input));
    return {channels_of(input), bits_of(input), is_float_format(input), rate_of(input), avg_bytes / 10};
}

FormatConverter::State::State(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output,
                              const CpuFeatures& cpu, const RateData& rate_data)
    : m_input(input), m_output(output), m_cpu(cpu) {
    TRACE_SCOPE("FormatConverter::State::State");
    TRACE("(in: is_float = %d, %i-bits, %d-ch, %d-fs | out: is_float = %d, %i-bits, %d-ch, %d-fs)\n",
          is_float_format(input), bits_of(input), channels_of(input), rate_of(input), is_float_format(output),
          bits_of(output), channels_of(output), rate_of(output));
    // Resample's setters report substituted values; the records were checked before any
    // state is built, so nothing is substituted here.
    const int32_t width = rate_data.bits / 8;
    m_resample.setInChannels(rate_data.channels);
    m_resample.setInRate(rate_of(m_input));
    m_resample.setInFormat(width, rate_data.is_float);
    m_resample.setOutFormat(width, rate_data.is_float);
    m_resample.setOutChannels(rate_data.channels);
    m_resample.setOutRate(rate_of(m_output));
    m_resample.setSse3(m_cpu.sse3);
    m_resample.init();
    if (bits_of(output) == rate_data.bits && is_float_format(output) == rate_data.is_float) return;

    auto stage = std::make_unique<BitDepthConverter>();
    stage->SetInputFormat(rate_data.rate, rate_data.bits, rate_data.channels, rate_data.is_float);
    stage->SetOutBPS(bits_of(m_output), is_float_format(m_output));
    // Unsigned division: 2 at equal rates, 1 for any downward change, 25 for 8000 to 192000.
    const auto ratio = static_cast<int16_t>(m_output.Format.nSamplesPerSec / m_input.Format.nSamplesPerSec + 1);
    m_work_buffer.set_size(checked_size(rate_data.work_bytes_per_ratio * ratio));
    m_bit_depth = std::move(stage);
    m_size_ratio = ratio;
    if (rate_data.is_float && !is_float_format(m_output)) m_depth_channels = rate_data.channels;
}

int32_t FormatConverter::State::run(const uint8_t* in, int32_t bytes, uint8_t* out) {
    if (!m_bit_depth) return m_resample.process(in, bytes, out);
    // At equal rates the rate stage would only copy the whole frames the bit depth reads.
    if (m_resample.isEqualRate()) {
        if (m_depth_channels > 0) m_depth_clipped += floats_beyond_full_scale(in, bytes, m_depth_channels);
        return m_bit_depth->Process(in, bytes, out);
    }
    m_work_buffer.set_size(checked_size(int64_t{m_size_ratio} * bytes));
    const int32_t resampled = m_resample.process(in, bytes, m_work_buffer.data());
    if (m_depth_channels > 0)
        m_depth_clipped += floats_beyond_full_scale(m_work_buffer.data(), resampled, m_depth_channels);
    return m_bit_depth->Process(m_work_buffer.data(), resampled, out);
}

void FormatConverter::State::summarize(StateSummary& summary) const {
    summary.kind = StateKind::same;
    summary.size_ratio = m_size_ratio;
    summary.bit_depth_stage = m_bit_depth != nullptr;
    summary.work_buffer_bytes = m_work_buffer.capacity();
    summary.equal_rates = m_resample.isEqualRate();
    summary.constrained = m_resample.isConstrained();
    summary.up_factor = m_resample.upFactor();
    summary.down_factor = m_resample.downFactor();
    summary.prototype_taps = m_resample.prototypeLength();
}

int32_t FormatConverter::StateUpmix::run(const uint8_t* in, int32_t bytes, uint8_t* out) {
    const int32_t in_frame_bytes = width_of(m_output) * channels_of(m_input);
    if (!m_bit_depth && m_resample.isEqualRate()) {
        // Nothing changes the samples: the up-mix reads the input itself.
        const int32_t frames = bytes / in_frame_bytes;
        m_upmix(in, frames, out);
        return m_output.Format.nBlockAlign * frames;
    }
    // out now holds frames of the input's channel count in the output's sample format; the
    // up-mixed frames, larger, overwrite them from the last one back.
    const int32_t frames = State::run(in, bytes, out) / in_frame_bytes;
    TRACE_SCOPE("[Effect Manager] StateUpmix::run");
    TRACE("(%i frames)", frames);
    m_upmix(out, frames, out);
    return m_output.Format.nBlockAlign * frames;
}

void FormatConverter::StateUpmix::summarize(StateSummary& summary) const {
    State::summarize(summary);
    summary.kind = StateKind::upmix;
}

FormatConverter::StateDownmix::StateDownmix(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output,
                                            const CpuFeatures& cpu)
    // The resampler works on the down-mixed float frames.
    : State(input, output, cpu,
            {channels_of(output), 32, true, rate_of(output), (int64_t{channels_of(output)} * 4 * rate_of(input)) / 10}),
      m_rule(downmix_rule(channels_of(input), channels_of(output))) {}

int32_t FormatConverter::StateDownmix::run(const uint8_t* in, int32_t bytes, uint8_t* out) {
    if (in == nullptr || out == nullptr) return 0;
    const int32_t frames = bytes / m_input.Format.nBlockAlign;
    const int32_t mix_bytes = checked_size(int64_t{frames} * 4 * channels_of(m_output));
    m_mix_buffer.set_size(mix_bytes);
    TRACE_SCOPE("FormatConverter::StateDownmix::run");
    TRACE("(%i frames)", frames);
    m_channels.deinterleave_float(in, channels_of(m_input), bits_of(m_input), frames, is_float_format(m_input));
    downmix(m_rule, m_channels, frames);
    m_channels.interleave(channels_of(m_output), 32, frames, m_mix_buffer.data());

    // The only limit on the mixed sums; a NaN passes unchanged.
    uint8_t* mixed = m_mix_buffer.data();
    int64_t clamped = 0;
    for (int32_t offset = 0; offset < mix_bytes; offset += 4) {
        float v;
        std::memcpy(&v, mixed + offset, 4);
        if (v > 1.0f || v < -1.0f) {
            v = v > 1.0f ? 1.0f : -1.0f;
            ++clamped;
        }
        std::memcpy(mixed + offset, &v, 4);
    }
    m_mix_clipped += clamped;
    return State::run(m_mix_buffer.data(), mix_bytes, out);
}

void FormatConverter::StateDownmix::summarize(StateSummary& summary) const {
    State::summarize(summary);
    summary.kind = StateKind::downmix;
    summary.mix_buffer_bytes = m_mix_buffer.capacity();
}

// The exact states behind the contract: the state of the channel counts over the wrapper's own
// records, built anew on reset, with the clips of the states that reset replaced. At high and
// very high it carries the pairs whose samples pass unchanged, and says so.
class FormatConverter::ExactState final : public ConversionState {
public:
    ExactState(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output, const CpuFeatures& cpu,
               Quality level)
        : m_input(input), m_output(output), m_cpu(cpu), m_level(level), m_state(build()) {}

    int32_t convert(const uint8_t* in, int32_t bytes, uint8_t* out) override { return m_state->run(in, bytes, out); }
    int32_t flush(uint8_t*) override { return 0; }
    void reset() override {
        m_clipped_before_reset += m_state->clipped();
        m_state = build();
    }
    int64_t max_output_frames(int64_t input_frames) const override {
        const int64_t in = rate_of(m_input), out = rate_of(m_output);
        return (std::max<int64_t>(input_frames, 0) * out + in - 1) / in;
    }
    int64_t clipped_samples() const override { return m_clipped_before_reset + m_state->clipped(); }
    std::string describe() const override;
    void summarize(ConversionSummary& summary) const override { m_state->summarize(summary); }

private:
    std::unique_ptr<State> build() const {
        switch (conversion_kind(channels_of(m_input), channels_of(m_output))) {
        case ConversionKind::upmix: return std::make_unique<StateUpmix>(m_input, m_output, m_cpu);
        case ConversionKind::downmix: return std::make_unique<StateDownmix>(m_input, m_output, m_cpu);
        case ConversionKind::same:
        case ConversionKind::none: break;
        }
        return std::make_unique<State>(m_input, m_output, m_cpu);
    }

    // The states read these through references; aligned for their SubFormat GUID (the
    // records are packed).
    alignas(8) const WAVEFORMATEXTENSIBLE m_input;
    alignas(8) const WAVEFORMATEXTENSIBLE m_output;
    const CpuFeatures m_cpu;
    const Quality m_level;
    int64_t m_clipped_before_reset = 0;   // counted by states reset() replaced
    std::unique_ptr<State> m_state;       // never null
};

std::string FormatConverter::ExactState::describe() const {
    ConversionSummary s;
    summarize(s);
    const char* kind = conversion_kind_name(s.kind);
    char rate[96];
    if (s.equal_rates)
        std::snprintf(rate, sizeof rate, "copy");
    else if (s.constrained)
        std::snprintf(rate, sizeof rate, "constrained L %d / M %d, %d taps", s.up_factor, s.down_factor,
                      s.prototype_taps);
    else
        std::snprintf(rate, sizeof rate, "cubic L %d / M %d", s.up_factor, s.down_factor);
    // The data reaching the bit-depth stage: float frames after a down-mix, else the input's.
    const bool stage_in_float = s.kind == ConversionKind::downmix || is_float_format(m_input);
    const int32_t stage_in_bits = s.kind == ConversionKind::downmix ? 32 : bits_of(m_input);
    char depth[48];
    if (s.bit_depth_stage)
        std::snprintf(depth, sizeof depth, "%s -> %s", encoding_name(stage_in_bits, stage_in_float),
                      encoding_name(bits_of(m_output), is_float_format(m_output)));
    else
        std::snprintf(depth, sizeof depth, "none");
    char mixer[48];
    if (s.kind == ConversionKind::same)
        std::snprintf(mixer, sizeof mixer, "none");
    else
        std::snprintf(mixer, sizeof mixer, "%s %d -> %d%s", kind, channels_of(m_input), channels_of(m_output),
                      s.kind == ConversionKind::downmix ? ", clamped" : "");
    char line[320];
    std::snprintf(line, sizeof line, "state: %s; %d ch %s %d Hz -> %d ch %s %d Hz; rate: %s; bit depth: %s; mixer: %s",
                  kind, channels_of(m_input), encoding_name(bits_of(m_input), is_float_format(m_input)),
                  rate_of(m_input), channels_of(m_output), encoding_name(bits_of(m_output), is_float_format(m_output)),
                  rate_of(m_output), rate, depth, mixer);
    if (m_level == Quality::exact) return line;
    return std::string("level: ") + quality_name(m_level) + ", every sample passes unchanged; " + line;
}

// Identical records the exact states do not take (a rate or count of the high levels only):
// the bytes are copied, whole frames, rather than decoded and rounded again.
class FormatConverter::CopyState final : public ConversionState {
public:
    CopyState(const WAVEFORMATEXTENSIBLE& format, Quality level) : m_format(format), m_level(level) {}

    int32_t convert(const uint8_t* in, int32_t bytes, uint8_t* out) override {
        const int32_t whole = bytes / m_format.Format.nBlockAlign * m_format.Format.nBlockAlign;
        std::memmove(out, in, static_cast<size_t>(whole));
        return whole;
    }
    int32_t flush(uint8_t*) override { return 0; }
    void reset() override {}
    int64_t max_output_frames(int64_t input_frames) const override { return std::max<int64_t>(input_frames, 0); }
    int64_t clipped_samples() const override { return 0; }
    std::string describe() const override {
        return std::string("level: ") + quality_name(m_level) + ", every sample passes unchanged; copy of " +
               std::to_string(channels_of(m_format)) + " ch " +
               encoding_name(bits_of(m_format), is_float_format(m_format)) + " " + std::to_string(rate_of(m_format)) +
               " Hz";
    }
    void summarize(ConversionSummary& summary) const override {
        summary.kind = ConversionKind::same;
        summary.equal_rates = true;
        summary.up_factor = 1;
        summary.down_factor = 1;
    }

private:
    alignas(8) const WAVEFORMATEXTENSIBLE m_format;  // aligned for its SubFormat GUID
    const Quality m_level;
};

FormatConverter::FormatConverter() : FormatConverter(detect_cpu_features()) {}

FormatConverter::FormatConverter(const CpuFeatures& cpu) : m_cpu(cpu), m_quality_isa(best_quality_isa()) {
    std::memset(&m_input, 0, sizeof m_input);
    std::memset(&m_output, 0, sizeof m_output);
}

FormatConverter::~FormatConverter() = default;

std::unique_ptr<ConversionState> FormatConverter::build_state(const WAVEFORMATEXTENSIBLE& input,
                                                              const WAVEFORMATEXTENSIBLE& output) const {
    const Quality level = m_settings.level;
    // A pair that keeps every sample as it is needs no filter, no rounding and no dither:
    // at every level it is the exact path's copy or widening, sample for sample, where the
    // exact states take the records.
    const bool exact_records = check_wave_format(input) == FormatProblem::none &&
                               check_wave_format(output, false) == FormatProblem::none;
    if (level == Quality::exact || (exact_records && passes_samples_unchanged(input, output)))
        return std::make_unique<ExactState>(input, output, m_cpu, level);
    if (rate_of(input) == rate_of(output) && channels_of(input) == channels_of(output) &&
        bits_of(input) == bits_of(output) && is_float_format(input) == is_float_format(output))
        return std::make_unique<CopyState>(input, level);
    QualityConverter::Options options;
    options.level = level;
    options.dither = m_settings.dither;
    options.isa = m_quality_isa;
    options.normalize_downmix = m_settings.normalize_downmix;
    return std::make_unique<QualityConverter>(input, output, options);
}

void FormatConverter::drop_state() {
    m_state.reset();
    m_pass_through_due = false;
}

bool FormatConverter::input_accepted() const {
    return m_input_given && check_wave_format(m_input, m_settings.level) == FormatProblem::none;
}

FormatProblem FormatConverter::rebuild() {
    drop_state();
    if (!m_input_given) return m_problem = FormatProblem::no_input_format;
    if (!m_output_given) {
        m_problem = check_wave_format(m_input, m_settings.level);
        m_pass_through_due = m_problem == FormatProblem::none;
        return m_problem;
    }
    m_problem = check_conversion(m_input, m_output, m_settings.level);
    if (m_problem != FormatProblem::none) return m_problem;
    if (m_fail_next_input_state) {
        m_fail_next_input_state = false;
        return m_problem = FormatProblem::out_of_memory;
    }
    try {
        m_state = build_state(m_input, m_output);
    } catch (const std::bad_alloc&) {
        m_state.reset();
        m_problem = FormatProblem::out_of_memory;
    }
    return m_problem;
}

ConversionState* FormatConverter::current() const {
    if (m_pass_through_due) {
        // Built on first use only: the filter's streaming start gives the output at once, and
        // a pass-through built then would be thrown away unused.
        m_pass_through_due = false;
        try {
            m_state = build_state(m_input, m_output);
        } catch (const std::bad_alloc&) {
            m_state.reset();
            m_problem = FormatProblem::out_of_memory;
        }
    }
    return m_state.get();
}

FormatProblem FormatConverter::configure(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output,
                                         const Settings& settings) {
    m_input = input;
    m_output = output;
    m_output.Format.nBlockAlign = static_cast<uint16_t>(output.Format.nChannels * (output.Format.wBitsPerSample / 8));
    m_input_given = true;
    m_output_given = true;
    if (!is_known_quality(settings.level)) {
        drop_state();
        return m_problem = FormatProblem::unknown_level;
    }
    m_settings = settings;
    return rebuild();
}

HRESULT FormatConverter::set_input_format(const WAVEFORMATEXTENSIBLE& in) {
    m_input = in;
    m_output = in;
    m_input_given = true;
    m_output_given = false;
    if (m_fail_next_input_state && input_accepted()) {
        m_fail_next_input_state = false;
        drop_state();
        m_problem = FormatProblem::out_of_memory;
        return E_OUTOFMEMORY;
    }
    return rebuild() == FormatProblem::none ? S_OK : E_INVALIDARG;
}

FormatProblem FormatConverter::set_output_format(const WAVEFORMATEXTENSIBLE& out) {
    m_output = out;
    m_output.Format.nBlockAlign = static_cast<uint16_t>(out.Format.nChannels * (out.Format.wBitsPerSample / 8));
    m_output_given = true;
    if (!input_accepted()) {
        drop_state();
        return m_problem = FormatProblem::no_input_format;
    }
    return rebuild();
}

int32_t FormatConverter::convert(const uint8_t* in, int32_t bytes, uint8_t* out) {
    if (in == nullptr || out == nullptr || bytes <= 0) return 0;
    ConversionState* state = current();
    return state != nullptr ? state->convert(in, bytes, out) : 0;
}

HRESULT FormatConverter::set_quality(Quality level, bool dither) {
    if (!is_known_quality(level)) return E_INVALIDARG;
    if (has_state() && check_conversion(m_input, m_output, level) != FormatProblem::none) return E_INVALIDARG;
    m_settings.level = level;
    m_settings.dither = dither;
    if (!m_input_given) return S_OK;
    return rebuild() == FormatProblem::out_of_memory ? E_OUTOFMEMORY : S_OK;
}

HRESULT FormatConverter::set_downmix_normalized(bool normalize) {
    m_settings.normalize_downmix = normalize;
    return set_quality(m_settings.level, m_settings.dither);
}

HRESULT FormatConverter::set_quality_kernels(InstructionSet isa) {
    if (!quality_isa_available(isa)) return E_INVALIDARG;
    m_quality_isa = isa;
    return set_quality(m_settings.level, m_settings.dither);
}

int32_t FormatConverter::flush(uint8_t* out) {
    if (out == nullptr) return 0;
    ConversionState* state = current();
    return state != nullptr ? state->flush(out) : 0;
}

void FormatConverter::reset() {
    if (!m_state) return;
    try {
        m_state->reset();
    } catch (const std::bad_alloc&) {
        m_state.reset();
        m_problem = FormatProblem::out_of_memory;
    }
}

int64_t FormatConverter::max_output_frames(int64_t input_frames) const {
    const ConversionState* state = current();
    return state != nullptr ? state->max_output_frames(input_frames) : 0;
}

int64_t FormatConverter::clipped_samples() const { return m_state ? m_state->clipped_samples() : 0; }

FormatConverter::StateSummary FormatConverter::summary() const {
    StateSummary summary;
    if (const ConversionState* state = current()) {
        state->summarize(summary);
        summary.level = m_settings.level;
    }
    return summary;
}

std::string FormatConverter::describe() const {
    const ConversionState* state = current();
    return state != nullptr ? state->describe() : "no conversion (formats not set or not convertible)";
}
