// The tools' command lines: one table of options per tool drives both the parsing and the
// --help lines, with one grammar for all of them ("--rate 48000", "--rate=48000", "-r 48000",
// "-r48000", bundled flags "-qv", "--" ending the options, "-" a file name).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct OptionSpec {
    int id;                  // the tool's own enumerator
    char short_name;         // 0: the long form only
    const char* long_name;
    const char* value_name;  // nullptr for a flag
    const char* help;
};

// What a tool does with one option and its value ("" for a flag): the usage error, or empty.
using OptionHandler = std::function<std::string(const OptionSpec& option, const std::string& value)>;

struct ParsedArguments {
    std::vector<std::string> positional;  // in their order
    std::string error;                    // the first usage error, one line; empty when none
};

// What a tool's parse decides: its action (every tool's has usage_error), the options, and for
// a usage error one line without the program name.
template <class Action, class Options>
struct ParsedCommand {
    Action action = Action::usage_error;
    Options options;
    std::string error;
};

// A tool's whole table, taken from its array.
struct OptionTable {
    template <std::size_t N>
    constexpr OptionTable(const OptionSpec (&options)[N]) : first(options), count(N) {}
    const OptionSpec* begin() const { return first; }
    const OptionSpec* end() const { return first + count; }

    const OptionSpec* first;
    std::size_t count;
};

// Parses `args` (without the program's name) against the table, calling `handle` for every
// option in order; stops at the first error.
ParsedArguments parse_arguments(OptionTable table, const std::vector<std::string>& args, const OptionHandler& handle);

// "  -r, --rate HZ            output sample rate ...": one line per option, the help text
// starting at `column` and wrapped so that no line passes `width` columns.
std::string option_help_lines(OptionTable table, std::size_t column = 26, std::size_t width = 80);

// `text` broken at spaces into lines that end by column `width`, its first line starting at
// `first_column` (after what the caller wrote) and every other one indented by `indent`
// spaces; each line ends with a newline. A single longer word keeps its own line.
std::string wrap_text(const std::string& text, std::size_t width = 80, std::size_t indent = 0,
                      std::size_t first_column = 0);

// " (did you mean 'x'?)" for the known word closest to a misspelt one, when one is close
// enough to be what was meant; else empty.
std::string did_you_mean(const std::string& word, const std::vector<std::string>& known);
