// One tarvelo-graph run: builds the graph (source, Resampler, WAV writer), sets the output
// format and the regulation setting, runs it to the end of the stream and completes the file.
#pragma once

#include "tools/tarvelo-graph/graph_command_line.h"

#include <ostream>

// Exit status: 0 success, 1 a failure reported on `err` (one line per problem).
int run_graph_job(const GraphOptions& options, std::ostream& out, std::ostream& err);
