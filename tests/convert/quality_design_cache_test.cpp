#include "convert/quality_design_cache.h"
#include "convert/quality_fft.h"
#include "convert/quality_fft_mode.h"
#include "convert/quality_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using tarvelo::Quality;

namespace {

struct Pair {
    Quality level;
    int32_t in_rate;
    int32_t out_rate;
};

// A stereo chirp of `frames` frames, different in each channel.
std::vector<std::vector<float>> chirp(int32_t frames) {
    std::vector<std::vector<float>> planes(2, std::vector<float>(static_cast<size_t>(frames)));
    for (int32_t i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        planes[0][static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(6.283185307179586 * (300.0 + 4000.0 * t) * t));
        planes[1][static_cast<size_t>(i)] = static_cast<float>(0.4 * std::sin(6.283185307179586 * (9000.0 - 3000.0 * t) * t));
    }
    return planes;
}

// Every output of a new resampler of the pair over `input` in calls of 1000 frames (or its
// block), flushed, both channels one after the other.
std::vector<double> convert(const Pair& pair, const std::vector<std::vector<float>>& input) {
    QualityResampler resampler(pair.level, pair.in_rate, pair.out_rate, 2, best_quality_isa());
    const int32_t room = static_cast<int32_t>(std::max<int64_t>(
        resampler.max_output_frames(QualityResampler::kMaxBlockFrames), resampler.max_flush_frames()));
    std::vector<std::vector<double>> block(2, std::vector<double>(static_cast<size_t>(room)));
    double* out[2] = {block[0].data(), block[1].data()};
    std::vector<double> left, right;
    auto keep = [&](int32_t written) {
        left.insert(left.end(), block[0].begin(), block[0].begin() + written);
        right.insert(right.end(), block[1].begin(), block[1].begin() + written);
    };
    const size_t frames = input[0].size();
    for (size_t offset = 0; offset < frames;) {
        const int32_t size = static_cast<int32_t>(std::min<size_t>(
            static_cast<size_t>(std::min(1000, resampler.block_frames())), frames - offset));
        const float* in[2] = {input[0].data() + offset, input[1].data() + offset};
        keep(resampler.process(in, size, out));
        offset += static_cast<size_t>(size);
    }
    keep(resampler.flush(out));
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Every field and every tap of the two designs alike, bit for bit.
void expect_same_design(const QualityDesign& a, const QualityDesign& b) {
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.in_rate, b.in_rate);
    EXPECT_EQ(a.out_rate, b.out_rate);
    EXPECT_EQ(a.up, b.up);
    EXPECT_EQ(a.down, b.down);
    EXPECT_EQ(a.half_width, b.half_width);
    EXPECT_EQ(a.taps, b.taps);
    EXPECT_EQ(a.row_taps, b.row_taps);
    EXPECT_EQ(a.table_intervals, b.table_intervals);
    EXPECT_EQ(std::memcmp(&a.passband_hz, &b.passband_hz, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&a.stopband_hz, &b.stopband_hz, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&a.kaiser_beta, &b.kaiser_beta, sizeof(double)), 0);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    if (!a.rows.empty()) {
        EXPECT_EQ(std::memcmp(a.rows.data(), b.rows.data(), a.rows.size() * sizeof(double)), 0);
    }
}

// The stages a converter of the pair runs, as the cache holds them: the FFT path's where it
// takes the pair (an FFT entry that is not empty), else the polyphase plan's.
std::shared_ptr<const QualityStages> running(QualityDesignCache& cache, const Pair& pair) {
    auto fft = cache.stages(pair.level, pair.in_rate, pair.out_rate, QualityStageKind::fft);
    return fft->empty() ? cache.stages(pair.level, pair.in_rate, pair.out_rate) : fft;
}
bool takes_fft(const Pair& pair) { return !design_fft_stages(pair.level, pair.in_rate, pair.out_rate).empty(); }
// Entries one converter of the pair leaves: its FFT answer, and the plan where that is empty.
size_t entries_of(const Pair& pair) { return takes_fft(pair) ? 1u : 2u; }

class DesignCacheBytes : public ::testing::TestWithParam<Pair> {};

// A converter built while the process holds the design writes the bytes of one whose design
// was just made, and the design held is the one design_quality_stages makes.
TEST_P(DesignCacheBytes, WarmCacheGivesTheColdOutput) {
    const Pair pair = GetParam();
    const auto input = chirp(6000);
    QualityDesignCache& cache = QualityDesignCache::process();
    cache.clear();
    const std::vector<double> cold = convert(pair, input);
    ASSERT_EQ(cache.entries(), entries_of(pair));
    const std::shared_ptr<const QualityStages> held = running(cache, pair);
    const std::vector<double> warm = convert(pair, input);
    EXPECT_EQ(cache.entries(), entries_of(pair));
    EXPECT_EQ(running(cache, pair), held) << "the warm converter designed again";
    EXPECT_TRUE(same_bits(cold, warm));

    const QualityStages fresh = takes_fft(pair) ? design_fft_stages(pair.level, pair.in_rate, pair.out_rate)
                                                : design_quality_stages(pair.level, pair.in_rate, pair.out_rate);
    ASSERT_EQ(held->size(), fresh.size());
    for (size_t s = 0; s < fresh.size(); ++s) expect_same_design((*held)[s], fresh[s]);
}

// One stage, two in cascade both ways, an interpolated table, equal rates.
INSTANTIATE_TEST_SUITE_P(Pairs, DesignCacheBytes,
                         ::testing::Values(Pair{Quality::high, 44100, 48000}, Pair{Quality::very_high, 48000, 44100},
                                           Pair{Quality::high, 192000, 44100}, Pair{Quality::very_high, 11025, 96000},
                                           Pair{Quality::high, 44100, 47999}, Pair{Quality::very_high, 48000, 48000},
                                           Pair{Quality::very_high, 44100, 48000}, Pair{Quality::very_high, 96000, 44100},
                                           Pair{Quality::very_high, 44100, 96000}, Pair{Quality::very_high, 96000, 48000}));

// The FFT path's twiddles and spectra are made once per pair and set, held by the pair's FFT
// entry and charged to it; a converter built from them writes the bytes of one that made its
// own (the cache dropped meanwhile).
TEST(DesignCacheFft, FilterIsSharedAndCharged) {
    const Pair pair{Quality::very_high, 44100, 48000};
    ASSERT_TRUE(takes_fft(pair));
    const auto input = chirp(6000);
    QualityDesignCache& cache = QualityDesignCache::process();
    cache.clear();
    const std::vector<double> first = convert(pair, input);
    const QualityFftKernels& set = quality_fft_kernels(best_quality_isa());
    const auto filter = cache.fft_filter(pair.level, pair.in_rate, pair.out_rate, set);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(cache.fft_filter(pair.level, pair.in_rate, pair.out_rate, set), filter);
    EXPECT_EQ(cache.entries(), 1u);
    const auto stages = cache.stages(pair.level, pair.in_rate, pair.out_rate, QualityStageKind::fft);
    EXPECT_EQ(cache.held_bytes(), QualityDesignCache::charge(*stages) + filter->bytes());
    EXPECT_EQ(filter->isa, set.isa);
    EXPECT_EQ(filter->plan.size(), fft_mode_size(stages->front()));

    const QualityFftFilter own(stages->front(), set);
    ASSERT_EQ(own.spectra.size(), filter->spectra.size());
    EXPECT_EQ(std::memcmp(own.spectra.data(), filter->spectra.data(), own.spectra.size() * sizeof(double)), 0);
    EXPECT_TRUE(same_bits(convert(pair, input), first));

    EXPECT_EQ(cache.fft_filter(Quality::high, 44100, 48000, set), nullptr);
}

// Converters built on many threads at once, in a process whose cache starts cold, all write
// the bytes of one built alone, and each pair ends with one shared design.
TEST(DesignCacheThreads, ConvertersBuiltAtOnceAgree) {
    const Pair pairs[] = {{Quality::high, 44100, 48000}, {Quality::very_high, 44100, 48000},
                          {Quality::high, 96000, 44100}, {Quality::very_high, 8000, 11025}};
    constexpr size_t kPairs = sizeof pairs / sizeof pairs[0];
    constexpr int kThreads = 8;
    const auto input = chirp(3000);
    std::vector<std::vector<double>> expected;
    for (const Pair& pair : pairs) expected.push_back(convert(pair, input));

    QualityDesignCache& cache = QualityDesignCache::process();
    cache.clear();
    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    std::vector<std::shared_ptr<const QualityStages>> seen(kThreads * kPairs);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            // Each thread starts at another pair, so designs of different pairs race too.
            for (size_t k = 0; k < kPairs; ++k) {
                const size_t p = (k + static_cast<size_t>(t)) % kPairs;
                if (!same_bits(convert(pairs[p], input), expected[p])) ++mismatches;
                seen[static_cast<size_t>(t) * kPairs + p] = running(cache, pairs[p]);
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    size_t entries = 0;
    for (const Pair& pair : pairs) entries += entries_of(pair);
    EXPECT_EQ(cache.entries(), entries);
    for (size_t p = 0; p < kPairs; ++p)
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<size_t>(t) * kPairs + p], seen[p]);
}

