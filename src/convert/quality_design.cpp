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
    const double cutoff = 0.5 * (design.transition_hz + design.stopband_hz) / design.in_rate;
    const double x = 2.0 * cutoff * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double u = t / W;
    const double window = bessel_i0_series(design.kaiser_beta * std::sqrt(1.0 - u * u)) /
                          bessel_i0_series(design.kaiser_beta);
    return 2.0 * cutoff * sinc * window;
}

QualityDesign design_quality_filter(Quality level, int32_t in_rate, int32_t out_rate) {
    const QualityTargets& targets = quality_targets(level);
    const double lower_nyquist = 0.5 * std::min(in_rate, out_rate);
    return design_quality_stage(level, in_rate, out_rate, targets.passband_fraction * lower_nyquist,
                                targets.stopband_fraction * lower_nyquist, targets.transition_fraction * lower_nyquist);
}

QualityDesign design_quality_stage(Quality level, int32_t in_rate, int32_t out_rate, double passband_hz,
                                   double stopband_hz, double transition_hz) {
    const QualityTargets& targets = quality_targets(level);
    QualityDesign design;
    design.level = level;
    design.in_rate = in_rate;
    design.out_rate = out_rate;
    const int32_t common = std::gcd(in_rate, out_rate);
    design.up = out_rate / common;
    design.down = in_rate / common;
    design.passband_hz = passband_hz;
    design.stopband_hz = stopband_hz;
    design.transition_hz = transition_hz < 0.0 ? passband_hz : std::min(transition_hz, passband_hz);
    design.attenuation_db = targets.attenuation_db;
    design.kaiser_beta = kaiser_beta(targets.attenuation_db);
    if (in_rate == out_rate) return design;

    const double transition = 2.0 * kPi * (design.stopband_hz - design.transition_hz) / in_rate;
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

QualityPlan plan_quality_stages(int32_t in_rate, int32_t out_rate) {
    QualityPlan plan;
    if (in_rate >= 4 * int64_t{out_rate}) {
        for (int32_t factor = in_rate / (2 * out_rate); factor >= 2; --factor)
            if (in_rate % factor == 0) {
                plan.middle_rate = in_rate / factor;
                break;
            }
    } else if (out_rate >= 4 * int64_t{in_rate}) {
        plan.middle_rate = 2 * in_rate;
    }
    return plan;
}

std::vector<QualityDesign> design_quality_stages(Quality level, int32_t in_rate, int32_t out_rate) {
    const QualityPlan plan = plan_quality_stages(in_rate, out_rate);
    std::vector<QualityDesign> stages;
    if (plan.middle_rate == 0) {
        stages.push_back(design_quality_filter(level, in_rate, out_rate));
        return stages;
    }
    const double passband = quality_targets(level).passband_fraction * 0.5 * std::min(in_rate, out_rate);
    const int32_t middle = plan.middle_rate;
    if (out_rate < in_rate) {
        // Aliases of the decimation fold to below the output's Nyquist frequency only from
        // middle - out / 2 on; what lands between that and middle / 2 the sharp stage removes.
        stages.push_back(design_quality_stage(level, in_rate, middle, passband, middle - 0.5 * out_rate));
        stages.push_back(design_quality_filter(level, middle, out_rate));
    } else {
        // The doubled signal holds nothing from in / 2 to its first image at middle - in / 2.
        stages.push_back(design_quality_filter(level, in_rate, middle));
        stages.push_back(design_quality_stage(level, middle, out_rate, passband, middle - 0.5 * in_rate));
    }
    return stages;
}
