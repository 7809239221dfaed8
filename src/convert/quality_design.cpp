#include "convert/quality_design.h"

#include <algorithm>
#include <cmath>
#include <numeric>

using tarvelo::Quality;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Kaiser's estimates (A in dB, transition in radians per input frame): the window's length
// and the shape parameter for A > 50.
double kaiser_length(double attenuation_db, double transition_radians) {
    return (attenuation_db - 7.95) / (2.285 * transition_radians);
}
double kaiser_beta(double attenuation_db) { return 0.1102 * (attenuation_db - 8.7); }

int32_t round_up(int32_t value, int32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

double bessel_i0_series(double x) {
    // sum of ((x/2)^k / k!)^2; the terms fall below 1e-17 of the sum long before k = 500 for
    // every beta a design uses (below 20).
    const double q = x * x / 4.0;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 500 && term > sum * 1e-18; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

double quality_kernel(const QualityDesign& design, double t) {
    const double W = design.half_width;
    if (W <= 0.0 || std::fabs(t) >= W) return 0.0;
    // Cutoff halfway through the transition, in cycles per input frame.
    const double cutoff = 0.5 * (design.passband_hz + design.stopband_hz) / design.in_rate;
    const double x = 2.0 * cutoff * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double u = t / W;
    const double window = bessel_i0_series(design.kaiser_beta * std::sqrt(1.0 - u * u)) /
                          bessel_i0_series(design.kaiser_beta);
    return 2.0 * cutoff * sinc * window;
}

QualityDesign design_quality_filter(Quality level, int32_t in_rate, int32_t out_rate) {
    const QualityTargets& targets = quality_targets(level);
    QualityDesign design;
    design.level = level;
    design.in_rate = in_rate;
    design.out_rate = out_rate;
    const int32_t common = std::gcd(in_rate, out_rate);
    design.up = out_rate / common;
    design.down = in_rate / common;
    const double lower_nyquist = 0.5 * std::min(in_rate, out_rate);
    design.passband_hz = targets.passband_fraction * lower_nyquist;
    design.stopband_hz = targets.stopband_fraction * lower_nyquist;
    design.attenuation_db = targets.attenuation_db;
    design.kaiser_beta = kaiser_beta(targets.attenuation_db);
    if (in_rate == out_rate) return design;

    const double transition = 2.0 * kPi * (design.stopband_hz - design.passband_hz) / in_rate;
    design.half_width = static_cast<int32_t>(std::ceil(kaiser_length(targets.attenuation_db, transition) / 2.0));
    design.taps = 2 * design.half_width;
    design.row_taps = round_up(design.taps, quality_row_multiple(level));

    const int32_t L = design.up, W = design.half_width;
    design.rows.assign(static_cast<size_t>(L) * design.row_taps, 0.0);
    for (int32_t p = 0; p < L; ++p) {
        double* row = &design.rows[static_cast<size_t>(p) * design.row_taps];
        double sum = 0.0;
        for (int32_t i = 0; i < design.taps; ++i) {
            // The time as an integer count of 1/L frames, so t and -t round alike and the rows
            // keep the kernel's symmetry.
            const int64_t numerator = p + int64_t{L} * (W - 1 - i);
            row[i] = quality_kernel(design, static_cast<double>(numerator) / L);
            sum += row[i];
        }
        for (int32_t i = 0; i < design.taps; ++i) row[i] /= sum;
    }
    return design;
}
