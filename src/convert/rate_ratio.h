// A pair of rates as the ratio of whole numbers in lowest terms, L / M = output / input: the
// one reduction that the exact rate stage, the high levels' designs and the converter's
// summary all use, so they cannot disagree on L and M.
#pragma once

#include <cstdint>
#include <numeric>

struct RateRatio {
    int32_t up = 1;    // L = output rate / gcd
    int32_t down = 1;  // M = input rate / gcd
};

// Both rates above 0 Hz.
constexpr RateRatio reduced_ratio(int32_t in_rate, int32_t out_rate) {
    const int32_t common = std::gcd(in_rate, out_rate);
    return {out_rate / common, in_rate / common};
}
static_assert(reduced_ratio(44100, 48000).up == 160 && reduced_ratio(44100, 48000).down == 147, "44.1 to 48 kHz");
