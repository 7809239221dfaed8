#include "convert/quality_resampler.h"
#include "quality_measure.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using tarvelo::Quality;

namespace {

using namespace quality_measure;

// Runs `channels` planes (channel c is input[c]) through a resampler in calls of the sizes
// given (repeated; each at most the resampler's block_frames()), flushes, and returns each channel's outputs.
std::vector<std::vector<double>> run(QualityResampler& resampler, const std::vector<std::vector<float>>& input,
                                     const std::vector<int32_t>& sizes, bool flush = true) {
    const size_t channels = input.size(), frames = input[0].size();
    std::vector<std::vector<double>> output(channels);
    const int32_t room = static_cast<int32_t>(
        std::max<int64_t>(resampler.max_output_frames(QualityResampler::kMaxBlockFrames), resampler.max_flush_frames()));
    std::vector<std::vector<double>> block(channels, std::vector<double>(static_cast<size_t>(room)));
    std::vector<double*> out(channels);
    std::vector<const float*> in(channels);
    size_t offset = 0, call = 0;
    auto keep = [&](int32_t written) {
        for (size_t c = 0; c < channels; ++c)
            output[c].insert(output[c].end(), block[c].begin(), block[c].begin() + written);
    };
    for (size_t c = 0; c < channels; ++c) out[c] = block[c].data();
    while (offset < frames) {
        const int32_t size = static_cast<int32_t>(std::min<size_t>(
            std::min(sizes[call++ % sizes.size()], resampler.block_frames()), frames - offset));
        for (size_t c = 0; c < channels; ++c) in[c] = input[c].data() + offset;
        const int32_t written = resampler.process(in.data(), size, out.data());
        EXPECT_LE(written, resampler.max_output_frames(size));
        keep(written);
        offset += static_cast<size_t>(size);
    }
    if (flush) {
        const int32_t written = resampler.flush(out.data());
        EXPECT_LE(written, resampler.max_flush_frames());
        keep(written);
    }
    return output;
}

// What a float output holds.
std::vector<double> as_float(const std::vector<double>& y) {
    std::vector<double> r(y.size());
    // The round trip through float adds the rounding error of a float output, so the SNR measured
    // afterwards includes it.
    for (size_t i = 0; i < y.size(); ++i) r[i] = static_cast<float>(y[i]);
    return r;
}

// Shared by the tone and the rejection suites. Only the tone test turns a fraction of 0 into 20
// Hz; the rejection test multiplies the fraction as it stands, and its cases are all 1 or above.
struct ToneCase {
    Quality level;
    int32_t in_rate;
    int32_t out_rate;
    double fraction;  // of the lower Nyquist frequency; 20 Hz when 0
};

// A -6 dBFS float tone for 1 s through the mode, rounded to float output, measured over the
// middle half: SNR and gain within the level's goals.
class QualityToneTest : public ::testing::TestWithParam<ToneCase> {};

// The fit's SNR counts everything that is not the tone as noise: images, aliases and rounding
// alike. For 44100 to 48000 a fraction of 0.91 means 0.91 x 22050 = 20065.5 Hz.
TEST_P(QualityToneTest, MeetsTheLevelsSnrAndFlatness) {
    const ToneCase& c = GetParam();
    const double nyquist = 0.5 * std::min(c.in_rate, c.out_rate);
    const double frequency = c.fraction == 0.0 ? 20.0 : c.fraction * nyquist;
    const double amplitude = 0.5;
    QualityResampler resampler(c.level, c.in_rate, c.out_rate, 1, best_quality_isa());
    const auto out = run(resampler, {tone(frequency, c.in_rate, c.in_rate, amplitude)}, {QualityResampler::kMaxBlockFrames});
    const std::vector<double> y = as_float(out[0]);
    // For 48000 output frames this fits k from 12000 up to 36000. The index k is not shifted to
    // start at 0, so the fitted phase still refers to the first output frame, which the cosine
    // check below relies on.
    const ToneFit fit = fit_tone(y, c.out_rate, frequency, y.size() / 4, 3 * y.size() / 4);
    EXPECT_GE(fit.snr_db(), quality_targets(c.level).goal_db) << frequency << " Hz";
    // 0.01 dB allows the amplitude to be off by about 0.115 percent either way.
    EXPECT_NEAR(20.0 * std::log10(fit.amplitude() / amplitude), 0.0, 0.01) << frequency << " Hz";
    // Time-aligned: the output is the tone at the input's phase (a delay of one output frame
    // would show as a cosine part of sin(2 pi f / out_rate) of the amplitude).
    EXPECT_LT(std::fabs(fit.cosine) / amplitude, 1e-6) << frequency << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Tones, QualityToneTest,
    ::testing::Values(ToneCase{Quality::high, 44100, 48000, 0.0}, ToneCase{Quality::high, 44100, 48000, 0.0454},
                      ToneCase{Quality::high, 44100, 48000, 0.91}, ToneCase{Quality::high, 48000, 44100, 0.5},
                      ToneCase{Quality::high, 48000, 44100, 0.91}, ToneCase{Quality::high, 96000, 44100, 0.91},
                      ToneCase{Quality::high, 44100, 96000, 0.91}, ToneCase{Quality::very_high, 44100, 48000, 0.0},
                      ToneCase{Quality::very_high, 44100, 48000, 0.0454},
                      ToneCase{Quality::very_high, 44100, 48000, 0.91},
                      ToneCase{Quality::very_high, 48000, 44100, 0.5},
                      ToneCase{Quality::very_high, 48000, 44100, 0.91},
                      ToneCase{Quality::very_high, 96000, 44100, 0.7},
                      ToneCase{Quality::very_high, 44100, 96000, 0.91},
                      ToneCase{Quality::very_high, 8000, 11025, 0.91},
                      // Two stages: up by 4 and more, down by 4 and more.
                      ToneCase{Quality::high, 44100, 192000, 0.0}, ToneCase{Quality::high, 44100, 192000, 0.91},
                      ToneCase{Quality::very_high, 44100, 192000, 0.0454},
                      ToneCase{Quality::very_high, 11025, 192000, 0.91},
                      ToneCase{Quality::high, 192000, 11025, 0.91}, ToneCase{Quality::very_high, 192000, 44100, 0.5},
                      ToneCase{Quality::very_high, 192000, 44100, 0.91},
                      ToneCase{Quality::very_high, 192000, 8000, 0.7},
                      // Ratios whose L is too large for exact rows: the interpolated table.
                      ToneCase{Quality::high, 44100, 47999, 0.0}, ToneCase{Quality::high, 44100, 47999, 0.91},
                      ToneCase{Quality::very_high, 44100, 47999, 0.0454},
                      ToneCase{Quality::very_high, 44100, 47999, 0.91},
                      ToneCase{Quality::high, 48000, 44101, 0.91}, ToneCase{Quality::very_high, 48000, 44101, 0.5},
                      ToneCase{Quality::very_high, 48000, 44101, 0.91},
                      ToneCase{Quality::very_high, 7919, 48000, 0.91}, ToneCase{Quality::high, 48000, 7919, 0.91},
                      ToneCase{Quality::very_high, 96000, 47999, 0.91},
                      // Below a ratio of 4 through a middle rate: the sharp stage first (also at
                      // equal rates, 47999 -> 47999 -> 44100 Hz) or the short one first.
                      ToneCase{Quality::high, 47999, 44100, 0.91}, ToneCase{Quality::very_high, 47999, 44100, 0.0454},
                      ToneCase{Quality::high, 44101, 48000, 0.91}, ToneCase{Quality::very_high, 96000, 44100, 0.91},
                      ToneCase{Quality::very_high, 44100, 96000, 0.0454}, ToneCase{Quality::high, 22050, 22051, 0.91},
                      ToneCase{Quality::very_high, 96000, 95999, 0.91},
                      // Unusual rates that still reduce, up to the ends of the range.
                      ToneCase{Quality::very_high, 352800, 48000, 0.91}, ToneCase{Quality::high, 12000, 44100, 0.91},
                      ToneCase{Quality::very_high, 37800, 48000, 0.91}, ToneCase{Quality::high, 1000, 768000, 0.91},
                      ToneCase{Quality::very_high, 768000, 44100, 0.91}));

// Going down, a tone at or beyond the output's Nyquist frequency: what reaches the output is
// at least the level's goal below the input.
class QualityRejectionTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(QualityRejectionTest, RejectsBeyondTheLowerNyquistFrequency) {
    const ToneCase& c = GetParam();
    // The tone must stay below the input's own Nyquist frequency to be representable: 1.9 x 22050
    // = 41895 Hz fits under the 48000 Hz of a 96000 Hz input.
    const double frequency = c.fraction * 0.5 * std::min(c.in_rate, c.out_rate);
    const double amplitude = 0.5;
    QualityResampler resampler(c.level, c.in_rate, c.out_rate, 1, best_quality_isa());
    const auto out = run(resampler, {tone(frequency, c.in_rate, c.in_rate, amplitude)}, {QualityResampler::kMaxBlockFrames});
    // A sine of amplitude 0.5 has a mean square of 0.125. The output is measured as a whole
    // instead of by a fit, because what leaks through comes out folded to another frequency than
    // the one put in.
    const double rejection = db(amplitude * amplitude / 2.0 / mean_square(out[0], out[0].size() / 4, 3 * out[0].size() / 4));
    EXPECT_GE(rejection, quality_targets(c.level).goal_db) << frequency << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Tones, QualityRejectionTest,
    ::testing::Values(ToneCase{Quality::high, 48000, 44100, 1.0}, ToneCase{Quality::high, 48000, 44100, 1.0522},
                      ToneCase{Quality::high, 96000, 44100, 1.5}, ToneCase{Quality::high, 96000, 48000, 1.01},
                      ToneCase{Quality::very_high, 48000, 44100, 1.0},
                      ToneCase{Quality::very_high, 48000, 44100, 1.0522},
                      ToneCase{Quality::very_high, 96000, 44100, 1.9},
                      ToneCase{Quality::very_high, 192000, 11025, 1.2},
                      // Two stages: 21 kHz would fold to 3 kHz after the first stage's decimation
                      // to 24 kHz; the first stage itself must reject it.
                      ToneCase{Quality::high, 192000, 11025, 21000.0 / 5512.5},
                      ToneCase{Quality::very_high, 192000, 11025, 21000.0 / 5512.5},
                      ToneCase{Quality::very_high, 192000, 44100, 1.0},
                      ToneCase{Quality::high, 192000, 44100, 75000.0 / 22050.0},
                      ToneCase{Quality::high, 48000, 44101, 1.0}, ToneCase{Quality::very_high, 48000, 44101, 1.0},
                      ToneCase{Quality::very_high, 48000, 44101, 1.05},
                      ToneCase{Quality::high, 48000, 7919, 1.2}, ToneCase{Quality::very_high, 96000, 47999, 1.0},
                      ToneCase{Quality::very_high, 352800, 48000, 1.0},
                      // Through a middle rate below a ratio of 4; 27 kHz would fold to 21 kHz at
                      // 48 kHz, 30 kHz to 25.125 kHz at 55.125 kHz.
                      ToneCase{Quality::high, 47999, 44100, 1.0}, ToneCase{Quality::very_high, 47999, 44100, 1.05},
                      ToneCase{Quality::high, 48000, 44101, 1.05}, ToneCase{Quality::very_high, 96000, 44100, 1.0},
                      ToneCase{Quality::very_high, 96000, 44100, 30000.0 / 22050.0},
                      ToneCase{Quality::high, 96000, 47999, 27000.0 / 23999.5},
                      ToneCase{Quality::very_high, 352800, 47999, 1.0}));

struct StreamCase {
    Quality level;
    int32_t in_rate;
    int32_t out_rate;
    int32_t channels;
    int32_t frames;
};

// A different noise-like signal in every channel, deterministic.
std::vector<std::vector<float>> noise(int32_t channels, int32_t frames) {
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
    // The state is set once and runs on from plane to plane, so the channels differ and a mix-up
    // between them changes the output. The fixed start makes every call with the same arguments
    // return the same signal.
    uint32_t state = 12345;
    for (auto& plane : planes) {
        plane.resize(static_cast<size_t>(frames));
        for (float& v : plane) {
            // Unsigned arithmetic wraps modulo 2^32, which the generator depends on; signed
            // overflow would be undefined.
            state = state * 1664525u + 1013904223u;
            // Reading the state as signed and dividing by 2^32 gives values from -0.5 to 0.5.
            v = static_cast<float>(static_cast<int32_t>(state) / 4294967296.0);
        }
    }
    return planes;
}

// Compares representations, not values: 0.0 and -0.0 count as different, and equal NaN patterns as
// the same. The lengths are checked first so that memcmp never reads past the shorter channel.
bool same_bits(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() || std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(double)) != 0)
            return false;
    return true;
}

class QualityStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(QualityStreamTest, NFramesGiveRoundedOutputsWhateverTheSplit) {
    const StreamCase& c = GetParam();
    const auto input = noise(c.channels, c.frames);
    QualityResampler resampler(c.level, c.in_rate, c.out_rate, c.channels, InstructionSet::vector128);
    const auto whole = run(resampler, input, {QualityResampler::kMaxBlockFrames});
    const int64_t expected = (2 * int64_t{c.frames} * c.out_rate + c.in_rate) / (2 * int64_t{c.in_rate});
    ASSERT_EQ(static_cast<int64_t>(whole[0].size()), expected);
    // The flush started a new stream: the same input again gives the same bytes.
    EXPECT_TRUE(same_bits(run(resampler, input, {QualityResampler::kMaxBlockFrames}), whole));
    for (const std::vector<int32_t>& sizes : {std::vector<int32_t>{1}, {7, 1, 300}, {1023, 2}, {0, 5}}) {
        QualityResampler split(c.level, c.in_rate, c.out_rate, c.channels, InstructionSet::vector128);
        EXPECT_TRUE(same_bits(run(split, input, sizes), whole)) << "first call size " << sizes[0];
    }
}

TEST_P(QualityStreamTest, ResetDiscardsTheHistory) {
    const StreamCase& c = GetParam();
    const auto input = noise(c.channels, c.frames);
    QualityResampler fresh(c.level, c.in_rate, c.out_rate, c.channels, best_quality_isa());
    const auto expected = run(fresh, input, {500});
    QualityResampler used(c.level, c.in_rate, c.out_rate, c.channels, best_quality_isa());
    // Leaves 777 frames of history unflushed, so that reset() has something to discard; any
    // remnant would alter the first outputs of the next run.
    run(used, noise(c.channels, 777), {100}, false);
    used.reset();
    EXPECT_TRUE(same_bits(run(used, input, {500}), expected));
}

