// Diagnostic trace. Off by default: then TRACE_SCOPE declares nothing, every TRACE* call
// expands to nothing, no string reaches the binary and no argument is evaluated.
// Built with TARVELO_TRACE, a line reads "[Audio Resampler] <scope> <message>\n", cut to the
// scope's 256-character buffer (1024 for TRACE_LINE, which has no scope), and goes to the
// debugger output on Windows and to standard error elsewhere.
#pragma once

#if defined(TARVELO_TRACE) && TARVELO_TRACE

#include <cstddef>

namespace tarvelo::trace {

constexpr std::size_t kScopeLineChars = 256;
constexpr std::size_t kFreeLineChars = 1024;

// Where formatted lines go; tests swap it to capture them. Passing null restores the default.
using Sink = void (*)(const char* line);
void set_sink(Sink sink);

class Scope {
public:
    explicit Scope(const char* name) : m_name(name) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    const char* m_name;
    char m_buffer[kScopeLineChars];
};

void free_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarvelo::trace

#define TRACE_SCOPE(name) ::tarvelo::trace::Scope tarvelo_trace_scope_(name)
#define TRACE(...) tarvelo_trace_scope_.line(__VA_ARGS__)
#define TRACE_LINE(...) ::tarvelo::trace::free_line(__VA_ARGS__)

#else

#define TRACE_SCOPE(name) static_cast<void>(0)
#define TRACE(...) static_cast<void>(0)
#define TRACE_LINE(...) static_cast<void>(0)

#endif
