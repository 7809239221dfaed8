// tarvelo-convert: converts WAV or raw PCM files through the conversion engine.
#include "tools/tarvelo-convert/run_tool.h"
#include "tools/tarvelo-convert/signal_cleanup.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // Audio bytes pass through standard input and output unchanged.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    install_signal_cleanup();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ToolStreams streams{std::cin, std::cout, std::cerr, isatty(fileno(stderr)) != 0, fileno(stdin),
                              fileno(stdout)};
    const ExitStatus status = run_tool(args, streams);
    std::cout.flush();
    return static_cast<int>(status);
}
