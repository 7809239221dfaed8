#include "tools/tarvelo-convert/batch_job.h"

#include "tools/tarvelo-convert/file_checks.h"
#include "tools/tarvelo-convert/progress_meter.h"
#include "tools/tarvelo-convert/signal_cleanup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kProgram = "tarvelo-convert: ";

// Redraws of the batch's moving line, as often as a single file's.
constexpr std::chrono::milliseconds kRedrawInterval{100};

struct BatchFile {
    ConvertOptions options;  // this file's input and output
    std::string refusal;     // why it cannot be converted, found before any work; empty when none
    uint64_t input_bytes = 0;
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

std::string plural(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Where a path leads once every link is followed, existing or not, for comparing names.
std::string resolved(const std::string& path) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : target.string();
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
    std::map<std::string, std::string> input_of_output;  // resolved output -> its input
    for (const std::string& input : options.inputs) {
        BatchFile file;
        file.options = options;
        file.options.inputs.clear();
        file.options.directory.clear();
        file.options.input = input;
        // -t gives every output its type's extension; otherwise each keeps its input's name.
        fs::path name_path = fs::path(input).filename();
        if (options.requested_type) name_path.replace_extension(file_type_info(*options.requested_type).extensions[0]);
        file.options.output = (fs::path(options.directory) / name_path).string();
        const auto [place, fresh] = input_of_output.emplace(resolved(file.options.output), input);
        if (!fresh)
            return usage("inputs '" + place->second + "' and '" + input + "' would both be written as '" +
                         file.options.output + "'");
        // A file whose output kind cannot be chosen fails alone; the others go on.
        file.refusal = decide_output_kind(file.options);
        if (file.refusal.empty()) file.refusal = check_input_kind(file.options);
        // Each file reports in the batch's own lines; -n skips what is there.
        file.options.quiet = true;
        file.options.verbose = false;
        file.options.progress = false;
        file.options.skip_existing = options.no_clobber;
        file.input_bytes = facts_of_path(input).size;
        files.push_back(std::move(file));
    }
    // No input is another's output, by name through links or as the same file: it would be
    // read while it is written.
    std::vector<FileFacts> outputs;
    for (const BatchFile& file : files) outputs.push_back(facts_of_path(file.options.output));
    for (const BatchFile& file : files) {
        const auto output = input_of_output.find(resolved(file.options.input));
        const FileFacts input_facts = facts_of_path(file.options.input);
        for (size_t other = 0; other < files.size(); ++other) {
            const std::string& other_input = files[other].options.input;
            const bool by_name = output != input_of_output.end() && output->second == other_input;
            if (!by_name && !same_regular_file(input_facts, outputs[other])) continue;
            if (other_input == file.options.input)
                return usage("input '" + file.options.input + "' would be written over itself ('" +
                             files[other].options.output + "')");
            return usage("input '" + file.options.input + "' is the output of '" + other_input + "' in this batch ('" +
                         files[other].options.output + "')");
        }
    }
    std::error_code ec;
    if (!fs::is_directory(options.directory, ec)) {
        // A missing folder is made; its parent must be there.
        if (fs::exists(fs::symlink_status(options.directory, ec)) || !fs::create_directory(options.directory, ec)) {
            err << kProgram << "output directory '" << options.directory << "': "
                << (fs::exists(options.directory, ec) ? std::strerror(ENOTDIR) : std::strerror(ENOENT)) << '\n';
            return ExitStatus::failure;
        }
    }

    const bool talk = !options.quiet && (streams.error_is_terminal || options.verbose || options.progress);
    const bool moving_line = !options.quiet && (streams.error_is_terminal || options.progress);
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::min<size_t>(files.size(), options.jobs ? size_t(*options.jobs) : processors);
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&started]() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    uint64_t total_bytes = 0;
    for (const BatchFile& file : files) total_bytes += file.input_bytes;
    SharedProgress shared;
    std::atomic<size_t> next{0};
    std::mutex lines;  // one file's lines at a time, in the order the files finish
    size_t finished = 0;      // under `lines`
    uint64_t finished_bytes = 0;
    bool line_drawn = false;  // the moving line is on the terminal, under `lines`
    const auto clear_line = [&]() {
        if (!line_drawn) return;
        err << '\r' << std::string(79, ' ') << '\r';
        line_drawn = false;
        set_progress_line_open(false);
    };
    const auto draw_line = [&]() {
        const double wall = elapsed();
        std::string line = "\r" + std::to_string(finished) + "/" + plural(files.size(), "file", "files") + ", " +
                           clock_text(double(shared.audio_milliseconds.load()) / 1000.0) + " of audio, " +
                           clock_text(wall) + " elapsed";
        if (finished_bytes > 0 && total_bytes > finished_bytes)
            line += ", " + clock_text(wall * double(total_bytes - finished_bytes) / double(finished_bytes)) + " left";
        err << line << ' ';
        err.flush();
        line_drawn = true;
        set_progress_line_open(true);
    };
    const auto work = [&]() {
        for (size_t index = next++; index < files.size(); index = next++) {
            BatchFile& file = files[index];
            std::ostringstream messages;
            if (file.refusal.empty()) {
                std::istringstream no_input;
                std::ostringstream no_output;
                ToolStreams own{no_input, no_output, messages, false};
                own.shared_progress = &shared;
                file.status = run_conversion(file.options, own, &file.report);
            } else {
                messages << kProgram << "input '" << file.options.input << "': " << file.refusal << '\n';
            }
            file.messages = without_help_hint(messages.str());
            std::lock_guard<std::mutex> lock(lines);
            clear_line();
            ++finished;
            finished_bytes += file.input_bytes;
            err << file.messages;
            if (file.status == ExitStatus::success && file.report.skipped) {
                err << kProgram << file.options.output << " exists: skipped (-n/--no-clobber)\n";
            } else if (file.status == ExitStatus::success && talk) {
                char line[160];
                std::snprintf(line, sizeof line, ": %llu frames in, %llu frames out, %.3f s of audio",
                              static_cast<unsigned long long>(file.report.frames_in),
                              static_cast<unsigned long long>(file.report.frames_out), file.report.audio_seconds);
                err << kProgram << file.options.input << " -> " << file.options.output << line << '\n';
            } else if (file.status != ExitStatus::success && file.report.incomplete) {
                // Its output holds what the input had: saying nothing was written would hide it.
                err << kProgram << file.options.input << " -> " << file.options.output
                    << ": INCOMPLETE (the input is short or damaged; what it holds is written)\n";
            } else if (file.status != ExitStatus::success) {
                err << kProgram << file.options.input << ": FAILED (nothing written)\n";
            }
            err.flush();
        }
    };
    // The line is there from the start, however fast the first file is.
    if (moving_line) draw_line();
    std::vector<std::thread> pool;
    for (size_t i = 0; i < workers; ++i) pool.emplace_back(work);
    // This thread keeps the moving line while the workers convert.
    std::mutex waiting;
    std::condition_variable done_signal;
    bool all_done = false;
    std::thread all_joined([&]() {
        for (std::thread& thread : pool) thread.join();
        std::lock_guard<std::mutex> lock(waiting);
        all_done = true;
        done_signal.notify_all();
    });
    for (;;) {
        std::unique_lock<std::mutex> lock(waiting);
        if (done_signal.wait_for(lock, kRedrawInterval, [&all_done]() { return all_done; })) break;
        lock.unlock();
        if (!moving_line) continue;
        std::lock_guard<std::mutex> draw(lines);
        draw_line();
    }
    all_joined.join();
    clear_line();

    size_t failed = 0, skipped = 0;
    double audio = 0.0;
    for (const BatchFile& file : files) {
        if (file.status != ExitStatus::success) ++failed;
        else if (file.report.skipped) ++skipped;
        else audio += file.report.audio_seconds;
    }
    if (talk || failed > 0) {
        char line[200];
        std::snprintf(line, sizeof line, "; %.3f s of audio in %.3f s on ", audio, elapsed());
        err << kProgram << plural(files.size(), "file", "files") << ": " << (files.size() - failed - skipped)
            << " converted, " << (skipped > 0 ? std::to_string(skipped) + " skipped, " : "") << failed << " failed"
            << line << plural(workers, "thread", "threads") << '\n';
    }
    return failed == 0 ? ExitStatus::success : ExitStatus::failure;
}
