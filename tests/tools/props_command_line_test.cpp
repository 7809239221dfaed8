// tarvelo-props's command line: wide arguments through the shared grammar.
#include "tools/tarvelo-props/props_command_line.h"

#include "tarvelo_version.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The fields from input onwards are compared only for rows whose action is show, and error_part
// only for usage errors, so the other rows leave them blank without claiming that the parser does.
struct CommandLineCase {
    const char* name;
    std::vector<std::wstring> args;
    PropsAction action;
    const char* error_part;  // for usage errors: part of the message
    std::wstring input;
    std::wstring module_path;
    std::wstring shown_file;
    std::wstring close_file;
    // Zero can stand for none because the parser refuses an explicit zero, as the ZeroTimeout row
    // checks.
    int timeout_seconds;  // 0: none
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type; without it a failing row is printed as raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class PropsCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(PropsCommandLine, ParsesAsTheTableSays) {
    const CommandLineCase& c = GetParam();
    const ParsedPropsCommandLine parsed = parse_props_command_line(c.args);
    // A wrong action ends the test here, since the options mean nothing to compare after it; the
    // parser's own message explains an unexpected refusal.
    ASSERT_EQ(c.action, parsed.action) << parsed.error;
    // Matching a fragment pins the option or value that the message names and leaves the wording
    // around it free.
    if (c.action == PropsAction::usage_error) {
        EXPECT_NE(std::string::npos, parsed.error.find(c.error_part)) << parsed.error;
        return;
    }
    // Help and version rows are done once the action matches.
    if (c.action != PropsAction::show) return;
    EXPECT_EQ(c.input, parsed.options.input);
    EXPECT_EQ(c.module_path, parsed.options.module_path);
    EXPECT_EQ(c.shown_file, parsed.options.shown_file);
    EXPECT_EQ(c.close_file, parsed.options.close_file);
    // The option is empty when no timeout was given, and value_or maps that to the table's 0.
    EXPECT_EQ(c.timeout_seconds, parsed.options.timeout_seconds.value_or(0));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PropsCommandLine,
    testing::Values(
        CommandLineCase{"FileOnly", {L"a.wav"}, PropsAction::show, "", L"a.wav", L"", L"", L"", 0},
        CommandLineCase{"LongOptions",
                        {L"--module", L"m.ax", L"--shown-file", L"s", L"--close-file", L"c",
                         L"--timeout", L"30", L"b.wav"},
                        PropsAction::show, "", L"b.wav", L"m.ax", L"s", L"c", 30},
        CommandLineCase{"ShortOptionsAfterTheFile",
                        {L"c.wav", L"-m", L"x.ax", L"-s", L"s", L"-x", L"c", L"-t", L"5"},
                        PropsAction::show, "", L"c.wav", L"x.ax", L"s", L"c", 5},
        CommandLineCase{"Help", {L"--help"}, PropsAction::help, "", L"", L"", L"", L"", 0},
        CommandLineCase{"ShortHelp", {L"a.wav", L"-h"}, PropsAction::help, "", L"", L"", L"", L"", 0},
        CommandLineCase{"Version", {L"--version"}, PropsAction::version, "", L"", L"", L"", L"", 0},
        CommandLineCase{"ShortVersion", {L"a.wav", L"-V"}, PropsAction::version, "", L"", L"", L"", L"", 0},
        CommandLineCase{"NoFile", {}, PropsAction::usage_error, "no input file", L"", L"", L"", L"", 0},
        CommandLineCase{"TwoFiles", {L"a.wav", L"b.wav"}, PropsAction::usage_error, "'b.wav'", L"",
                        L"", L"", L"", 0},
        CommandLineCase{"UnknownOption", {L"--bogus", L"a.wav"}, PropsAction::usage_error,
                        "unknown option '--bogus'", L"", L"", L"", L"", 0},
        CommandLineCase{"MissingValue", {L"a.wav", L"--module"}, PropsAction::usage_error,
                        "needs a value (PATH)", L"", L"", L"", L"", 0},
        CommandLineCase{"ZeroTimeout", {L"-t", L"0", L"a.wav"}, PropsAction::usage_error,
                        "invalid timeout '0'", L"", L"", L"", L"", 0},
        CommandLineCase{"NonAsciiPath", {L"-m", L"\u00e9t\u00e9/\U0001F3B5.ax", L"caf\u00e9.wav"}, PropsAction::show, "",
                        L"caf\u00e9.wav", L"\u00e9t\u00e9/\U0001F3B5.ax", L"", L"", 0},
        CommandLineCase{"BadPage", {L"-p", L"0", L"a.wav"}, PropsAction::usage_error, "invalid page '0'", L"", L"", L"",
                        L"", 0},
        CommandLineCase{"WordTimeout", {L"-t", L"soon", L"a.wav"}, PropsAction::usage_error,
                        "invalid timeout 'soon'", L"", L"", L"", L"", 0}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

TEST(PropsHelp, ListsEveryOptionInBothForms) {
    const std::string help = props_help_text();
    // The forms are searched as literal text, so the comma, the single space after it and the
    // placeholder word are part of what is checked.
    for (const char* option : {"-m, --module PATH", "-s, --shown-file PATH", "-x, --close-file PATH",
                               "-t, --timeout SECONDS", "-p, --page N", "-h, --help", "-V, --version"}) {
        EXPECT_NE(std::string::npos, help.find(option)) << option;
    }
}

TEST(PropsVersion, NamesTheToolAndTheProductVersion) {
    // The whole text is compared, including the newline at its end.
    EXPECT_EQ(std::string("tarvelo-props ") + TARVELO_VERSION + "\n", props_version_text());
}

}  // namespace
