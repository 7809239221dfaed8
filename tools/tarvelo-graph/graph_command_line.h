// The command line of tarvelo-graph: one option table drives parsing and --help. Parsing never
// exits: it returns what to do, or the error for main to print with status 2.
#pragma once

#include "tools/options/option_table.h"

#include "tools/options/sample_options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct GraphOptions {
    std::string input;   // WAV file
    std::string output;  // WAV file
    std::optional<int32_t> rate;             // output; default the input's
    std::optional<int32_t> channels;         // output; default the input's
    std::optional<SampleEncoding> encoding;  // output; default the input's
    bool pts_regulation = false;
    std::optional<int32_t> quality;  // the filter's level (SonrelQuality); default the user's
    bool no_dither = false;
    // Our own source, stamping the first sample at this many milliseconds (Wine's WAVE
    // Parser stamps it at 0, which leaves regulation off for the run).
    std::optional<int32_t> time_offset_ms;
    std::string filter_module;  // TarveloResampler.ax to load; empty: beside the program, else registered
    bool verbose = false;
    bool quiet = false;
};

enum class GraphAction { convert, help, version, usage_error };

using ParsedGraphCommandLine = ParsedCommand<GraphAction, GraphOptions>;

// args excludes the program name.
ParsedGraphCommandLine parse_graph_command_line(const std::vector<std::string>& args);
std::string graph_help_text();
std::string graph_version_text();
