// The loop shared by the wide kernel sets of the high and very-high levels, compiled once per
// instruction set inside that set's target region (quality_kernels_avx2.cpp,
// quality_kernels_avx512.cpp): no function here may be compiled outside such a region.
//
// Lanes gives the vector type V of T, kLanes, kShare (the sums that run side by side, 1 to 6:
// as many as the registers hold) and zero, load, fmadd (fused, explicitly), add and
// reduce_four (four V to their sums as four doubles, each in the set's lane order); a set
// takes all but the last two from VectorLanes. A set whose unaligned loads cost more than a
// two-vector permute (kJoins) adds Index, index and join, and its sums read aligned vectors
// (sum_joined).
//
// Invariant: a sum covers the row's groups of one vector up to the first whole vector at or
// beyond its taps (the rest of the row is zero padding for the narrower sets). Group g goes into
// accumulator g mod 2 in increasing g, then a0 + a1, then the set's lane order. Up to kShare
// sums that read the same row (the outputs of one phase, on every channel) run side by side
// and load each vector of taps once; every sum keeps exactly that order, so its bits never
// depend on its neighbours or on how many ran beside it.
#pragma once

#include "convert/quality_kernels.h"

#include <cstddef>
#include <cstdint>

namespace quality_block_kernels {

// What every set's Lanes spells alike: GCC's vector of T in Bytes (which the set's intrinsics
// take as their own vector type), its lanes, the sums side by side, zero, an unaligned load
// and the lane-wise sum. A set adds fmadd and reduce_four.
template <class Element, int Bytes, int32_t Share>
struct VectorLanes {
    using T = Element;
    typedef T V __attribute__((vector_size(Bytes)));
    static constexpr int32_t kLanes = Bytes / static_cast<int32_t>(sizeof(T));
    static constexpr int32_t kShare = Share;
    static V zero() { return V{}; }
    // Through a vector type of the element's alignment that may alias it: a copy by memcpy
    // was made an integer move, which costs a domain crossing before the multiply-add.
    typedef T Unaligned __attribute__((vector_size(Bytes), aligned(alignof(T)), may_alias));
    static V load(const T* p) { return *reinterpret_cast<const Unaligned*>(p); }
    static V add(V a, V b) { return a + b; }
    static constexpr bool kJoins = false;
};

// Where a sum takes the vector of taps at p of its row: a stored row's load, or an interpolated
// table's tap evaluated in registers (Interpolated) from the interval whose c0 holds p.
template <class Lanes>
struct Stored {
    typename Lanes::V operator()(const typename Lanes::T* p) const { return Lanes::load(p); }
};
// Exactly row_build's two fused multiply-adds, so a sum reads the bits row_build would store.
template <class Lanes>
struct Interpolated {
    typename Lanes::V u;
    std::ptrdiff_t row_taps;
    typename Lanes::V operator()(const typename Lanes::T* p) const {
        return Lanes::fmadd(u, Lanes::fmadd(u, Lanes::load(p + 2 * row_taps), Lanes::load(p + row_taps)),
                            Lanes::load(p));
    }
};

// N sums of one row h against the samples x[0..N).
template <class Lanes, int N, class Row = Stored<Lanes>>
void sum_shared(const typename Lanes::T* h, const typename Lanes::T* const* x, int32_t sum_taps,
                typename Lanes::V* v, const Row& row = Row{}) {
    using T = typename Lanes::T;
    constexpr int32_t n = Lanes::kLanes;
    typename Lanes::V a[N], b[N];
    for (int k = 0; k < N; ++k) a[k] = b[k] = Lanes::zero();
    // The samples as distances from the row, held in registers: read through the caller's
    // array, the compiler kept them on the stack and reloaded them in every step.
    const T* const end = h + sum_taps;
    std::ptrdiff_t d[N];
    for (int k = 0; k < N; ++k) d[k] = x[k] - h;
    const T* p = h;
    for (; p + 2 * n <= end; p += 2 * n) {
        const auto h0 = row(p), h1 = row(p + n);
        for (int k = 0; k < N; ++k) a[k] = Lanes::fmadd(h0, Lanes::load(p + d[k]), a[k]);
        for (int k = 0; k < N; ++k) b[k] = Lanes::fmadd(h1, Lanes::load(p + d[k] + n), b[k]);
    }
    if (p < end) {  // an odd group count: the last group is even-numbered
        const auto h0 = row(p);
        for (int k = 0; k < N; ++k) a[k] = Lanes::fmadd(h0, Lanes::load(p + d[k]), a[k]);
    }
    for (int k = 0; k < N; ++k) v[k] = Lanes::add(a[k], b[k]);
}

// As sum_shared, for a set whose loads split a cache line wherever they are not aligned (every
// 64-byte load that does not start a line): each sample vector is joined from the two aligned
// vectors it straddles (join(lo, hi, index): lo's lanes from the sample's lane on, then hi's),
// so it holds exactly the lanes the unaligned load would and every sum keeps its bits; each
// aligned vector is loaded once. Reads the aligned vector holding a sum's first sample and up
// to one vector beyond its last (quality_kernels.h).
template <class Lanes, int N, class Row = Stored<Lanes>>
void sum_joined(const typename Lanes::T* h, const typename Lanes::T* const* x, int32_t sum_taps,
                typename Lanes::V* v, const Row& row = Row{}) {
    using T = typename Lanes::T;
    using V = typename Lanes::V;
    constexpr int32_t n = Lanes::kLanes;
    V a[N], b[N], lo[N];
    typename Lanes::Index index[N];
    std::ptrdiff_t d[N];
    for (int k = 0; k < N; ++k) {
        a[k] = b[k] = Lanes::zero();
        const auto address = reinterpret_cast<uintptr_t>(x[k]);
        const T* aligned = reinterpret_cast<const T*>(address & ~static_cast<uintptr_t>(sizeof(V) - 1));
        index[k] = Lanes::index(static_cast<int32_t>(x[k] - aligned));
        lo[k] = Lanes::load(aligned);
        d[k] = aligned - h;
    }
    const T* const end = h + sum_taps;
    const T* p = h;
    // The empty statements pin each loaded vector to a register: without them GCC folded the
    // loads into the permutes and multiply-adds, loading every sample vector twice and each
    // vector of the row once per sum, which cost more than the splits saved.
    for (; p + 2 * n <= end; p += 2 * n) {
        V h0 = row(p), h1 = row(p + n);
        asm("" : "+v"(h0), "+v"(h1));
        for (int k = 0; k < N; ++k) {
            V mid = Lanes::load(p + d[k] + n);
            asm("" : "+v"(mid));
            a[k] = Lanes::fmadd(h0, Lanes::join(lo[k], mid, index[k]), a[k]);
            lo[k] = mid;
        }
        for (int k = 0; k < N; ++k) {
            V high = Lanes::load(p + d[k] + 2 * n);
            asm("" : "+v"(high));
            b[k] = Lanes::fmadd(h1, Lanes::join(lo[k], high, index[k]), b[k]);
            lo[k] = high;
        }
    }
    if (p < end) {  // an odd group count: the last group is even-numbered
        const V h0 = row(p);
        for (int k = 0; k < N; ++k)
            a[k] = Lanes::fmadd(h0, Lanes::join(lo[k], Lanes::load(p + d[k] + n), index[k]), a[k]);
    }
    for (int k = 0; k < N; ++k) v[k] = Lanes::add(a[k], b[k]);
}

template <class Lanes, int N, class Row = Stored<Lanes>>
void sum(const typename Lanes::T* h, const typename Lanes::T* const* x, int32_t sum_taps, typename Lanes::V* v,
         const Row& row = Row{}) {
    if constexpr (Lanes::kJoins) sum_joined<Lanes, N>(h, x, sum_taps, v, row);
    else sum_shared<Lanes, N>(h, x, sum_taps, v, row);
}

// The QualityRowBuild contract for one set: a vector of taps per step, each c0 + u x (c1 + u x c2)
// with both multiply-adds fused.
template <class Lanes>
void row_build(const typename Lanes::T* interval, typename Lanes::T u, int32_t row_taps, typename Lanes::T* row) {
    using V = typename Lanes::V;
    constexpr int32_t n = Lanes::kLanes;
    const V uu = Lanes::zero() + u;
    const typename Lanes::T* c0 = interval;
    const typename Lanes::T* c1 = c0 + row_taps;
    const typename Lanes::T* c2 = c1 + row_taps;
    for (int32_t i = 0; i < row_taps; i += n) {
        const V v = Lanes::fmadd(uu, Lanes::fmadd(uu, Lanes::load(c2 + i), Lanes::load(c1 + i)), Lanes::load(c0 + i));
        *reinterpret_cast<typename Lanes::Unaligned*>(row + i) = v;
    }
}

// The QualityBlock contract (quality_kernels.h) for one set.
template <class Lanes>
void block(const QualityBlockJob<typename Lanes::T>& job) {
    using T = typename Lanes::T;
    const int32_t channels = job.channel_count;
    const int32_t sum_taps = (job.taps + Lanes::kLanes - 1) / Lanes::kLanes * Lanes::kLanes;
    int32_t o = 0;
    while (o < job.outputs) {
        int32_t end = o + 1;
        while (end < job.outputs && job.phases[end] == job.phases[o]) ++end;
        const T* h = job.rows + static_cast<size_t>(job.phases[o]) * job.row_taps;
        // The run's sums, output by output and channel by channel, kShare at a time.
        constexpr int32_t kShare = Lanes::kShare;
        const int32_t sums = (end - o) * channels;
        int32_t output = o, c = 0;
        for (int32_t s = 0; s < sums; s += kShare) {
            const int32_t k = sums - s < kShare ? sums - s : kShare;
            const T* x[8];
            double* dst[8];
            for (int32_t j = 0; j < k; ++j) {
                x[j] = job.channels[c] + job.starts[output];
                dst[j] = job.y[c] + job.slots[output];
                if (++c == channels) {
                    c = 0;
                    ++output;
                }
            }
            typename Lanes::V v[8];
            for (auto& lane : v) lane = Lanes::zero();
            switch (k) {
            case 6: if constexpr (kShare >= 6) sum<Lanes, 6>(h, x, sum_taps, v); break;
            case 5: if constexpr (kShare >= 5) sum<Lanes, 5>(h, x, sum_taps, v); break;
            case 4: sum<Lanes, 4>(h, x, sum_taps, v); break;
            case 3: sum<Lanes, 3>(h, x, sum_taps, v); break;
            case 2: sum<Lanes, 2>(h, x, sum_taps, v); break;
            default: sum<Lanes, 1>(h, x, sum_taps, v); break;
            }
            double results[8];
            Lanes::reduce_four(v, results);
            if (k > 4) Lanes::reduce_four(v + 4, results + 4);
            for (int32_t j = 0; j < k; ++j) *dst[j] = results[j];
        }
        o = end;
    }
}

// The QualityFused contract for one set: output by output, its channels kShare at a time, each
// reading the output's own row from its interval (outputs of one interval sit at different
// offsets, so no two outputs share a row). Each sum keeps block's order over the same taps.
template <class Lanes>
void fused(const QualityFusedJob<typename Lanes::T>& job) {
    using T = typename Lanes::T;
    constexpr int32_t kShare = Lanes::kShare;
    const int32_t channels = job.channel_count;
    const int32_t sum_taps = (job.taps + Lanes::kLanes - 1) / Lanes::kLanes * Lanes::kLanes;
    for (int32_t o = 0; o < job.outputs; ++o) {
        const T* c0 = job.table + static_cast<size_t>(3) * job.intervals[o] * job.row_taps;
        const Interpolated<Lanes> row{Lanes::zero() + job.offsets[o], job.row_taps};
        for (int32_t c = 0; c < channels; c += kShare) {
            const int32_t k = channels - c < kShare ? channels - c : kShare;
            const T* x[8];
            for (int32_t j = 0; j < k; ++j) x[j] = job.channels[c + j] + job.starts[o];
            typename Lanes::V v[8];
            for (auto& lane : v) lane = Lanes::zero();
            switch (k) {
            case 6: if constexpr (kShare >= 6) sum<Lanes, 6>(c0, x, sum_taps, v, row); break;
            case 5: if constexpr (kShare >= 5) sum<Lanes, 5>(c0, x, sum_taps, v, row); break;
            case 4: sum<Lanes, 4>(c0, x, sum_taps, v, row); break;
            case 3: sum<Lanes, 3>(c0, x, sum_taps, v, row); break;
            case 2: sum<Lanes, 2>(c0, x, sum_taps, v, row); break;
            default: sum<Lanes, 1>(c0, x, sum_taps, v, row); break;
            }
            double results[8];
            Lanes::reduce_four(v, results);
            if (k > 4) Lanes::reduce_four(v + 4, results + 4);
            for (int32_t j = 0; j < k; ++j) job.y[c + j][job.slots[o]] = results[j];
        }
    }
}

}  // namespace quality_block_kernels
