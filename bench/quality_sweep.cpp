// The goals of high and very-high on every pair: each of the 132 pairs of the twelve common
// rates and irreducible and unusual pairs up to the ends of the range. For each pair and level,
// -6 dBFS float tones at 0.0454 and 0.91 of the lower Nyquist frequency (SNR against the
// level's goal, gain within 0.01 dB at 0.91) and, going down, tones at 1.0 and 1.9 of it (the
// rejection against the goal; going up the images are part of the SNR's rest). Writes the
// table as Markdown to the file named and exits 1 when a goal cell is missed.
//   quality_sweep TABLE.md
#include "convert/quality_design.h"
#include "convert/quality_resampler.h"
#include "../tests/convert/quality_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

using tarvelo::Quality;
using namespace quality_measure;

namespace {

constexpr int32_t kCommonRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

struct Pair {
    int32_t in, out;
};
// Irreducible or unusual: L too large for exact rows, the hi-res rates people bring, the ends
// of the range.
constexpr Pair kUnusualPairs[] = {
    {44100, 47999}, {47999, 44100}, {48000, 44101}, {44101, 48000}, {12000, 44100}, {44100, 12000},
    {37800, 48000}, {48000, 37800}, {64000, 44100}, {44100, 64000}, {352800, 48000}, {352800, 96000},
    {384000, 44100}, {384000, 192000}, {768000, 48000}, {768000, 44100}, {48000, 768000}, {1000, 48000},
    {48000, 1000}, {7919, 48000}, {48000, 7919}, {96000, 95999}, {22050, 22051}, {176400, 47999},
};

// The tone through a fresh resampler, as a float output holds it.
std::vector<double> convert(Quality level, const Pair& pair, double frequency, int64_t frames) {
    QualityResampler resampler(level, pair.in, pair.out, 1, best_quality_isa());
    const std::vector<float> x = tone(frequency, pair.in, frames, 0.5);
    const int32_t room = static_cast<int32_t>(
        std::max<int64_t>(resampler.max_output_frames(resampler.block_frames()), resampler.max_flush_frames()));
    std::vector<double> block(static_cast<size_t>(room)), y;
    double* out[] = {block.data()};
    for (int64_t offset = 0; offset < frames; offset += resampler.block_frames()) {
        const float* in[] = {x.data() + offset};
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(resampler.block_frames(), frames - offset));
        const int32_t written = resampler.process(in, n, out);
        y.insert(y.end(), block.begin(), block.begin() + written);
    }
    const int32_t written = resampler.flush(out);
    y.insert(y.end(), block.begin(), block.begin() + written);
    for (double& v : y) v = static_cast<float>(v);
    return y;
}

struct Row {
    double snr_low = 0, snr_high = 0, gain_db = 0;
    double rejection_edge = NAN, rejection_far = NAN;  // going down only
    bool met = true;
};

Row measure(Quality level, const Pair& pair) {
    const double goal = quality_targets(level).goal_db;
    const double nyquist = 0.5 * std::min(pair.in, pair.out);
    // A quarter of a second, at least 4000 output frames so the fit sees many periods and 2000
    // input frames so the middle half lies far from the start's and the flush's transients
    // (the filters reach about 100 input frames each side at a ratio near 1).
    const int64_t frames = std::max<int64_t>({pair.in / 4, int64_t{4000} * pair.in / pair.out, 2000});
    Row row;
    for (const double fraction : {0.0454, 0.91}) {
        const std::vector<double> y = convert(level, pair, fraction * nyquist, frames);
        const ToneFit fit = fit_tone(y, pair.out, fraction * nyquist, y.size() / 4, 3 * y.size() / 4);
        (fraction < 0.5 ? row.snr_low : row.snr_high) = fit.snr_db();
        if (fraction > 0.5) row.gain_db = 20.0 * std::log10(fit.amplitude() / 0.5);
    }
    row.met = row.snr_low >= goal && row.snr_high >= goal && std::fabs(row.gain_db) <= 0.01;
    if (pair.out < pair.in) {
        for (const double fraction : {1.0, 1.9}) {
            const double frequency = fraction * nyquist;
            if (frequency >= 0.5 * pair.in) continue;
            const std::vector<double> y = convert(level, pair, frequency, frames);
            const double rejection = db(0.5 * 0.5 / 2.0 / mean_square(y, y.size() / 4, 3 * y.size() / 4));
            (fraction < 1.5 ? row.rejection_edge : row.rejection_far) = rejection;
            row.met = row.met && rejection >= goal;
        }
    }
    return row;
}

std::string cell(double value, int decimals = 1) {
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::isinf(value) ? 999.0 : value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quality_sweep TABLE.md\n";
        return 2;
    }
    std::vector<Pair> pairs;
    for (const int32_t in : kCommonRates)
        for (const int32_t out : kCommonRates)
            if (in != out) pairs.push_back({in, out});
    const size_t common = pairs.size();
    pairs.insert(pairs.end(), std::begin(kUnusualPairs), std::end(kUnusualPairs));

    std::ofstream table(argv[1]);
    table << "# Goals on every pair\n\n"
          << common << " pairs of the twelve common rates and " << pairs.size() - common
          << " irreducible or unusual pairs; goals: SNR >= 135 dB (high) and 150 dB (very-high) at 0.0454 and 0.91 "
             "of the lower Nyquist frequency, gain within 0.01 dB at 0.91, rejection >= the SNR goal at 1.0 and "
             "1.9 of it going down. Stages: phases per stage, 'table' where interpolated.\n\n"
          << "| in Hz | out Hz | level | stages | SNR 0.0454 | SNR 0.91 | gain 0.91 dB | rejection 1.0 | rejection 1.9 | "
             "met |\n|---|---|---|---|---|---|---|---|---|---|\n";
    int missed = 0, cells = 0;
    for (const Pair& pair : pairs)
        for (const Quality level : {Quality::high, Quality::very_high}) {
            const Row row = measure(level, pair);
            std::string stages;
            for (const QualityDesign& d : design_quality_stages(level, pair.in, pair.out))
                stages += (stages.empty() ? "" : " + ") + std::to_string(d.up) + (d.interpolated() ? " table" : "");
            table << "| " << pair.in << " | " << pair.out << " | " << quality_name(level) << " | " << stages << " | "
                  << cell(row.snr_low) << " | " << cell(row.snr_high) << " | " << cell(row.gain_db, 4) << " | "
                  << cell(row.rejection_edge) << " | " << cell(row.rejection_far) << " | " << (row.met ? "yes" : "**no**")
                  << " |\n";
            ++cells;
            if (!row.met) {
                ++missed;
                std::cerr << "quality_sweep: " << pair.in << " -> " << pair.out << " " << quality_name(level)
                          << " misses a goal\n";
            }
        }
    table << "\n" << cells - missed << " of " << cells << " pair-levels meet every goal.\n";
    std::cout << "quality_sweep: " << cells - missed << " of " << cells << " pair-levels meet every goal\n";
    return missed == 0 ? 0 : 1;
}
