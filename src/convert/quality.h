// The conversion levels a FormatConverter offers. exact is the filter's defined behaviour,
// byte for byte; high and very_high trade that for a linear-phase filter designed to the
// quality goals in quality_design.h.
#pragma once

#include <cstdint>

// In the project's namespace: DirectShow's headers declare a global Quality record.
namespace tarvelo {
enum class Quality { exact, high, very_high };
}

// What a level asks of its filter. The attenuation is the Kaiser design's and carries a margin
// over the level's goal for what the arithmetic adds (float coefficients and sums at high).
struct QualityTargets {
    double passband_fraction;   // of the lower Nyquist frequency
    double stopband_fraction;   // of the lower Nyquist frequency
    double attenuation_db;      // designed stopband attenuation
    double goal_db;             // the level's goal for SNR and rejection
    double transition_fraction; // of the lower Nyquist frequency: where the sharp filter's design
                                // transition begins, below the passband edge (quality_design.h)
};

// One row per level, in the enumeration's order: everything the engine, the tools, the page
// and the documentation say about a level is read from here. The targets are explained in
// quality_design.h; exact has no design and repeats high's. Sums are the precision of taps,
// history and sums; taps per row are padded with zeros to row_multiple, a multiple of the
// narrowest kernels' group (four accumulators of four floats at high, four of two doubles at
// very high; the wider sets take a last single vector).
struct QualityLevelRow {
    tarvelo::Quality level;
    const char* name;         // as users type it
    const char* description;  // one line for --help and the page
    QualityTargets targets;
    const char* sums;         // "float" or "double"; the exact level's are its own
    int32_t row_multiple;
};
inline constexpr QualityLevelRow kLevelTable[] = {
    {tarvelo::Quality::exact, "exact", "the filter's defined conversion, byte for byte",
     {0.91, 1.0, 142.0, 135.0, 0.898}, "exact", 16},
    {tarvelo::Quality::high, "high", "135 dB, linear phase, delay compensated", {0.91, 1.0, 142.0, 135.0, 0.898},
     "float", 16},
    {tarvelo::Quality::very_high, "very-high", "150 dB, at the limit of float samples",
     {0.91, 1.0, 165.0, 150.0, 0.896}, "double", 8},
};
inline constexpr int32_t kLevelCount = static_cast<int32_t>(sizeof kLevelTable / sizeof kLevelTable[0]);

constexpr bool is_known_quality(tarvelo::Quality level) {
    return static_cast<int32_t>(level) >= 0 && static_cast<int32_t>(level) < kLevelCount;
}
// The level's row; exact's for a value outside the enumeration.
constexpr const QualityLevelRow& level_row(tarvelo::Quality level) {
    return kLevelTable[is_known_quality(level) ? static_cast<int32_t>(level) : 0];
}
// The table's order is the enumeration's.
constexpr bool level_table_in_order() {
    for (int32_t i = 0; i < kLevelCount; ++i)
        if (static_cast<int32_t>(kLevelTable[i].level) != i) return false;
    return true;
}
static_assert(level_table_in_order(), "kLevelTable lists the levels in the order of tarvelo::Quality");

// The level's name as users type it: "exact", "high", "very-high"; null for a value outside
// the enumeration.
constexpr const char* quality_name(tarvelo::Quality level) {
    return is_known_quality(level) ? level_row(level).name : nullptr;
}
