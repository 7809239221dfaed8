// The folded sum of a symmetric FIR, the one place its order is written. Every folded filter
// of the engine (the post filter, the decimation filter, the L = 1 polyphase prototype) sums
// through here, for one output (Vec = float) or for a vector of independent outputs, one per
// lane, each lane doing exactly the operations of the scalar sum of its output.
#pragma once

#include "convert/kernel_set.h"

#include <cstdint>

namespace folded {

// acc[v] = sum over k < half of term(k, v), from +0.0f, where term(k, v) is
// h[k] * (x[newest - k] + x[oldest + k]) of vector v (the tap first, the newest sample first).
//   Plain:   one term at a time in increasing k.
//   Grouped: groups of four k in increasing k, each added as (t3 + t2) + (t1 + t0); the
//            half mod 4 leftovers one at a time.
// The order is part of the result: any other grouping changes the output bits. V independent
// sums keep the adders busy.
template <SumOrder Order, int V, class Vec, class Term>
[[gnu::always_inline]] inline void sums(Vec (&acc)[V], int32_t half, const Term& term) {
    for (int v = 0; v < V; ++v) {
        acc[v] = Vec{};
    }
    int32_t k = 0;
    if constexpr (Order == SumOrder::Grouped) {
        for (; k + 4 <= half; k += 4) {
            for (int v = 0; v < V; ++v) {
                const Vec low = term(k + 1, v) + term(k, v);
                const Vec high = term(k + 3, v) + term(k + 2, v);
                acc[v] += high + low;
            }
        }
    }
    for (; k < half; ++k) {
        for (int v = 0; v < V; ++v) {
            acc[v] += term(k, v);
        }
    }
}

// One sum: term(k) as above.
template <SumOrder Order, class Vec, class Term>
[[gnu::always_inline]] inline Vec sum(int32_t half, const Term& term) {
    Vec acc[1];
    sums<Order, 1>(acc, half, [&](int32_t k, int) { return term(k); });
    return acc[0];
}

}  // namespace folded
