// The FFT loops of every set, on GCC's vectors of kLanes doubles, compiled once per set inside
// that set's own file (quality_fft.cpp for 16 bytes, quality_fft_avx2.cpp, quality_fft_avx512.cpp).
// Lanes gives V (the vector of kLanes doubles) and must be a type of the including file's
// unnamed namespace, so no instantiation is shared between the sets' objects.
//
// Forward: decimation in frequency, the stages of half size h from size / 2 down. Those with
// h >= kLanes run across whole vectors, two stages per pass over memory; the last
// 2 log2(kLanes) stages stay within one tile of kLanes x kLanes points and run in registers,
// the last log2(kLanes) of them inside one vector of each point, so the tile is transposed
// first and they too run across vectors. The spectrum stays so (bit-reversed, tiles
// transposed). Inverse: the same stages undone in the reverse order with conjugate twiddles
// (decimation in time), the tiles transposed back before the wide stages. Every result
// depends on its input values and the size alone: one order of operations per set.
#pragma once

#include "convert/quality_fft.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace fft_loops {

template <int Bytes>
struct DoubleLanes {
    typedef double V __attribute__((vector_size(Bytes)));
    typedef double Unaligned __attribute__((vector_size(Bytes), aligned(alignof(double)), may_alias));
    static constexpr int32_t kLanes = Bytes / static_cast<int32_t>(sizeof(double));
    static V load(const double* p) { return *reinterpret_cast<const Unaligned*>(p); }
    static void store(double* p, V v) { *reinterpret_cast<Unaligned*>(p) = v; }
    static V broadcast(double x) { return V{} + x; }
};

// Lane c of the pair (a, b) of rows r and r + d of a tile after swapping bit d of the row and
// lane numbers: for the first row a's lane c where c has no bit d, else b's lane c - d; for
// the second a's lane c + d where c has no bit d, else b's lane c.
template <int32_t Lanes>
constexpr int64_t swap_lane(int32_t d, bool second, int32_t c) {
    return (c & d) ? (second ? Lanes + c : Lanes + c - d) : (second ? c + d : c);
}

// GCC (from 12) and clang alike take the lanes as constants.
template <class Lanes, int32_t D, bool Second, size_t... C>
[[gnu::always_inline]] inline typename Lanes::V swapped(typename Lanes::V a, typename Lanes::V b,
                                                       std::index_sequence<C...>) {
    return __builtin_shufflevector(a, b, swap_lane<Lanes::kLanes>(D, Second, static_cast<int32_t>(C))...);
}

template <class Lanes, int32_t D>
[[gnu::always_inline]] inline void swap_bit(typename Lanes::V* rows) {
    constexpr auto lanes = std::make_index_sequence<static_cast<size_t>(Lanes::kLanes)>{};
#pragma GCC unroll 8
    for (int32_t r = 0; r < Lanes::kLanes; ++r) {
        if (r & D) continue;
        const auto a = rows[r], b = rows[r + D];
        rows[r] = swapped<Lanes, D, false>(a, b, lanes);
        rows[r + D] = swapped<Lanes, D, true>(a, b, lanes);
    }
}

// Row r lane c to row c lane r, one bit of the numbers at a time.
template <class Lanes>
[[gnu::always_inline]] inline void transpose(typename Lanes::V* rows) {
    swap_bit<Lanes, 1>(rows);
    if constexpr (Lanes::kLanes > 2) swap_bit<Lanes, 2>(rows);
    if constexpr (Lanes::kLanes > 4) swap_bit<Lanes, 4>(rows);
}

// (a, b) to (a + b, (a - b) w).
template <class V>
[[gnu::always_inline]] inline void forward_butterfly(V& ar, V& ai, V& br, V& bi, V wr, V wi) {
    const V dr = ar - br, di = ai - bi;
    ar = ar + br;
    ai = ai + bi;
    br = dr * wr - di * wi;
    bi = dr * wi + di * wr;
}

// (a, b) to (a + b conj(w), a - b conj(w)).
template <class V>
[[gnu::always_inline]] inline void inverse_butterfly(V& ar, V& ai, V& br, V& bi, V wr, V wi) {
    const V tr = br * wr + bi * wi, ti = bi * wr - br * wi;
    br = ar - tr;
    bi = ai - ti;
    ar = ar + tr;
    ai = ai + ti;
}

