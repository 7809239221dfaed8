#include "tools/tarvelo-convert/conversion_job.h"

#include "convert/format_converter.h"
#include "convert/format_problem.h"
#include "convert/wave_format.h"
#include "tools/tarvelo-convert/file_checks.h"
#include "tools/tarvelo-convert/frame_sink.h"
#include "tools/tarvelo-convert/frame_source.h"
#include "tools/tarvelo-convert/progress_meter.h"
#include "tools/tarvelo-convert/sound_file.h"
#include "wav/wav_error.h"
#include "wav/wav_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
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

class ConversionJob {
public:
    ConversionJob(const ConvertOptions& options, const ToolStreams& streams, ConversionReport* report)
        : m_options(options), m_streams(streams), m_err(streams.standard_error), m_report(report) {}

    ExitStatus run();

private:
    ExitStatus fail(const std::string& message);
    void warn(const std::string& message) { m_err << kProgram << "warning: " << message << '\n'; }
    ExitStatus open_input();
    ExitStatus build_converter();
    ExitStatus open_output();
    ExitStatus stream();
    ExitStatus finish(const ProgressMeter& progress, bool talk);
    std::string input_name() const { return m_options.input == "-" ? "standard input" : "'" + m_options.input + "'"; }
    std::string output_name() const { return m_options.output == "-" ? "standard output" : "'" + m_options.output + "'"; }
    // The files behind both sides, as they are before anything is opened.
    void ask_for_the_files() {
        m_input_facts = m_options.input == "-" ? facts_of_descriptor(m_streams.input_descriptor) : facts_of_path(m_options.input);
        m_output_facts = m_options.output == "-" ? facts_of_descriptor(m_streams.output_descriptor) : facts_of_path(m_options.output);
    }
    void share_progress(uint64_t frames_in);

    const ConvertOptions& m_options;
    const ToolStreams& m_streams;
    std::ostream& m_err;
    ConversionReport* m_report;  // filled once the output is written, when given
    FileFacts m_input_facts;     // as asked before anything was opened
    FileFacts m_output_facts;

    std::unique_ptr<FrameSource> m_source;
    WAVEFORMATEXTENSIBLE m_input_format{};   // widened
    WAVEFORMATEXTENSIBLE m_output_format{};
    std::unique_ptr<FormatConverter> m_converter;
    std::unique_ptr<FrameSink> m_sink;       // destroyed unfinished: the old output stays
    FileType m_output_type = FileType::wav;  // as written
    bool m_begin_as_rf64 = false;            // a WAV whose input claims more than RIFF holds
    SoundTags m_tags_kept;                   // the input's, given to the output before its audio

    uint64_t m_frames_in = 0;
    uint64_t m_frames_out = 0;
    uint64_t m_shared_milliseconds = 0;  // of this file, added to the batch's count so far
};

ExitStatus ConversionJob::fail(const std::string& message) {
    m_err << kProgram << message << '\n';
    m_sink.reset();
    return ExitStatus::failure;
}

ExitStatus ConversionJob::open_input() {
    std::string error;
    m_source = open_frame_source(SourceRequest{m_options, m_streams.standard_input, m_input_facts, input_name()}, error);
    if (!m_source) return fail(error);
    // Checked as the file has it: widening recomputes the block align.
    const std::string problem = check_input_format(m_source->format(), m_options.quality);
    if (!problem.empty()) return fail("input " + input_name() + ": " + problem);
    m_input_format = to_extensible(m_source->format());
    return ExitStatus::success;
}

