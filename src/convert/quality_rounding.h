// The output rounding of the high and very-high levels, shared by every kernel set's rounding
// loop: the integer range of an encoding and the dither's hash. The one-sample rule every loop
// reproduces lane by lane is quality_kernels.cpp's round_one.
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

}  // namespace
