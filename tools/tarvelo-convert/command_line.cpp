#include "tools/tarvelo-convert/command_line.h"

#include "tarvelo_version.h"

#include "convert/wave_format.h"
#include "tools/options/option_table.h"
#include "tools/tarvelo-convert/sound_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <sstream>


namespace {

enum class OptionId { rate, channels, encoding, bits, quality, no_dither, no_normalize, in_raw, ignore_length, type, compression, out_raw, directory, jobs, block, no_sse3, verbose, progress, quiet, no_clobber, help, version };

constexpr int id(OptionId option) { return static_cast<int>(option); }

constexpr OptionSpec kOptions[] = {
    {id(OptionId::rate), 'r', "rate", "HZ", "output sample rate, e.g. 48000, 47999, 48k or 352.8k (default: the input's)"},
    {id(OptionId::channels), 'c', "channels", "N", "output channel count, 1 to 8; up to 32 kept at high and very-high (default: the input's)"},
    {id(OptionId::encoding), 'e', "encoding", "ENC",
     "output encoding u8|s16|s24|s32|f32, or sox's signed-integer, unsigned-integer, floating-point (float) with "
     "-b (default: the input's)"},
    {id(OptionId::bits), 'b', "bits", "BITS", "output bits 8|16|24|32; 32 keeps the input's integer or float"},
    {id(OptionId::quality), 0, "quality", "LEVEL", "exact|high|very-high (default: high; exact gives the filter's default bytes)"},
    {id(OptionId::no_dither), 'D', "no-dither", nullptr, "round 8- and 16-bit outputs of high and very-high without dither"},
    {id(OptionId::no_normalize), 0, "no-normalize", nullptr,
     "down-mix with the exact level's coefficients at high and very-high too (the loud channels may clip)"},
    {id(OptionId::in_raw), 'i', "in-raw", "ENC:CH:HZ", "the input is headerless PCM of that format"},
    {id(OptionId::ignore_length), 0, "ignore-length", nullptr, "accept a damaged or cut-short input: convert what is there, status 0"},
    {id(OptionId::type), 't', "type", "TYPE", "output file type, as listed below (default: by OUTPUT's extension)"},
    {id(OptionId::compression), 'C', "compression", "N",
     "FLAC's compression level 0 to 8 (default 5: the size changes, the samples never), or the quality of Ogg "
     "Vorbis and Opus 0 to 10 (higher is better)"},
    // No short form: "-o out.wav" would read as "write raw PCM" to someone used to -o.
    {id(OptionId::out_raw), 0, "out-raw", nullptr, "write headerless PCM whatever OUTPUT's extension"},
    {id(OptionId::directory), 'd', "directory", "DIR", "convert every INPUT into DIR under its own name (a batch)"},
    {id(OptionId::jobs), 'j', "jobs", "N", "conversions at once in a batch (default: one per processor)"},
    {id(OptionId::block), 0, "block", "FRAMES", "input frames per conversion call (default: 8192; the bytes do not depend on it)"},
    {id(OptionId::no_sse3), 'p', "no-sse3", nullptr, "sum the filters in plain order even where SSE3 is present"},
    {id(OptionId::verbose), 'v', "verbose", nullptr, "print the formats, the chosen conversion and the summary"},
    {id(OptionId::progress), 0, "progress", nullptr, "show progress and the summary even when stderr is no terminal"},
    {id(OptionId::quiet), 'q', "quiet", nullptr, "print no progress and no summary"},
    {id(OptionId::no_clobber), 'n', "no-clobber", nullptr, "never replace an existing OUTPUT (a batch skips it)"},
    {id(OptionId::help), 'h', "help", nullptr, "print this help and exit"},
    {id(OptionId::version), 'V', "version", nullptr, "print the version and exit"},
};

std::string check_raw_format(const std::string& text, RawFormat& raw) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
    // ffmpeg's -i names the input: here the input needs no option.
    if (first == std::string::npos)
        return "invalid raw format '" + text + "': expected ENC:CH:HZ, e.g. s16:2:44100 (-i is --in-raw here; "
               "name the input without it: tarvelo-convert " + text + " OUTPUT)";
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
        return "invalid raw format '" + text + "': expected ENC:CH:HZ, e.g. s16:2:44100";
    std::string error = check_encoding(text.substr(0, first), raw.encoding);
    if (error.empty()) error = check_any_channels(text.substr(first + 1, second - first - 1), raw.channels);
    if (error.empty()) error = check_any_rate(text.substr(second + 1), raw.rate);
    return error;
}