TEST_P(QualityStreamTest, KernelSetsAgreeWithin140Db) {
    const StreamCase& c = GetParam();
    const auto input = noise(c.channels, c.frames);
    QualityResampler narrow(c.level, c.in_rate, c.out_rate, c.channels, InstructionSet::vector128);
    EXPECT_STREQ(narrow.kernels().name, "sse2");
    const auto a = run(narrow, input, {QualityResampler::kMaxBlockFrames});
    int compared = 0;
    for (const InstructionSet isa : kInstructionSets) {
        if (isa == InstructionSet::vector128 || !quality_isa_available(isa)) continue;
        QualityResampler wide(c.level, c.in_rate, c.out_rate, c.channels, isa);
        EXPECT_EQ(wide.kernels().isa, isa);
        const auto b = run(wide, input, {QualityResampler::kMaxBlockFrames});
        ASSERT_EQ(a[0].size(), b[0].size());
        double largest = 0.0, square = 0.0, count = 0.0;
        for (size_t ch = 0; ch < a.size(); ++ch)
            for (size_t i = 0; i < a[ch].size(); ++i) {
                const double difference = a[ch][i] - b[ch][i];
                largest = std::max(largest, std::fabs(difference));
                square += difference * difference;
                count += 1.0;
            }
        // The difference signal's level against full scale (1.0), and no single sample off by
        // more than two float steps at full scale.
        EXPECT_LE(db(square / count), -140.0) << wide.kernels().name;
        EXPECT_LE(largest, 2.0 * 1.19e-7) << wide.kernels().name;
        EXPECT_FALSE(same_bits(a, b)) << wide.kernels().name << " must differ, or this compares a set with itself";
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "no wider kernel set on this processor";
}

// Every set gives the same bytes whatever the split: an output's sum never depends on the
// outputs computed beside it.
TEST_P(QualityStreamTest, EverySetIsSplitInvariant) {
    const StreamCase& c = GetParam();
    const auto input = noise(c.channels, c.frames);
    for (const InstructionSet isa : kInstructionSets) {
        if (!quality_isa_available(isa)) continue;
        QualityResampler whole(c.level, c.in_rate, c.out_rate, c.channels, isa);
        QualityResampler split(c.level, c.in_rate, c.out_rate, c.channels, isa);
        EXPECT_TRUE(same_bits(run(whole, input, {QualityResampler::kMaxBlockFrames}), run(split, input, {3, 1, 250})))
            << whole.kernels().name;
    }
}

TEST_P(QualityStreamTest, SteadyStreamingAllocatesNothing) {
    const StreamCase& c = GetParam();
    QualityResampler resampler(c.level, c.in_rate, c.out_rate, c.channels, best_quality_isa());
    const int32_t frames = resampler.block_frames();
    const auto input = noise(c.channels, frames);
    std::vector<std::vector<double>> block(static_cast<size_t>(c.channels),
                                           std::vector<double>(static_cast<size_t>(resampler.max_output_frames(
                                               frames) + resampler.max_flush_frames())));
    std::vector<double*> out;
    std::vector<const float*> in;
    for (int32_t ch = 0; ch < c.channels; ++ch) {
        out.push_back(block[static_cast<size_t>(ch)].data());
        in.push_back(input[static_cast<size_t>(ch)].data());
    }
    test_support::AllocationCounter counter;
    int64_t written = 0;
    for (int i = 0; i < 20; ++i) written += resampler.process(in.data(), frames, out.data());
    written += resampler.flush(out.data());
    EXPECT_GT(written, 0);
    EXPECT_EQ(counter.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, QualityStreamTest,
                         ::testing::Values(StreamCase{Quality::high, 44100, 48000, 2, 10001},
                                           StreamCase{Quality::very_high, 48000, 44100, 1, 9999},
                                           StreamCase{Quality::high, 8000, 192000, 1, 3001},
                                           StreamCase{Quality::very_high, 192000, 8000, 3, 20011},
                                           StreamCase{Quality::very_high, 11025, 8000, 2, 5003},
                                           StreamCase{Quality::high, 96000, 48000, 8, 4097},
                                           StreamCase{Quality::high, 44100, 47999, 2, 5001},
                                           StreamCase{Quality::very_high, 48000, 44101, 3, 4999},
                                           StreamCase{Quality::very_high, 1000, 768000, 1, 301},
                                           StreamCase{Quality::high, 47999, 1000, 2, 9001},
                                           StreamCase{Quality::high, 48000, 48000 - 1, 32, 2003},
                                           StreamCase{Quality::high, 47999, 44100, 2, 6007},
                                           StreamCase{Quality::very_high, 44100, 47999, 3, 5003},
                                           StreamCase{Quality::very_high, 96000, 44100, 2, 9001},
                                           StreamCase{Quality::very_high, 44100, 96000, 1, 4001},
                                           StreamCase{Quality::high, 352800, 47999, 2, 20003},
                                           // The FFT stage: two phases, one phase with a lone
                                           // channel (48 -> 44.1 and 11.025 -> 8 above take it too).
                                           StreamCase{Quality::very_high, 44100, 48000, 2, 10001},
                                           StreamCase{Quality::very_high, 96000, 44100, 3, 7001},
                                           StreamCase{Quality::very_high, 44100, 96000, 2, 4001}));

// The first output is the input's time 0: an impulse at input frame n0 gives outputs whose
// peak sits at the output frame nearest n0 x out / in, and in the middle of the rows' span.
TEST(QualityAlignment, AnImpulsePeaksAtItsOwnTime) {
    struct Pair {
        int32_t in_rate, out_rate;
    };
    // One stage, two stages either way; below 4 through a middle rate: 47999 -> 47999 -> 44100 Hz
    // and 48000 -> 60000 -> 44101 Hz; at very high 48 -> 96, 96 -> 48 and 32 -> 48 kHz take the
    // FFT stage (alone, with one phase, with two).
    for (const Pair pair : {Pair{48000, 96000}, Pair{8000, 192000}, Pair{192000, 48000}, Pair{44100, 96000},
                            Pair{47999, 44100}, Pair{48000, 44101}, Pair{96000, 48000}, Pair{32000, 48000}})
        for (const Quality level : {Quality::high, Quality::very_high}) {
            QualityResampler resampler(level, pair.in_rate, pair.out_rate, 1, best_quality_isa());
            std::vector<float> impulse(static_cast<size_t>(pair.in_rate / 10), 0.0f);
            const size_t at = impulse.size() / 4;
            impulse[at] = 1.0f;
            const auto out = run(resampler, {impulse}, {256});
            // N frames give round(N x out / in); the peak is at the nearest output frame.
            auto nearest = [&](size_t frames) { return (2 * frames * pair.out_rate + pair.in_rate) / (2 * pair.in_rate); };
            ASSERT_EQ(out[0].size(), nearest(impulse.size()));
            const auto peak = std::max_element(out[0].begin(), out[0].end());
            EXPECT_EQ(static_cast<size_t>(peak - out[0].begin()), nearest(at))
                << pair.in_rate << " -> " << pair.out_rate;
            // Its height is the lower rate over the input rate (the band-limited impulse's peak),
            // where an output falls on the impulse's time.
            if (at * pair.out_rate % pair.in_rate == 0) {
                EXPECT_NEAR(*peak, std::min(1.0, static_cast<double>(pair.out_rate) / pair.in_rate), 0.1);
            }
        }
}

}  // namespace