// The stages of half size h < kLanes on one transposed tile: vector c holds point c of each
// of the tile's kLanes groups.
template <class Lanes, bool Forward>
[[gnu::always_inline]] inline void tile_stages(const QualityFftTwiddles& plan, typename Lanes::V* re, typename Lanes::V* im) {
    constexpr int32_t n = Lanes::kLanes;
#pragma GCC unroll 3
    for (int32_t step = 0; step < (n == 2 ? 1 : n == 4 ? 2 : 3); ++step) {
        const int32_t h = Forward ? n / 2 >> step : 1 << step;
        const double* cosines = plan.cosines + (h - 1);
        const double* sines = plan.sines + (h - 1);
#pragma GCC unroll 8
        for (int32_t c = 0; c < n; ++c) {
            if (c & h) continue;
            const auto wr = Lanes::broadcast(cosines[c & (h - 1)]), wi = Lanes::broadcast(sines[c & (h - 1)]);
            if (Forward)
                forward_butterfly(re[c], im[c], re[c + h], im[c + h], wr, wi);
            else
                inverse_butterfly(re[c], im[c], re[c + h], im[c + h], wr, wi);
        }
    }
}

// Loads and stores of the wide passes: an absent source (null) reads as zeros.
template <class Lanes>
typename Lanes::V load_or_zero(const double* p, int32_t i) {
    return p ? Lanes::load(p + i) : typename Lanes::V{};
}

// One pass of the stage of half size h alone (h >= kLanes), from (in_re, in_im) to (re, im).
template <class Lanes, bool Forward>
void single_pass(const QualityFftTwiddles& plan, int32_t h, const double* in_re, const double* in_im, double* re,
                 double* im) {
    constexpr int32_t n = Lanes::kLanes;
    const double* cosines = plan.cosines + (h - 1);
    const double* sines = plan.sines + (h - 1);
    for (int32_t k = 0; k < plan.size; k += 2 * h)
        for (int32_t j = k; j < k + h; j += n) {
            auto ar = load_or_zero<Lanes>(in_re, j), ai = load_or_zero<Lanes>(in_im, j);
            auto br = load_or_zero<Lanes>(in_re, j + h), bi = load_or_zero<Lanes>(in_im, j + h);
            const auto wr = Lanes::load(cosines + (j - k)), wi = Lanes::load(sines + (j - k));
            if (Forward)
                forward_butterfly(ar, ai, br, bi, wr, wi);
            else
                inverse_butterfly(ar, ai, br, bi, wr, wi);
            Lanes::store(re + j, ar);
            Lanes::store(im + j, ai);
            Lanes::store(re + j + h, br);
            Lanes::store(im + j + h, bi);
        }
}

// One pass of the stages of half size h and h / 2 (h / 2 >= kLanes), the same arithmetic as
// two single passes in their order (forward h first, inverse h / 2 first), with half the
// memory traffic.
template <class Lanes, bool Forward>
void double_pass(const QualityFftTwiddles& plan, int32_t h, const double* in_re, const double* in_im, double* re,
                 double* im) {
    constexpr int32_t n = Lanes::kLanes;
    const int32_t q = h / 2;
    const double* outer_cosines = plan.cosines + (h - 1);
    const double* outer_sines = plan.sines + (h - 1);
    const double* inner_cosines = plan.cosines + (q - 1);
    const double* inner_sines = plan.sines + (q - 1);
    for (int32_t k = 0; k < plan.size; k += 2 * h)
        for (int32_t j = 0; j < q; j += n) {
            typename Lanes::V xr[4], xi[4];
#pragma GCC unroll 4
            for (int32_t m = 0; m < 4; ++m) {
                xr[m] = load_or_zero<Lanes>(in_re, k + j + m * q);
                xi[m] = load_or_zero<Lanes>(in_im, k + j + m * q);
            }
            const auto w0r = Lanes::load(outer_cosines + j), w0i = Lanes::load(outer_sines + j);
            const auto w1r = Lanes::load(outer_cosines + j + q), w1i = Lanes::load(outer_sines + j + q);
            const auto vr = Lanes::load(inner_cosines + j), vi = Lanes::load(inner_sines + j);
            if (Forward) {
                forward_butterfly(xr[0], xi[0], xr[2], xi[2], w0r, w0i);
                forward_butterfly(xr[1], xi[1], xr[3], xi[3], w1r, w1i);
                forward_butterfly(xr[0], xi[0], xr[1], xi[1], vr, vi);
                forward_butterfly(xr[2], xi[2], xr[3], xi[3], vr, vi);
            } else {
                inverse_butterfly(xr[0], xi[0], xr[1], xi[1], vr, vi);
                inverse_butterfly(xr[2], xi[2], xr[3], xi[3], vr, vi);
                inverse_butterfly(xr[0], xi[0], xr[2], xi[2], w0r, w0i);
                inverse_butterfly(xr[1], xi[1], xr[3], xi[3], w1r, w1i);
            }
#pragma GCC unroll 4
            for (int32_t m = 0; m < 4; ++m) {
                Lanes::store(re + k + j + m * q, xr[m]);
                Lanes::store(im + k + j + m * q, xi[m]);
            }
        }
}

