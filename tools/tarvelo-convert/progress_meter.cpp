#include "tools/tarvelo-convert/progress_meter.h"

#include "tools/tarvelo-convert/signal_cleanup.h"

#include <cstdio>

namespace {
// Ten redraws a second at most.
constexpr std::chrono::milliseconds kRedrawInterval{100};
}  // namespace

// m_last_draw starts one interval in the past, so the first update() draws at once. It is computed
// from m_start, which must therefore stay declared before it.
ProgressMeter::ProgressMeter(std::ostream& err, bool enabled, uint64_t total_frames, int32_t rate)
    : m_err(err), m_enabled(enabled), m_total_frames(total_frames), m_rate(rate),
      m_start(std::chrono::steady_clock::now()), m_last_draw(m_start - kRedrawInterval) {}

double ProgressMeter::elapsed_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void ProgressMeter::update(uint64_t frames_done) {
    if (!m_enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last_draw < kRedrawInterval) return;
    m_last_draw = now;
    draw(frames_done);
}

void ProgressMeter::finish(uint64_t frames_done) {
    if (!m_enabled || !m_drawn) return;
    draw(frames_done);
    m_err << '\n';
    m_err.flush();
    set_progress_line_open(false);
}

void ProgressMeter::draw(uint64_t frames_done) {
    const double audio_seconds = double(frames_done) / m_rate;
    const double wall = elapsed_seconds();
    const double factor = realtime_factor(audio_seconds, wall);
    std::string line;
    if (m_total_frames > 0) {
        const double fraction = frames_done >= m_total_frames ? 1.0 : double(frames_done) / double(m_total_frames);
        char head[48];
        std::snprintf(head, sizeof head, "\r%3d%%  %.1fx realtime  ", int(fraction * 100.0), factor);
        line = head + clock_text(wall) + " elapsed";
        // What is left at the speed so far.
        if (fraction > 0.0 && fraction < 1.0) line += ", " + clock_text(wall * (1.0 - fraction) / fraction) + " left";
    } else {
        // A length not known in advance (a pipe): how much audio has passed.
        char head[48];
        std::snprintf(head, sizeof head, "  %.1fx realtime  ", factor);
        line = "\r" + clock_text(audio_seconds) + " of audio" + head + clock_text(wall) + " elapsed";
    }
    // Spaces over what a longer line drew before.
    m_err << line << "   ";
    m_err.flush();
    m_drawn = true;
    set_progress_line_open(true);
}

std::string clock_text(double seconds) {
    const long long whole = seconds > 0.0 ? static_cast<long long>(seconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

double realtime_factor(double audio_seconds, double wall_seconds) {
    return wall_seconds > 0.0 ? audio_seconds / wall_seconds : 0.0;
}
