#include "tools/tarvelo-graph/graph_command_line.h"

#include "tarvelo_version.h"

#include "convert/wave_format.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

enum class OptionId { rate, channels, encoding, pts_regulation, time_offset, filter, verbose, quiet, help, version };

struct OptionEntry {
    OptionId id;
    char short_name;  // 0: long form only
    const char* long_name;
    const char* value_name;  // null: a flag
    const char* help;
};

constexpr OptionEntry kOptions[] = {
    {OptionId::rate, 'r', "rate", "HZ", "output sample rate (default: the input's)"},
    {OptionId::channels, 'c', "channels", "N", "output channel count, 1 to 8 (default: the input's)"},
    {OptionId::encoding, 'e', "encoding", "ENC", "output encoding u8|s16|s24|s32|f32 (default: the input's)"},
    {OptionId::pts_regulation, 'p', "pts-regulation", nullptr,
     "keep the output continuous in time where the source's time stamps jump"},
    {OptionId::time_offset, 't', "time-offset", "MS",
     "use the tool's own source, stamping the first sample at MS milliseconds (0 to 3600000)"},
    {OptionId::filter, 'f', "filter", "FILE",
     "the filter module to load (default: TarveloResampler.ax beside this program, else the registered filter)"},
    {OptionId::verbose, 'v', "verbose", nullptr, "describe the graph and the run on standard error"},
    {OptionId::quiet, 'q', "quiet", nullptr, "print nothing but errors"},
    {OptionId::help, 'h', "help", nullptr, "show this help and exit"},
    {OptionId::version, 0, "version", nullptr, "show the version and exit"},
};

constexpr int32_t kMaxTimeOffsetMs = 3600000;  // an hour

std::optional<int64_t> parse_integer(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
    return value;
}

std::string apply(GraphOptions& o, OptionId id, const std::string& value) {
    switch (id) {
    case OptionId::rate: {
        const auto number = parse_integer(value);
        if (!number) return "invalid sample rate '" + value + "': expected a number of Hz";
        if (!is_supported_rate(static_cast<int32_t>(*number)) || *number > INT32_MAX)
            return "unsupported sample rate " + value + " Hz (supported: " + supported_list(kSupportedRates) + ")";
        o.rate = static_cast<int32_t>(*number);
        return {};
    }
    case OptionId::channels: {
        const auto number = parse_integer(value);
        if (!number || *number > INT32_MAX || !is_supported_channel_count(static_cast<int32_t>(*number)))
            return "unsupported channel count '" + value + "' (supported: 1 to 8)";
        o.channels = static_cast<int32_t>(*number);
        return {};
    }
    case OptionId::encoding:
        for (const EncodingInfo& info : kEncodings) {
            if (value == info.name) {
                o.encoding = info.encoding;
                return {};
            }
        }
        return "unknown encoding '" + value + "' (supported: u8, s16, s24, s32, f32)";
    case OptionId::time_offset: {
        const auto number = parse_integer(value);
        if (!number || *number < 0 || *number > kMaxTimeOffsetMs)
            return "invalid time offset '" + value + "': expected 0 to 3600000 milliseconds";
        o.time_offset_ms = static_cast<int32_t>(*number);
        return {};
    }
    case OptionId::filter:
        if (value.empty()) return "option --filter needs a file name";
        o.filter_module = value;
        return {};
    case OptionId::pts_regulation: o.pts_regulation = true; return {};
    case OptionId::verbose: o.verbose = true; return {};
    case OptionId::quiet: o.quiet = true; return {};
    case OptionId::help:
    case OptionId::version: return {};
    }
    return {};
}

const OptionEntry* find_long(const std::string& name) {
    for (const OptionEntry& entry : kOptions)
        if (name == entry.long_name) return &entry;
    return nullptr;
}

const OptionEntry* find_short(char name) {
    for (const OptionEntry& entry : kOptions)
        if (entry.short_name != 0 && entry.short_name == name) return &entry;
    return nullptr;
}

}  // namespace

ParsedGraphCommandLine parse_graph_command_line(const std::vector<std::string>& args) {
    ParsedGraphCommandLine result;
    std::vector<std::string> positional;
    bool help = false;
    bool version = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const OptionEntry* entry = nullptr;
        std::string value;
        bool has_inline_value = false;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            entry = find_long(name);
            if (entry == nullptr) {
                result.error = "unknown option '--" + name + "'";
                return result;
            }
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                has_inline_value = true;
            }
        } else if (arg.size() >= 2 && arg[0] == '-' && arg != "-") {
            entry = find_short(arg[1]);
            if (entry == nullptr) {
                result.error = "unknown option '" + arg.substr(0, 2) + "'";
                return result;
            }
            if (arg.size() > 2) {
                value = arg.substr(2);
                has_inline_value = true;
            }
        } else {
            positional.push_back(arg);
            continue;
        }
        const std::string shown = entry->short_name != 0 ? std::string("-") + entry->short_name : std::string("--") + entry->long_name;
        if (entry->value_name != nullptr && !has_inline_value) {
            if (i + 1 >= args.size()) {
                result.error = "option " + shown + " needs a value (" + entry->value_name + ")";
                return result;
            }
            value = args[++i];
        } else if (entry->value_name == nullptr && has_inline_value) {
            result.error = "option " + shown + " takes no value";
            return result;
        }
        if (entry->id == OptionId::help) help = true;
        if (entry->id == OptionId::version) version = true;
        const std::string error = apply(result.options, entry->id, value);
        if (!error.empty()) {
            result.error = error;
            return result;
        }
    }
    if (help) {
        result.action = GraphAction::help;
        return result;
    }
    if (version) {
        result.action = GraphAction::version;
        return result;
    }
    if (positional.size() != 2) {
        result.error = positional.size() < 2 ? "expected INPUT.wav and OUTPUT.wav" : "too many file names";
        return result;
    }
    if (result.options.verbose && result.options.quiet) {
        result.error = "--verbose and --quiet exclude each other";
        return result;
    }
    result.options.input = positional[0];
    result.options.output = positional[1];
    result.action = GraphAction::convert;
    return result;
}

std::string graph_help_text() {
    std::ostringstream text;
    text << "Usage: tarvelo-graph [options] INPUT.wav OUTPUT.wav\n"
            "Converts a WAV file through a DirectShow graph: source, Tarvelo Audio Resampler, file writer.\n\n"
            "Options:\n";
    for (const OptionEntry& entry : kOptions) {
        std::string left = entry.short_name != 0 ? std::string("  -") + entry.short_name + ", " : std::string("      ");
        left += std::string("--") + entry.long_name;
        if (entry.value_name != nullptr) left += std::string(" ") + entry.value_name;
        if (left.size() < 28) left.resize(28, ' ');
        else left += "  ";
        text << left << entry.help << "\n";
    }
    text << "\nRates (Hz): " << supported_list(kSupportedRates) << ".\n"
         << "Channels: 1 to 8. Encodings: u8, s16, s24, s32, f32.\n";
    return text.str();
}

std::string graph_version_text() { return std::string("tarvelo-graph ") + TARVELO_VERSION + "\n"; }
