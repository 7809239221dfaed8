// What one run of tarvelo-convert is handed and hands back: the process's standard streams
// (passed in so tests can run the tool in-process), its exit statuses and one file's report.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <ostream>

// Where the conversions of a batch say how far they are, for the batch's moving line; read
// by another thread while they write.
struct SharedProgress {
    std::atomic<uint64_t> audio_milliseconds{0};  // input audio converted, every file together
};

struct ToolStreams {
    std::istream& standard_input;
    std::ostream& standard_output;
    std::ostream& standard_error;
    bool error_is_terminal = false;  // enables the progress line
    // The descriptors behind standard input and output (0 and 1 in the program, -1 in-process
    // tests): which files they are, their size, whether the output appends.
    int input_descriptor = -1;
    int output_descriptor = -1;
    SharedProgress* shared_progress = nullptr;  // a batch's, else none
};

// Process exit statuses.
enum class ExitStatus : int { success = 0, failure = 1, usage = 2 };

// What one conversion did, for a batch's lines.
struct ConversionReport {
    uint64_t frames_in = 0;
    uint64_t frames_out = 0;
    double audio_seconds = 0.0;
    bool skipped = false;  // -n found the output already there
    bool incomplete = false;  // written from an input cut short or damaged, not accepted
};
