#include "tools/tarvelo-convert/command_line.h"

#include "tarvelo_version.h"

#include "convert/wave_format.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <sstream>


namespace {

enum class OptionId { rate, channels, encoding, in_raw, out_raw, block, no_sse3, verbose, quiet, help, version };

struct OptionEntry {
    OptionId id;
    char short_name;         // 0 when there is none
    const char* long_name;
    const char* value_name;  // nullptr for a flag
    const char* help;
};

constexpr OptionEntry kOptions[] = {
    {OptionId::rate, 'r', "rate", "HZ", "output sample rate (default: the input's)"},
    {OptionId::channels, 'c', "channels", "N", "output channel count, 1 to 8 (default: the input's)"},
    {OptionId::encoding, 'e', "encoding", "ENC", "output encoding u8|s16|s24|s32|f32 (default: the input's)"},
    {OptionId::in_raw, 'i', "in-raw", "ENC:CH:HZ", "the input is headerless PCM of that format"},
    {OptionId::out_raw, 'o', "out-raw", nullptr, "write headerless PCM instead of WAV"},
    {OptionId::block, 'b', "block", "FRAMES", "input frames per conversion call (default: 10 ms of input)"},
    {OptionId::no_sse3, 'p', "no-sse3", nullptr, "sum the filters in plain order even where SSE3 is present"},
    {OptionId::verbose, 'v', "verbose", nullptr, "print the formats and the chosen conversion"},
    {OptionId::quiet, 'q', "quiet", nullptr, "print no progress and no summary"},
    {OptionId::help, 'h', "help", nullptr, "print this help and exit"},
    {OptionId::version, 'V', "version", nullptr, "print the version and exit"},
};

std::string encoding_names() {
    std::string text;
    for (const EncodingInfo& info : kEncodings) text += (text.empty() ? "" : ", ") + std::string(info.name);
    return text;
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
    const auto value = parse_positive(text);
    if (!value) return "invalid sample rate '" + text + "': expected a number of Hz";
    if (!is_supported_rate(*value))
        return "unsupported sample rate " + text + " Hz (supported: " + supported_list(kSupportedRates) + ")";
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
    case OptionId::in_raw: {
        RawFormat raw;
        if ((error = check_raw_format(value, raw)).empty()) o.raw_input = raw;
        return error;
    }
    case OptionId::out_raw: o.raw_output = true; return "";
    case OptionId::block:
        if ((error = check_block(value, number)).empty()) o.block_frames = number;
        return error;
    case OptionId::no_sse3: o.no_sse3 = true; return "";
    case OptionId::verbose: o.verbose = true; return "";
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

        const OptionEntry* entry = nullptr;
        std::optional<std::string> inline_value;
        if (arg.compare(0, 2, "--") == 0) {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            entry = find_long(name);
            if (!entry) return usage_error("unknown option '--" + name + "'");
            if (equals != std::string::npos) {
                if (!entry->value_name) return usage_error("option " + option_label(*entry) + " takes no value");
                inline_value = arg.substr(equals + 1);
            }
        } else {
            entry = find_short(arg[1]);
            if (!entry) return usage_error("unknown option '-" + std::string(1, arg[1]) + "'");
            if (arg.size() > 2) {
                if (!entry->value_name) return usage_error("option -" + std::string(1, arg[1]) + " takes no value");
                inline_value = arg.substr(2);  // -r48000
            }
        }

        std::string value;
        if (entry->value_name) {
            if (inline_value) {
                value = *inline_value;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return usage_error("option " + option_label(*entry) + " needs a value (" + entry->value_name + ")");
            }
        }
        const std::string error = apply(*entry, value, parsed);
        if (!error.empty()) return usage_error(error);
    }

    if (parsed.action == CommandAction::help || parsed.action == CommandAction::version) return parsed;
    if (positional.empty()) return usage_error("missing INPUT and OUTPUT");
    if (positional.size() == 1) return usage_error("missing OUTPUT");
    if (positional.size() > 2) return usage_error("unexpected argument '" + positional[2] + "'");
    parsed.options.input = positional[0];
    parsed.options.output = positional[1];
    return parsed;
}

std::string help_text() {
    std::ostringstream text;
    text << "Usage: tarvelo-convert [options] INPUT OUTPUT\n"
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
         << "Exit status: 0 done, 1 input, output or format error, 2 usage error.\n";
    return text.str();
}

std::string version_text() { return std::string("tarvelo-convert ") + TARVELO_VERSION + "\n"; }
