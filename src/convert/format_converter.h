// The engine's single entry point: converts interleaved PCM from one wave format record to
// another (rate, sample format and channel count) in one call per buffer. The DirectShow
// filter embeds one, and so does the command-line converter.
//
// One state at a time (conversion_state.h) chains the stages for the current pair of formats
// at the current level; all conversion history lives in it, so a new state starts from silence.
#pragma once

#include "convert/conversion_state.h"
#include "convert/cpu_features.h"
#include "convert/format_problem.h"
#include "convert/quality.h"
#include "convert/quality_kernels.h"
#include "convert/wave_types.h"

#include <cstdint>
#include <memory>
#include <string>

class FormatConverter {
public:
    class State;         // same channel count: rate, then bit depth
    class StateUpmix;    // more output channels: rate, bit depth, then up-mix
    class StateDownmix;  // fewer output channels: down-mix to float, clamp, rate, bit depth

    // Which state the converter holds, and how its stages are set up.
    using StateKind = ConversionKind;
    using StateSummary = ConversionSummary;

    // What a conversion is asked to be, beside its two records.
    struct Settings {
        tarvelo::Quality level = tarvelo::Quality::exact;
        bool dither = true;  // high and very high, 8- and 16-bit outputs
        bool normalize_downmix = true;  // high and very high: as set_downmix_normalized
    };

    FormatConverter();  // captures detect_cpu_features() once
    explicit FormatConverter(const CpuFeatures& cpu);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    // The front door: checks the pair against what the level converts (check_conversion:
    // the input, the output with nBlockAlign recomputed, then whether the channel count may
    // change), stores both records and the settings, and builds the one state for them. none;
    // else the problem (out_of_memory when the state cannot be allocated), and no state is
    // left. Any earlier call or order of calls is irrelevant.
    FormatProblem configure(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output,
                            const Settings& settings);

    // The step-by-step form of configure, which the filter's streaming start names. The level
    // (set_quality) may come before or after the records: the converter keeps what each call
    // gave and holds the state configure would build from all of it.
    //
    // Takes `in` as both input and output format: a pass-through, built only if it converts
    // before an output format is set. S_OK; E_INVALIDARG when the record is outside what the
    // current level converts (the supported channels, bits and rates of wave_format.h, float
    // only at 32 bits, nBlockAlign matching channels and bits); problem() says which. On
    // failure the converter holds no state, so it never converts with a state built for other
    // formats.
    HRESULT set_input_format(const WAVEFORMATEXTENSIBLE& in);
    // Stores `out` (nBlockAlign recomputed from channels and bits) and builds the state for
    // the pair: none, or the problem with no state left: no_input_format before any input the
    // level takes, the output's problem, channels_cannot_change for a change of a count above
    // 8 channels, out_of_memory when the state cannot be allocated.
    FormatProblem set_output_format(const WAVEFORMATEXTENSIBLE& out);
    // Why the last call left no state: none after a success.
    FormatProblem problem() const { return m_problem; }
    // Converts `bytes` of input and returns the bytes written to `out`: for F input frames
    // at most max_output_frames(F) output frames. Without a state it writes nothing and
    // returns 0.
    int32_t convert(const uint8_t* in, int32_t bytes, uint8_t* out);

