#include "convert/quality_design.h"

#include "convert/rate_ratio.h"

#include <algorithm>
#include <cmath>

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

// The windowed sinc at |t| <= W.
double kernel_within(const QualityDesign& design, double t) {
    const double W = design.half_width;
    // Cutoff halfway through the transition, in cycles per input frame.
    const double cutoff = 0.5 * (design.transition_hz + design.stopband_hz) / design.in_rate;
    const double x = 2.0 * cutoff * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double u = t / W;
    const double window = bessel_i0_series(design.kaiser_beta * std::sqrt(1.0 - u * u)) /
                          bessel_i0_series(design.kaiser_beta);
    return 2.0 * cutoff * sinc * window;
}

// The taps of the phase p / q of an input frame, normalised to sum to 1, into row[0..taps).
// The exact rows take the window as open: the last tap of phase 0, at t = -W, is 0. The table
// takes it closed (that tap is the window's edge value, 1 / I0(beta) of the sinc), which is
// the limit of the taps of the phases just above 0: a parabola cannot follow a jump there.
void sample_row(const QualityDesign& design, int64_t p, int64_t q, double* row, bool closed = false) {
    const int32_t W = design.half_width;
    double sum = 0.0;
    for (int32_t i = 0; i < design.taps; ++i) {
        // The time as an integer count of 1/q frames, so t and -t round alike and the rows
        // keep the kernel's symmetry.
        const int64_t numerator = p + q * (W - 1 - i);
        const double t = static_cast<double>(numerator) / static_cast<double>(q);
        row[i] = closed && (numerator == -q * W || numerator == q * W) ? kernel_within(design, t) : quality_kernel(design, t);
        sum += row[i];
    }
    for (int32_t i = 0; i < design.taps; ++i) row[i] /= sum;
}

// The parabolas of QualityDesign::rows through the rows at phases k / (2P), k <= 2P.
void fill_interpolated_table(QualityDesign& design, int32_t P) {
    const int32_t row_taps = design.row_taps;
    design.table_intervals = P;
    design.rows.assign(static_cast<size_t>(3) * P * row_taps, 0.0);
    std::vector<double> start(static_cast<size_t>(row_taps)), middle(start.size()), end(start.size());
    sample_row(design, 0, 2 * int64_t{P}, start.data(), true);
    for (int32_t j = 0; j < P; ++j) {
        sample_row(design, 2 * int64_t{j} + 1, 2 * int64_t{P}, middle.data(), true);
        sample_row(design, 2 * int64_t{j} + 2, 2 * int64_t{P}, end.data(), true);
        double* c0 = &design.rows[static_cast<size_t>(3) * j * row_taps];
        double* c1 = c0 + row_taps;
        double* c2 = c1 + row_taps;
        for (size_t i = 0; i < static_cast<size_t>(design.taps); ++i) {
            c0[i] = start[i];
            c1[i] = 4.0 * middle[i] - 3.0 * start[i] - end[i];
            c2[i] = 2.0 * (start[i] + end[i]) - 4.0 * middle[i];
        }
        start.swap(end);
    }
}

// The parabolas' largest error against the exact taps, over the largest tap, at a quarter of
// a few intervals spread over the phase (the error of a parabola peaks near there).
double interpolated_table_error(const QualityDesign& design) {
    const int32_t P = design.table_intervals, row_taps = design.row_taps;
    std::vector<double> exact(static_cast<size_t>(row_taps));
    double worst = 0.0, largest = 0.0;
    for (int32_t k = 0; k < kTableChecks; ++k) {
        const int32_t j = static_cast<int32_t>(int64_t{k} * P / kTableChecks);
        sample_row(design, 4 * int64_t{j} + 1, 4 * int64_t{P}, exact.data(), true);
        const double* c0 = &design.rows[static_cast<size_t>(3) * j * row_taps];
        for (int32_t i = 0; i < design.taps; ++i) {
            const double value = c0[i] + 0.25 * (c0[row_taps + i] + 0.25 * c0[2 * row_taps + i]);
            worst = std::max(worst, std::fabs(value - exact[static_cast<size_t>(i)]));
            largest = std::max(largest, std::fabs(exact[static_cast<size_t>(i)]));
        }
    }
    return worst / largest;
}

// Starts from kTableIntervals scaled by the kernel's smoothness in input frames (the lower rate
// over the input's) and doubles the intervals while the parabolas miss kTableAccuracy and the
// table stays within kMaxTableTaps: a short, broad stage is less smooth than its rates say.
void build_interpolated_table(QualityDesign& design) {
    const double smoothness = std::min(1.0, static_cast<double>(design.out_rate) / design.in_rate);
    int32_t P = std::max(8, static_cast<int32_t>(std::ceil(kTableIntervals * smoothness)));
    fill_interpolated_table(design, P);
    while (interpolated_table_error(design) > kTableAccuracy && int64_t{6} * P * design.row_taps <= kMaxTableTaps) {
        P *= 2;
        fill_interpolated_table(design, P);
    }
}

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
    if (design.half_width <= 0 || std::fabs(t) >= design.half_width) return 0.0;
    return kernel_within(design, t);
}

