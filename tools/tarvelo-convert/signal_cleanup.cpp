#include "tools/tarvelo-convert/signal_cleanup.h"

#include <atomic>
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

// Read by the handler: paths in static storage, each armed only while it is whole. A slot is
// claimed by a compare-exchange on its state, so conversions on several threads never share one.
constexpr int kSlots = 256;            // more than any batch writes at once (one per core)
constexpr size_t kPathBytes = 4096;
enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };
char g_paths[kSlots][kPathBytes];
std::atomic<int> g_states[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slot states");

// Only async-signal-safe calls: unlink and _exit.
extern "C" void stop_on_signal(int signal_number) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (g_states[slot].load() == kArmed) unlink(g_paths[slot]);
    }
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

int remove_on_signal(const std::string& path) {
    if (path.size() >= kPathBytes) return -1;  // too long to keep: left to chance
    for (int slot = 0; slot < kSlots; ++slot) {
        int expected = kFree;
        if (!g_states[slot].compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_paths[slot], path.c_str(), path.size() + 1);
        g_states[slot].store(kArmed);
        return slot;
    }
    return -1;
}

void keep_on_signal(int slot) {
    if (slot >= 0 && slot < kSlots) g_states[slot].store(kFree);
}
