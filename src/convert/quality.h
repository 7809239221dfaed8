// The conversion levels a FormatConverter offers. exact is the filter's defined behaviour,
// byte for byte; high and very_high trade that for a linear-phase filter designed to the
// quality goals in quality_design.h.
#pragma once

#include <cstdint>

// In the project's namespace: DirectShow's headers declare a global Quality record.
namespace tarvelo {
enum class Quality { exact, high, very_high };
}

// The level's name as users type it: "exact", "high", "very-high"; null for a value outside
// the enumeration.
constexpr const char* quality_name(tarvelo::Quality level) {
    switch (level) {
    case tarvelo::Quality::exact: return "exact";
    case tarvelo::Quality::high: return "high";
    case tarvelo::Quality::very_high: return "very-high";
    }
    return nullptr;
}

constexpr bool is_known_quality(tarvelo::Quality level) { return quality_name(level) != nullptr; }
