// Block kernels shared by the rate converter's filters. They compute many independent
// outputs at once, one output per vector lane, and never split one sum across lanes: lane l
// of a vector sum performs exactly the operations of the scalar sum of output l, in the same
// order, so every result keeps its bits. Float4 is GCC's portable vector type (SSE on x86,
// NEON on ARM, scalar code elsewhere); its arithmetic is element-wise IEEE arithmetic.
#pragma once

#include <cstdint>
#include <cstring>

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

inline Float4 splat4(float x) { return Float4{x, x, x, x}; }

// The folded symmetric FIR over a line of samples, for `count` consecutive outputs.
// line[0 .. N-2] holds the N - 1 samples before the block, line[N - 1 + i] the newest sample
// of output i, so output i is
//     sum over k < N/2 of h[k] * (line[N - 1 + i - k] + line[i + k])
// from +0.0f in increasing k (plain order) or, with sse3 and a ring slot of at least N - 1,
// in groups of four k each added as (t3 + t2) + (t1 + t0), leftovers one at a time. The slot
// of output i is (first_slot + i) mod ring_length: the position the same sample would have in
// a ring of that length, which decides the order exactly as a ring-indexed sum would.
void symmetric_fir_block(const float* line, int32_t count, const float* h, int32_t N,
                         int32_t first_slot, int32_t ring_length, bool sse3, float* y);
