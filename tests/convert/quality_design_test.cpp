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

struct PlanCase {
    int32_t in_rate;
    int32_t out_rate;
    int32_t middle_rate;  // 0: one stage
};

class QualityPlanTest : public ::testing::TestWithParam<PlanCase> {};

// Below a ratio of 4 one stage; from 4 on two, the middle rate a whole fraction of the input
// keeping twice the output going down, twice the input going up; the stages chain the rates,
// both pass the goal band, and the sharp one stops at the lower Nyquist frequency.
TEST_P(QualityPlanTest, ChoosesStagesByTheRatio) {
    const PlanCase& c = GetParam();
    EXPECT_EQ(plan_quality_stages(c.in_rate, c.out_rate).middle_rate, c.middle_rate);
    const std::vector<QualityDesign> stages = design_quality_stages(Quality::high, c.in_rate, c.out_rate);
    ASSERT_EQ(stages.size(), c.middle_rate == 0 ? 1u : 2u);
    EXPECT_EQ(stages.front().in_rate, c.in_rate);
    EXPECT_EQ(stages.back().out_rate, c.out_rate);
    const double lower_nyquist = 0.5 * std::min(c.in_rate, c.out_rate);
    bool sharp = false;
    for (size_t i = 0; i < stages.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(stages[i].in_rate, stages[i - 1].out_rate);
        }
        EXPECT_DOUBLE_EQ(stages[i].passband_hz, 0.91 * lower_nyquist);
        EXPECT_LE(stages[i].stopband_hz, 0.5 * std::max(stages[i].in_rate, stages[i].out_rate));
        sharp = sharp || stages[i].stopband_hz == lower_nyquist;
        // What the stage lets through above the lower Nyquist frequency falls, at its output,
        // beyond the next stage's stopband edge or above the output's Nyquist frequency: the
        // first alias or image of its stopband edge is at or above the lower Nyquist frequency.
        const double rate = std::min(stages[i].in_rate, stages[i].out_rate);
        EXPECT_GE(rate - stages[i].stopband_hz, lower_nyquist - 1e-9) << "stage " << i;
    }
    EXPECT_TRUE(sharp);
}

INSTANTIATE_TEST_SUITE_P(Pairs, QualityPlanTest,
                         ::testing::Values(PlanCase{44100, 48000, 0}, PlanCase{96000, 44100, 0},
                                           PlanCase{44100, 176400, 88200}, PlanCase{44100, 192000, 88200},
                                           PlanCase{8000, 192000, 16000}, PlanCase{192000, 11025, 24000},
                                           PlanCase{192000, 44100, 96000}, PlanCase{192000, 8000, 16000},
                                           PlanCase{96000, 22050, 48000}, PlanCase{48000, 11025, 24000}));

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
                         ::testing::Values(TableCase{Quality::high, 44100, 47999},
                                           TableCase{Quality::very_high, 44100, 47999},
                                           TableCase{Quality::very_high, 48000, 44101},
                                           TableCase{Quality::high, 7919, 48000},
                                           TableCase{Quality::very_high, 48000, 7919},
                                           TableCase{Quality::very_high, 192000, 47999}));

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
