#include "tools/tarvelo-convert/signal_cleanup.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define unlink _unlink
#else
#include <unistd.h>
#endif

namespace {

// Read by the handler: a path in static storage, armed only while it is whole.
char g_output_path[4096];
volatile std::sig_atomic_t g_armed = 0;

// Only async-signal-safe calls: unlink and _exit.
extern "C" void stop_on_signal(int signal_number) {
    if (g_armed != 0) unlink(g_output_path);
    _exit(128 + signal_number);
}

}  // namespace

void install_signal_cleanup() {
#ifdef _WIN32
    std::signal(SIGINT, stop_on_signal);
    std::signal(SIGTERM, stop_on_signal);
#else
    struct sigaction action {};
    action.sa_handler = stop_on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
#endif
}

void remove_on_signal(const std::string& path) {
    g_armed = 0;
    if (path.size() >= sizeof g_output_path) return;  // too long to keep: left to chance
    std::memcpy(g_output_path, path.c_str(), path.size() + 1);
    g_armed = 1;
}

void keep_on_signal() { g_armed = 0; }
