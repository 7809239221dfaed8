// The engine's single entry point: converts interleaved PCM from one wave format record to
// another (rate, sample format and channel count) in one call per buffer. The DirectShow
// filter embeds one, and so does the command-line converter.
//
// One state object at a time chains the stages for the current pair of formats; all
// conversion history lives in it, so a new state starts from silence.
#pragma once

#include "convert/cpu_features.h"
#include "convert/format_problem.h"
#include "convert/quality.h"
#include "convert/quality_kernels.h"
#include "convert/wave_types.h"

#include <cstdint>
#include <memory>
#include <string>

class QualityConverter;

class FormatConverter {
public:
    class State;         // same channel count: rate, then bit depth
    class StateUpmix;    // more output channels: rate, bit depth, then up-mix
    class StateDownmix;  // fewer output channels: down-mix to float, clamp, rate, bit depth

    // Which state the converter holds, and how its stages are set up.
    enum class StateKind { none, same, upmix, downmix };
    struct StateSummary {
        StateKind kind = StateKind::none;
        int32_t size_ratio = 0;          // work buffer multiplier, 1 to 25
        bool bit_depth_stage = false;
        int32_t work_buffer_bytes = 0;   // capacity, grows only
        int32_t mix_buffer_bytes = 0;    // capacity, down-mix state only
        bool equal_rates = false;        // the rate stage copies
        bool constrained = false;        // polyphase FIR; otherwise cubic interpolation
        int32_t up_factor = 0;           // L
        int32_t down_factor = 0;         // M
        int32_t prototype_taps = 0;      // N, 0 in cubic mode; taps per phase at high and very high
        tarvelo::Quality level = tarvelo::Quality::exact;
    };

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

    // Takes `in` as both input and output format and builds a pass-through state. S_OK;
    // E_OUTOFMEMORY when the state cannot be built; E_INVALIDARG when the record is outside
    // what the engine converts at the current level (the supported channels, bits and rates of
    // wave_format.h, float only at 32 bits, nBlockAlign matching channels and bits). On failure the converter
    // holds no state, so it never converts with a state built for other formats.
    HRESULT set_input_format(const WAVEFORMATEXTENSIBLE& in);
    // Stores `out` (nBlockAlign recomputed from channels and bits) and builds the state for
    // the pair. Allocation failures propagate (std::bad_alloc) and leave no state; a record
    // outside what the engine converts, or a call before any input format, also leaves none
    // and is returned (none on success); so does a change of a count above 8 channels.
    FormatProblem set_output_format(const WAVEFORMATEXTENSIBLE& out);
    // Why the last set call left no state (none after a success or an allocation failure).
    FormatProblem problem() const { return m_problem; }
    // Converts `bytes` of input and returns the bytes written to `out`: for F input frames
    // at most max_output_frames(F) output frames. Without a state it writes nothing and
    // returns 0.
    int32_t convert(const uint8_t* in, int32_t bytes, uint8_t* out);

    // The level of the states built from now on (exact until this is called) and, at high and
    // very high, whether 8- and 16-bit outputs are dithered. Takes effect at once: a state held
    // for the stored formats is rebuilt, so conversion starts again from silence. S_OK;
    // E_INVALIDARG for a value outside Quality (nothing changes); E_OUTOFMEMORY when the
    // rebuilt state cannot be allocated (no state is left). E_INVALIDARG as well, nothing
    // changed and the state kept, when the stored formats are outside what `level` converts
    // (exact at 352800 Hz or with 10 channels): a level never converts what it does not take.
    HRESULT set_quality(tarvelo::Quality level, bool dither = true);
    // At high and very high, whether a down-mix is scaled as a whole so that no output can
    // exceed full scale for any input in range (the largest sum of one output's coefficients
    // becomes at most 1); true until this is called, false keeps the exact path's coefficients.
    // The exact level never scales. Rebuilds a state as set_quality does; S_OK or E_OUTOFMEMORY.
    HRESULT set_downmix_normalized(bool normalize);
    bool downmix_normalized() const { return m_normalize_downmix; }
    // The kernels of the high and very-high levels (the widest available until this is
    // called); rebuilds a state as set_quality does. E_INVALIDARG when this processor lacks isa.
    HRESULT set_quality_kernels(InstructionSet isa);
    tarvelo::Quality quality() const { return m_quality; }
    // Writes the end of the stream's tail to `out` and returns its bytes (at most
    // max_output_frames(0) frames), then starts a new stream from silence. The exact level
    // holds no tail: nothing is written and 0 returned. With it, N input frames at high or
    // very high have given round(N x output rate / input rate) frames since the stream began.
    int32_t flush(uint8_t* out);
    // Discards the conversion history, as after a seek: the next frame starts a stream from
    // silence. Keeps the formats, the level and the clip count. At the exact level the state
    // is built anew; if that allocation fails no state is left.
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
    bool has_state() const { return m_state != nullptr || m_quality_state != nullptr || m_copy; }
    StateSummary summary() const;
    // One line: state kind, rate mode (copy, constrained L/M and taps, or cubic), bit-depth
    // stage and mixer. At high and very high it starts with the level and gives the filter's
    // design (taps, passband, stopband, delay) and the output's rounding.
    std::string describe() const;

    // Tests: the next state built by set_input_format fails as an allocation would.
    void fail_next_input_state_for_testing() { m_fail_next_input_state = true; }

private:
    std::unique_ptr<State> build_state();
    // The state of the current level for the stored records; the other level's is dropped.
    // Throws std::bad_alloc and then leaves no state.
    void install_state();
    void drop_state();
    std::string describe_quality() const;
    std::string describe_exact() const;

    std::unique_ptr<State> m_state;  // exact level: null until a set call succeeds
    std::unique_ptr<QualityConverter> m_quality_state;  // high and very high, instead of m_state
    WAVEFORMATEXTENSIBLE m_input;
    WAVEFORMATEXTENSIBLE m_output;   // nBlockAlign recomputed on storing
    CpuFeatures m_cpu;
    bool m_input_set = false;        // a valid input record is stored
    FormatProblem m_problem = FormatProblem::no_input_format;
    tarvelo::Quality m_quality = tarvelo::Quality::exact;
    bool m_dither = true;            // high and very high, 8- and 16-bit outputs
    bool m_normalize_downmix = true; // high and very high
    int64_t m_clipped_before_reset = 0;  // exact level: counted by states reset() replaced
    InstructionSet m_quality_isa;    // the widest available unless set
    bool m_fail_next_input_state = false;
    // Identical records the exact states do not take (a rate or count of the high levels only):
    // the bytes are copied, whole frames, rather than decoded and rounded again.
    bool m_copy = false;
};
