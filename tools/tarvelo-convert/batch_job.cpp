/*
 * Converts many inputs into one folder in two phases. The first runs on the calling thread: it
 * derives a complete single-file ConvertOptions for each input and returns a usage error before
 * anything is written. The second shares the files among threads that take indexes from one atomic
 * counter, run run_conversion on each and print its messages under a mutex. After the joins the
 * statuses are added up into the summary and the exit status.
 */
#include "tools/tarvelo-convert/batch_job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kProgram = "tarvelo-convert: ";

// One input's conversion from its options to its outcome. During the parallel phase the thread
// that took its index is the only one to touch it.
struct BatchFile {
    ConvertOptions options;  // this file's input and output
    ExitStatus status = ExitStatus::failure;
    ConversionReport report;
    std::string messages;    // what its conversion said on standard error
};

// What a file's conversion said, without the line that sends the user to --help.
std::string without_help_hint(const std::string& messages) {
    std::istringstream lines(messages);
    std::string line, kept;
    while (std::getline(lines, line))
        if (line.rfind("Try 'tarvelo-convert --help'", 0) != 0) kept += line + '\n';
    return kept;
}

}  // namespace

ExitStatus run_batch(const ConvertOptions& options, const ToolStreams& streams) {
    std::ostream& err = streams.standard_error;
    const auto usage = [&err](const std::string& message) {
        err << kProgram << message << "\nTry 'tarvelo-convert --help' for more information.\n";
        return ExitStatus::usage;
    };
    // Every output is known before any is written: names that collide are a usage error.
    std::vector<BatchFile> files;
    // Output names taken so far; they all land in one folder, so the name alone identifies an
    // output.
    std::set<std::string> names;
    for (const std::string& input : options.inputs) {
        BatchFile file;
        file.options = options;
        file.options.inputs.clear();
        file.options.directory.clear();
        file.options.input = input;
        // -t gives every output its type's extension; otherwise each keeps its input's name.
        fs::path name_path = fs::path(input).filename();
        // With -t, "a.flac" and "a.aiff" end up with the same name, so the collision test has to
        // come after this replacement.
        if (options.requested_type) name_path.replace_extension(file_type_info(*options.requested_type).extensions[0]);
        const std::string name = name_path.string();
        if (!names.insert(name).second) return usage("two inputs are called '" + name + "': their outputs would collide");
        file.options.output = (fs::path(options.directory) / name).string();
        // The kind depends on this file's own output name, so parse_command_line leaves both
        // checks to this loop. The output must be set before the call.
        std::string error = decide_output_kind(file.options);
        if (error.empty()) error = check_input_kind(file.options);
        if (!error.empty()) return usage(error);
        // Each file reports in the batch's own lines.
        file.options.quiet = true;
        // With quiet set as well, run_conversion prints no summary and no clipping warning; its
        // errors and other warnings still arrive in messages.
        file.options.verbose = false;
        file.options.progress = false;
        files.push_back(std::move(file));
    }
    std::error_code ec;
    // The error_code overloads report through ec instead of throwing. The folder is not created
    // here: a missing one ends the batch.
    if (!fs::is_directory(options.directory, ec)) {
        err << kProgram << "output directory '" << options.directory << "': "
            << std::strerror(fs::exists(options.directory, ec) ? ENOTDIR : ENOENT) << '\n';
        return ExitStatus::failure;
    }

    // Governs the success lines and the summary of a clean batch; failures are printed even with
    // --quiet.
    const bool talk = !options.quiet && (streams.error_is_terminal || options.verbose || options.progress);
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    // No more threads than files: 3 files with --jobs 8 use 3.
    const size_t workers = std::min<size_t>(files.size(), options.jobs ? size_t(*options.jobs) : processors);
    const auto started = std::chrono::steady_clock::now();
    std::atomic<size_t> next{0};
    std::mutex lines;  // one file's lines at a time, in the order the files finish
    const auto work = [&]() {
        // The atomic increment hands each index to one worker; a worker stops once its index is
        // past the end.
        for (size_t index = next++; index < files.size(); index = next++) {
            BatchFile& file = files[index];
            std::istringstream no_input;
            std::ostringstream no_output, messages;
            // Each conversion gets private streams, so messages of parallel files cannot mix.
            const ToolStreams own{no_input, no_output, messages, false};
            file.status = run_conversion(file.options, own, &file.report);
            file.messages = without_help_hint(messages.str());
            // Taken after the conversion, so threads wait for each other only while printing.
            std::lock_guard<std::mutex> lock(lines);
            err << file.messages;
            if (file.status == ExitStatus::success && talk) {
                char line[160];
                std::snprintf(line, sizeof line, ": %llu frames in, %llu frames out, %.3f s of audio",
                              static_cast<unsigned long long>(file.report.frames_in),
                              static_cast<unsigned long long>(file.report.frames_out), file.report.audio_seconds);
                err << kProgram << file.options.input << " -> " << file.options.output << line << '\n';
            } else if (file.status != ExitStatus::success) {
                err << kProgram << file.options.input << ": FAILED (nothing written)\n";
            }
            err.flush();
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too.
    for (size_t i = 1; i < workers; ++i) pool.emplace_back(work);
    work();
    // All threads must have ended before the statuses and reports are read below.
    for (std::thread& thread : pool) thread.join();

    size_t failed = 0;
    double audio = 0.0;
    for (const BatchFile& file : files) {
        if (file.status != ExitStatus::success) ++failed;
        else audio += file.report.audio_seconds;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (talk || failed > 0) {
        char line[200];
        std::snprintf(line, sizeof line, "%zu files: %zu converted, %zu failed; %.3f s of audio in %.3f s on %zu threads",
                      files.size(), files.size() - failed, failed, audio, wall, workers);
        err << kProgram << line << '\n';
    }
    return failed == 0 ? ExitStatus::success : ExitStatus::failure;
}
