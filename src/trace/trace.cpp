/*
 * Formats trace lines and hands each finished line to a replaceable sink. Scope::line and
 * free_line differ in their buffer and scope name and share emit for the rest. A scope reuses its
 * buffer for each line, so a sink that keeps the text must copy it.
 */
#include "trace/trace.h"

#if defined(TARVELO_TRACE) && TARVELO_TRACE

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvelo::trace {
namespace {

constexpr char kPrefix[] = "[Audio Resampler] ";

void default_sink(const char* line) {
#ifdef _WIN32
    OutputDebugStringA(line);
#else
    std::fputs(line, stderr);
#endif
}

std::atomic<Sink> g_sink{&default_sink};

// Formats prefix, optional scope name and message into buffer, always ending in '\n' within
// the buffer: a message too long for it is cut, the line break kept.
void emit(char* buffer, std::size_t size, const char* scope, const char* format, va_list args) {
    int used = scope ? std::snprintf(buffer, size, "%s%s ", kPrefix, scope)
                     : std::snprintf(buffer, size, "%s", kPrefix);
    if (used < 0) return;
    // snprintf returns the length it wanted, not the length it stored, hence the clamp. Two bytes
    // stay reserved for the line break and terminator: in a 256-byte buffer pos is at most 254.
    std::size_t pos = static_cast<std::size_t>(used) < size - 2 ? static_cast<std::size_t>(used) : size - 2;
    int written = std::vsnprintf(buffer + pos, size - 1 - pos, format, args);
    if (written > 0) {
        pos += static_cast<std::size_t>(written) < size - 2 - pos ? static_cast<std::size_t>(written) : size - 2 - pos;
    }
    buffer[pos] = '\n';
    buffer[pos + 1] = '\0';
    g_sink.load()(buffer);
}

}  // namespace

// The pointer is atomic, so the sink can be swapped while other threads trace.
void set_sink(Sink sink) { g_sink.store(sink ? sink : &default_sink); }

void Scope::line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(m_buffer, sizeof m_buffer, m_name, format, args);
    va_end(args);
}

void free_line(const char* format, ...) {
    char buffer[kFreeLineChars];
    va_list args;
    va_start(args, format);
    emit(buffer, sizeof buffer, nullptr, format, args);
    va_end(args);
}

}  // namespace tarvelo::trace

#endif
