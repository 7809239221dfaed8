// tarvelo-graph: converts a WAV file through a DirectShow graph with the Resampler filter.
#include "tools/tarvelo-graph/graph_command_line.h"
#include "tools/tarvelo-graph/graph_job.h"

#include <iostream>

// Picks the exit status: 0 for help and version, 2 for a command line that could not be used,
// otherwise whatever the job returns. Results go to stdout and usage errors to stderr.
int main(int argc, char** argv) {
    const ParsedGraphCommandLine parsed = parse_graph_command_line(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.action) {
    case GraphAction::help:
        std::cout << graph_help_text();
        return 0;
    case GraphAction::version:
        std::cout << graph_version_text();
        return 0;
    case GraphAction::usage_error:
        std::cerr << "tarvelo-graph: " << parsed.error << "\nTry 'tarvelo-graph --help'.\n";
        return 2;
    case GraphAction::convert:
        return run_graph_job(parsed.options, std::cout, std::cerr);
    }
    // Reached only if action holds none of the four enumerators.
    return 2;
}