    // The level of the conversion (exact until this is called) and, at high and very high,
    // whether 8- and 16-bit outputs are dithered. Takes effect at once: a state for the stored
    // formats is rebuilt, so conversion starts again from silence, and stored formats the old
    // level refused are checked again at the new one. S_OK; E_INVALIDARG for a value outside
    // Quality (nothing changes); E_OUTOFMEMORY when the rebuilt state cannot be allocated (no
    // state is left). E_INVALIDARG as well, nothing changed and the state kept, when the
    // converter holds a state for formats outside what `level` converts (exact at 352800 Hz
    // or with 10 channels): a level never converts what it does not take.
    HRESULT set_quality(tarvelo::Quality level, bool dither = true);
    // At high and very high, whether a down-mix is scaled as a whole so that no output can
    // exceed full scale for any input in range (the largest sum of one output's coefficients
    // becomes at most 1); true until this is called, false keeps the exact path's coefficients.
    // The exact level never scales. Rebuilds a state as set_quality does; S_OK or E_OUTOFMEMORY.
    HRESULT set_downmix_normalized(bool normalize);
    bool downmix_normalized() const { return m_settings.normalize_downmix; }
    // The kernels of the high and very-high levels (the widest available until this is
    // called); rebuilds a state as set_quality does. E_INVALIDARG when this processor lacks isa.
    HRESULT set_quality_kernels(InstructionSet isa);
    tarvelo::Quality quality() const { return m_settings.level; }
    // Writes the end of the stream's tail to `out` and returns its bytes (at most
    // max_output_frames(0) frames), then starts a new stream from silence. The exact level
    // holds no tail: nothing is written, 0 returned and the history kept. With it, N input
    // frames at high or very high have given round(N x output rate / input rate) frames since
    // the stream began.
    int32_t flush(uint8_t* out);
    // Discards the conversion history, as after a seek: the next frame starts a stream from
    // silence. Keeps the formats, the level and the clip count. At the exact level the state
    // is built anew; if that allocation fails no state is left (problem() out_of_memory).
    void reset();
    // The most frames one convert call of `input_frames` frames writes: ceil(F x output rate /
    // input rate); at high and very high never less than flush writes. 0 without a state.
    int64_t max_output_frames(int64_t input_frames) const;
    // Samples saturated because their format could not hold them, since the state was built
    // (reset keeps the count), at every level. At high and very high: integer output samples.
    // At the exact level, every limit on its path: the down-mix clamp, the rate stage's and
    // post filter's encodings and the bit-depth stage's clamp of floats (a sample two limits
    // change counts twice); counting leaves its bytes as they are.
    int64_t clipped_samples() const;

    const WAVEFORMATEXTENSIBLE& input_format() const { return m_input; }
    const WAVEFORMATEXTENSIBLE& output_format() const { return m_output; }
    bool has_state() const { return m_state != nullptr || m_pass_through_due; }
    StateSummary summary() const;
    // One line: state kind, rate mode (copy, constrained L/M and taps, or cubic), bit-depth
    // stage and mixer. At high and very high it starts with the level and gives the filter's
    // design (taps, passband, stopband, delay) and the output's rounding.
    std::string describe() const;

    // Tests: the next state a call builds fails as an allocation would (set_input_format's
    // pass-through included, which then fails at once).
    void fail_next_input_state_for_testing() { m_fail_next_input_state = true; }

private:
    class ExactState;  // the three exact states behind the contract
    class CopyState;   // identical records the exact states do not take

    // The state of the settings' level for the pair: the only place that picks a wing.
    // Throws std::bad_alloc.
    std::unique_ptr<ConversionState> build_state(const WAVEFORMATEXTENSIBLE& input,
                                                 const WAVEFORMATEXTENSIBLE& output) const;
    // Checks the stored records at the stored level and builds their state, or the
    // pass-through when no output was given; m_problem says why none is left.
    FormatProblem rebuild();
    // The state to run: the one held, or the pass-through built now that it converts. Null
    // without one (or when the pass-through cannot be allocated).
    ConversionState* current() const;
    void drop_state();
    bool input_accepted() const;

    // The one state; mutable for the pass-through a const query may build.
    mutable std::unique_ptr<ConversionState> m_state;
    mutable bool m_pass_through_due = false;  // set_input_format alone: the pass-through is owed
    // The records are packed; their SubFormat is read as a GUID, which needs its own alignment.
    alignas(8) WAVEFORMATEXTENSIBLE m_input;
    alignas(8) WAVEFORMATEXTENSIBLE m_output;   // nBlockAlign recomputed on storing
    CpuFeatures m_cpu;
    bool m_input_given = false;      // an input record is stored (taken or not at the level)
    bool m_output_given = false;     // an output record was given after it; else out = in
    mutable FormatProblem m_problem = FormatProblem::no_input_format;
    Settings m_settings;
    InstructionSet m_quality_isa;    // the widest available unless set
    bool m_fail_next_input_state = false;
};