// Accepts 1 to kMaxBlockFrames: 65536 passes and 65537 is refused. The conversion sizes its
// buffers from this number.
std::string check_block(const std::string& text, int32_t& frames) {
    const auto value = parse_positive(text);
    if (!value || *value > kMaxBlockFrames)
        return "invalid block '" + text + "': expected 1 to " + std::to_string(kMaxBlockFrames) + " frames";
    frames = *value;
    return "";
}

// Stores one option; returns the usage error or an empty string.
std::string apply(const OptionSpec& entry, const std::string& value, ParsedCommandLine& parsed) {
    ConvertOptions& o = parsed.options;
    int32_t number = 0;
    std::string error;
    switch (static_cast<OptionId>(entry.id)) {
    case OptionId::rate: return store_checked(value, o.rate, check_any_rate);
    case OptionId::channels: return store_checked(value, o.channels, check_any_channels);
    case OptionId::encoding:
        o.encoding_kind = sample_kind_named(value);
        return store_checked(value, o.encoding, check_encoding);
    case OptionId::bits: return store_checked(value, o.bits, check_bits);
    case OptionId::quality:
        if ((error = check_quality(value, number)).empty()) o.quality = static_cast<tarvelo::Quality>(number);
        return error;
    case OptionId::no_dither: o.dither = false; return "";
    case OptionId::no_normalize: o.normalize_downmix = false; return "";
    case OptionId::in_raw: {
        RawFormat raw;
        if ((error = check_raw_format(value, raw)).empty()) o.raw_input = raw;
        return error;
    }
    case OptionId::type: {
        const auto type = file_type_named(value);
        if (!type) {
            std::vector<std::string> names;
            for (const FileTypeInfo& info : kFileTypes)
                if (type_available(info.type)) names.push_back(info.name);
            return "unknown file type '" + value + "' (known: " + file_type_names() + ")" + did_you_mean(value, names);
        }
        o.requested_type = *type;
        return "";
    }
    case OptionId::ignore_length: o.accept_damaged = true; return "";
    case OptionId::compression: {
        const auto level = value == "0" ? std::optional<int32_t>(0) : parse_positive(value);
        if (!level || *level > 10) return "invalid compression '" + value + "': expected 0 to 10";
        o.compression = *level;
        return "";
    }
    case OptionId::out_raw: o.raw_output = true; return "";
    case OptionId::directory:
        if (value.empty()) return "option --directory needs a folder";
        o.directory = value;
        return "";
    case OptionId::jobs: {
        const auto jobs = parse_positive(value);
        if (!jobs || *jobs > kMaxJobs) return "invalid jobs '" + value + "': expected 1 to " + std::to_string(kMaxJobs);
        o.jobs = *jobs;
        return "";
    }
    case OptionId::block:
        if ((error = check_block(value, number)).empty()) o.block_frames = number;
        return error;
    case OptionId::no_sse3: o.no_sse3 = true; return "";
    case OptionId::verbose: o.verbose = true; return "";
    case OptionId::progress: o.progress = true; return "";
    case OptionId::quiet: o.quiet = true; return "";
    case OptionId::no_clobber: o.no_clobber = true; return "";
    case OptionId::help: parsed.action = CommandAction::help; return "";
    case OptionId::version:
        if (parsed.action != CommandAction::help) parsed.action = CommandAction::version;
        return "";
    }
    return "";
}

