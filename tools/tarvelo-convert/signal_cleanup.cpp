#include "tools/tarvelo-convert/signal_cleanup.h"

#include "tools/tarvelo-convert/command_line.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define unlink _unlink
#define write _write
#else
#include <unistd.h>
#endif

namespace {

// Read by the handler: paths and lines in static storage, each armed only while it is whole.
// A slot is claimed by a compare-exchange on its state, so conversions on several threads
// never share one. Every conversion of the largest batch holds one output at a time.
constexpr int kSlots = kMaxJobs + 1;
constexpr size_t kPathBytes = 4096;
constexpr size_t kLineBytes = kPathBytes + 128;  // the path quoted in its sentence
enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };
char g_paths[kSlots][kPathBytes];
char g_lines[kSlots][kLineBytes];
std::atomic<int> g_states[kSlots];
std::atomic<bool> g_progress_line_open{false};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slot states");
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the line state");

void say(const char* text) {
    const size_t length = std::strlen(text);
    if (write(2, text, static_cast<unsigned>(length)) < 0) return;  // nothing more to do
}

// Only async-signal-safe calls: unlink, write and _exit.
extern "C" void stop_on_signal(int signal_number) {
    if (g_progress_line_open.load()) say("\n");
    bool told = false;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (g_states[slot].load() != kArmed) continue;
        unlink(g_paths[slot]);
        // A file of the tool's own (piped input kept for the library) has nothing to say.
        if (g_lines[slot][0] == '\0') continue;
        say(g_lines[slot]);
        told = true;
    }
    if (!told) say("tarvelo-convert: interrupted\n");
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
    // One handler at a time: a second signal waits for the first's cleanup.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    // Past the file size limit a write fails with EFBIG, and the conversion cleans up as for
    // any failed write, instead of dying with its temporary file left behind.
    signal(SIGXFSZ, SIG_IGN);
#endif
}

int remove_on_signal(const std::string& path, const std::string& line) {
    if (path.size() >= kPathBytes || line.size() >= kLineBytes) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        int expected = kFree;
        if (!g_states[slot].compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_paths[slot], path.c_str(), path.size() + 1);
        std::memcpy(g_lines[slot], line.c_str(), line.size() + 1);
        g_states[slot].store(kArmed);
        return slot;
    }
    return -1;
}

void keep_on_signal(int slot) {
    if (slot >= 0 && slot < kSlots) g_states[slot].store(kFree);
}

void set_progress_line_open(bool open) { g_progress_line_open.store(open); }
