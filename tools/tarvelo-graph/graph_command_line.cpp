#include "tools/tarvelo-graph/graph_command_line.h"

#include "tarvelo_version.h"

#include "convert/wave_format.h"

#include "tools/options/option_table.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// Each value needs a row in kOptions to be reachable and a case in apply() to have an effect.
enum class OptionId { rate, channels, encoding, quality, no_dither, pts_regulation, time_offset, filter, verbose, quiet, help, version };

// The table stores plain integers; apply() casts them back to OptionId.
constexpr int id(OptionId option) { return static_cast<int>(option); }

constexpr OptionSpec kOptions[] = {
    {id(OptionId::rate), 'r', "rate", "HZ", "output sample rate, e.g. 48000 or 352.8k (default: the input's)"},
    {id(OptionId::channels), 'c', "channels", "N", "output channel count (default: the input's)"},
    {id(OptionId::encoding), 'e', "encoding", "ENC", "output encoding u8|s16|s24|s32|f32 (default: the input's)"},
    {id(OptionId::quality), 0, "quality", "LEVEL", "the filter's level exact|high|very-high (default: the user's, else exact)"},
    {id(OptionId::no_dither), 0, "no-dither", nullptr, "no dither where high and very-high write 8 or 16 bits"},
    {id(OptionId::pts_regulation), 'p', "pts-regulation", nullptr,
     "keep the output continuous in time where the source's time stamps jump"},
    {id(OptionId::time_offset), 't', "time-offset", "MS",
     "use the tool's own source, stamping the first sample at MS milliseconds (0 to 3600000)"},
    {id(OptionId::filter), 'f', "filter", "FILE",
     "the filter module to load (default: TarveloResampler.ax beside this program, else the registered filter)"},
    {id(OptionId::verbose), 'v', "verbose", nullptr, "describe the graph and the run on standard error"},
    {id(OptionId::quiet), 'q', "quiet", nullptr, "print nothing but errors"},
    {id(OptionId::help), 'h', "help", nullptr, "show this help and exit"},
    {id(OptionId::version), 0, "version", nullptr, "show the version and exit"},
};

constexpr int32_t kMaxTimeOffsetMs = 3600000;  // an hour

// A whole number of milliseconds from 0 to an hour.
std::string check_time_offset(const std::string& text, int32_t& ms) {
    // 3600000 has seven digits, so longer text cannot be needed, and the cap keeps strtol from
    // overflowing even where long has 32 bits. Zero padding counts towards the cap: "00000005" is
    // refused.
    const bool digits = !text.empty() && text.size() <= 7 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Text that is not all digits becomes -1 and meets the same refusal as a number out of range.
    // "-5" fails on its sign, "3600001" on the limit below.
    const long value = digits ? std::strtol(text.c_str(), nullptr, 10) : -1;
    if (value < 0 || value > kMaxTimeOffsetMs)
        return "invalid time offset '" + text + "': expected 0 to 3600000 milliseconds";
    // Written only on success, so a refused value leaves the previous one in place.
    ms = static_cast<int32_t>(value);
    return "";
}

// Stores one option; returns the usage error or an empty string.
std::string apply(GraphOptions& o, bool& help, bool& version, const OptionSpec& option, const std::string& value) {
    switch (static_cast<OptionId>(option.id)) {
    case OptionId::rate: return store_checked(value, o.rate, check_any_rate);
    case OptionId::channels: return store_checked(value, o.channels, check_any_channels);
    case OptionId::encoding: return store_checked(value, o.encoding, check_encoding);
    case OptionId::quality: return store_checked(value, o.quality, check_quality);
    case OptionId::no_dither: o.no_dither = true; return "";
    case OptionId::time_offset: return store_checked(value, o.time_offset_ms, check_time_offset);
    case OptionId::filter:
        if (value.empty()) return "option --filter needs a file name";
        o.filter_module = value;
        return "";
    case OptionId::pts_regulation: o.pts_regulation = true; return "";
    case OptionId::verbose: o.verbose = true; return "";
    case OptionId::quiet: o.quiet = true; return "";
    case OptionId::help: help = true; return "";
    case OptionId::version: version = true; return "";
    }
    return "";
}

}  // namespace

ParsedGraphCommandLine parse_graph_command_line(const std::vector<std::string>& args) {
    ParsedGraphCommandLine result;
    bool help = false;
    bool version = false;
    const ParsedArguments arguments =
        parse_arguments(kOptions, args, [&](const OptionSpec& option, const std::string& value) {
            return apply(result.options, help, version, option, value);
        });
    if (!arguments.error.empty()) {
        result.error = arguments.error;
        return result;
    }
    if (help) {
        result.action = GraphAction::help;
        return result;
    }
    if (version) {
        result.action = GraphAction::version;
        return result;
    }
    const std::vector<std::string>& positional = arguments.positional;
    if (positional.size() != 2) {
        result.error = positional.size() < 2 ? "expected INPUT.wav and OUTPUT.wav" : "too many file names";
        return result;
    }
    if (result.options.verbose && result.options.quiet) {
        result.error = "--verbose and --quiet exclude each other";
        return result;
    }
    // The level may come after the rate. Without one, the rates and counts asked for are the
    // exact level's: the user's stored level may change under a script that names none.
    {
        const tarvelo::Quality level = result.options.quality ? static_cast<tarvelo::Quality>(*result.options.quality)
                                                              : tarvelo::Quality::exact;
        std::string error = result.options.rate ? check_rate_at_level(*result.options.rate, level) : "";
        if (error.empty() && result.options.channels) error = check_channels_at_level(*result.options.channels, level);
        if (!error.empty()) {
            result.error = error;
            return result;
        }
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
    text << option_help_lines(kOptions, 28);
    text << "\n"
         << sample_limits_help();
    return text.str();
}

std::string graph_version_text() { return std::string("tarvelo-graph ") + TARVELO_VERSION + "\n"; }
