// Sizes every stage of the engine shares, defined once.
#pragma once

#include <cstdint>

// The most channels a stage converts (the largest count wave_format.h supports).
constexpr int32_t kMaxChannels = 8;

// Slots per channel of the history rings of the original filters. The stages now keep linear
// lines, but each output's ring slot still decides whether its folded sum may run grouped
// (a sum whose window would wrap the ring runs plain), so the numbering is behaviour.
constexpr int32_t kRingLength = 10000;
