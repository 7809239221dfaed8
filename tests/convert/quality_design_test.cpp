#include "convert/quality_design.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <numeric>
#include <utility>
#include <vector>

using tarvelo::Quality;

namespace {

// The series against I0 to 16 digits (as numpy.i0 gives it).
TEST(BesselI0Series, MatchesKnownValues) {
    EXPECT_EQ(bessel_i0_series(0.0), 1.0);
    EXPECT_NEAR(bessel_i0_series(1.0) / 1.2660658777520082, 1.0, 1e-15);
    EXPECT_NEAR(bessel_i0_series(5.0) / 27.239871823604442, 1.0, 1e-15);
    EXPECT_NEAR(bessel_i0_series(10.0) / 2815.716628466254, 1.0, 1e-15);
    EXPECT_NEAR(bessel_i0_series(18.0) / 6218412.420781004, 1.0, 1e-15);
}

struct DesignCase {
    Quality level;
    int32_t in_rate;
    int32_t out_rate;
    int32_t up;
    int32_t down;
};

class QualityDesignTest : public ::testing::TestWithParam<DesignCase> {};

TEST_P(QualityDesignTest, EdgesRatioAndRowsFollowTheLevel) {
    const DesignCase& c = GetParam();
    const QualityDesign d = design_quality_filter(c.level, c.in_rate, c.out_rate);
    const QualityTargets& targets = quality_targets(c.level);
    const double lower_nyquist = 0.5 * std::min(c.in_rate, c.out_rate);
    EXPECT_EQ(d.up, c.up);
    EXPECT_EQ(d.down, c.down);
    EXPECT_DOUBLE_EQ(d.passband_hz, 0.91 * lower_nyquist);
    EXPECT_DOUBLE_EQ(d.stopband_hz, lower_nyquist);
    EXPECT_DOUBLE_EQ(d.transition_hz, targets.transition_fraction * lower_nyquist);
    EXPECT_LT(d.transition_hz, d.passband_hz);
    EXPECT_EQ(d.attenuation_db, targets.attenuation_db);
    EXPECT_GT(targets.attenuation_db, targets.goal_db);
    if (c.in_rate == c.out_rate) {
        EXPECT_TRUE(d.equal_rates());
        EXPECT_TRUE(d.rows.empty());
        EXPECT_EQ(d.delay_ms(), 0.0);
        return;
    }
    ASSERT_GT(d.half_width, 0);
    EXPECT_EQ(d.taps, 2 * d.half_width);
    EXPECT_EQ(d.row_taps % quality_row_multiple(c.level), 0);
    EXPECT_GE(d.row_taps, d.taps);
    EXPECT_LT(d.row_taps, d.taps + quality_row_multiple(c.level));
    EXPECT_DOUBLE_EQ(d.delay_ms(), 1000.0 * d.half_width / c.in_rate);
    ASSERT_EQ(d.rows.size(), static_cast<size_t>(d.up) * d.row_taps);

    // Kaiser's length for the transition: a narrower band (relative to the input rate) or more
    // attenuation needs proportionally more taps.
    const double transition = 2.0 * 3.14159265358979323846 * (d.stopband_hz - d.transition_hz) / c.in_rate;
    EXPECT_NEAR(d.taps, (targets.attenuation_db - 7.95) / (2.285 * transition), 2.0);

    double largest = 0.0;
    for (double tap : d.rows) largest = std::max(largest, std::fabs(tap));
    for (int32_t p = 0; p < d.up; ++p) {
        const double* row = &d.rows[static_cast<size_t>(p) * d.row_taps];
        EXPECT_NEAR(std::accumulate(row, row + d.row_taps, 0.0), 1.0, 1e-14) << "row " << p;
        for (int32_t i = d.taps; i < d.row_taps; ++i) EXPECT_EQ(row[i], 0.0) << "padding of row " << p;
        // Linear phase: the tap at time t equals the tap at -t, which row (L - p) mod L holds
        // at 2W - 1 - i (row 0 at 2W - 2 - i).
        const int32_t mirror = (d.up - p) % d.up;
        const double* other = &d.rows[static_cast<size_t>(mirror) * d.row_taps];
        for (int32_t i = 0; i + 1 < d.taps; ++i) {
            const int32_t j = p == 0 ? 2 * d.half_width - 2 - i : 2 * d.half_width - 1 - i;
            ASSERT_NEAR(row[i], other[j], 1e-14 * largest) << "row " << p << " tap " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, QualityDesignTest,
    ::testing::Values(DesignCase{Quality::high, 44100, 48000, 160, 147},
                      DesignCase{Quality::very_high, 44100, 48000, 160, 147},
                      DesignCase{Quality::high, 48000, 44100, 147, 160},
                      DesignCase{Quality::very_high, 96000, 44100, 147, 320},
                      DesignCase{Quality::high, 44100, 96000, 320, 147},
                      DesignCase{Quality::very_high, 8000, 11025, 441, 320},
                      DesignCase{Quality::high, 192000, 11025, 147, 2560},
                      DesignCase{Quality::very_high, 11025, 192000, 2560, 147},
                      DesignCase{Quality::high, 96000, 48000, 1, 2},
                      DesignCase{Quality::very_high, 48000, 48000, 1, 1}));

// The band a signal may hold, walked through a pair's stages: a stage's input holds [0, band];
// its stopband starts at or before the first image of that band (its input rate - band); what
// it passes, up to min(band, stopband), folds at its output only onto frequencies at or above
// the lower Nyquist frequency, which a later stage removes; the last output holds nothing above
// the lower Nyquist frequency. Every stage passes the goal band, and exactly one stops at the
// lower Nyquist frequency.
void expect_bands_kept_apart(Quality level, int32_t in_rate, int32_t out_rate) {
    const std::vector<QualityDesign> stages = design_quality_stages(level, in_rate, out_rate);
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front().in_rate, in_rate);
    EXPECT_EQ(stages.back().out_rate, out_rate);
    const double lower_nyquist = 0.5 * std::min(in_rate, out_rate);
    double band = 0.5 * in_rate;
    int32_t sharp = 0;
    for (size_t i = 0; i < stages.size(); ++i) {
        const QualityDesign& s = stages[i];
        if (i > 0) {
            EXPECT_EQ(s.in_rate, stages[i - 1].out_rate);
        }
        if (s.equal_rates()) continue;
        EXPECT_DOUBLE_EQ(s.passband_hz, 0.91 * lower_nyquist) << "stage " << i;
        EXPECT_LE(s.stopband_hz, s.in_rate - band + 1e-6) << "stage " << i;
        sharp += s.stopband_hz == lower_nyquist;
        const double passed = std::min(band, s.stopband_hz), half_out = 0.5 * s.out_rate;
        if (passed > half_out) {
            EXPECT_GE(s.out_rate - passed, lower_nyquist - 1e-6) << "stage " << i;
        }
        band = std::min(passed, half_out);
    }
    EXPECT_LE(band, lower_nyquist + 1e-6);
    if (in_rate != out_rate) {
        EXPECT_EQ(sharp, 1);
    }
}

struct PlanCase {
    Quality level;
    int32_t in_rate;
    int32_t out_rate;
    int32_t middle_rate;  // 0: one stage
    bool sharp_first;
};

class QualityPlanTest : public ::testing::TestWithParam<PlanCase> {};

// From a ratio of 4 on two stages, the middle rate a whole fraction of the input keeping twice
// the output going down, twice the input going up. Below 4 two stages where they cost less:
// at very high (whose taps cost twice high's) 96 <-> 44.1 kHz through 55.125 kHz; at high one
// stage, where the second stage's work per output costs what its taps save. A ratio that does
// not reduce runs its sharp filter at a nearby ratio that does, and only a short stage on the
// table, or a short one first going down.
TEST_P(QualityPlanTest, ChoosesStagesByTheirWork) {
    const PlanCase& c = GetParam();
    const QualityPlan plan = plan_quality_stages(c.level, c.in_rate, c.out_rate);
    EXPECT_EQ(plan.middle_rate, c.middle_rate);
    if (c.middle_rate != 0) {
        EXPECT_EQ(plan.sharp_first, c.sharp_first);
    }
    const std::vector<QualityDesign> stages = design_quality_stages(c.level, c.in_rate, c.out_rate);
    ASSERT_EQ(stages.size(), c.middle_rate == 0 ? 1u : 2u);
    if (c.middle_rate != 0) {
        EXPECT_EQ(stages.front().out_rate, c.middle_rate);
    }
    expect_bands_kept_apart(c.level, c.in_rate, c.out_rate);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, QualityPlanTest,
    ::testing::Values(PlanCase{Quality::high, 44100, 48000, 0, false}, PlanCase{Quality::high, 96000, 44100, 0, false},
                      PlanCase{Quality::very_high, 96000, 44100, 55125, false},
                      PlanCase{Quality::very_high, 44100, 96000, 55125, true},
                      PlanCase{Quality::high, 44100, 176400, 88200, true},
                      PlanCase{Quality::high, 44100, 192000, 88200, true},
                      PlanCase{Quality::high, 8000, 192000, 16000, true},
                      PlanCase{Quality::high, 192000, 11025, 24000, false},
                      PlanCase{Quality::high, 192000, 44100, 96000, false},
                      PlanCase{Quality::high, 192000, 8000, 16000, false},
                      PlanCase{Quality::high, 96000, 22050, 48000, false},
                      PlanCase{Quality::high, 48000, 11025, 24000, false},
                      // Ratios that do not reduce.
                      PlanCase{Quality::high, 44100, 47999, 52920, true},
                      PlanCase{Quality::high, 48000, 44101, 60000, true},
                      PlanCase{Quality::high, 47999, 44100, 47999, true},
                      PlanCase{Quality::very_high, 96000, 47999, 68570, false},
                      PlanCase{Quality::very_high, 352800, 47999, 95998, false}));

constexpr int32_t kCommonRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

// Every pair of the common rates and the unusual ones keeps the bands apart at both levels.
TEST(QualityPlan, EveryPlanKeepsTheBandsApart) {
    struct Pair {
        int32_t in, out;
    };
    std::vector<Pair> pairs = {{44100, 47999}, {47999, 44100}, {48000, 44101}, {44101, 48000}, {12000, 44100},
                               {37800, 48000}, {64000, 44100}, {352800, 48000}, {384000, 44100}, {768000, 48000},
                               {48000, 768000}, {1000, 48000}, {48000, 1000}, {7919, 48000}, {48000, 7919},
                               {96000, 95999}, {22050, 22051}, {176400, 47999}, {352800, 47999}};
    for (const int32_t in : kCommonRates)
        for (const int32_t out : kCommonRates) pairs.push_back({in, out});
    for (const Quality level : {Quality::high, Quality::very_high})
        for (const Pair& pair : pairs) {
            SCOPED_TRACE(testing::Message() << pair.in << " -> " << pair.out << " at " << quality_name(level));
            expect_bands_kept_apart(level, pair.in, pair.out);
        }
}

// Below a ratio of 4, a pair that does not reduce keeps its sharp filter on exact rows: only a
// short stage, whose rows are a few taps, evaluates them from the table.
TEST(QualityPlan, OnlyAShortStageTakesTheTable) {
    for (const Quality level : {Quality::high, Quality::very_high})
        for (const auto& [in, out] : {std::pair{44100, 47999}, {47999, 44100}, {48000, 44101}, {44101, 48000},
                                      {96000, 95999}, {22050, 22051}, {96000, 47999}, {176400, 47999}}) {
            const double lower_nyquist = 0.5 * std::min(in, out);
            for (const QualityDesign& stage : design_quality_stages(level, in, out))
                if (stage.stopband_hz == lower_nyquist) {
                    EXPECT_FALSE(stage.interpolated()) << in << " -> " << out;
                }
        }
}

}  // namespace

struct TableCase {
    Quality level;
    int32_t in_rate;
    int32_t out_rate;
};

// The taps of output phase q / L (row p of an exact design), as the resampler evaluates them
// from an interpolated design's table, in double.
std::vector<double> table_row(const QualityDesign& d, int64_t q) {
    const int64_t scaled = q * d.table_intervals;
    const int64_t j = scaled / d.up;
    const double u = static_cast<double>(scaled - j * d.up) / d.up;
    const double* c0 = &d.rows[static_cast<size_t>(3 * j) * d.row_taps];
    std::vector<double> row(static_cast<size_t>(d.row_taps));
    for (int32_t i = 0; i < d.row_taps; ++i) row[i] = c0[i] + u * (c0[d.row_taps + i] + u * c0[2 * d.row_taps + i]);
    return row;
}

class QualityTableTest : public ::testing::TestWithParam<TableCase> {};

// A ratio whose L rows would pass kMaxExactRowTaps holds the table instead: its size does not
// grow with L or with the ratio, and at any phase its taps are the exact design's within
// -150 dB of the largest tap, sum to 1 and keep the padding zero.
TEST_P(QualityTableTest, StandsInForTheExactRowsAtEveryPhase) {
    const TableCase& c = GetParam();
    const std::vector<QualityDesign> stages = design_quality_stages(c.level, c.in_rate, c.out_rate);
    const QualityDesign* table = nullptr;
    for (const QualityDesign& stage : stages)
        if (stage.interpolated()) table = &stage;
    ASSERT_NE(table, nullptr) << "no stage took the table";
    const QualityDesign& d = *table;
    EXPECT_GT(int64_t{d.up} * d.row_taps, kMaxExactRowTaps);
    ASSERT_EQ(d.rows.size(), static_cast<size_t>(3) * d.table_intervals * d.row_taps);
    EXPECT_LE(static_cast<int64_t>(d.rows.size()), kMaxTableTaps) << d.table_intervals << " x " << d.row_taps;

    // The exact row of a few phases spread over [0, 1), as an exact design samples it.
    auto exact_row = [&](int64_t q) {
        std::vector<double> row(static_cast<size_t>(d.taps));
        double sum = 0.0;
        for (int32_t i = 0; i < d.taps; ++i) {
            const int64_t numerator = q + int64_t{d.up} * (d.half_width - 1 - i);
            row[static_cast<size_t>(i)] = quality_kernel(d, static_cast<double>(numerator) / d.up);
            sum += row[static_cast<size_t>(i)];
        }
        for (double& tap : row) tap /= sum;
        return row;
    };
    const std::vector<double> centre = exact_row(0);
    const double largest = *std::max_element(centre.begin(), centre.end());
    // Not phase 0: its last tap sits on the window's edge, which the exact rows take as 0 and
    // the table as the limit of the phases above it (phase 1 / L shows that limit is right).
    for (const int64_t q : {int64_t{1}, int64_t{2}, int64_t{d.up} / 3, int64_t{d.up} / 2 + 7, int64_t{d.up} - 1}) {
        const std::vector<double> row = table_row(d, q);
        const std::vector<double> expected = exact_row(q);
        double worst = 0.0;
        for (int32_t i = 0; i < d.taps; ++i)
            worst = std::max(worst, std::fabs(row[static_cast<size_t>(i)] - expected[static_cast<size_t>(i)]));
        EXPECT_LT(20.0 * std::log10(worst / largest + 1e-300), -150.0) << "phase " << q << " / " << d.up;
        EXPECT_NEAR(std::accumulate(row.begin(), row.end(), 0.0), 1.0, 1e-12) << "phase " << q;
        for (int32_t i = d.taps; i < d.row_taps; ++i) EXPECT_EQ(row[static_cast<size_t>(i)], 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, QualityTableTest,
                         ::testing::Values(TableCase{Quality::high, 48000, 44101},
                                           TableCase{Quality::very_high, 48000, 44101},
                                           TableCase{Quality::high, 7919, 48000},
                                           TableCase{Quality::very_high, 22050, 22051},
                                           TableCase{Quality::high, 96000, 95999},
                                           TableCase{Quality::very_high, 352800, 47999}));

// Every pair of the twelve common rates keeps one exact row per phase in every stage, so
// their outputs are the ones they were before the table existed.
TEST(QualityTable, TheTwelveRatesKeepTheirExactRows) {
    constexpr int32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    for (const Quality level : {Quality::high, Quality::very_high})
        for (const int32_t in : kRates)
            for (const int32_t out : kRates)
                for (const QualityDesign& stage : design_quality_stages(level, in, out))
                    EXPECT_FALSE(stage.interpolated()) << in << " -> " << out;
}

// Every fact of a level is its row: the names, targets and row multiples the engine answers
// with, and the line src/convert/README.md shows for it.
TEST(LevelTable, EveryLevelIsOneRowReadEverywhere) {
    ASSERT_EQ(kLevelCount, 3);
    for (int32_t i = 0; i < kLevelCount; ++i) {
        const QualityLevelRow& row = kLevelTable[i];
        EXPECT_EQ(static_cast<int32_t>(row.level), i);
        EXPECT_TRUE(is_known_quality(row.level));
        EXPECT_STREQ(quality_name(row.level), row.name);
        if (row.level == Quality::exact) continue;
        EXPECT_EQ(&quality_targets(row.level), &row.targets);
        EXPECT_EQ(quality_row_multiple(row.level), row.row_multiple);
        const QualityDesign d = design_quality_filter(row.level, 44100, 48000);
        EXPECT_EQ(d.attenuation_db, row.targets.attenuation_db) << row.name;
        EXPECT_EQ(d.row_taps % row.row_multiple, 0) << row.name;
        EXPECT_GT(row.targets.attenuation_db, row.targets.goal_db) << row.name;
    }
    EXPECT_FALSE(is_known_quality(static_cast<Quality>(kLevelCount)));
    EXPECT_EQ(quality_name(static_cast<Quality>(-1)), nullptr);
}

#ifdef TARVELO_CONVERT_README
TEST(LevelTable, TheReadmeShowsEveryRow) {
    std::ifstream file(TARVELO_CONVERT_README);
    ASSERT_TRUE(file) << TARVELO_CONVERT_README;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t rows = 0;
    for (const QualityLevelRow& row : kLevelTable) {
        std::ostringstream line;
        line << "| `" << row.name << "` | " << row.description << " | ";
        if (row.level == Quality::exact)
            line << "- | - | the exact path's | - |";
        else
            line << row.targets.goal_db << " | " << row.targets.attenuation_db << " | " << row.sums << " | "
                 << row.row_multiple << " |";
        EXPECT_NE(text.find(line.str() + "\n"), std::string::npos) << "README lacks: " << line.str();
        ++rows;
    }
    // No row in the README that the table lacks: the table's lines are exactly the levels.
    size_t listed = 0;
    for (size_t at = text.find("\n| `"); at != std::string::npos; at = text.find("\n| `", at + 1)) ++listed;
    EXPECT_EQ(listed, rows);
}
#endif