// Threads asking a cache far smaller than their designs, so that entries are dropped while
// others read them: every design read is whole and right (under ASan, a design freed while in
// use is reported).
TEST(DesignCacheThreads, DroppedWhileReadStaysWhole) {
    const Pair pairs[] = {{Quality::high, 8000, 16000},  {Quality::high, 16000, 8000}, {Quality::high, 22050, 44100},
                          {Quality::high, 44100, 22050}, {Quality::high, 8000, 12000}, {Quality::high, 12000, 8000}};
    constexpr size_t kPairs = sizeof pairs / sizeof pairs[0];
    std::vector<QualityStages> expected;
    for (const Pair& pair : pairs) expected.push_back(design_quality_stages(pair.level, pair.in_rate, pair.out_rate));
    QualityDesignCache cache(QualityDesignCache::charge(expected[0]) * 2);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                const size_t p = static_cast<size_t>(round * 7 + t) % kPairs;
                const auto held = cache.stages(pairs[p].level, pairs[p].in_rate, pairs[p].out_rate);
                const QualityStages& want = expected[p];
                if (held->size() != want.size() || (*held)[0].rows != want[0].rows) ++mismatches;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_LE(cache.held_bytes(), cache.budget_bytes());
}

// The budget holds after every call; the pair used most recently stays, the one used longest
// ago goes, and a design handed out outlives its entry.
TEST(DesignCacheBudget, DropsTheLeastRecentlyUsed) {
    const Pair a{Quality::high, 8000, 16000}, b{Quality::high, 16000, 8000}, c{Quality::high, 22050, 44100},
        d{Quality::high, 44100, 22050};
    size_t largest = 0;
    for (const Pair& pair : {a, b, c, d})
        largest = std::max(largest, QualityDesignCache::charge(design_quality_stages(pair.level, pair.in_rate, pair.out_rate)));
    // Room for two entries of these pairs, never three.
    QualityDesignCache cache(2 * largest);
    const auto kept = cache.stages(a.level, a.in_rate, a.out_rate);
    const auto dropped = cache.stages(b.level, b.in_rate, b.out_rate);
    EXPECT_EQ(cache.stages(a.level, a.in_rate, a.out_rate), kept);  // a is now the most recent
    const auto third = cache.stages(c.level, c.in_rate, c.out_rate);
    EXPECT_LE(cache.held_bytes(), cache.budget_bytes());
    EXPECT_EQ(cache.entries(), 2u);
    EXPECT_EQ(cache.stages(a.level, a.in_rate, a.out_rate), kept);
    EXPECT_NE(cache.stages(b.level, b.in_rate, b.out_rate), dropped) << "b should have been dropped and designed anew";
    EXPECT_LE(cache.held_bytes(), cache.budget_bytes());
    // b's old design, no longer held by the cache, is still whole for whoever holds it.
    EXPECT_EQ(dropped->front().rows, design_quality_stages(b.level, b.in_rate, b.out_rate).front().rows);
    cache.stages(d.level, d.in_rate, d.out_rate);
    EXPECT_LE(cache.held_bytes(), cache.budget_bytes());
    EXPECT_EQ(cache.entries(), 2u);
    cache.clear();
    EXPECT_EQ(cache.held_bytes(), 0u);
    EXPECT_EQ(cache.entries(), 0u);
    (void)third;
}

