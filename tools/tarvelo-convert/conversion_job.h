// One run of tarvelo-convert: opens the input, reads its format (WAV header or --in-raw),
// builds the FormatConverter for the requested output, streams blocks through it into a WAV
// or raw output, and reports. Any failure leaves no output file behind.
#pragma once

#include "tools/tarvelo-convert/command_line.h"

#include <cstdint>
#include <istream>
#include <ostream>

// The process's standard streams, passed in so tests can run the tool in-process.
struct ToolStreams {
    std::istream& standard_input;
    std::ostream& standard_output;
    std::ostream& standard_error;
    bool error_is_terminal = false;  // enables the progress line
    // The descriptors behind standard input and output (0 and 1 in the program, -1 in-process
    // tests): which files they are, their size, whether the output appends.
    int input_descriptor = -1;
    int output_descriptor = -1;
};

// Process exit statuses.
enum class ExitStatus : int { success = 0, failure = 1, usage = 2 };

// What one conversion did, for a batch's lines.
struct ConversionReport {
    uint64_t frames_in = 0;
    uint64_t frames_out = 0;
    double audio_seconds = 0.0;
};

ExitStatus run_conversion(const ConvertOptions& options, const ToolStreams& streams,
                          ConversionReport* report = nullptr);

// The whole program after main's platform set-up: parse, then help, version or conversion.
ExitStatus run_tool(const std::vector<std::string>& args, const ToolStreams& streams);