namespace {

// exact_rows: always one row per phase (the public designs); otherwise the table beyond
// kMaxExactRowTaps (the stages a resampler runs).
QualityDesign design_stage(Quality level, int32_t in_rate, int32_t out_rate, double passband_hz, double stopband_hz,
                           double transition_hz, bool exact_rows) {
    const QualityTargets& targets = quality_targets(level);
    QualityDesign design;
    design.level = level;
    design.in_rate = in_rate;
    design.out_rate = out_rate;
    const RateRatio ratio = reduced_ratio(in_rate, out_rate);
    design.up = ratio.up;
    design.down = ratio.down;
    design.passband_hz = passband_hz;
    design.stopband_hz = stopband_hz;
    design.transition_hz = transition_hz < 0.0 ? passband_hz : std::min(transition_hz, passband_hz);
    design.attenuation_db = targets.attenuation_db;
    design.kaiser_beta = kaiser_beta(targets.attenuation_db);
    // At equal rates only a cascade's sharp stage filters (its stopband below the Nyquist
    // frequency); otherwise the planes pass unchanged.
    if (in_rate == out_rate && stopband_hz >= 0.5 * in_rate) return design;

    const double transition = 2.0 * kPi * (design.stopband_hz - design.transition_hz) / in_rate;
    design.half_width = static_cast<int32_t>(std::ceil(kaiser_length(targets.attenuation_db, transition) / 2.0));
    design.taps = 2 * design.half_width;
    design.row_taps = round_up(design.taps, quality_row_multiple(level));

    const int32_t L = design.up;
    if (!exact_rows && int64_t{L} * design.row_taps > kMaxExactRowTaps) {
        build_interpolated_table(design);
        return design;
    }
    design.rows.assign(static_cast<size_t>(L) * design.row_taps, 0.0);
    for (int32_t p = 0; p < L; ++p) sample_row(design, p, L, &design.rows[static_cast<size_t>(p) * design.row_taps]);
    return design;
}

QualityDesign design_sharp_stage(Quality level, int32_t in_rate, int32_t out_rate, bool exact_rows) {
    const QualityTargets& targets = quality_targets(level);
    const double lower_nyquist = 0.5 * std::min(in_rate, out_rate);
    return design_stage(level, in_rate, out_rate, targets.passband_fraction * lower_nyquist,
                        targets.stopband_fraction * lower_nyquist, targets.transition_fraction * lower_nyquist,
                        exact_rows);
}

}  // namespace

QualityDesign design_quality_stage(Quality level, int32_t in_rate, int32_t out_rate, double passband_hz,
                                   double stopband_hz, double transition_hz) {
    return design_stage(level, in_rate, out_rate, passband_hz, stopband_hz, transition_hz, true);
}

namespace {

// The plan's count of a stage's work per second of its output, in taps: each output costs its
// row's taps and a fixed part (listing it, reducing its sums, moving its history) worth
// output_taps of them; a row evaluated from the interpolated table costs table_factor times
// its taps, and exact rows beyond kCachedRowTaps, which each output reads from outside the
// nearest caches, uncached_taps more per output. Measured on stereo with the 64-byte set
// (AVX-512, Zen 5): at high 0.055 ns a tap and 4.1 ns an output, 19 ns for an output of a
// 32-tap table row, 12 ns for one of 48 taps of 1.3 MB of rows; very high's taps cost about
// twice as much, its fixed part about the same.
struct StageCosts {
    double output_taps;
    double table_factor;
    double uncached_taps;
};
constexpr StageCosts kHighCosts = {75.0, 8.0, 96.0};
constexpr StageCosts kVeryHighCosts = {40.0, 7.0, 70.0};
constexpr int64_t kCachedRowTaps = int64_t{1} << 16;

// A stage's work; *table is set where its rows would take the table.
double stage_work(Quality level, int32_t in_rate, int32_t out_rate, double transition_hz, double stopband_hz,
                  bool* table) {
    const QualityTargets& targets = quality_targets(level);
    const StageCosts& costs = level == Quality::very_high ? kVeryHighCosts : kHighCosts;
    const double transition = 2.0 * kPi * (stopband_hz - transition_hz) / in_rate;
    const double length = transition > 0.0 ? kaiser_length(targets.attenuation_db, transition) : HUGE_VAL;
    if (length > 1e6) return HUGE_VAL;
    const int32_t row_taps = round_up(2 * static_cast<int32_t>(std::ceil(length / 2.0)), quality_row_multiple(level));
    const int64_t rows = int64_t{reduced_ratio(in_rate, out_rate).up} * row_taps;
    double per_output = row_taps + costs.output_taps;
    if (rows > kMaxExactRowTaps) {
        per_output += (costs.table_factor - 1.0) * row_taps;
        *table = true;
    } else if (rows > kCachedRowTaps) {
        per_output += costs.uncached_taps;
    }
    return static_cast<double>(out_rate) * per_output;
}

// The band edges every plan of a pair shares (QualityTargets of the lower Nyquist frequency).
struct PairEdges {
    double half_lower, passband, stopband, sharp_begin;
};
PairEdges pair_edges(Quality level, int32_t in_rate, int32_t out_rate) {
    const QualityTargets& targets = quality_targets(level);
    const double half_lower = 0.5 * std::min(in_rate, out_rate);
    return {half_lower, targets.passband_fraction * half_lower, targets.stopband_fraction * half_lower,
            targets.transition_fraction * half_lower};
}

// The work of a plan, all its stages; *table is set where one of them would take the table.
double plan_work(Quality level, int32_t in_rate, int32_t out_rate, const QualityPlan& plan, bool* table) {
    const PairEdges e = pair_edges(level, in_rate, out_rate);
    const int32_t middle = plan.middle_rate;
    if (middle == 0) return stage_work(level, in_rate, out_rate, e.sharp_begin, e.stopband, table);
    const double image = middle - e.half_lower;
    if (plan.sharp_first)
        return stage_work(level, in_rate, middle, e.sharp_begin, e.stopband, table) +
               stage_work(level, middle, out_rate, e.passband, image, table);
    return stage_work(level, in_rate, middle, e.passband, image, table) +
           stage_work(level, middle, out_rate, e.sharp_begin, e.stopband, table);
}

// The plan of a ratio of 4 or more (see plan_quality_stages).
QualityPlan far_plan(int32_t in_rate, int32_t out_rate) {
    QualityPlan plan;
    if (in_rate >= 4 * int64_t{out_rate}) {
        for (int32_t factor = in_rate / (2 * out_rate); factor >= 2; --factor)
            if (in_rate % factor == 0) {
                plan.middle_rate = in_rate / factor;
                break;
            }
    } else if (out_rate >= 4 * int64_t{in_rate}) {
        plan.middle_rate = 2 * in_rate;
        plan.sharp_first = true;
    }
    return plan;
}

}  // namespace

