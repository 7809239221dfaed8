/*
 * Runs a command line through the system shell inside a scratch folder, then returns the exit
 * status, or -1 if the shell ended abnormally, together with what the commands wrote to standard
 * error.
 */
#include "shell_run.h"

#include <sys/wait.h>

#include <cstdlib>

namespace tool_test {

ShellRun shell(const ScratchFolder& folder, const std::string& command) {
    const std::string script = "cd '" + folder.path("") + "' && ulimit -f 65536 && T='" TARVELO_CONVERT_BINARY
                               "' && SOX='" TARVELO_SOX_PROGRAM "' && FFMPEG='" TARVELO_FFMPEG_PROGRAM
                               "' && { " + command + " ; } 2>stderr.txt";
    const int raw = std::system(script.c_str());
    ShellRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.standard_error = read_file(folder.path("stderr.txt"));
    return run;
}

}  // namespace tool_test
