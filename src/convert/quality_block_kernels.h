// The loop shared by the wide kernel sets of the high and very-high levels, compiled once per
// instruction set inside that set's target region (quality_kernels_avx2.cpp,
// quality_kernels_avx512.cpp): no function here may be compiled outside such a region.
//
// Lanes gives the vector type V of T and zero, load, fmadd (fused, explicitly), add,
// reduce_one (a V to its sum as a double) and reduce_four (four V to their sums, each in
// reduce_one's order, stored to four doubles).
//
// Invariant: row_taps is a multiple of 2 vectors. Group g of one vector of taps goes into
// accumulator g mod 2 in increasing g, then a0 + a1, then the set's lane order. Four outputs
// run side by side (eight independent chains keep both fused multiply-add units busy) in
// exactly that order for each, so an output's bits never depend on its neighbours; the outputs
// left over go one by one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quality_block_kernels {

template <class Lanes>
typename Lanes::V sum_one(const typename Lanes::T* h, const typename Lanes::T* x, int32_t row_taps) {
    constexpr int32_t n = Lanes::kLanes;
    auto a0 = Lanes::zero(), a1 = Lanes::zero();
    for (int32_t i = 0; i < row_taps; i += 2 * n) {
        a0 = Lanes::fmadd(Lanes::load(h + i), Lanes::load(x + i), a0);
        a1 = Lanes::fmadd(Lanes::load(h + i + n), Lanes::load(x + i + n), a1);
    }
    return Lanes::add(a0, a1);
}

template <class Lanes>
void sum_four(const typename Lanes::T* const* h, const typename Lanes::T* const* x, int32_t row_taps,
              typename Lanes::V* v) {
    constexpr int32_t n = Lanes::kLanes;
    auto a0 = Lanes::zero(), a1 = Lanes::zero(), b0 = Lanes::zero(), b1 = Lanes::zero();
    auto c0 = Lanes::zero(), c1 = Lanes::zero(), d0 = Lanes::zero(), d1 = Lanes::zero();
    for (int32_t i = 0; i < row_taps; i += 2 * n) {
        a0 = Lanes::fmadd(Lanes::load(h[0] + i), Lanes::load(x[0] + i), a0);
        b0 = Lanes::fmadd(Lanes::load(h[1] + i), Lanes::load(x[1] + i), b0);
        c0 = Lanes::fmadd(Lanes::load(h[2] + i), Lanes::load(x[2] + i), c0);
        d0 = Lanes::fmadd(Lanes::load(h[3] + i), Lanes::load(x[3] + i), d0);
        a1 = Lanes::fmadd(Lanes::load(h[0] + i + n), Lanes::load(x[0] + i + n), a1);
        b1 = Lanes::fmadd(Lanes::load(h[1] + i + n), Lanes::load(x[1] + i + n), b1);
        c1 = Lanes::fmadd(Lanes::load(h[2] + i + n), Lanes::load(x[2] + i + n), c1);
        d1 = Lanes::fmadd(Lanes::load(h[3] + i + n), Lanes::load(x[3] + i + n), d1);
    }
    v[0] = Lanes::add(a0, a1);
    v[1] = Lanes::add(b0, b1);
    v[2] = Lanes::add(c0, c1);
    v[3] = Lanes::add(d0, d1);
}

// The QualityBlock contract (quality_kernels.h) for one set.
template <class Lanes>
void block(const typename Lanes::T* rows, int32_t row_taps, const typename Lanes::T* samples, const int32_t* starts,
           const int32_t* phases, const int32_t* slots, int32_t outputs, double* y) {
    using T = typename Lanes::T;
    auto row = [&](int32_t o) { return rows + static_cast<size_t>(phases[o]) * row_taps; };
    int32_t o = 0;
    for (; o + 4 <= outputs; o += 4) {
        const T* h[4] = {row(o), row(o + 1), row(o + 2), row(o + 3)};
        const T* x[4] = {samples + starts[o], samples + starts[o + 1], samples + starts[o + 2],
                         samples + starts[o + 3]};
        typename Lanes::V v[4];
        sum_four<Lanes>(h, x, row_taps, v);
        double sums[4];
        Lanes::reduce_four(v, sums);
        for (int32_t k = 0; k < 4; ++k) y[slots[o + k]] = sums[k];
    }
    for (; o < outputs; ++o) y[slots[o]] = Lanes::reduce_one(sum_one<Lanes>(row(o), samples + starts[o], row_taps));
}

}  // namespace quality_block_kernels
