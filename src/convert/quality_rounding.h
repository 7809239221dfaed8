// The output rounding of the high and very-high levels, shared by every kernel set's rounding
// loop: the integer range of an encoding, the dither's hash and the one-sample rule the vector
// loops reproduce lane by lane.
#pragma once

#include <cstdint>

// An integer encoding: full scale 1.0 is `scale` steps; a sample must fit [low, high].
struct QualityRounding {
    double scale;
    double low;
    double high;
};

// The functions below have internal linkage: each object compiles its own copy, so a copy
// built inside a wide kernel file's target region can never stand in for the baseline one.
namespace {

// The dither's seed: any fixed value; the same one for every stream.
constexpr uint32_t kQualityDitherSeed = 0x5C0DE123u;
// One step of the triangular dither.
constexpr double kQualityDitherStep = 1.0 / 65536.0;

// The dither of position n in steps of kQualityDitherStep, for one position (U = uint32_t) or
// a vector of them, in place: a 32-bit integer hash (two multiply-xorshift rounds) of the
// seeded position, whose halves are two uniform 16-bit values; their difference, read as a
// signed 32-bit value, is triangular on (-65536, 65536). In place and always inlined, so that a
// wide kernel file's target region can take it for its vectors: clang refuses a 32-byte vector
// passed by value to a function compiled without that target.
template <class U>
[[gnu::always_inline]] inline void quality_dither_steps(U& n) {
    U h = (n ^ kQualityDitherSeed) * 0x9E3779B1u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    n = (h >> 16) - (h & 0xFFFFu);
}

inline double quality_dither(uint32_t n) {
    quality_dither_steps(n);
    return static_cast<double>(static_cast<int32_t>(n)) * kQualityDitherStep;
}

// Rounding is to nearest, halves up: floor(up) of up = value x scale + 0.5 (+ dither), which
// leaves the range exactly when up >= high + 1 or < low; inside it the truncation toward zero,
// stepped down for a negative fraction, is floor. A NaN becomes 0 and is not counted. Returns
// 1 when the sample was clipped. Every kernel set's loop computes exactly this per sample.
inline int32_t quality_round_one(const QualityRounding& r, double up, int32_t* rounded) {
    const bool over = up >= r.high + 1.0, under = up < r.low;
    const double bounded = over ? r.high : under ? r.low : up == up ? up : 0.0;
    const int32_t truncated = static_cast<int32_t>(bounded);
    *rounded = truncated - int32_t{static_cast<double>(truncated) > bounded};
    return int32_t{over} + int32_t{under};
}

// The scalar loop every set ends with: samples from `first` to `frames`.
template <bool Dithered>
int32_t quality_round_tail(const QualityRounding& r, const double* x, uint32_t position, uint32_t step,
                           int32_t first, int32_t frames, int32_t* rounded) {
    int32_t clipped = 0;
    for (int32_t f = first; f < frames; ++f) {
        const double noise = Dithered ? quality_dither(position + static_cast<uint32_t>(f) * step) : 0.0;
        clipped += quality_round_one(r, x[f] * r.scale + 0.5 + noise, rounded + f);
    }
    return clipped;
}

}  // namespace
