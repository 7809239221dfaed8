#include "convert/quality_kernels.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

typedef float QualityFloat4 __attribute__((vector_size(16)));
typedef double QualityDouble2 __attribute__((vector_size(16)));

template <class Vector, class T>
Vector load(const T* p) {
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Invariant: row_taps is a multiple of 4 vectors. Products are rounded, then added (no fused
// multiply-add), group g of one vector into accumulator g mod 4 in increasing g; then
// (a0 + a1) + (a2 + a3), and its lanes widened to double as (l0 + l1) + (l2 + l3).
template <class Vector, class T>
double dot_128(const T* h, const T* x, int32_t row_taps) {
    constexpr int32_t lanes = sizeof(Vector) / sizeof(T);
    Vector a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (int32_t i = 0; i < row_taps; i += 4 * lanes) {
        a0 += load<Vector>(h + i) * load<Vector>(x + i);
        a1 += load<Vector>(h + i + lanes) * load<Vector>(x + i + lanes);
        a2 += load<Vector>(h + i + 2 * lanes) * load<Vector>(x + i + 2 * lanes);
        a3 += load<Vector>(h + i + 3 * lanes) * load<Vector>(x + i + 3 * lanes);
    }
    const Vector a = (a0 + a1) + (a2 + a3);
    if constexpr (lanes == 4) return (double{a[0]} + double{a[1]}) + (double{a[2]} + double{a[3]});
    else return a[0] + a[1];
}

// Outputs one by one, channel by channel: the row of an output stays in the first level
// cache for all of its channels.
template <class Vector, class T>
void block_128(const QualityBlockJob<T>& job) {
    for (int32_t o = 0; o < job.outputs; ++o) {
        const T* h = job.rows + static_cast<size_t>(job.phases[o]) * job.row_taps;
        for (int32_t c = 0; c < job.channel_count; ++c)
            job.y[c][job.slots[o]] = dot_128<Vector>(h, job.channels[c] + job.starts[o], job.row_taps);
    }
}

// The QualityRowBuild contract, each step rounded: in groups of 8 taps (row_taps is a
// multiple), which the compiler turns into vector operations.
template <class T>
void row_128(const T* interval, T u, int32_t row_taps, T* row) {
    const T* c0 = interval;
    const T* c1 = c0 + row_taps;
    const T* c2 = c1 + row_taps;
    for (int32_t i = 0; i < row_taps; i += 8)
        for (int32_t g = 0; g < 8; ++g) row[i + g] = c0[i + g] + u * (c1[i + g] + u * c2[i + g]);
}

// Rounding is to nearest, halves up: floor(up) of up = value x scale + 0.5 (+ dither), which
// leaves the range exactly when up >= high + 1 or < low; inside it the truncation toward zero,
// stepped down for a negative fraction, is floor. A NaN becomes 0 and is not counted. Returns
// 1 when the sample was clipped. Every kernel set's loop computes exactly this per sample.
int32_t round_one(const QualityRounding& r, double up, int32_t* rounded) {
    const bool over = up >= r.high + 1.0, under = up < r.low;
    const double bounded = over ? r.high : under ? r.low : up == up ? up : 0.0;
    const int32_t truncated = static_cast<int32_t>(bounded);
    *rounded = truncated - int32_t{static_cast<double>(truncated) > bounded};
    return int32_t{over} + int32_t{under};
}

// The scalar loop: samples from `first` to `frames`. The 16-byte set ends with it; the wider
// sets hand their rest to the 16-byte set.
template <bool Dithered>
int32_t round_tail(const QualityRounding& r, const double* x, uint32_t position, uint32_t step, int32_t first,
                   int32_t frames, int32_t* rounded) {
    int32_t clipped = 0;
    for (int32_t f = first; f < frames; ++f) {
        const double value = x[f] * r.scale;
        const bool integral = std::floor(value) == value;
        const double noise =
            Dithered && !integral ? quality_dither(position + static_cast<uint32_t>(f) * step) : 0.0;
        clipped += round_one(r, value + 0.5 + noise, rounded + f);
    }
    return clipped;
}

#if defined(__SSE2__)
typedef uint32_t Positions4 __attribute__((vector_size(16)));

__m128i as_m128i(Positions4 v) {
    __m128i r;
    std::memcpy(&r, &v, sizeof r);
    return r;
}

// Two samples of round_one: the same choices, a NaN zeroed by a mask and the range
// kept by min and max (a value in [high, high + 1) floors to high either way); adds minus the
// clipped count to clips.
void round_two(__m128d up, __m128d above, __m128d low, __m128d high, int32_t* rounded, __m128i& clips) {
    clips = _mm_add_epi64(clips, _mm_castpd_si128(_mm_or_pd(_mm_cmpge_pd(up, above), _mm_cmplt_pd(up, low))));
    const __m128d bounded = _mm_min_pd(_mm_max_pd(_mm_and_pd(_mm_cmpord_pd(up, up), up), low), high);
    const __m128i truncated = _mm_cvttpd_epi32(bounded);
    const __m128d stepped = _mm_cmpgt_pd(_mm_cvtepi32_pd(truncated), bounded);
    // The 64-bit masks' low halves line up with the two 32-bit results; all ones is -1.
    const __m128i minus = _mm_shuffle_epi32(_mm_castpd_si128(stepped), _MM_SHUFFLE(3, 3, 2, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rounded), _mm_add_epi32(truncated, minus));
}

// The dither where a value is not an integer, 0.0 where it is. Only the conversion's range
// is tested: a value beyond the int32_t range is clipped by the 8- and 16-bit encodings,
// which alone take dither, whatever noise it gets.
__m128d noise_unless_integral(__m128d value, __m128d noise) {
    const __m128d integral = _mm_cmpeq_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(value)), value);
    return _mm_andnot_pd(integral, noise);
}
#endif

