// The progress line on stderr: percent, x realtime, the time elapsed and the time left (the
// audio time passed when the length is not known), redrawn with '\r' at most ten times a
// second, only when the caller found stderr to be a terminal or progress was asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

class ProgressMeter {
public:
    // enabled false: the meter stays silent. total_frames 0 (a length not known in advance):
    // it shows the audio time passed instead of a percentage.
    ProgressMeter(std::ostream& err, bool enabled, uint64_t total_frames, int32_t rate);

    void update(uint64_t frames_done);
    // Draws the final state and ends the line, if anything was drawn.
    void finish(uint64_t frames_done);

    // Seconds since construction.
    double elapsed_seconds() const;

private:
    void draw(uint64_t frames_done);

    std::ostream& m_err;
    bool m_enabled;
    uint64_t m_total_frames;
    int32_t m_rate;  // input frames per second of audio
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last_draw;
    bool m_drawn = false;
};

// "1:02:03": hours, minutes and seconds.
std::string clock_text(double seconds);

// Audio seconds per wall-clock second; 0 when no time has passed measurably.
double realtime_factor(double audio_seconds, double wall_seconds);
