// Runs a program as a child process with its standard streams on pipes, feeding standard
// input from a generator while draining the outputs (so neither side blocks), and reports the
// exit status and the child's peak resident memory from rusage. POSIX only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct ChildResult {
    int exit_status = -1;      // -1 when killed by a signal
    int signal = 0;
    std::string standard_output;
    std::string standard_error;
    long peak_rss_kib = 0;     // ru_maxrss of the child
};

struct ChildOptions {
    // Fills up to `capacity` bytes of standard input; returns 0 at the end. Empty: no input.
    std::function<size_t(char* buffer, size_t capacity)> input;
    // Limits the size of any file the child writes (RLIMIT_FSIZE); 0 for none.
    uint64_t file_size_limit = 0;
};

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const ChildOptions& options = {});

// A generator over fixed bytes.
std::function<size_t(char*, size_t)> bytes_input(std::string bytes);

}  // namespace test_support
