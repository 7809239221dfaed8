/*
 * Throttles and formats a one-line progress display. update() hands the frame count to draw() only
 * when the redraw interval has passed, while finish() skips that limit so the line ends on the
 * final count. draw() sets m_drawn, which finish() reads to decide whether there is a line to end.
 */
#include "tools/tarvelo-convert/progress_meter.h"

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
}

void ProgressMeter::draw(uint64_t frames_done) {
    const double audio_seconds = double(frames_done) / m_rate;
    const double factor = realtime_factor(audio_seconds, elapsed_seconds());
    char line[80];
    if (m_total_frames > 0) {
        // Capped at 1.0 when more frames arrive than announced. The cast below truncates, so 999
        // of 1000 frames still shows 99%.
        const double fraction = frames_done >= m_total_frames ? 1.0 : double(frames_done) / double(m_total_frames);
        std::snprintf(line, sizeof line, "\r%3d%%  %.1fx realtime ", int(fraction * 100.0), factor);
    } else {
        // A length not known in advance (a pipe): how much audio has passed.
        const long long whole = static_cast<long long>(audio_seconds);
        std::snprintf(line, sizeof line, "\r%lld:%02lld:%02lld of audio  %.1fx realtime ", whole / 3600,
                      whole / 60 % 60, whole % 60, factor);
    }
    m_err << line;
    m_err.flush();
    m_drawn = true;
}

double realtime_factor(double audio_seconds, double wall_seconds) {
    return wall_seconds > 0.0 ? audio_seconds / wall_seconds : 0.0;
}
