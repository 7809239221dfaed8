// What can be wrong with a wave format record for the engine: one closed list, a sentence for
// each (as strerror has), and the one check that finds them. The filter maps the problems to
// its codes and trace lines, the tools print the sentences; nobody tests the tables again.
#pragma once

#include "convert/wave_types.h"

#include <string>

enum class FormatProblem {
    none,
    unsupported_bits,         // not 8, 16, 24 or 32
    unsupported_rate,         // not one of the twelve rates
    unsupported_channels,     // outside 1 to 8
    float_not_32_bits,        // float samples exist only at 32 bits
    inconsistent_frame_size,  // nBlockAlign is not nChannels x wBitsPerSample / 8
    no_input_format,          // an output format before any good input format
};

// "unsupported bits per sample": the problem alone, no values.
const char* format_problem_sentence(FormatProblem problem);

// The problem with the values that cause it, for a user: "unsupported bits per sample 12
// (supported: 8, 16, 24, 32)". Empty for none.
std::string format_problem_message(FormatProblem problem, const WAVEFORMATEXTENSIBLE& record);

// The record against what the engine converts, in this order: bits, rate, channels, float
// width, frame size (the filter's trace lines follow it). A record whose frame size is
// recomputed by its user passes check_frame_size = false.
FormatProblem check_wave_format(const WAVEFORMATEX& record, bool check_frame_size = true);
FormatProblem check_wave_format(const WAVEFORMATEXTENSIBLE& record, bool check_frame_size = true);