// sox's effects after the files, and what they are here.
struct EffectWord {
    const char* word;
    const char* option;  // nullptr: nothing here does it
};
constexpr EffectWord kEffectWords[] = {
    {"rate", "-r"}, {"channels", "-c"}, {"remix", "-c"}, {"dither", nullptr}, {"gain", nullptr}, {"vol", nullptr},
    {"norm", nullptr}, {"trim", nullptr}, {"speed", nullptr}, {"tempo", nullptr}, {"pitch", nullptr}, {"fade", nullptr},
    {"reverse", nullptr}, {"silence", nullptr},
};

bool is_effect_word(const std::string& word) {
    for (const EffectWord& effect : kEffectWords)
        if (word == effect.word) return true;
    return false;
}

std::string extra_argument_error(const std::vector<std::string>& positional) {
    const std::string& word = positional[2];
    for (const EffectWord& effect : kEffectWords) {
        if (word != effect.word) continue;
        if (effect.option != nullptr) {
            const std::string value = positional.size() > 3 ? " " + positional[3] : " VALUE";
            return "'" + word + value + "' is a sox effect: here it is an option before the files, " + effect.option +
                   value;
        }
        if (word == "dither") return "'dither' is a sox effect: here the high levels dither 8- and 16-bit outputs "
                                     "by default (-D turns it off)";
        return "'" + word + "' is a sox effect: tarvelo-convert changes rate, channels and encoding only";
    }
    return "unexpected argument '" + word + "' (several inputs need -d DIR)";
}

// Starts from a fresh result, so options stored before the error do not reach the caller.
ParsedCommandLine usage_error(std::string message) {
    ParsedCommandLine parsed;
    parsed.action = CommandAction::usage_error;
    parsed.error = std::move(message);
    return parsed;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
    ParsedCommandLine parsed;
    parsed.action = CommandAction::convert;
    const ParsedArguments arguments = parse_arguments(
        kOptions, args, [&parsed](const OptionSpec& option, const std::string& value) { return apply(option, value, parsed); });
    if (!arguments.error.empty()) {
        // "in.wav out.wav gain -3": the effect, not its value, is what to explain.
        for (size_t i = 2; i < args.size(); ++i)
            if (is_effect_word(args[i]) && args[i - 1][0] != '-' && args[i - 2][0] != '-')
                return usage_error(extra_argument_error({args[i - 2], args[i - 1], args[i]}));
        return usage_error(arguments.error);
    }
    const std::vector<std::string>& positional = arguments.positional;

    if (parsed.action == CommandAction::help || parsed.action == CommandAction::version) return parsed;
    ConvertOptions& o = parsed.options;
    if (o.raw_output && o.requested_type && *o.requested_type != FileType::raw)
        return usage_error("--out-raw writes headerless PCM: it does not go with -t " +
                           std::string(file_type_info(*o.requested_type).name));
    if (o.bits && o.encoding && o.encoding_kind) {
        // sox's "-e signed-integer -b 24".
        std::string error = encoding_of_kind(*o.encoding_kind, *o.bits, *o.encoding);
        if (!error.empty()) return usage_error(error);
        o.bits.reset();
        o.encoding_kind.reset();  // resolved: the encoding says it all
    }
    if (o.bits && o.encoding)
        return usage_error("give the output's encoding (-e) or its bits (-b), not both");
    // The level may come after the rate: its limits are checked once every option is read.
    for (const std::optional<int32_t>& rate : {o.rate, o.raw_input ? std::optional<int32_t>(o.raw_input->rate) : std::nullopt})
        if (rate) {
            const std::string error = check_rate_at_level(*rate, o.quality);
            if (!error.empty()) return usage_error(error);
        }
    for (const std::optional<int32_t>& channels :
         {o.channels, o.raw_input ? std::optional<int32_t>(o.raw_input->channels) : std::nullopt})
        if (channels) {
            const std::string error = check_channels_at_level(*channels, o.quality);
            if (!error.empty()) return usage_error(error);
        }
    if (!o.directory.empty()) {
        if (positional.empty()) return usage_error("missing INPUT: a batch needs at least one file");
        for (const std::string& input : positional)
            if (input == "-") return usage_error("a batch converts files: standard input cannot be one of them");
        o.inputs = positional;
        return parsed;
    }
    if (o.jobs) return usage_error("--jobs is for batches (-d DIR)");
    if (positional.empty()) return usage_error("missing INPUT and OUTPUT");
    if (positional.size() == 1) return usage_error("missing OUTPUT");
    if (positional.size() > 2) return usage_error(extra_argument_error(positional));
    o.input = positional[0];
    o.output = positional[1];
    std::string error = decide_output_kind(o);
    if (error.empty()) error = check_input_kind(o);
    if (!error.empty()) return usage_error(error);
    return parsed;
}