// The QualityRound contract: four samples per step, their dither hashed side by side, then
// the scalar tail.
template <bool Dithered>
int32_t round_128(const QualityRounding& r, const double* x, uint32_t position, uint32_t step, int32_t frames,
                  int32_t* rounded) {
    int32_t f = 0, clipped = 0;
#if defined(__SSE2__)
    const __m128d scale = _mm_set1_pd(r.scale), half = _mm_set1_pd(0.5), unit = _mm_set1_pd(kQualityDitherStep);
    const __m128d above = _mm_set1_pd(r.high + 1.0), high = _mm_set1_pd(r.high), low = _mm_set1_pd(r.low);
    __m128i clips = _mm_setzero_si128();  // minus the clipped count, per lane
    Positions4 positions = Positions4{0, 1, 2, 3} * step + position;
    const uint32_t advance = 4 * step;
    for (; f + 4 <= frames; f += 4, positions += advance) {
        const __m128d first_value = _mm_mul_pd(_mm_loadu_pd(x + f), scale);
        const __m128d second_value = _mm_mul_pd(_mm_loadu_pd(x + f + 2), scale);
        __m128d first = _mm_add_pd(first_value, half);
        __m128d second = _mm_add_pd(second_value, half);
        if (Dithered) {
            Positions4 hashed = positions;
            quality_dither_steps(hashed);
            const __m128i steps = as_m128i(hashed);
            const __m128d first_noise = _mm_mul_pd(_mm_cvtepi32_pd(steps), unit);
            const __m128d second_noise =
                _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(steps, _MM_SHUFFLE(3, 2, 3, 2))), unit);
            first = _mm_add_pd(first, noise_unless_integral(first_value, first_noise));
            second = _mm_add_pd(second, noise_unless_integral(second_value, second_noise));
        }
        round_two(first, above, low, high, rounded + f, clips);
        round_two(second, above, low, high, rounded + f + 2, clips);
    }
    int64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), clips);
    clipped = -static_cast<int32_t>(lanes[0] + lanes[1]);
#endif
    return clipped + round_tail<Dithered>(r, x, position, step, f, frames, rounded);
}

}  // namespace

constexpr QualityKernelSet quality_kernels_vector128 = {
    InstructionSet::vector128, "sse2", &block_128<QualityFloat4, float>, &block_128<QualityDouble2, double>,
    &row_128<float>, &row_128<double>, nullptr, nullptr,
    &round_128<false>, &round_128<true>, [] { return true; },
};

namespace {

// One row per instruction set of the list, in its order; null where a set has no kernels of
// these levels, which then run the widest narrower set that has them.
#define TARVELO_QUALITY_ROW(set, exact, high) TARVELO_IF_##high(&quality_kernels_##set, nullptr),
constexpr const QualityKernelSet* kSets[kInstructionSetCount] = {TARVELO_INSTRUCTION_SETS(TARVELO_QUALITY_ROW)};
#undef TARVELO_QUALITY_ROW

}  // namespace

bool quality_isa_available(InstructionSet isa) { return supported_row(kSets, isa) != nullptr; }

const QualityKernelSet& quality_kernel_set(InstructionSet isa) { return widest_supported_row(kSets, isa); }

InstructionSet best_quality_isa() { return widest_supported_row(kSets, kWidestInstructionSet).isa; }
