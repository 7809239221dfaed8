// tarvelo-props, the program that shows the page in the standard property frame: its command
// line, parsed in-process, and its run against the module without a registry entry.
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarvelo_version.h"

#include "dsfilter/module_test_graph.h"
#include "dsfilter/module_test_support.h"
#include "tools/tarvelo-props/props_command_line.h"

namespace {

struct CommandLineCase {
    const char* name;
    std::vector<std::wstring> args;
    PropsAction action;
    const char* error_part;  // for usage errors: part of the message
    std::wstring input;
    std::wstring module_path;
    std::wstring shown_file;
    std::wstring close_file;
    int timeout_seconds;  // 0: none
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class PropsCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(PropsCommandLine, ParsesAsTheTableSays) {
    const CommandLineCase& c = GetParam();
    const ParsedPropsCommandLine parsed = parse_props_command_line(c.args);
    ASSERT_EQ(c.action, parsed.action) << parsed.error;
    if (c.action == PropsAction::usage_error) {
        EXPECT_NE(std::string::npos, parsed.error.find(c.error_part)) << parsed.error;
        return;
    }
    if (c.action != PropsAction::show) return;
    EXPECT_EQ(c.input, parsed.options.input);
    EXPECT_EQ(c.module_path, parsed.options.module_path);
    EXPECT_EQ(c.shown_file, parsed.options.shown_file);
    EXPECT_EQ(c.close_file, parsed.options.close_file);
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
        CommandLineCase{"WordTimeout", {L"-t", L"soon", L"a.wav"}, PropsAction::usage_error,
                        "invalid timeout 'soon'", L"", L"", L"", L"", 0}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

TEST(PropsHelp, ListsEveryOptionInBothForms) {
    const std::string help = props_help_text();
    for (const char* option : {"-m, --module PATH", "-s, --shown-file PATH", "-x, --close-file PATH",
                               "-t, --timeout SECONDS", "-h, --help", "-V, --version"}) {
        EXPECT_NE(std::string::npos, help.find(option)) << option;
    }
}

TEST(PropsVersion, NamesTheToolAndTheProductVersion) {
    EXPECT_EQ(std::string("tarvelo-props ") + TARVELO_VERSION + "\n", props_version_text());
}

// The program itself, run as a user would: exit status and what it says.
struct ToolRun {
    DWORD status = static_cast<DWORD>(-1);
    std::string output;  // standard output and error together
};

ToolRun run_tool(const std::wstring& arguments) {
    ToolRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    std::wstring command = L"\"" + module_test::path_beside_program(L"tarvelo-props.exe") + L"\" " + arguments;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(write_end);
    if (started) {
        // Helpers the runtime starts may inherit the pipe and keep it open, so read until the
        // program has ended rather than until the pipe closes.
        bool ended = false;
        while (!ended) {
            ended = WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0;
            DWORD available = 0;
            while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
                char buffer[4096];
                DWORD count = 0;
                if (!ReadFile(read_end, buffer, sizeof(buffer), &count, nullptr) || count == 0) break;
                run.output.append(buffer, count);
            }
        }
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(read_end);
    return run;
}

struct ToolFailureCase {
    const char* name;
    const wchar_t* arguments;
    DWORD status;
    const char* message_part;
};

void PrintTo(const ToolFailureCase& c, std::ostream* os) { *os << c.name; }

class PropsToolFailure : public testing::TestWithParam<ToolFailureCase> {};

TEST_P(PropsToolFailure, SaysWhatIsWrongWithItsStatus) {
    const ToolRun run = run_tool(GetParam().arguments);
    EXPECT_EQ(GetParam().status, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(GetParam().message_part)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PropsToolFailure,
    testing::Values(
        ToolFailureCase{"UsageError", L"--frobnicate x.wav", 2, "unknown option '--frobnicate'"},
        ToolFailureCase{"MissingFile", L"-m TarveloResampler.ax no-such-file.wav", 1,
                        "cannot open the input file"},
        ToolFailureCase{"NotAModule", L"-m no-such-module.ax x.wav", 1,
                        "cannot load no-such-module.ax"}),
    [](const testing::TestParamInfo<ToolFailureCase>& info) { return info.param.name; });

}  // namespace
