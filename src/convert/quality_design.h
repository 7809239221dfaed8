// The linear-phase low-pass behind the high and very-high levels: a Kaiser-windowed sinc,
// sampled at the L phases of the rate pair's reduced ratio L/M (out/in). One design serves
// every channel; it is computed once per state, in double precision, and stored as rows of
// taps the kernels read front to back.
//
// The band edges are relative to the lower Nyquist frequency of the pair: flat (the passband)
// up to 0.91 of it, rejected from 1.0 of it on, so nothing at or beyond the lower Nyquist
// frequency survives the conversion (aliases going down, images going up).
#pragma once

#include "convert/quality.h"

#include <cstdint>
#include <vector>

// high: 135 dB goal, 142 dB designed (float taps and sums keep about 145 dB);
// very_high: 150 dB goal, 165 dB designed, so the double-precision filter stays well under
// the float output's own limit of about 152 dB (designed at 160 or 175 dB, the measured SNR
// and rejection of scripts/quality do not move by more than 0.3 dB: the float output decides).
//
// The goal asks the passband to stay within 0.01 dB, not within the stopband's ripple (1e-7):
// a Kaiser design whose transition begins at the passband edge keeps 0.000 dB there and spends
// taps on it. Begun at 0.898 (high) or 0.896 (very high) of the lower Nyquist frequency, the
// window's gain at 0.91 is -0.006 or -0.004 dB (less where the half width rounds up), the
// stopband from 1.0 on is untouched, and the filter is 12% (208 -> 184 taps at 44.1 -> 48 kHz)
// or 13% (244 -> 212) shorter. A tone's SNR does not change with its gain.
// The numbers are the level table's (quality.h).

// Targets of high and very_high; exact has no design and gets high's.
constexpr const QualityTargets& quality_targets(tarvelo::Quality level) { return level_row(level).targets; }

struct QualityDesign {
    tarvelo::Quality level = tarvelo::Quality::high;
    int32_t in_rate = 0;
    int32_t out_rate = 0;
    int32_t up = 1;             // L: phases; out / in = L / M in lowest terms
    int32_t down = 1;           // M
    int32_t half_width = 0;     // W: input frames each side of an output's time; 0 at equal rates
    int32_t taps = 0;           // 2W: the window's taps per phase
    int32_t row_taps = 0;       // taps per stored row: 2W padded with zeros to the kernels' multiple
    double passband_hz = 0.0;   // flat up to here (within 0.01 dB)
    double stopband_hz = 0.0;   // rejected from here on (a stage of a cascade: see below)
    double transition_hz = 0.0; // where the Kaiser design's transition begins: passband_hz, or
                                // below it for the sharp filter (QualityTargets)
    double attenuation_db = 0.0;
    double kaiser_beta = 0.0;
    // Row p (p < L) holds the taps for an output whose time falls p / L of an input frame after
    // input frame n: tap i weighs input frame n - W + 1 + i. Each row sums to 1, so a constant
    // passes unchanged at every phase. Empty at equal rates.
    //
    // A ratio whose L rows would not fit kMaxExactRowTaps holds instead a table of P intervals
    // (table_intervals) of the phase [0, 1): interval j is three rows c0, c1, c2, and the taps of
    // a phase j / P + u / P (0 <= u < 1) are c0 + u x (c1 + u x c2), the parabola through the
    // normalised rows at the interval's ends and middle, so every phase's taps sum to 1 too.
    std::vector<double> rows;
    int32_t table_intervals = 0;  // P; 0: one exact row per phase

    bool equal_rates() const { return taps == 0; }
    bool interpolated() const { return table_intervals > 0; }
    // The delay the stream withholds so that the first output is the input's time 0.
    double delay_ms() const { return in_rate > 0 ? 1000.0 * half_width / in_rate : 0.0; }
};

// Taps per row are padded with zeros to the level's row multiple (quality.h).
constexpr int32_t quality_row_multiple(tarvelo::Quality level) { return level_row(level).row_multiple; }

// The most taps the L exact rows of one stage may hold (4 MiB of double taps); a ratio that
// needs more takes the interpolated table, whose size does not grow with L. Every pair of the
// twelve common rates keeps its exact rows (11025 <-> 32000 Hz, the largest, hold 2.1 MiB).
inline constexpr int64_t kMaxExactRowTaps = int64_t{1} << 19;