// The stages of half size kLanes to kLanes^2 / 2 within one tile of kLanes rows: row r's
// points have the bit h of their number clear when (r x kLanes) & h is 0.
template <class Lanes, bool Forward>
[[gnu::always_inline]] inline void tile_rows(const QualityFftTwiddles& plan, typename Lanes::V* re, typename Lanes::V* im) {
    constexpr int32_t n = Lanes::kLanes;
#pragma GCC unroll 3
    for (int32_t step = 0; (n << step) < n * n; ++step) {
        const int32_t h = Forward ? (n * n / 2) >> step : n << step;
#pragma GCC unroll 8
        for (int32_t r = 0; r < n; ++r) {
            if ((r * n) & h) continue;
            const int32_t j = (r * n) & (h - 1);
            const auto wr = Lanes::load(plan.cosines + (h - 1) + j), wi = Lanes::load(plan.sines + (h - 1) + j);
            const int32_t partner = r + h / n;
            if (Forward)
                forward_butterfly(re[r], im[r], re[partner], im[partner], wr, wi);
            else
                inverse_butterfly(re[r], im[r], re[partner], im[partner], wr, wi);
        }
    }
}

// Every stage of half size below kLanes^2, tile by tile in registers. Forward: the rows'
// stages, the transposition, the lanes' stages. Inverse, of the product of two spectra:
// the product, the lanes' stages, the transposition back, the rows' stages.
template <class Lanes, bool Forward>
void tile_pass(const QualityFftTwiddles& plan, const double* in_re, const double* in_im, const double* by_re,
               const double* by_im, double* re, double* im) {
    constexpr int32_t n = Lanes::kLanes;
    typename Lanes::V tile_re[n], tile_im[n];
    for (int32_t t = 0; t < plan.size; t += n * n) {
#pragma GCC unroll 8
        for (int32_t r = 0; r < n; ++r) {
            const int32_t at = t + r * n;
            tile_re[r] = load_or_zero<Lanes>(in_re, at);
            tile_im[r] = load_or_zero<Lanes>(in_im, at);
            if (!Forward) {
                const auto br = Lanes::load(by_re + at), bi = Lanes::load(by_im + at);
                const auto ar = tile_re[r], ai = tile_im[r];
                tile_re[r] = ar * br - ai * bi;
                tile_im[r] = ar * bi + ai * br;
            }
        }
        if (Forward) {
            tile_rows<Lanes, true>(plan, tile_re, tile_im);
            transpose<Lanes>(tile_re);
            transpose<Lanes>(tile_im);
            tile_stages<Lanes, true>(plan, tile_re, tile_im);
        } else {
            tile_stages<Lanes, false>(plan, tile_re, tile_im);
            transpose<Lanes>(tile_re);
            transpose<Lanes>(tile_im);
            tile_rows<Lanes, false>(plan, tile_re, tile_im);
        }
#pragma GCC unroll 8
        for (int32_t r = 0; r < n; ++r) {
            Lanes::store(re + t + r * n, tile_re[r]);
            Lanes::store(im + t + r * n, tile_im[r]);
        }
    }
}

// The forward transform of (in_re, in_im) into (re, im); in_im null reads as zeros. The
// stages of half size kLanes^2 and more two at a time, the one left over alone, then the tiles.
template <class Lanes>
void forward(const QualityFftTwiddles& plan, const double* in_re, const double* in_im, double* re, double* im) {
    constexpr int32_t tile = Lanes::kLanes * Lanes::kLanes;
    int32_t h = plan.size / 2;
    for (; h >= 2 * tile; h /= 4) {
        double_pass<Lanes, true>(plan, h, in_re, in_im, re, im);
        in_re = re;
        in_im = im;
    }
    if (h >= tile) {
        single_pass<Lanes, true>(plan, h, in_re, in_im, re, im);
        in_re = re;
        in_im = im;
    }
    tile_pass<Lanes, true>(plan, in_re, in_im, nullptr, nullptr, re, im);
}

// The inverse of the product of two spectra into (re, im), times size: the tiles, then the
// wide stages two at a time from the smallest, the one left over alone.
template <class Lanes>
void inverse_product(const QualityFftTwiddles& plan, const double* a_re, const double* a_im, const double* b_re,
                     const double* b_im, double* re, double* im) {
    constexpr int32_t tile = Lanes::kLanes * Lanes::kLanes;
    tile_pass<Lanes, false>(plan, a_re, a_im, b_re, b_im, re, im);
    int32_t h = tile;
    for (; 4 * h <= plan.size; h *= 4) double_pass<Lanes, false>(plan, 2 * h, re, im, re, im);
    if (2 * h <= plan.size) single_pass<Lanes, false>(plan, h, re, im, re, im);
}

}  // namespace fft_loops
