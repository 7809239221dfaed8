// A batch of tarvelo-convert: every input converted into one folder under its own name, on
// all cores. Each file is a conversion of its own (the same bytes as one run for it alone);
// a failing file is named with its reason and leaves nothing behind, the others go on.
#pragma once

#include "tools/tarvelo-convert/conversion_job.h"
#include "tools/tarvelo-convert/tool_streams.h"

// Exit status 0 when every file converted, 1 when any failed, 2 for a usage error found
// before any work (two inputs of one name, an output kind the extension cannot give).
ExitStatus run_batch(const ConvertOptions& options, const ToolStreams& streams);
