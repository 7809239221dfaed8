// The command line of tarvelo-props: one option table drives both parsing and --help.
// Parsing never exits: it returns what to do, or the error for main to print with status 2.
#pragma once

#include "tools/options/option_table.h"

#include <optional>
#include <string>
#include <vector>

struct PropsOptions {
    std::wstring input;        // the WAV file whose stream the filter converts
    std::wstring module_path;  // empty: the registered filter, else the .ax beside the tool
    std::wstring shown_file;   // created once the page is on screen; empty: none
    std::wstring close_file;   // the frame closes as soon as this file exists; empty: none
    std::optional<int> timeout_seconds;  // the frame closes after this long; none: never
    int first_page = 1;                  // which of the filter's pages the frame shows first
};

enum class PropsAction { show, help, version, usage_error };

using ParsedPropsCommandLine = ParsedCommand<PropsAction, PropsOptions>;

// args excludes the program name.
ParsedPropsCommandLine parse_props_command_line(const std::vector<std::wstring>& args);

// The --help text, built from the option table.
std::string props_help_text();

// "tarvelo-props VERSION\n", the version being the product's.
std::string props_version_text();
