// One run of tarvelo-convert: opens the input as a frame source, builds the FormatConverter
// for the requested output, streams blocks through it into a frame sink, and reports. Any
// failure or signal leaves an existing output as it was, and no new one.
#pragma once

#include "tools/tarvelo-convert/command_line.h"
#include "tools/tarvelo-convert/run_tool.h"
#include "tools/tarvelo-convert/tool_streams.h"

ExitStatus run_conversion(const ConvertOptions& options, const ToolStreams& streams,
                          ConversionReport* report = nullptr);