// Intervals of the interpolated table where the lower rate is the input's. Going down by R
// the kernel is R times smoother in input frames and R times longer, so the table starts at
// 512 / R intervals and its size (3 x 512 rows of the ratio-1 taps: 1.1 MiB of float taps at
// high, 2.6 MiB of double taps at very high) does not grow with the ratio either. The
// intervals double while the parabolas stray from the exact taps by more than kTableAccuracy
// of the largest tap (-160 dB, below both levels' arithmetic), as long as the table holds at
// most kMaxTableTaps (4 MiB of double taps).
inline constexpr int32_t kTableIntervals = 512;
inline constexpr double kTableAccuracy = 1e-8;
inline constexpr int64_t kMaxTableTaps = int64_t{1} << 19;
inline constexpr int32_t kTableChecks = 16;  // intervals the accuracy is checked on

// The design for a level (high or very_high) and a rate pair, with one exact row per phase
// whatever L; rates are positive. Throws std::bad_alloc like any allocation.
QualityDesign design_quality_filter(tarvelo::Quality level, int32_t in_rate, int32_t out_rate);
// The same with band edges given in Hz (below the input's Nyquist frequency; a stage of a
// cascade, see below); the transition begins at transition_hz (at most passband_hz), by
// default at the passband edge.
QualityDesign design_quality_stage(tarvelo::Quality level, int32_t in_rate, int32_t out_rate, double passband_hz,
                                   double stopband_hz, double transition_hz = -1.0);

// A pair runs in one stage or two. A ratio of 4 or more always takes two, which costs far
// fewer taps than one sharp filter at the higher rate: going down, a short filter first
// decimates by the largest whole factor D that keeps at least twice the output rate (its
// stopband starts where aliases would fold below the output's Nyquist frequency), then the
// sharp filter converts to the output; going up, the sharp filter first doubles the rate, then
// a short filter (its stopband starts at the first image of the doubled signal) converts to
// the output.
// Below 4 the plan counts the level's work of each way per second (taps per output times the
// outputs, a fixed cost per output, and more for a stage that would evaluate its taps from the
// interpolated table) and takes two stages where they cost at most kCascadeGain of one:
// - short first (going down): a short filter decimates to a middle rate above the output, whose
//   aliases fold below the lower Nyquist frequency only from middle - lower / 2 on, then the
//   sharp filter runs at the middle rate instead of the input's (96 -> 57.6 -> 44.1 kHz: 66 + 240
//   taps per output instead of 400);
// - sharp first: the sharp filter converts to a middle rate a small ratio away from the input,
//   then a short filter, whose stopband starts at the first image middle - lower / 2, converts
//   to the output (44.1 -> 55.125 -> 96 kHz). Where the pair's own ratio does not reduce
//   (44100 -> 47999 Hz), the sharp stage keeps exact rows and only the short one takes the
//   table; the middle rate may be the input's, the sharp stage then a plain low-pass
//   (48000 -> 48000 -> 44101 Hz).
// Either way the goal band passes both stages and each stage rejects at the level's
// attenuation. The middle rate is a whole number of Hz, one of the two rates times p / q with
// q <= kMiddleDenominators. middle_rate is 0 for one stage.
struct QualityPlan {
    int32_t middle_rate = 0;
    bool sharp_first = false;  // the sharp filter is the first stage (else the second)
};
inline constexpr double kCascadeGain = 0.9;
inline constexpr int32_t kMiddleDenominators = 8;
QualityPlan plan_quality_stages(tarvelo::Quality level, int32_t in_rate, int32_t out_rate);
// The designs of the plan's stages, in order (one or two), as a resampler runs them: a stage
// whose exact rows would exceed kMaxExactRowTaps holds the interpolated table instead.
std::vector<QualityDesign> design_quality_stages(tarvelo::Quality level, int32_t in_rate, int32_t out_rate);

// The design's continuous kernel at `t` input frames from an output's time: the windowed
// sinc before rows are normalised (tests evaluate the response from it).
double quality_kernel(const QualityDesign& design, double t);

// The Kaiser window's I0 by its power series, accurate to the last bits where the window
// needs it (the 1e-7 polynomial approximation would cap the stopband near 135 dB).
double bessel_i0_series(double x);
