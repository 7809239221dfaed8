// What can be wrong with a wave format record for the engine: one closed list, a sentence for
// each (as strerror has), and the one check that finds them. The filter maps the problems to
// its codes and trace lines, the tools print the sentences; nobody tests the tables again.
#pragma once

#include "convert/quality.h"
#include "convert/wave_types.h"

#include <string>

enum class FormatProblem {
    none,
    unsupported_bits,         // not 8, 16, 24 or 32
    unsupported_rate,         // not one of the twelve rates (high levels: outside 1000 to 768000 Hz)
    unsupported_channels,     // outside 1 to 8 (high levels: 1 to 32)
    float_not_32_bits,        // float samples exist only at 32 bits
    inconsistent_frame_size,  // nBlockAlign is not nChannels x wBitsPerSample / 8
    no_input_format,          // an output format before any good input format
    channels_cannot_change,   // a count above 8 to another count: no mixing rule covers it
    unknown_level,            // a level outside tarvelo::Quality
    out_of_memory,            // the state for the pair could not be allocated
};

// "unsupported bits per sample": the problem alone, no values.
const char* format_problem_sentence(FormatProblem problem);

// The problem with the values that cause it, for a user: "unsupported bits per sample 12
// (supported: 8, 16, 24, 32)". Empty for none.
std::string format_problem_message(FormatProblem problem, const WAVEFORMATEXTENSIBLE& record);
// The same at a level: the high levels' rates and channels are theirs ("unsupported sample
// rate 500 Hz (supported at high: 1000 to 768000 Hz; the exact level takes 8000, ...)").
std::string format_problem_message(FormatProblem problem, const WAVEFORMATEXTENSIBLE& record, tarvelo::Quality level);
// Why `input` cannot become `output` at `level`, with the values: the first record's problem
// ("input: ..." is the caller's), else "cannot mix 10 channels to 2: ...". Empty for none.
std::string conversion_problem_message(FormatProblem problem, const WAVEFORMATEXTENSIBLE& input,
                                       const WAVEFORMATEXTENSIBLE& output, tarvelo::Quality level);

// The record against what the engine converts, in this order: bits, rate, channels, float
// width, frame size (the filter's trace lines follow it). A record whose frame size is
// recomputed by its user passes check_frame_size = false.
FormatProblem check_wave_format(const WAVEFORMATEX& record, bool check_frame_size = true);
FormatProblem check_wave_format(const WAVEFORMATEXTENSIBLE& record, bool check_frame_size = true);
// The same against what `level` converts (exact: as above).
FormatProblem check_wave_format(const WAVEFORMATEX& record, tarvelo::Quality level, bool check_frame_size = true);
FormatProblem check_wave_format(const WAVEFORMATEXTENSIBLE& record, tarvelo::Quality level,
                                bool check_frame_size = true);
// A pair at a level: the input's problem, the output's (its frame size recomputed, as
// FormatConverter stores it), then whether the channel count may change.
FormatProblem check_conversion(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output,
                               tarvelo::Quality level);
