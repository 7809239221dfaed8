#include "tools/tarvelo-convert/command_line.h"

#include "tarvelo_version.h"

#include "convert/wave_format.h"
#include "tools/tarvelo-convert/sound_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <sstream>


namespace {

enum class OptionId { rate, channels, encoding, bits, in_raw, type, out_raw, directory, jobs, block, no_sse3, verbose, progress, quiet, help, version };

struct OptionEntry {
    OptionId id;
    char short_name;         // 0 when there is none
    const char* long_name;
    const char* value_name;  // nullptr for a flag
    const char* help;
};

constexpr OptionEntry kOptions[] = {
    {OptionId::rate, 'r', "rate", "HZ", "output sample rate, e.g. 48000, 48k or 44.1k (default: the input's)"},
    {OptionId::channels, 'c', "channels", "N", "output channel count, 1 to 8 (default: the input's)"},
    {OptionId::encoding, 'e', "encoding", "ENC", "output encoding u8|s16|s24|s32|f32 (default: the input's)"},
    {OptionId::bits, 'b', "bits", "BITS", "output bits 8|16|24|32; 32 keeps the input's integer or float"},
    {OptionId::in_raw, 'i', "in-raw", "ENC:CH:HZ", "the input is headerless PCM of that format"},
    {OptionId::type, 't', "type", "TYPE", "output file type wav|raw|flac|aiff|w64|rf64|caf|ogg|opus (default: by OUTPUT's extension)"},
    // No short form: "-o out.wav" would read as "write raw PCM" to someone used to -o.
    {OptionId::out_raw, 0, "out-raw", nullptr, "write headerless PCM whatever OUTPUT's extension"},
    {OptionId::directory, 'd', "directory", "DIR", "convert every INPUT into DIR under its own name (a batch)"},
    {OptionId::jobs, 'j', "jobs", "N", "conversions at once in a batch (default: one per processor)"},
    {OptionId::block, 0, "block", "FRAMES", "input frames per conversion call (default: 10 ms of input)"},
    {OptionId::no_sse3, 'p', "no-sse3", nullptr, "sum the filters in plain order even where SSE3 is present"},
    {OptionId::verbose, 'v', "verbose", nullptr, "print the formats, the chosen conversion and the summary"},
    {OptionId::progress, 0, "progress", nullptr, "show progress and the summary even when stderr is no terminal"},
    {OptionId::quiet, 'q', "quiet", nullptr, "print no progress and no summary"},
    {OptionId::help, 'h', "help", nullptr, "print this help and exit"},
    {OptionId::version, 'V', "version", nullptr, "print the version and exit"},
};

std::string encoding_names() {
    std::string text;
    for (const EncodingInfo& info : kEncodings) text += (text.empty() ? "" : ", ") + std::string(info.name);
    return text;
}

// A rate as a number of Hz or of kHz with a 'k' ("48k", "44.1k", "11.025k") that comes to
// whole Hz; nothing otherwise.
std::optional<int32_t> parse_rate(const std::string& text) {
    if (text.empty() || (text.back() != 'k' && text.back() != 'K')) return std::nullopt;
    const std::string number = text.substr(0, text.size() - 1);
    const size_t dot = number.find('.');
    const std::string whole = number.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
    const auto digits = [](const std::string& t) { return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    if (whole.empty() || whole.size() > 6 || fraction.size() > 3 || !digits(whole) || !digits(fraction) ||
        (dot != std::string::npos && fraction.empty()))
        return std::nullopt;
    std::string hertz = whole + fraction + std::string(3 - fraction.size(), '0');
    return static_cast<int32_t>(std::strtol(hertz.c_str(), nullptr, 10));
}

// A whole decimal number in [1, INT32_MAX]; nothing otherwise.
std::optional<int32_t> parse_positive(const std::string& text) {
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < 1 || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<SampleEncoding> parse_encoding(const std::string& text) {
    for (const EncodingInfo& info : kEncodings)
        if (text == info.name) return info.encoding;
    return std::nullopt;
}

// Each check returns an empty string when the value is good, else the usage error.
std::string check_rate(const std::string& text, int32_t& rate) {
    auto value = parse_positive(text);
    if (!value) value = parse_rate(text);
    if (!value || *value < 1) return "invalid sample rate '" + text + "': expected a number of Hz, or of kHz as 48k";
    if (!is_supported_rate(*value))
        return "unsupported sample rate " + std::to_string(*value) + " Hz (supported: " + supported_list(kSupportedRates) + ")";
    rate = *value;
    return "";
}

std::string check_channels(const std::string& text, int32_t& channels) {
    const auto value = parse_positive(text);
    if (!value || !is_supported_channel_count(*value))
        return "unsupported channel count '" + text + "' (supported: " + supported_list(kSupportedChannels) + ")";
    channels = *value;
    return "";
}

std::string check_encoding(const std::string& text, SampleEncoding& encoding) {
    const auto value = parse_encoding(text);
    if (!value) return "unknown encoding '" + text + "' (supported: " + encoding_names() + ")";
    encoding = *value;
    return "";
}

std::string check_bits(const std::string& text, int32_t& bits) {
    const auto value = parse_positive(text);
    if (!value || !is_supported_bits(*value))
        return "unsupported bits '" + text + "' (supported: " + supported_list(kSupportedBits) + ")";
    bits = *value;
    return "";
}

std::string check_raw_format(const std::string& text, RawFormat& raw) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
        return "invalid raw format '" + text + "': expected ENC:CH:HZ, e.g. s16:2:44100";
    std::string error = check_encoding(text.substr(0, first), raw.encoding);
    if (error.empty()) error = check_channels(text.substr(first + 1, second - first - 1), raw.channels);
    if (error.empty()) error = check_rate(text.substr(second + 1), raw.rate);
    return error;
}

std::string check_block(const std::string& text, int32_t& frames) {
    const auto value = parse_positive(text);
    if (!value || *value > kMaxBlockFrames)
        return "invalid block '" + text + "': expected 1 to " + std::to_string(kMaxBlockFrames) + " frames";
    frames = *value;
    return "";
}

std::string option_label(const OptionEntry& entry) { return std::string("--") + entry.long_name; }

// Reads the option's value from the rest of its argument or the next one; returns the usage
// error or an empty string.
std::string take_value(const OptionEntry& entry, const std::optional<std::string>& inline_value,
                       const std::vector<std::string>& args, size_t& i, std::string& value) {
    if (!entry.value_name) return "";
    if (inline_value) {
        value = *inline_value;
    } else if (i + 1 < args.size()) {
        value = args[++i];
    } else {
        return "option " + option_label(entry) + " needs a value (" + entry.value_name + ")";
    }
    return "";
}

// Stores one option; returns the usage error or an empty string.
std::string apply(const OptionEntry& entry, const std::string& value, ParsedCommandLine& parsed) {
    ConvertOptions& o = parsed.options;
    int32_t number = 0;
    std::string error;
    switch (entry.id) {
    case OptionId::rate:
        if ((error = check_rate(value, number)).empty()) o.rate = number;
        return error;
    case OptionId::channels:
        if ((error = check_channels(value, number)).empty()) o.channels = number;
        return error;
    case OptionId::encoding: {
        SampleEncoding encoding{};
        if ((error = check_encoding(value, encoding)).empty()) o.encoding = encoding;
        return error;
    }
    case OptionId::bits:
        if ((error = check_bits(value, number)).empty()) o.bits = number;
        return error;
    case OptionId::in_raw: {
        RawFormat raw;
        if ((error = check_raw_format(value, raw)).empty()) o.raw_input = raw;
        return error;
    }
    case OptionId::type: {
        const auto type = file_type_named(value);
        if (!type) return "unknown file type '" + value + "' (known: " + file_type_names() + ")";
        o.requested_type = *type;
        return "";
    }
    case OptionId::out_raw: o.raw_output = true; return "";
    case OptionId::directory:
        if (value.empty()) return "option --directory needs a folder";
        o.directory = value;
        return "";
    case OptionId::jobs: {
        const auto jobs = parse_positive(value);
        if (!jobs || *jobs > 1024) return "invalid jobs '" + value + "': expected 1 to 1024";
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
    case OptionId::help: parsed.action = CommandAction::help; return "";
    case OptionId::version:
        if (parsed.action != CommandAction::help) parsed.action = CommandAction::version;
        return "";
    }
    return "";
}

const OptionEntry* find_long(const std::string& name) {
    for (const OptionEntry& entry : kOptions)
        if (name == entry.long_name) return &entry;
    return nullptr;
}

const OptionEntry* find_short(char name) {
    for (const OptionEntry& entry : kOptions)
        if (entry.short_name == name) return &entry;
    return nullptr;
}

ParsedCommandLine usage_error(std::string message) {
    ParsedCommandLine parsed;
    parsed.action = CommandAction::usage_error;
    parsed.error = std::move(message);
    return parsed;
}

}  // namespace

const EncodingInfo& encoding_info(SampleEncoding encoding) {
    for (const EncodingInfo& info : kEncodings)
        if (info.encoding == encoding) return info;
    return kEncodings[0];
}

std::optional<SampleEncoding> encoding_of(int32_t bits, bool is_float) {
    for (const EncodingInfo& info : kEncodings)
        if (info.bits == bits && info.is_float == is_float) return info.encoding;
    return std::nullopt;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
    ParsedCommandLine parsed;
    parsed.action = CommandAction::convert;
    std::vector<std::string> positional;
    bool options_ended = false;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }

        if (arg.compare(0, 2, "--") == 0) {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionEntry* entry = find_long(name);
            if (!entry) return usage_error("unknown option '--" + name + "'");
            std::optional<std::string> inline_value;
            if (equals != std::string::npos) {
                if (!entry->value_name) return usage_error("option " + option_label(*entry) + " takes no value");
                inline_value = arg.substr(equals + 1);
            }
            std::string value;
            std::string error = take_value(*entry, inline_value, args, i, value);
            if (error.empty()) error = apply(*entry, value, parsed);
            if (!error.empty()) return usage_error(error);
            continue;
        }
        // Short flags bundle ("-qv"); an option that takes a value takes the rest of the
        // argument ("-r48000", "-qr48000") or else the next one.
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionEntry* entry = find_short(arg[k]);
            if (!entry) return usage_error("unknown option '-" + std::string(1, arg[k]) + "'");
            std::optional<std::string> inline_value;
            if (entry->value_name && k + 1 < arg.size()) inline_value = arg.substr(k + 1);
            std::string value;
            std::string error = take_value(*entry, inline_value, args, i, value);
            if (error.empty()) error = apply(*entry, value, parsed);
            if (!error.empty()) return usage_error(error);
            if (entry->value_name) break;
        }
    }

    if (parsed.action == CommandAction::help || parsed.action == CommandAction::version) return parsed;
    ConvertOptions& o = parsed.options;
    if (o.raw_output && o.requested_type && *o.requested_type != FileType::raw)
        return usage_error("--out-raw writes headerless PCM: it does not go with -t " +
                           std::string(file_type_info(*o.requested_type).name));
    if (o.bits && o.encoding)
        return usage_error("give the output's encoding (-e) or its bits (-b), not both");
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
    if (positional.size() > 2)
        return usage_error("unexpected argument '" + positional[2] + "' (several inputs need -d DIR)");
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
    if (uses_sound_library(o.output_type) && !sound_library_available())
        return std::string(file_type_info(o.output_type).title) + " output: " + SoundFileWriter::check(o.output_type, {});
    return "";
}