// A design alone larger than the budget is still shared, and nothing else stays beside it.
TEST(DesignCacheBudget, OversizedDesignIsHeldAlone) {
    const Pair small{Quality::high, 8000, 16000}, large{Quality::very_high, 44100, 48000};
    QualityDesignCache cache(QualityDesignCache::charge(design_quality_stages(small.level, small.in_rate, small.out_rate)));
    cache.stages(small.level, small.in_rate, small.out_rate);
    const auto held = cache.stages(large.level, large.in_rate, large.out_rate);
    EXPECT_EQ(cache.entries(), 1u);
    EXPECT_EQ(cache.stages(large.level, large.in_rate, large.out_rate), held);
}

// A batch over many ratios through the process's own cache keeps it within its budget (high:
// its designs are the polyphase rows, megabytes for some of these ratios).
TEST(DesignCacheBudget, ManyRatiosStayWithinTheProcessBudget) {
    QualityDesignCache& cache = QualityDesignCache::process();
    cache.clear();
    EXPECT_EQ(cache.budget_bytes(), kQualityDesignCacheBytes);
    size_t designed = 0;
    for (int32_t out_rate = 32000; out_rate <= 96000; out_rate += 1000) {
        QualityResampler resampler(Quality::high, 44100, out_rate, 1, best_quality_isa());
        designed += QualityDesignCache::charge(*running(cache, Pair{Quality::high, 44100, out_rate}));
        EXPECT_LE(cache.held_bytes(), kQualityDesignCacheBytes) << out_rate;
    }
    EXPECT_GT(designed, kQualityDesignCacheBytes) << "the batch should have asked more than the budget";
    EXPECT_LT(cache.entries(), 2u * 65u);
    cache.clear();
}

}  // namespace
