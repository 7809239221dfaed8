// How much audio a count of frames is, in the words every damaged-input warning uses, so a
// cut WAV and a cut FLAC say it alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string frames_text(uint64_t frames) {
    return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

// A rate of 0 (a header that lies) gives 0 s rather than a division by zero.
inline std::string seconds_text(uint64_t frames, int64_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", rate > 0 ? double(frames) / rate : 0.0);
    return text;
}