std::string decide_output_kind(ConvertOptions& o) {
    if (o.raw_output) {
        o.output_type = FileType::raw;
    } else if (o.requested_type) {
        o.output_type = *o.requested_type;
    } else {
        const std::string extension = o.output == "-" ? "" : extension_of(o.output);
        const auto type = extension.empty() ? std::optional<FileType>(FileType::wav) : file_type_of_extension(extension);
        if (!type)
            return "unknown output extension '" + extension + "' (known: " + extension_names() +
                   "; -t TYPE names the type, --out-raw writes headerless PCM under any name)";
        o.output_type = *type;
    }
    if (o.compression) {
        const FileType type = o.output_type;
        if (type != FileType::flac && type != FileType::vorbis && type != FileType::opus)
            return "--compression is for FLAC, Ogg Vorbis and Opus outputs, not " +
                   std::string(file_type_info(type).title);
        if (type == FileType::flac && *o.compression > 8)
            return "invalid compression " + std::to_string(*o.compression) + " for FLAC: expected 0 to 8";
    }
    if (uses_sound_library(o.output_type) && !sound_library_available())
        return std::string(file_type_info(o.output_type).title) + " output: " + SoundFileWriter::check(o.output_type, {});
    return "";
}

std::string check_input_kind(const ConvertOptions& o) {
    const std::string input_extension = o.input == "-" ? "" : extension_of(o.input);
    // Only the name is judged. Standard input has none, so headerless PCM from there passes and is
    // reported when its header is read.
    if (!o.raw_input && (input_extension == ".raw" || input_extension == ".pcm"))
        return "input '" + o.input + "' is headerless PCM: give its format with --in-raw ENC:CH:HZ, e.g. --in-raw s16:2:44100";
    return "";
}

OptionTable command_line_options() { return kOptions; }

std::string help_text() {
    std::ostringstream text;
    const bool library = sound_library_available();
    text << "Usage: tarvelo-convert [options] INPUT OUTPUT\n"
            "       tarvelo-convert [options] INPUT... -d DIR\n"
         << wrap_text(library ? "Converts WAV, FLAC, AIFF and other sound files or raw PCM: sample rate, encoding and "
                                "channel count in one pass."
                              : "Converts WAV files or raw PCM: sample rate, encoding and channel count in one pass.")
         << "INPUT or OUTPUT '-' is standard input or output.\n\nOptions:\n";
    text << option_help_lines(kOptions);
    text << "\n"
         << sample_limits_help()
         << wrap_text("Types: " + file_type_names() + ".", 80, 2)
         << "OUTPUT's extension picks the type unless -t names it:\n"
         << "  "
         << wrap_text(extension_names() + " (.raw and .pcm headerless); without one, and for '-', WAV." +
                          (library ? " A WAV over 4 GiB is written as RF64." : ""),
                      80, 2, 2)
         << "INPUT's type is read from its content.\n"
         << wrap_text("Exit status: 0 done, 1 input, output or format error, 2 usage error, 128 + N after signal N. "
                      "A named OUTPUT is replaced only when complete: on any failure or signal an existing file "
                      "stays as it was.");
    return text.str();
}

std::string version_text() { return std::string("tarvelo-convert ") + TARVELO_VERSION + "\n"; }
