#include "tools/tarvelo-convert/conversion_job.h"

#include "convert/format_converter.h"
#include "convert/format_problem.h"
#include "convert/wave_format.h"
#include "tools/tarvelo-convert/batch_job.h"
#include "tools/tarvelo-convert/file_checks.h"
#include "tools/tarvelo-convert/progress_meter.h"
#include "tools/tarvelo-convert/signal_cleanup.h"
#include "tools/tarvelo-convert/sound_file.h"
#include "wav/pcm_frame_reader.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kProgram = "tarvelo-convert: ";

std::string describe_format(const WAVEFORMATEXTENSIBLE& f) {
    const auto encoding = encoding_of(f.Format.wBitsPerSample, is_float_format(f));
    return std::to_string(f.Format.nChannels) + " ch, " +
           (encoding ? encoding_info(*encoding).name : std::to_string(f.Format.wBitsPerSample) + "-bit") +
           ", " + std::to_string(f.Format.nSamplesPerSec) + " Hz";
}

// The input's record as the file has it, checked against what the engine converts at the
// level; an empty string when good.
std::string check_input_format(const WAVEFORMATEXTENSIBLE& f, tarvelo::Quality level) {
    return format_problem_message(check_wave_format(f, level), f, level);
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// The system's reason for the last failed call, or the sentence when it left none.
std::string reason_or(WavError error) {
    return errno != 0 ? std::string(std::strerror(errno)) : std::string(wav_error_sentence(error));
}

class ConversionJob {
public:
    ConversionJob(const ConvertOptions& options, const ToolStreams& streams, ConversionReport* report)
        : m_options(options), m_streams(streams), m_err(streams.standard_error), m_report(report) {}

    ExitStatus run();

private:
    ExitStatus fail(const std::string& message);
    void warn(const std::string& message) { m_err << kProgram << "warning: " << message << '\n'; }
    ExitStatus open_input();
    ExitStatus read_input_format();
    ExitStatus build_converter();
    ExitStatus open_output();
    ExitStatus stream();
    ExitStatus write_output(const uint8_t* data, size_t bytes);
    size_t read_input(uint8_t* data, size_t frames);
    ExitStatus open_sound_input();
    ExitStatus open_sound_output(bool appends);
    std::string input_kind() const;
    void remove_output();
    std::string input_name() const { return m_options.input == "-" ? "standard input" : "'" + m_options.input + "'"; }
    std::string output_name() const { return m_options.output == "-" ? "standard output" : "'" + m_options.output + "'"; }
    // The files behind both sides, as they are before anything is opened.
    void ask_for_the_files() {
        m_input_facts = m_options.input == "-" ? facts_of_descriptor(m_streams.input_descriptor) : facts_of_path(m_options.input);
        m_output_facts = m_options.output == "-" ? facts_of_descriptor(m_streams.output_descriptor) : facts_of_path(m_options.output);
    }
    // A writer's failure, with the system's reason for a failed write.
    std::string writer_error() const {
        return m_wav_writer->error() == WavError::WriteFailed ? reason_or(WavError::WriteFailed)
                                                               : m_wav_writer->error_message();
    }

    const ConvertOptions& m_options;
    const ToolStreams& m_streams;
    std::ostream& m_err;
    ConversionReport* m_report;  // filled on success when given
    FileFacts m_input_facts;     // as asked before anything was opened
    FileFacts m_output_facts;

    std::ifstream m_input_file;
    std::istream* m_input = nullptr;
    std::unique_ptr<WavReader> m_wav_reader;
    std::unique_ptr<PcmFrameReader> m_raw_reader;
    std::unique_ptr<SoundFileReader> m_sound_reader;  // a type the sound file library reads
    std::optional<uint64_t> m_input_frames;  // when known in advance

    WAVEFORMATEXTENSIBLE m_input_format{};   // widened
    WAVEFORMATEXTENSIBLE m_output_format{};
    std::unique_ptr<FormatConverter> m_converter;

    std::ofstream m_output_file;
    std::ostream* m_output = nullptr;
    bool m_output_created = false;  // a named file of ours exists and must go on failure
    int m_signal_slot = -1;         // where a signal finds it, while it is being written
    std::unique_ptr<WavWriter> m_wav_writer;
    std::unique_ptr<SoundFileWriter> m_sound_writer;
    FileType m_output_type = FileType::wav;  // as written: a WAV too large for RIFF is RF64

    uint64_t m_frames_in = 0;
    uint64_t m_frames_out = 0;
};

ExitStatus ConversionJob::fail(const std::string& message) {
    m_err << kProgram << message << '\n';
    remove_output();
    return ExitStatus::failure;
}

void ConversionJob::remove_output() {
    if (!m_output_created) return;
    m_output_created = false;
    keep_on_signal(m_signal_slot);
    m_signal_slot = -1;
    m_output_file.close();
    m_sound_writer.reset();  // closes its file
    // Only a regular file we created is removed: never a device such as /dev/null.
    std::error_code ec;
    if (fs::is_regular_file(m_options.output, ec)) fs::remove(m_options.output, ec);
}

ExitStatus ConversionJob::open_input() {
    if (m_options.input == "-") {
        m_input = &m_streams.standard_input;
        return ExitStatus::success;
    }
    // A directory opens like a file and fails only when read: say so at once.
    if (m_input_facts.directory) return fail("input " + input_name() + ": " + std::strerror(EISDIR));
    m_input_file.open(m_options.input, std::ios::binary);
    if (!m_input_file) return fail("cannot open input " + input_name() + ": " + std::strerror(errno));
    m_input = &m_input_file;
    // Only a regular file can be looked at and read again from its start; a named pipe
    // (process substitution, a FIFO) is read as WAV, as standard input is.
    if (m_options.raw_input || !m_input_facts.regular) return ExitStatus::success;
    // RIFF WAVE is ours, byte for byte; any other content goes to the sound file library.
    char magic[12] = {};
    m_input_file.read(magic, sizeof magic);
    const bool riff_wave = m_input_file.gcount() == 12 && std::memcmp(magic, "RIFF", 4) == 0 &&
                           std::memcmp(magic + 8, "WAVE", 4) == 0;
    m_input_file.clear();
    m_input_file.seekg(0);
    if (!riff_wave && sound_library_available()) return open_sound_input();
    return ExitStatus::success;
}

ExitStatus ConversionJob::open_sound_input() {
    std::string error;
    bool recognised = false;
    m_sound_reader = SoundFileReader::open(m_options.input, error, recognised);
    // Content the library does not know either: our WAV reader says what is wrong with it.
    if (!m_sound_reader && !recognised) return ExitStatus::success;
    if (!m_sound_reader) return fail("input " + input_name() + ": " + error);
    m_input_file.close();
    return ExitStatus::success;
}

ExitStatus ConversionJob::read_input_format() {
    const FileFacts& input = m_input_facts;  // its size is known for a regular file only
    if (m_sound_reader) {
        const std::string problem = check_input_format(m_sound_reader->format(), m_options.quality);
        if (!problem.empty()) return fail("input " + input_name() + ": " + problem);
        m_input_format = m_sound_reader->format();
        m_input_frames = m_sound_reader->frames();
        return ExitStatus::success;
    }
    if (m_options.raw_input) {
        const RawFormat& raw = *m_options.raw_input;
        const EncodingInfo& info = encoding_info(raw.encoding);
        m_input_format = make_extensible_format(info.is_float, raw.channels, info.bits, raw.rate, 0);
        m_raw_reader = std::make_unique<PcmFrameReader>(*m_input, m_input_format.Format.nBlockAlign, std::nullopt);
        if (input.regular) m_input_frames = input.size / m_input_format.Format.nBlockAlign;
        return ExitStatus::success;
    }
    m_wav_reader = std::make_unique<WavReader>(*m_input);
    if (m_wav_reader->read_header() != WavError::None) {
        const std::string hint = m_wav_reader->error() == WavError::NotRiff
                                     ? (m_options.input == "-" ? " (headerless PCM? give its format with --in-raw ENC:CH:HZ;"
                                                                 " other types are read from a named file)"
                                                               : " (headerless PCM? give its format with --in-raw ENC:CH:HZ)")
                                     : "";
        return fail("input " + input_name() + ": " + m_wav_reader->error_message() + hint);
    }
    // Checked as the file has it: widening recomputes the block align.
    const std::string problem = check_input_format(m_wav_reader->format(), m_options.quality);
    if (!problem.empty()) return fail("input " + input_name() + ": " + problem);
    m_input_format = to_extensible(m_wav_reader->format());
    const uint32_t align = m_input_format.Format.nBlockAlign;
    // What the file holds after its header bounds what its data chunk claims: a small file
    // claiming 4 GiB is small.
    std::optional<uint64_t> present;
    if (input.regular && input.size >= m_wav_reader->header_bytes()) present = input.size - m_wav_reader->header_bytes();
    std::optional<uint64_t> bytes = m_wav_reader->data_size();
    if (!bytes || (present && *present < *bytes)) bytes = present;
    if (bytes) m_input_frames = *bytes / align;
    return ExitStatus::success;
}

ExitStatus ConversionJob::build_converter() {
    const WAVEFORMATEX& in = m_input_format.Format;
    const int32_t channels = m_options.channels.value_or(in.nChannels);
    const int32_t rate = m_options.rate.value_or(static_cast<int32_t>(in.nSamplesPerSec));
    int32_t bits = in.wBitsPerSample;
    bool is_float = is_float_format(m_input_format);
    if (m_options.encoding) {
        bits = encoding_info(*m_options.encoding).bits;
        is_float = encoding_info(*m_options.encoding).is_float;
    } else if (m_options.bits) {
        // As sox's -b: the width changes, the kind stays; below 32 bits only integers exist.
        bits = *m_options.bits;
        is_float = is_float && bits == 32;
    }
    // The same speakers keep their layout (5.1 side stays side); a new count gets the default.
    const uint32_t mask = channels == in.nChannels && m_input_format.dwChannelMask != 0 ? m_input_format.dwChannelMask
                                                                                      : default_channel_mask(channels);
    m_output_format = make_extensible_format(is_float, channels, bits, rate, mask);

    m_converter = m_options.no_sse3 ? std::make_unique<FormatConverter>(CpuFeatures{false})
                                    : std::make_unique<FormatConverter>();
    const FormatProblem problem =
        m_converter->configure(m_input_format, m_output_format, {m_options.quality, m_options.dither});
    if (problem == FormatProblem::channels_cannot_change)
        return fail(conversion_problem_message(problem, m_input_format, m_output_format, m_options.quality));
    if (problem != FormatProblem::none) {
        const bool input_side = check_wave_format(m_input_format, m_options.quality) != FormatProblem::none;
        return fail((input_side ? "input " + input_name() + ": " : std::string("output: ")) +
                    conversion_problem_message(problem, m_input_format, m_output_format, m_options.quality));
    }

    if (m_options.verbose) {
        m_err << kProgram << "input " << describe_format(m_input_format) << " (" << input_kind() << ")\n"
              << kProgram << m_converter->describe() << '\n';
    }
    return ExitStatus::success;
}

std::string ConversionJob::input_kind() const {
    if (m_sound_reader) return m_sound_reader->title();
    return m_options.raw_input ? "raw" : "WAV";
}

ExitStatus ConversionJob::open_output() {
    const FileFacts& output = m_output_facts;
    const bool appends = m_options.output == "-" && descriptor_appends(m_streams.output_descriptor);
    // A standard output that is a regular file holds a WAV of at most 4 GiB as a named one does.
    const bool sized_output = m_options.output != "-" || (output.regular && !appends);
    m_output_type = m_options.output_type;
    if (m_output_type == FileType::wav && sized_output && m_input_frames) {
        // Known before writing anything: a result too large for RIFF goes to RF64, which
        // readers take for a WAV, where this build can write it; else it is refused.
        const uint64_t frames = uint64_t(m_converter->max_output_frames(int64_t(*m_input_frames)));
        const uint64_t bytes = frames * m_output_format.Format.nBlockAlign;
        if (bytes > m_options.riff_limit_for_test.value_or(WavWriter::max_data_bytes(m_output_format))) {
            if (!sound_library_available())
                return fail("output " + output_name() + ": " +
                            wav_error_message(WavError::TooLarge, "about " + std::to_string(bytes) +
                                                                      " bytes of audio (a RIFF file ends at 4 GiB); "
                                                                      "use --out-raw"));
            m_output_type = FileType::rf64;
        }
    }
    if (m_options.verbose)
        m_err << kProgram << "output " << describe_format(m_output_format) << " ("
              << file_type_info(m_output_type).title
              << (m_output_type != m_options.output_type ? ": more than a RIFF file's 4 GiB" : "") << ")\n";
    if (uses_sound_library(m_output_type)) return open_sound_output(appends);
    if (m_options.output == "-") {
        m_output = &m_streams.standard_output;
    } else {
        m_output_file.open(m_options.output, std::ios::binary | std::ios::trunc);
        if (!m_output_file) return fail("cannot create output " + output_name() + ": " + std::strerror(errno));
        m_output_created = true;
        // A regular file now, whatever was there before; never a device.
        if (facts_of_path(m_options.output).regular) m_signal_slot = remove_on_signal(m_options.output);
        m_output = &m_output_file;
    }
    if (m_output_type == FileType::wav) {
        m_wav_writer = std::make_unique<WavWriter>(*m_output, m_output_format);
        if (m_options.riff_limit_for_test) m_wav_writer->set_limit_for_test(*m_options.riff_limit_for_test);
        if (appends) m_wav_writer->never_patch();
        errno = 0;
        if (m_wav_writer->write_header() != WavError::None) return fail("output " + output_name() + ": " + writer_error());
    }
    return ExitStatus::success;
}

ExitStatus ConversionJob::open_sound_output(bool appends) {
    const char* title = file_type_info(m_output_type).title;
    // Refused before any file is created or truncated.
    const std::string problem = SoundFileWriter::check(m_output_type, m_output_format);
    if (!problem.empty()) return fail("output " + output_name() + ": " + problem);
    int descriptor = -1;
    if (m_options.output == "-") {
        // The library patches its headers where it wrote them: an appending output would get
        // them at its end.
        if (appends) return fail(std::string("a ") + title + " file cannot be appended to standard output: name the file");
        if (m_streams.output_descriptor < 0) return fail(std::string("cannot write ") + title + " to this standard output");
        descriptor = m_streams.output_descriptor;
    }
    const uint32_t mask = m_output_format.dwChannelMask;
    if (mask != default_channel_mask(m_output_format.Format.nChannels) && !SoundFileWriter::keeps_speaker_positions(m_output_type))
        warn(std::string(title) + " keeps no speaker positions: the channels' layout (mask 0x" + hex(mask) +
             ") reads back as the default for " + std::to_string(m_output_format.Format.nChannels) + " channels");
    std::string error;
    m_sound_writer = SoundFileWriter::create(m_options.output, descriptor, m_output_type, m_output_format, error);
    if (!m_sound_writer) {
        // The library may have created the file before it failed.
        if (descriptor < 0 && !m_output_facts.known && facts_of_path(m_options.output).regular) {
            m_output_created = true;
            remove_output();
        }
        return fail("cannot create output " + output_name() + ": " + error);
    }
    if (descriptor < 0) {
        m_output_created = true;
        if (facts_of_path(m_options.output).regular) m_signal_slot = remove_on_signal(m_options.output);
    }
    return ExitStatus::success;
}

size_t ConversionJob::read_input(uint8_t* data, size_t frames) {
    if (m_sound_reader) return m_sound_reader->read_frames(data, frames);
    return m_wav_reader ? m_wav_reader->read_frames(data, frames) : m_raw_reader->read(data, frames);
}

ExitStatus ConversionJob::write_output(const uint8_t* data, size_t bytes) {
    errno = 0;
    if (m_sound_writer) {
        if (!m_sound_writer->write(data, bytes / m_output_format.Format.nBlockAlign))
            return fail("output " + output_name() + ": " + m_sound_writer->error());
        return ExitStatus::success;
    }
    if (m_wav_writer) {
        if (m_wav_writer->write(data, bytes) != WavError::None) return fail("output " + output_name() + ": " + writer_error());
        return ExitStatus::success;
    }
    m_output->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    if (!*m_output) return fail("output " + output_name() + ": " + reason_or(WavError::WriteFailed));
    return ExitStatus::success;
}

ExitStatus ConversionJob::stream() {
    const WAVEFORMATEX& in = m_input_format.Format;
    const WAVEFORMATEX& out = m_output_format.Format;
    const int32_t block = m_options.block_frames.value_or(kDefaultBlockFrames);

    // The engine's bound covers a block and the tail the flush writes. The up-mix writes its
    // rate-converted frames (input channels, output sample width) into the same buffer first.
    const uint64_t out_frames = uint64_t(std::max(m_converter->max_output_frames(block), m_converter->max_output_frames(0)));
    const uint64_t out_frame_bytes = std::max<uint64_t>(out.nBlockAlign, uint64_t(in.nChannels) * (out.wBitsPerSample / 8));
    std::vector<uint8_t> input(size_t(block) * in.nBlockAlign);
    std::vector<uint8_t> output(size_t(out_frames * out_frame_bytes));

    // A terminal sees progress; a pipeline's standard error stays quiet unless asked.
    const bool talk = !m_options.quiet && (m_streams.error_is_terminal || m_options.progress);
    ProgressMeter progress(m_err, talk, m_input_frames.value_or(0), static_cast<int32_t>(in.nSamplesPerSec));
    for (;;) {
        const size_t frames = read_input(input.data(), size_t(block));
        if (frames == 0) break;
        const int32_t written = m_converter->convert(input.data(), int32_t(frames * in.nBlockAlign), output.data());
        const ExitStatus status = write_output(output.data(), size_t(written));
        if (status != ExitStatus::success) return status;
        m_frames_in += frames;
        m_frames_out += uint64_t(written) / out.nBlockAlign;
        progress.update(m_frames_in);
    }
    // The filter's delay is compensated: the last frames come out of the tail.
    const int32_t tail = m_converter->flush(output.data());
    if (tail > 0) {
        const ExitStatus status = write_output(output.data(), size_t(tail));
        if (status != ExitStatus::success) return status;
        m_frames_out += uint64_t(tail) / out.nBlockAlign;
    }
    progress.finish(m_frames_in);

    const bool read_failed = m_sound_reader ? m_sound_reader->failed()
                             : m_wav_reader ? m_wav_reader->read_failed()
                                            : m_raw_reader->failed();
    if (read_failed) return fail("input " + input_name() + ": " + wav_error_sentence(WavError::ReadFailed));
    const uint32_t dropped = m_sound_reader ? 0 : m_wav_reader ? m_wav_reader->dropped_bytes() : m_raw_reader->dropped_bytes();
    if (dropped > 0)
        warn("input " + input_name() + " ends inside a frame: the last " + std::to_string(dropped) +
             " bytes are dropped");
    if (const int64_t clipped = m_converter->clipped_samples(); clipped > 0 && !m_options.quiet)
        warn(std::to_string(clipped) + " samples did not fit the output's integers and were clipped");
    if (m_wav_reader && m_wav_reader->ended_before_data_size())
        warn("input " + input_name() + " ends before its data chunk's " +
             std::to_string(*m_wav_reader->data_size()) + " bytes");

    errno = 0;
    if (m_sound_writer) {
        if (!m_sound_writer->finish()) return fail("output " + output_name() + ": " + m_sound_writer->error());
    } else if (m_wav_writer) {
        if (m_wav_writer->finish() != WavError::None) return fail("output " + output_name() + ": " + writer_error());
    } else {
        m_output->flush();
        if (!*m_output) return fail("output " + output_name() + ": " + reason_or(WavError::WriteFailed));
    }
    if (m_output_created) {
        if (m_output_file.is_open()) m_output_file.close();
        if (m_output_file.fail()) return fail("output " + output_name() + ": " + reason_or(WavError::WriteFailed));
        m_output_created = false;
        keep_on_signal(m_signal_slot);
        m_signal_slot = -1;
    }

    if (m_report != nullptr) *m_report = {m_frames_in, m_frames_out, double(m_frames_in) / in.nSamplesPerSec};
    if (!m_options.quiet && (talk || m_options.verbose)) {
        const double seconds = double(m_frames_in) / in.nSamplesPerSec;
        char line[160];
        std::snprintf(line, sizeof line, "%llu frames in, %llu frames out, %.3f s of audio, %.1fx realtime",
                      static_cast<unsigned long long>(m_frames_in), static_cast<unsigned long long>(m_frames_out),
                      seconds, realtime_factor(seconds, progress.elapsed_seconds()));
        m_err << kProgram << line << '\n';
    }
    return ExitStatus::success;
}

ExitStatus ConversionJob::run() {
    // Compared as open files, standard streams included, before the output is truncated:
    // "- a.wav < a.wav" and "in.raw - >> in.raw" name one file twice.
    ask_for_the_files();
    std::error_code ec;
    const bool named_same = m_options.input != "-" && m_options.output != "-" &&
                            fs::equivalent(m_options.input, m_options.output, ec);
    if (named_same || same_regular_file(m_input_facts, m_output_facts)) {
        m_err << kProgram << "input and output are the same file " << output_name() << '\n'
              << "Try 'tarvelo-convert --help' for more information.\n";
        return ExitStatus::usage;
    }
    try {
        ExitStatus status = open_input();
        if (status == ExitStatus::success) status = read_input_format();
        if (status == ExitStatus::success) status = build_converter();
        if (status == ExitStatus::success) status = open_output();
        if (status == ExitStatus::success) status = stream();
        return status;
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for the conversion");
    } catch (const std::exception& e) {
        return fail(std::string("conversion failed: ") + e.what());
    }
}

}  // namespace

ExitStatus run_conversion(const ConvertOptions& options, const ToolStreams& streams, ConversionReport* report) {
    ConversionJob job(options, streams, report);
    return job.run();
}

ExitStatus run_tool(const std::vector<std::string>& args, const ToolStreams& streams) {
    const ParsedCommandLine parsed = parse_command_line(args);
    switch (parsed.action) {
    case CommandAction::help:
        streams.standard_output << help_text();
        return ExitStatus::success;
    case CommandAction::version:
        streams.standard_output << version_text();
        return ExitStatus::success;
    case CommandAction::usage_error:
        streams.standard_error << kProgram << parsed.error << "\n"
                               << "Try 'tarvelo-convert --help' for more information.\n";
        return ExitStatus::usage;
    case CommandAction::convert:
        return parsed.options.directory.empty() ? run_conversion(parsed.options, streams)
                                                : run_batch(parsed.options, streams);
    }
    return ExitStatus::usage;
}
