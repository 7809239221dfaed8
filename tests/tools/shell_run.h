// Command lines through /bin/sh, as a user types them: in a scratch folder, with the tool as
// "$T" (and the second readers as "$SOX" and "$FFMPEG"), standard error kept. Native only.
#pragma once

#include "tool_test_support.h"

#include <string>

namespace tool_test {

struct ShellRun {
    int status = -1;
    std::string standard_error;
};

// The file size limit keeps a runaway conversion from filling the disk.
ShellRun shell(const ScratchFolder& folder, const std::string& command);

}  // namespace tool_test