ExitStatus ConversionJob::build_converter() {
    const WAVEFORMATEX& in = m_input_format.Format;
    const int32_t channels = m_options.channels.value_or(in.nChannels);
    // Opus runs at 48 kHz alone: without -r that is the rate asked for.
    const int32_t natural_rate = m_options.output_type == FileType::opus ? 48000 : static_cast<int32_t>(in.nSamplesPerSec);
    const int32_t rate = m_options.rate.value_or(natural_rate);
    int32_t bits = in.wBitsPerSample;
    bool is_float = is_float_format(m_input_format);
    if (m_options.encoding_kind == SampleKind::signed_integer) {
        // sox's -e signed-integer: the input's width, as integers.
        bits = is_float ? 32 : std::max<int32_t>(bits, 16);
        is_float = false;
    } else if (m_options.encoding) {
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
    const FormatProblem problem = m_converter->configure(
        m_input_format, m_output_format, {m_options.quality, m_options.dither, m_options.normalize_downmix});
    if (problem == FormatProblem::channels_cannot_change)
        return fail(conversion_problem_message(problem, m_input_format, m_output_format, m_options.quality));
    if (problem != FormatProblem::none) {
        const bool input_side = check_wave_format(m_input_format, m_options.quality) != FormatProblem::none;
        return fail((input_side ? "input " + input_name() + ": " : std::string("output: ")) +
                    conversion_problem_message(problem, m_input_format, m_output_format, m_options.quality));
    }

    if (m_options.verbose) {
        m_err << kProgram << "input " << describe_format(m_input_format) << " (" << m_source->title() << ")\n"
              << kProgram << m_converter->describe() << '\n';
    }
    return ExitStatus::success;
}

ExitStatus ConversionJob::open_output() {
    const FileFacts& output = m_output_facts;
    const bool appends = m_options.output == "-" && descriptor_appends(m_streams.output_descriptor);
    // A standard output that is a regular file holds a WAV of at most 4 GiB as a named one does.
    const bool sized_output = m_options.output != "-" || (output.regular && !appends);
    m_output_type = m_options.output_type;
    const std::optional<uint64_t> input_frames = m_source->frames();
    if (m_output_type == FileType::wav && sized_output && input_frames) {
        // Known before writing anything: a result too large for RIFF goes to RF64, which
        // readers take for a WAV, where this build can write it; else it is refused.
        const uint64_t frames = uint64_t(m_converter->max_output_frames(int64_t(*input_frames)));
        const uint64_t bytes = frames * m_output_format.Format.nBlockAlign;
        if (bytes > m_options.riff_limit_for_test.value_or(WavWriter::max_data_bytes(m_output_format))) {
            if (!sound_library_available())
                return fail("output " + output_name() + ": " +
                            wav_error_message(WavError::TooLarge, "about " + std::to_string(bytes) +
                                                                      " bytes of audio (a RIFF file ends at 4 GiB); "
                                                                      "use --out-raw"));
            // Our writer begins it as RF64 and keeps that only if the frames really written
            // pass RIFF's limit: a header's claim is no proof (a 32 KB FLAC may claim 2^36 frames).
            m_begin_as_rf64 = true;
        }
    }
    if (m_options.verbose)
        m_err << kProgram << "output " << describe_format(m_output_format) << " ("
              << (m_begin_as_rf64 ? "RF64: more than a RIFF file's 4 GiB" : file_type_info(m_output_type).title) << ")\n";
    const uint32_t mask = m_output_format.dwChannelMask;
    if (uses_sound_library(m_output_type) && SoundFileWriter::check(m_output_type, m_output_format).empty() &&
        mask != default_channel_mask(m_output_format.Format.nChannels) &&
        !SoundFileWriter::keeps_speaker_positions(m_output_type))
        warn(std::string(file_type_info(m_output_type).title) + " keeps no speaker positions: the channels' layout (mask 0x" +
             hex(mask) + ") reads back as the default for " + std::to_string(m_output_format.Format.nChannels) +
             " channels");
    std::string error;
    m_sink = create_frame_sink(SinkRequest{m_output_type, m_output_format, m_options.output, output_name(),
                                           m_streams.standard_output, m_streams.output_descriptor, appends,
                                           m_options.no_clobber, m_options.riff_limit_for_test, m_options.compression,
                                           m_begin_as_rf64},
                               error);
    if (!m_sink) return fail(error);
    m_tags_kept = m_source->tags();
    m_sink->keep_tags(m_tags_kept);
    return ExitStatus::success;
}

void ConversionJob::share_progress(uint64_t frames_in) {
    if (m_streams.shared_progress == nullptr) return;
    const uint64_t milliseconds = frames_in * 1000 / m_input_format.Format.nSamplesPerSec;
    m_streams.shared_progress->audio_milliseconds += milliseconds - m_shared_milliseconds;
    m_shared_milliseconds = milliseconds;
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
    ProgressMeter progress(m_err, talk, m_source->frames().value_or(0), static_cast<int32_t>(in.nSamplesPerSec));
    for (;;) {
        const size_t frames = m_source->read_frames(input.data(), size_t(block));
        if (frames == 0) break;
        const int32_t written = m_converter->convert(input.data(), int32_t(frames * in.nBlockAlign), output.data());
        if (!m_sink->write(output.data(), size_t(written))) return fail("output " + output_name() + ": " + m_sink->error());
        m_frames_in += frames;
        m_frames_out += uint64_t(written) / out.nBlockAlign;
        progress.update(m_frames_in);
        share_progress(m_frames_in);
    }
    // The filter's delay is compensated: the last frames come out of the tail.
    const int32_t tail = m_converter->flush(output.data());
    if (tail > 0) {
        if (!m_sink->write(output.data(), size_t(tail))) return fail("output " + output_name() + ": " + m_sink->error());
        m_frames_out += uint64_t(tail) / out.nBlockAlign;
    }
    progress.finish(m_frames_in);
    return finish(progress, talk);
}

ExitStatus ConversionJob::finish(const ProgressMeter& progress, bool talk) {
    const WAVEFORMATEX& in = m_input_format.Format;
    if (m_source->failed()) {
        const std::string reason = m_source->failure_reason();
        return fail("input " + input_name() + ": " + wav_error_sentence(WavError::ReadFailed) +
                    (reason.empty() ? "" : ": " + reason));
    }
    for (const std::string& warning : m_source->end_warnings(input_name())) warn(warning);
    // A warning, not progress: -q keeps it.
    if (const int64_t clipped = m_converter->clipped_samples(); clipped > 0)
        warn(std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") +
             " did not fit the output's integers and " + (clipped == 1 ? "was" : "were") + " clipped");

    // Headerless PCM holds none, and the library's types hold theirs before the audio.
    if (const SoundTags tags = m_source->tags();
        tags != m_tags_kept && !m_sink->keep_tags_found_at_the_end(tags) && uses_sound_library(m_output_type))
        warn("the tags after the audio of input " + input_name() + " came too late for the " +
             file_type_info(m_output_type).title + " output, which holds them before its audio: not kept");
    if (!m_sink->finish()) return fail("output " + output_name() + ": " + m_sink->error());
    m_sink.reset();

    const bool incomplete = m_source->incomplete() && !m_options.accept_damaged;
    if (m_report != nullptr)
        *m_report = {m_frames_in, m_frames_out, double(m_frames_in) / in.nSamplesPerSec, false, incomplete};
    if (!m_options.quiet && (talk || m_options.verbose)) {
        const double seconds = double(m_frames_in) / in.nSamplesPerSec;
        char line[160];
        std::snprintf(line, sizeof line, "%llu frames in, %llu frames out, %.3f s of audio, %.1fx realtime",
                      static_cast<unsigned long long>(m_frames_in), static_cast<unsigned long long>(m_frames_out),
                      seconds, realtime_factor(seconds, progress.elapsed_seconds()));
        m_err << kProgram << line << '\n';
    }
    // A damaged or cut-short input keeps the frames it had; the status tells it is incomplete.
    return incomplete ? ExitStatus::failure : ExitStatus::success;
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
    // -n: an existing output (a link too, even one to nowhere) is refused before any work.
    if (m_options.no_clobber && m_options.output != "-" && fs::exists(fs::symlink_status(m_options.output, ec))) {
        if (m_options.skip_existing) {
            if (m_report != nullptr) m_report->skipped = true;
            return ExitStatus::success;
        }
        m_err << kProgram << "output " << output_name() << " exists (-n/--no-clobber): nothing written\n"
              << "Try 'tarvelo-convert --help' for more information.\n";
        return ExitStatus::usage;
    }
    try {
        ExitStatus status = open_input();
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