std::string check_input_kind(const ConvertOptions& o) {
    const std::string input_extension = o.input == "-" ? "" : extension_of(o.input);
    if (!o.raw_input && (input_extension == ".raw" || input_extension == ".pcm"))
        return "input '" + o.input + "' is headerless PCM: give its format with --in-raw ENC:CH:HZ, e.g. --in-raw s16:2:44100";
    return "";
}

std::string help_text() {
    std::ostringstream text;
    text << "Usage: tarvelo-convert [options] INPUT OUTPUT\n"
            "       tarvelo-convert [options] INPUT... -d DIR\n"
            "Converts WAV or raw PCM audio: sample rate, encoding and channel count in one pass.\n"
            "INPUT or OUTPUT '-' is standard input or output.\n\nOptions:\n";
    for (const OptionEntry& entry : kOptions) {
        std::string names = "  ";
        names += entry.short_name ? std::string("-") + entry.short_name + ", " : "    ";
        names += std::string("--") + entry.long_name;
        if (entry.value_name) names += std::string(" ") + entry.value_name;
        if (names.size() < 26) names.resize(26, ' ');
        else names += "  ";
        text << names << entry.help << '\n';
    }
    text << "\nRates (Hz): " << supported_list(kSupportedRates) << "\n"
         << "Channels: 1 to 8. Encodings: " << encoding_names() << ".\n"
         << "OUTPUT's extension picks its type unless -t names one: " << extension_names() << "\n"
         << "(.raw and .pcm headerless); without one, and for '-', WAV. A WAV over 4 GiB is written as RF64.\n"
         << "INPUT's type is read from its content.\n"
         << "Exit status: 0 done, 1 input, output or format error, 2 usage error, 128 + N after signal N\n"
         << "(the output file is removed on any failure or signal).\n";
    return text.str();
}

std::string version_text() { return std::string("tarvelo-convert ") + TARVELO_VERSION + "\n"; }
