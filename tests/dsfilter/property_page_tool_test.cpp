// tarvelo-props, the program that shows the page in the standard property frame: its run
// against the module without a registry entry (its command line is tested with the tools').
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsfilter/module_test_graph.h"
#include "dsfilter/module_test_support.h"

namespace {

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
