// The engine's one vocabulary of vectors: GCC's portable vector types (SSE or AVX on x86,
// NEON on ARM, scalar code elsewhere), whose arithmetic is element-wise IEEE arithmetic, and
// the few moves every kernel needs. Memory is accessed unaligned only (memcpy): Windows heaps
// align to 8 bytes. Everything is a template on the vector type, because the 32-byte kernels
// include this header inside their AVX2 target region: a plain inline function here would
// exist once for both instruction sets (the object test of the 32-byte kernels checks this).
#pragma once

#include <cstdint>
#include <cstring>

namespace simd {

typedef float Vec16 __attribute__((vector_size(16)));
typedef float Vec32 __attribute__((vector_size(32)));

template <class Vec>
struct Traits;

template <>
struct Traits<Vec16> {
    typedef int32_t IntVec __attribute__((vector_size(16)));
    typedef double DoubleVec __attribute__((vector_size(16)));
};

template <>
struct Traits<Vec32> {
    typedef int32_t IntVec __attribute__((vector_size(32)));
    typedef double DoubleVec __attribute__((vector_size(32)));
};

template <class Vec>
using IntVec = typename Traits<Vec>::IntVec;

template <class Vec>
constexpr int kLanes = sizeof(Vec) / sizeof(float);

template <class Vec>
[[gnu::always_inline]] inline Vec load(const float* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class Vec>
[[gnu::always_inline]] inline void store(float* p, Vec v) {
    std::memcpy(p, &v, sizeof v);
}

// Written as initialisers so that the compiler sees one broadcast.
template <class Vec>
[[gnu::always_inline]] inline Vec splat(float x) {
    static_assert(kLanes<Vec> == 4 || kLanes<Vec> == 8, "16- or 32-byte vectors");
    if constexpr (kLanes<Vec> == 4) {
        return Vec{x, x, x, x};
    } else {
        return Vec{x, x, x, x, x, x, x, x};
    }
}

template <class Vec>
[[gnu::always_inline]] inline IntVec<Vec> splat_int(int32_t x) {
    if constexpr (kLanes<Vec> == 4) {
        return IntVec<Vec>{x, x, x, x};
    } else {
        return IntVec<Vec>{x, x, x, x, x, x, x, x};
    }
}

// Two floats as one double's bits: a stereo frame moved as one lane of a double vector.
template <class Vec>
[[gnu::always_inline]] inline double load_pair(const float* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

}  // namespace simd
