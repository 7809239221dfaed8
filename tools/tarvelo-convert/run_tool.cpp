#include "tools/tarvelo-convert/run_tool.h"

#include "tools/tarvelo-convert/batch_job.h"
#include "tools/tarvelo-convert/command_line.h"
#include "tools/tarvelo-convert/conversion_job.h"

ExitStatus run_tool(const std::vector<std::string>& args, const ToolStreams& streams) {
    const ParsedCommandLine parsed = parse_command_line(args);
    switch (parsed.action) {
    case CommandAction::help:
        streams.standard_output << help_text();
        return ExitStatus::success;
    case CommandAction::version:
        streams.standard_output << version_text();
        return ExitStatus::success;
    case CommandAction::usage_error:
        streams.standard_error << "tarvelo-convert: " << parsed.error << "\n"
                               << "Try 'tarvelo-convert --help' for more information.\n";
        return ExitStatus::usage;
    case CommandAction::convert:
        return parsed.options.directory.empty() ? run_conversion(parsed.options, streams)
                                                : run_batch(parsed.options, streams);
    }
    return ExitStatus::usage;
}