QualityPlan plan_quality_stages(Quality level, int32_t in_rate, int32_t out_rate) {
    if (in_rate == out_rate) return {};
    // A far ratio keeps its plan unless a stage of it would take the table.
    QualityPlan plan = far_plan(in_rate, out_rate);
    const bool far = plan.middle_rate != 0;
    bool table = false;
    double best = plan_work(level, in_rate, out_rate, plan, &table);
    if (far && !table) return plan;
    if (!far) best *= kCascadeGain;
    const int32_t lower = std::min(in_rate, out_rate);
    // Middle rates above the lower rate, up to twice it: the cheapest plans sit near 1.25 x.
    for (const int32_t base : {in_rate, out_rate})
        for (int32_t q = 1; q <= kMiddleDenominators; ++q) {
            if (base % q != 0) continue;
            const int64_t step = base / q;
            for (int64_t p = lower / step + 1; p * step <= 2 * int64_t{lower}; ++p) {
                QualityPlan candidate;
                candidate.middle_rate = static_cast<int32_t>(p * step);
                if (candidate.middle_rate == out_rate) continue;
                for (const bool sharp_first : {true, false}) {
                    // Short first only going down, to a middle rate between the two.
                    if (!sharp_first && !(in_rate > candidate.middle_rate && candidate.middle_rate > out_rate)) continue;
                    candidate.sharp_first = sharp_first;
                    const double work = plan_work(level, in_rate, out_rate, candidate, &table);
                    if (work < best) {
                        best = work;
                        plan = candidate;
                    }
                }
            }
        }
    return plan;
}

QualityDesign design_quality_filter(Quality level, int32_t in_rate, int32_t out_rate) {
    return design_sharp_stage(level, in_rate, out_rate, true);
}

std::vector<QualityDesign> design_quality_stages(Quality level, int32_t in_rate, int32_t out_rate) {
    const QualityPlan plan = plan_quality_stages(level, in_rate, out_rate);
    std::vector<QualityDesign> stages;
    if (plan.middle_rate == 0) {
        stages.push_back(design_sharp_stage(level, in_rate, out_rate, false));
        return stages;
    }
    const PairEdges e = pair_edges(level, in_rate, out_rate);
    const int32_t middle = plan.middle_rate;
    // The short stage's stopband starts where the middle rate's first alias or image of the
    // band the sharp stage keeps would land: middle - lower / 2. Going down it folds there to
    // below the lower Nyquist frequency, and what falls between the two the sharp stage removes;
    // after the sharp stage the band between holds nothing.
    const double image = middle - e.half_lower;
    if (plan.sharp_first) {
        stages.push_back(design_stage(level, in_rate, middle, e.passband, e.stopband, e.sharp_begin, false));
        stages.push_back(design_stage(level, middle, out_rate, e.passband, image, -1.0, false));
    } else {
        stages.push_back(design_stage(level, in_rate, middle, e.passband, image, -1.0, false));
        stages.push_back(design_stage(level, middle, out_rate, e.passband, e.stopband, e.sharp_begin, false));
    }
    return stages;
}
