// The whole program after main's platform set-up: parse the command line, then print the help
// or the version, or run one conversion or a batch.
#pragma once

#include "tools/tarvelo-convert/tool_streams.h"

#include <string>
#include <vector>

ExitStatus run_tool(const std::vector<std::string>& args, const ToolStreams& streams);
