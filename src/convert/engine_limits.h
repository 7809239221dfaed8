// Sizes every stage of the engine shares, defined once.
#pragma once

#include <cstdint>

// The most channels the exact level converts and the mixing rules take (the largest count
// wave_format.h supports).
constexpr int32_t kMaxChannels = 8;
// The most channels the high levels convert when the count stays: rate and sample format
// change, each channel alone, as many as a WAV EXTENSIBLE speaker mask names (18) and more.
constexpr int32_t kMaxQualityChannels = 32;

// Slots per channel of the history rings of the original filters. The stages now keep linear
// lines, but each output's ring slot still decides whether its folded sum may run grouped
// (a sum whose window would wrap the ring runs plain), so the numbering is behaviour.
constexpr int32_t kRingLength = 10000;
