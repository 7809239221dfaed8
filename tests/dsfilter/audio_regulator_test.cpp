/*
 * Drives AudioRegulator, which restamps audio blocks onto a continuous time line, adds silence or
 * repeated audio when blocks come late and removes audio when they come early. A stream goes
 * through Init, Reset and Run, followed by RunPending until it returns false; a new Run, Reset or
 * Init gives up what is still owed. Driver wraps these calls with guarded destinations. make_block
 * supplies the samples, while expected_seam_frame and expected_repeats compute the results
 * independently.
 */
#include "dsfilter/audio_regulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/allocation_counter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Frames in one blend. expected_seam_frame writes the weights as (5 - i) / 6, so its literals have
// to change together with this value.
constexpr int32_t kSeam = 5;
constexpr REFERENCE_TIME kStreamStart = 10000000;  // 1 s
// 960 frames at 48000 Hz last exactly 20 ms = 200000 units, so the time line of such blocks
// carries no fractions and every expected time below is exact.
constexpr int32_t kBlockFrames = 960;
constexpr REFERENCE_TIME kBlockUnits = 200000;
// Two frames of the largest format used here, 8 channels of 32 bits at 32 bytes, so a write that
// strays by a whole frame still lands in the fence.
constexpr int32_t kGuardBytes = 64;
// Differs from both silence bytes, 0 and 128, so stray silence written into the fence shows up.
constexpr uint8_t kGuard = 0xA5;
// Handed in as the incoming stop time: the regulator never reads it, a removed block keeps it.
constexpr REFERENCE_TIME kIncomingStop = 0x5EED;

struct Format {
    int32_t rate;
    int32_t channels;
    int32_t bits;
    bool is_float;
    // Multiplies before dividing; 6 channels of 24 bits give 144 / 8 = 18 bytes.
    int32_t frame_size() const { return channels * bits / 8; }
};

// Googletest accepts no punctuation such as dots or spaces in case names and needs them unique
// within a suite, hence forms like 48000Hz_2ch_16int. The suffix keeps 32-bit integer and float
// apart.
std::string format_name(const Format& f) {
    return std::to_string(f.rate) + "Hz_" + std::to_string(f.channels) + "ch_" +
           std::to_string(f.bits) + (f.is_float ? "float" : "int");
}

// Random in-range samples, with the extremes of the encoding planted in the first frames so
// seams meet the limits of every sample width.
Bytes make_block(const Format& f, int32_t frames, uint32_t seed) {
    // The generator is local and seeded by the caller, so a failing case can be repeated with the
    // same samples, and two blocks with different seeds can be told apart in the output.
    std::mt19937 rng(seed);
    const int32_t samples = frames * f.channels;
    const int32_t width = f.bits / 8;
    Bytes block(static_cast<size_t>(samples) * width);
    for (int32_t s = 0; s < samples; ++s) {
        uint8_t* p = block.data() + static_cast<size_t>(s) * width;
        // Covers the first four frames, with one value for all channels of a frame: frames 0 and 2
        // get the highest value, 1 and 3 the lowest. In stereo these are samples 0 to 7. A repeat
        // seam blends into exactly these frames.
        const bool extreme = s < 4 * f.channels;
        const bool high = (s / f.channels) % 2 == 0;
        if (f.is_float) {
            const float v = extreme ? (high ? 1.0f : -1.0f)
                                    : std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
            std::memcpy(p, &v, 4);
        } else if (f.bits == 8) {
            // 8-bit samples are unsigned with their zero at 128, so the extremes are 255 and 0
            // rather than a signed pair.
            p[0] = extreme ? (high ? 255 : 0) : static_cast<uint8_t>(rng());
        } else if (f.bits == 16) {
            const int16_t v = extreme ? (high ? 32767 : -32768) : static_cast<int16_t>(rng());
            std::memcpy(p, &v, 2);
        } else if (f.bits == 24) {
            // Only the low three bytes are stored, so the top byte of a random value is dropped.
            // 0x800000 is the most negative 24-bit value in two's complement.
            const uint32_t v = extreme ? (high ? 0x7FFFFFu : 0x800000u) : rng();
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[2] = static_cast<uint8_t>(v >> 16);
        } else {
            const int32_t v = extreme ? (high ? std::numeric_limits<int32_t>::max()
                                              : std::numeric_limits<int32_t>::min())
                                      : static_cast<int32_t>(rng());
            std::memcpy(p, &v, 4);
        }
    }
    return block;
}

// The seam rule restated: sample = trunc(outgoing x w + incoming x (1 - w)), w = (5 - i) / 6
// as a float; single precision for 8-, 16-bit and float samples (float not truncated), double
// precision on the widened weight for 24- and 32-bit integers.
void expected_seam_frame(const Format& f, const uint8_t* outgoing, const uint8_t* incoming,
                         int32_t seam_index, uint8_t* out) {
    // The weight falls from 5/6 at index 0 to 1/6 at index 4. It is rounded to float once, here;
    // the comparison is exact, so keeping it in double would change some truncated results.
    const float w = static_cast<float>((5 - seam_index) / 6.0);
    const int32_t width = f.bits / 8;
    for (int32_t c = 0; c < f.channels; ++c) {
        const uint8_t* o = outgoing + c * width;
        const uint8_t* n = incoming + c * width;
        uint8_t* d = out + c * width;
        if (f.is_float) {
            // Samples are loaded and stored with memcpy because the byte buffers promise neither
            // alignment nor an object of the sample type.
            float a, b;
            std::memcpy(&a, o, 4);
            std::memcpy(&b, n, 4);
            const float v = a * w + b * (1.0f - w);
            std::memcpy(d, &v, 4);
        } else if (f.bits == 8) {
            // The unsigned values are blended as they are, without removing the 128 offset, which
            // is harmless since the two weights add up to one. At index 0, 255 leading into 0
            // gives about 212.5, stored as 212.
            d[0] = static_cast<uint8_t>(std::trunc(float(o[0]) * w + float(n[0]) * (1.0f - w)));
        } else if (f.bits == 16) {
            int16_t a, b;
            std::memcpy(&a, o, 2);
            std::memcpy(&b, n, 2);
            // Truncation goes toward zero for both signs, so 2.7 becomes 2 and -2.7 becomes -2.
            // Rounding down would differ by one on negative samples.
            const int16_t v = static_cast<int16_t>(std::trunc(float(a) * w + float(b) * (1.0f - w)));
            std::memcpy(d, &v, 2);
        } else if (f.bits == 24) {
            auto load = [](const uint8_t* p) {
                int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
                // Restores the sign of a 24-bit value: FF FF FF loads as 16777215 and becomes -1
                // after subtracting 16777216.
                return v >= 0x800000 ? v - 0x1000000 : v;
            };
            // Widening the float keeps its rounding error. Dividing again in double would give a
            // slightly different weight and could move a result across an integer.
            const double wd = w;
            const int32_t v = static_cast<int32_t>(std::trunc(load(o) * wd + load(n) * (1.0 - wd)));
            d[0] = static_cast<uint8_t>(v);
            d[1] = static_cast<uint8_t>(v >> 8);
            d[2] = static_cast<uint8_t>(v >> 16);
        } else {
            int32_t a, b;
            std::memcpy(&a, o, 4);
            std::memcpy(&b, n, 4);
            const double wd = w;
            // A 32-bit sample can need more than the 24 significant bits of a float, so the
            // products are formed in double.
            const int32_t v = static_cast<int32_t>(std::trunc(double(a) * wd + double(b) * (1.0 - wd)));
            std::memcpy(d, &v, 4);
        }
    }
}

// What the repeat loop owes for `owed` frames of a saved block: turns over frames 5 .. M-1, the
// last 5 frames of every turn but the final one blended back into frames 0..4.
Bytes expected_repeats(const Format& f, const Bytes& saved, int64_t owed) {
    const int32_t fs = f.frame_size();
    // Length of the saved block in frames. At least 10 are needed here: with fewer, the raw range
    // of a full turn below would end before it begins.
    const int64_t m = static_cast<int64_t>(saved.size()) / fs;
    Bytes out;
    while (owed > 0) {
        // The final turn copies raw frames only, even where it reaches into the last five. For 960
        // saved frames and 1920 owed, two turns of 955 leave 10, which are frames 5 to 14
        // unblended.
        if (owed <= m - kSeam) {
            out.insert(out.end(), saved.begin() + kSeam * fs, saved.begin() + (kSeam + owed) * fs);
            owed = 0;
        } else {
            // A full turn has M - 10 raw frames and 5 blended ones, so 950 + 5 = 955 for M = 960.
            // The blend already ends in frames 0 to 4, which is why the next turn begins at frame
            // 5.
            out.insert(out.end(), saved.begin() + kSeam * fs, saved.begin() + (m - kSeam) * fs);
            for (int32_t i = 0; i < kSeam; ++i) {
                Bytes frame(fs);
                expected_seam_frame(f, saved.data() + (m - kSeam + i) * fs, saved.data() + i * fs, i,
                                    frame.data());
                out.insert(out.end(), frame.begin(), frame.end());
            }
            owed -= m - kSeam;
        }
    }
    return out;
}

// Result of one Run or RunPending call. The flag is the call's return value and means that more
// audio is owed and must be fetched with RunPending.
struct Delivered {
    Bytes bytes;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool more = false;
};

// Drives a regulator the way the streaming path does, every destination fenced by guard bytes.
class Driver {
public:
    // Init alone does not start a time line afresh, so Reset follows it and the first run of a
    // test anchors the stream at its own start. A null allocator leaves the choice to the
    // regulator.
    explicit Driver(const Format& f, AudioRegulator::SavedBlockAllocator allocator = nullptr)
        : format(f), regulator(allocator) {
        EXPECT_EQ(regulator.Init(f.rate, f.channels, f.bits, f.is_float), S_OK);
        regulator.Reset();
    }

    Delivered run(const Bytes& block, REFERENCE_TIME start) {
        Bytes dst(block.size() + 2 * kGuardBytes, kGuard);
        Delivered d;
        // The size goes in as the capacity and comes back as the bytes delivered. Here the
        // capacity equals the block's length, so a Run never has room for more than it was given.
        int32_t size = static_cast<int32_t>(block.size());
        d.start = start;
        d.stop = kIncomingStop;
        d.more = regulator.Run(block.data(), size, dst.data() + kGuardBytes, &size, &d.start, &d.stop);
        // A failed assertion in check returns only from check, not from the running test. Loops
        // that must stop at once therefore ask HasFatalFailure after calling the driver.
        check(dst, block.size(), size);
        d.bytes.assign(dst.begin() + kGuardBytes, dst.begin() + kGuardBytes + size);
        return d;
    }

    Delivered pending(int32_t capacity) {
        Bytes dst(static_cast<size_t>(capacity) + 2 * kGuardBytes, kGuard);
        Delivered d;
        int32_t size = capacity;
        // A marker no real stream time in these tests uses, so a test can see that an empty result
        // left both times alone.
        d.start = -7;
        d.stop = -7;
        d.more = regulator.RunPending(dst.data() + kGuardBytes, &size, &d.start, &d.stop);
        check(dst, static_cast<size_t>(capacity), size);
        d.bytes.assign(dst.begin() + kGuardBytes, dst.begin() + kGuardBytes + size);
        return d;
    }

    // Everything owed, fetched in destinations of `capacity` bytes.
    std::vector<Delivered> drain(int32_t capacity, int max_calls = 100000) {
        std::vector<Delivered> out;
        // The bound turns a regulator that never stops owing into a failed expectation instead of
        // a hang. The closing call, whose flag is false, is kept too, so with nothing owed the
        // list holds one empty entry.
        for (int calls = 0; calls < max_calls; ++calls) {
            out.push_back(pending(capacity));
            if (!out.back().more) break;
        }
        return out;
    }

    Format format;
    AudioRegulator regulator;

private:
    // The upper fence starts after the capacity, not after the returned size, so this finds writes
    // outside the destination but does not judge the bytes between size and capacity.
    static void check(const Bytes& dst, size_t capacity, int32_t size) {
        ASSERT_GE(size, 0);
        ASSERT_LE(static_cast<size_t>(size), capacity);
        for (int32_t i = 0; i < kGuardBytes; ++i) {
            ASSERT_EQ(dst[i], kGuard) << "written before the destination at " << i - kGuardBytes;
            ASSERT_EQ(dst[kGuardBytes + capacity + i], kGuard) << "written past the capacity at " << i;
        }
    }
};

// The format of most tests: 4 bytes per frame and 192000 bytes per second, so 960 frames are 3840
// bytes and 10 ms are 480 frames.
const Format kStereo16{48000, 2, 16, false};

Bytes concatenate(const std::vector<Delivered>& parts) {
    Bytes all;
    for (const Delivered& d : parts) all.insert(all.end(), d.bytes.begin(), d.bytes.end());
    return all;
}

// Names parameterized cases after their table entry's `name`.
struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

// --- Derived figures ------------------------------------------------------------------------

struct DerivedCase {
    Format format;
    float frame_duration;  // 0: computed here as float(1.0 / rate) x 10000000 in single precision
    int32_t small_threshold;
    int32_t large_threshold;
};

class DerivedFigures : public testing::TestWithParam<DerivedCase> {};

TEST_P(DerivedFigures, FollowFromTheFormat) {
    const DerivedCase& c = GetParam();
    AudioRegulator regulator;
    ASSERT_EQ(regulator.Init(c.format.rate, c.format.channels, c.format.bits, c.format.is_float), S_OK);
    const float duration = c.frame_duration != 0.0f
                               ? c.frame_duration
                               : static_cast<float>(1.0 / c.format.rate) * 10000000.0f;
    // Compared exactly. The reciprocal is rounded to float before the multiplication, and another
    // order of these steps may end in a neighbouring float.
    EXPECT_EQ(regulator.frame_duration(), duration);
    EXPECT_EQ(regulator.small_threshold(), c.small_threshold);
    EXPECT_EQ(regulator.large_threshold(), c.large_threshold);
    EXPECT_EQ(regulator.frame_size(), c.format.frame_size());
    EXPECT_EQ(regulator.bytes_per_second(), c.format.frame_size() * c.format.rate);
}

// The thresholds are 30 ms and 50 ms, counted in bytes first and then in frames. In the first row
// 192000 bytes per second give 5760 and 9600 bytes, which are 1440 and 2400 frames of 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, DerivedFigures,
    testing::Values(DerivedCase{{48000, 2, 16, false}, 208.3333282470703f, 1440, 2400},
                    DerivedCase{{44100, 2, 16, false}, 226.7573699951172f, 1323, 2205},
                    // 8000 B/s: 240 and 400 bytes of 1-byte frames
                    DerivedCase{{8000, 1, 8, false}, 0.0f, 240, 400},
                    // 793800 B/s: 23814 / 18 and 39690 / 18
                    DerivedCase{{44100, 6, 24, false}, 0.0f, 1323, 2205},
                    // 6144000 B/s: 184320 / 32 and 307200 / 32
                    DerivedCase{{192000, 8, 32, true}, 0.0f, 5760, 9600},
                    // 33075 B/s: 992 / 3 = 330 and 1653 / 3 = 551, integer divisions
                    DerivedCase{{11025, 3, 8, false}, 0.0f, 330, 551},
                    // float(1.0 / 7) = 0.14285715 times 10000000 rounds to 1428571.5 (the plain
                    // quotient 10000000 / 7 would round to 1428571.375); 7 B/s: no threshold frames
                    DerivedCase{{7, 1, 8, false}, 1428571.5f, 0, 0}),
    [](const testing::TestParamInfo<DerivedCase>& info) { return format_name(info.param.format); });

// The figures are valid before Init is called, and no saved block is held until an addition needs
// one.
TEST(AudioRegulatorDefaults, ANewRegulatorDescribes48000HzStereo16Bit) {
    AudioRegulator regulator;
    EXPECT_EQ(regulator.frame_duration(), 208.3333282470703f);
    EXPECT_EQ(regulator.small_threshold(), 1440);
    EXPECT_EQ(regulator.large_threshold(), 2400);
    EXPECT_EQ(regulator.frame_size(), 4);
    EXPECT_EQ(regulator.bytes_per_second(), 192000);
    EXPECT_EQ(regulator.saved_block_capacity(), 0);
    EXPECT_EQ(regulator.pending_frames(), 0);
}

// --- Init refusals --------------------------------------------------------------------------

struct RefusedInit {
    const char* name;
    int32_t rate, channels, bits;
    bool is_float;
};

class InitRefuses : public testing::TestWithParam<RefusedInit> {};

TEST_P(InitRefuses, WithEFailKeepingThePreviousFormat) {
    const RefusedInit& c = GetParam();
    AudioRegulator regulator;
    // A format other than the default comes first. If a refused Init fell back to the defaults or
    // stored half of its arguments, the figures below would show it.
    ASSERT_EQ(regulator.Init(44100, 6, 24), S_OK);
    EXPECT_EQ(regulator.Init(c.rate, c.channels, c.bits, c.is_float), E_FAIL);
    EXPECT_EQ(regulator.frame_size(), 18);
    EXPECT_EQ(regulator.bytes_per_second(), 793800);
    EXPECT_EQ(regulator.small_threshold(), 1323);
    EXPECT_EQ(regulator.large_threshold(), 2205);
    EXPECT_EQ(regulator.frame_duration(), 226.7573699951172f);
}

// The last row multiplies to 262144 bytes per frame and about 50 billion bytes per second, so the
// product has to be checked in a type wider than 32 bits. The float row fails because float
// samples need 32 bits.
INSTANTIATE_TEST_SUITE_P(
    BadFormats, InitRefuses,
    testing::Values(RefusedInit{"ZeroRate", 0, 2, 16, false}, RefusedInit{"ZeroChannels", 48000, 0, 16, false},
                    RefusedInit{"ZeroBits", 48000, 2, 0, false}, RefusedInit{"AllZero", 0, 0, 0, false},
                    RefusedInit{"NegativeRate", -48000, 2, 16, false},
                    RefusedInit{"NegativeChannels", 48000, -2, 16, false},
                    RefusedInit{"TwelveBits", 48000, 2, 12, false}, RefusedInit{"FourBits", 48000, 1, 4, false},
                    RefusedInit{"SixteenBitFloat", 48000, 2, 16, true},
                    RefusedInit{"BytesPerSecondBeyond32Bits", 192000, 65536, 32, false}),
    CaseName());

// --- Time line ------------------------------------------------------------------------------

struct ResetCase {
    const char* name;
    REFERENCE_TIME start;
};

class FirstBlockAfterReset : public testing::TestWithParam<ResetCase> {};

TEST_P(FirstBlockAfterReset, PassesUnchangedAndKeepsItsStart) {
    Driver driver(kStereo16);
    // A previous time line, left with a confirmed gap and owed audio, must not leak into the next.
    const Bytes block = make_block(kStereo16, kBlockFrames, 1);
    driver.run(block, kStreamStart);
    // 60 ms beyond the expected start exceeds the large threshold, so this single block already
    // leaves audio owed for Reset to discard.
    driver.run(block, kStreamStart + kBlockUnits + 600000);
    driver.regulator.Reset();
    EXPECT_EQ(driver.regulator.pending_frames(), 0);

    const Delivered d = driver.run(block, GetParam().start);
    EXPECT_EQ(d.bytes, block);
    EXPECT_EQ(d.start, GetParam().start);
    EXPECT_EQ(d.stop, GetParam().start + kBlockUnits);
    EXPECT_FALSE(d.more);
    // A second block shows that the new time line runs on from the given start, also where that
    // start is zero or negative.
    const Delivered next = driver.run(block, GetParam().start + kBlockUnits);
    EXPECT_EQ(next.start, GetParam().start + kBlockUnits);
}

INSTANTIATE_TEST_SUITE_P(Starts, FirstBlockAfterReset,
                         testing::Values(ResetCase{"Zero", 0}, ResetCase{"OneSecond", kStreamStart},
                                         ResetCase{"Negative", -123456789},
                                         ResetCase{"OneHour", 36000000000LL}),
                         CaseName());

TEST(AudioRegulatorTimeLine, FractionsCarryIntoEveryThirdStart) {
    // 4000 bytes at 192000 B/s = 208333.33 units: two blocks follow 208333 units after their
    // predecessor's start, the third 208334, and every stop is start + 208333.
    Driver driver(kStereo16);
    const Bytes block = make_block(kStereo16, 1000, 2);
    REFERENCE_TIME upstream = kStreamStart;
    Delivered previous = driver.run(block, upstream);
    for (int k = 1; k <= 30; ++k) {
        // Upstream drops the third of a unit per block, so after 30 blocks it lies 10 units behind
        // the time line. That is far below the threshold and must not trigger a correction.
        upstream += 208333;
        const Delivered d = driver.run(block, upstream);
        EXPECT_EQ(d.start - previous.start, k % 3 == 0 ? 208334 : 208333) << "block " << k;
        EXPECT_EQ(d.stop - d.start, 208333) << "block " << k;
        EXPECT_EQ(d.bytes, block);
        previous = d;
    }
}

TEST(AudioRegulatorTimeLine, IncomingTimesWithinThirtyMillisecondsAreOnlyRestamped) {
    Driver driver(kStereo16);
    const Bytes block = make_block(kStereo16, kBlockFrames, 3);
    // The limit is 300000 units, or 1440 frames. The nearest values, 299999 on either side,
    // measure 1439 whole frames. Lateness is taken against the regular time line, so alternating
    // signs do not add up.
    const REFERENCE_TIME jitter[] = {0, 290000, -290000, 150000, -10, 299999, -299999, 0};
    REFERENCE_TIME expected = kStreamStart;
    for (size_t k = 0; k < std::size(jitter); ++k) {
        const Delivered d = driver.run(block, kStreamStart + k * kBlockUnits + jitter[k]);
        EXPECT_EQ(d.bytes, block) << "block " << k;
        EXPECT_EQ(d.start, k == 0 ? kStreamStart + jitter[0] : expected) << "block " << k;
        EXPECT_EQ(d.stop, d.start + kBlockUnits);
        EXPECT_FALSE(d.more);
        expected = d.stop;
    }
}

TEST(AudioRegulatorTimeLine, InitKeepsTheTimeLine) {
    Driver driver(kStereo16);
    const Bytes block = make_block(kStereo16, kBlockFrames, 4);
    const Delivered first = driver.run(block, kStreamStart);
    // Even with an identical format, Init is not a Reset. A Reset here would take the next block's
    // own start as the anchor, and no gap would be measured.
    ASSERT_EQ(driver.regulator.Init(48000, 2, 16), S_OK);
    const Delivered second = driver.run(block, kStreamStart + 5 * kBlockUnits);
    // Not anchored anew: the late block continues the time line (its gap is only measured).
    EXPECT_EQ(second.start, first.stop);
    EXPECT_EQ(driver.regulator.measured_gap(), 4 * kBlockFrames);
}

// --- Late blocks ----------------------------------------------------------------------------

struct LateCase {
    const char* name;
    // Both offsets assume that nothing has been added before, so the time line's end is one block
    // after the start for the second and two blocks after it for the third.
    REFERENCE_TIME second_late;  // units after the time line's end
    REFERENCE_TIME third_late;
    bool third_adds;
};

class LateBlocks : public testing::TestWithParam<LateCase> {};

// A gap between the two thresholds needs two late blocks in a row before audio is added. A block
// within 30 ms in between clears the suspicion, as the last table row shows.
TEST_P(LateBlocks, AreActedOnOnlyOnceConfirmed) {
    const LateCase& c = GetParam();
    Driver driver(kStereo16);
    const Bytes block = make_block(kStereo16, kBlockFrames, 5);
    driver.run(block, kStreamStart);
    const Delivered second = driver.run(block, kStreamStart + kBlockUnits + c.second_late);
    EXPECT_EQ(second.bytes, block);
    EXPECT_FALSE(second.more);
    // The late block is stamped with the time line's end, not with its own incoming start, whether
    // or not audio follows it.
    EXPECT_EQ(second.start, kStreamStart + kBlockUnits);
    const Delivered third = driver.run(block, kStreamStart + 2 * kBlockUnits + c.third_late);
    EXPECT_EQ(third.more, c.third_adds);
    EXPECT_EQ(third.start, kStreamStart + 2 * kBlockUnits);
    EXPECT_EQ(driver.regulator.pending_frames(), c.third_adds ? 1680 : 0);
}

// 350000 units = 35 ms = 1680 frames at 48000 Hz, beyond 30 ms and within 50 ms.
INSTANTIATE_TEST_SUITE_P(
    ThirtyFiveMilliseconds, LateBlocks,
    testing::Values(LateCase{"LateOnce", 350000, 0, false}, LateCase{"LateTwice", 350000, 350000, true},
                    LateCase{"LateThenWithinThreshold", 350000, 290000, false}),
    CaseName());

// 600000 units are 2880 frames, above the large threshold of 2400, so one block is enough and
// silence is chosen. The block itself must pass without a seam.
TEST(AudioRegulatorAdd, SixtyMillisecondsLateIsFollowedAtOnceBySilence) {
    Driver driver(kStereo16);
    const Bytes block = make_block(kStereo16, kBlockFrames, 6);
    driver.run(block, kStreamStart);
    const Delivered late = driver.run(block, kStreamStart + kBlockUnits + 600000);
    EXPECT_EQ(late.bytes, block);
    EXPECT_TRUE(late.more);
    EXPECT_TRUE(driver.regulator.silence_mode());
    EXPECT_EQ(late.start, kStreamStart + kBlockUnits);
    EXPECT_EQ(late.stop, kStreamStart + 2 * kBlockUnits);

    // 2880 frames are 11520 bytes, far less than this destination, so one call delivers them all
    // and also reports the end.
    const std::vector<Delivered> added = driver.drain(153600);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(added[0].more);
    EXPECT_EQ(added[0].bytes, Bytes(2880 * 4, 0));
    EXPECT_EQ(added[0].start, late.stop);
    EXPECT_EQ(added[0].stop, late.stop + 600000);
    // The silence made up the gap: the next on-time block is neither late nor early.
    const Delivered next = driver.run(block, kStreamStart + 2 * kBlockUnits + 600000);
    EXPECT_EQ(next.start, added[0].stop);
    EXPECT_EQ(driver.regulator.measured_gap(), 0);
    EXPECT_EQ(next.bytes, block);
}

TEST(AudioRegulatorAdd, FortyMillisecondsTwiceRepeatsTheSecondLateBlock) {
    Driver driver(kStereo16);
    const Bytes first = make_block(kStereo16, kBlockFrames, 7);
    // Two different blocks show which one is repeated. The gap of 1920 frames lies between the
    // thresholds, so the first late block only raises the suspicion and the second, saved one
    // supplies the audio.
    const Bytes second = make_block(kStereo16, kBlockFrames, 8);
    driver.run(first, kStreamStart);
    driver.run(first, kStreamStart + kBlockUnits + 400000);
    const Delivered d = driver.run(second, kStreamStart + 2 * kBlockUnits + 400000);
    ASSERT_TRUE(d.more);
    EXPECT_FALSE(driver.regulator.silence_mode());
    EXPECT_EQ(driver.regulator.pending_frames(), 1920);

    // The block itself: unchanged but for its last 5 frames, which lead into its first 5.
    const int32_t fs = 4;
    ASSERT_EQ(d.bytes.size(), second.size());
    EXPECT_TRUE(std::equal(second.begin(), second.end() - kSeam * fs, d.bytes.begin()));
    for (int32_t i = 0; i < kSeam; ++i) {
        Bytes frame(fs);
        expected_seam_frame(kStereo16, second.data() + (kBlockFrames - kSeam + i) * fs,
                            second.data() + i * fs, i, frame.data());
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), d.bytes.begin() + (kBlockFrames - kSeam + i) * fs))
            << "seam frame " << i;
    }

    // 1920 frames owed from a 960-frame block: two turns of 955 frames, then 10 raw frames.
    const std::vector<Delivered> added = driver.drain(153600);
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0].bytes.size(), 955u * fs);
    EXPECT_EQ(added[1].bytes.size(), 955u * fs);
    EXPECT_EQ(added[2].bytes.size(), 10u * fs);
    EXPECT_TRUE(added[0].more && added[1].more && !added[2].more);
    EXPECT_EQ(concatenate(added), expected_repeats(kStereo16, second, 1920));
    // A turn of 955 frames lasts 198958.33 units. The carried fractions of 0.33 and 0.67 stay
    // below one unit, so here the starts meet the previous stops exactly.
    REFERENCE_TIME expected_start = d.stop;
    for (const Delivered& a : added) {
        EXPECT_EQ(a.start, expected_start);
        expected_start = a.stop;
    }
}

TEST(AudioRegulatorAdd, SilenceIsDeliveredInWholeBuffers) {
    // 625000 units = 3000 frames late; buffers of 4800 bytes hold 1200 frames.
    Driver driver(kStereo16);
    const Bytes block = make_block(kStereo16, kBlockFrames, 9);
    driver.run(block, kStreamStart);
    const Delivered late = driver.run(block, kStreamStart + kBlockUnits + 625000);
    ASSERT_TRUE(late.more);
    ASSERT_EQ(driver.regulator.pending_frames(), 3000);
    const std::vector<Delivered> added = driver.drain(4800);
    ASSERT_EQ(added.size(), 3u);
    const size_t frames[] = {1200, 1200, 600};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(added[k].bytes, Bytes(frames[k] * 4, 0)) << "call " << k;
        EXPECT_EQ(added[k].more, k < 2) << "call " << k;
        // One frame lasts 625000 / 3000 units, so 1200 frames give 250000. The widening cast comes
        // first because 1200 x 625000 is already close to the 32-bit limit.
        EXPECT_EQ(added[k].stop - added[k].start, static_cast<REFERENCE_TIME>(frames[k]) * 625000 / 3000);
    }
    EXPECT_EQ(added[0].start, late.stop);
    EXPECT_EQ(added[1].start, added[0].stop);
    EXPECT_EQ(added[2].start, added[1].stop);
}

struct SilenceCase {
    Format format;
    uint8_t zero_byte;
};

class SilenceLevel : public testing::TestWithParam<SilenceCase> {};

TEST_P(SilenceLevel, IsTheZeroOfTheEncoding) {
    const Format& f = GetParam().format;
    Driver driver(f);
    const Bytes block = make_block(f, kBlockFrames, 10);
    driver.run(block, kStreamStart);
    ASSERT_TRUE(driver.run(block, kStreamStart + kBlockUnits + 600000).more);
    // The capacity is rounded down to whole frames, 153594 bytes for the 18-byte format, and still
    // holds the 2880 frames of silence in one call.
    const Bytes added = concatenate(driver.drain(153600 / f.frame_size() * f.frame_size()));
    EXPECT_EQ(added, Bytes(static_cast<size_t>(2880) * f.frame_size(), GetParam().zero_byte));
}

INSTANTIATE_TEST_SUITE_P(Encodings, SilenceLevel,
                         testing::Values(SilenceCase{{48000, 1, 8, false}, 128}, SilenceCase{{48000, 2, 8, false}, 128},
                                         SilenceCase{{48000, 2, 16, false}, 0},
                                         SilenceCase{{48000, 6, 24, false}, 0},
                                         SilenceCase{{48000, 2, 32, false}, 0},
                                         SilenceCase{{48000, 8, 32, true}, 0}),
                         [](const testing::TestParamInfo<SilenceCase>& info) {
                             return format_name(info.param.format);
                         });

struct ShortBlockCase {
    int32_t frames;
    bool repeats;
};

class ShortLateBlocks : public testing::TestWithParam<ShortBlockCase> {};

TEST_P(ShortLateBlocks, WithoutRoomForTwoSeamsAreFollowedBySilence) {
    const ShortBlockCase& c = GetParam();
    Driver driver(kStereo16);
    const Bytes block = make_block(kStereo16, c.frames, 11);
    driver.run(block, kStreamStart);
    // Where the time line stands after the first block; 12 frames move it by 2500 units. The
    // second late block adds the same duration again, so both are exactly 400000 units late.
    const REFERENCE_TIME end = kStreamStart + (c.frames * kBlockUnits) / kBlockFrames;
    driver.run(block, end + 400000);
    const Delivered d = driver.run(block, end + (c.frames * kBlockUnits) / kBlockFrames + 400000);
    ASSERT_TRUE(d.more);
    EXPECT_EQ(driver.regulator.silence_mode(), !c.repeats);
    const Bytes added = concatenate(driver.drain(153600));
    if (c.repeats) {
        // The shortest repeating block, 12 frames, has turns of 2 raw and 5 blended frames. 1920
        // frames then take 274 turns of 7 and a final 2 raw frames, which puts the loop's ends
        // under heavy use.
        EXPECT_EQ(added, expected_repeats(kStereo16, block, 1920));
    } else {
        // Without repeats there is nothing to lead into, so the block's own tail must stay
        // unblended as well.
        EXPECT_EQ(d.bytes, block);
        EXPECT_EQ(added, Bytes(1920 * 4, 0));
    }
}

// Multiples of 3 frames last whole units (3 frames = 625 units), so the expected times are exact.
// Below 10 frames there is no room for a seam at both ends of the repeat loop.
INSTANTIATE_TEST_SUITE_P(Lengths, ShortLateBlocks,
                         testing::Values(ShortBlockCase{3, false}, ShortBlockCase{6, false},
                                         ShortBlockCase{9, false}, ShortBlockCase{12, true},
                                         ShortBlockCase{24, true}),
                         [](const testing::TestParamInfo<ShortBlockCase>& info) {
                             return std::to_string(info.param.frames) + "frames";
                         });

TEST(AudioRegulatorAdd, RepeatsLoopOverTheBlockSavedLast) {
    Driver driver(kStereo16);
    const Bytes big = make_block(kStereo16, kBlockFrames, 12);
    // Shorter than the block saved before it, so old audio remains in the saved buffer behind the
    // new block.
    const Bytes small = make_block(kStereo16, 240, 13);  // 50000 units
    driver.run(big, kStreamStart);
    driver.run(big, kStreamStart + kBlockUnits + 400000);
    ASSERT_TRUE(driver.run(big, kStreamStart + 2 * kBlockUnits + 400000).more);
    driver.drain(153600);  // time line now ends at 3 blocks + 40 ms
    REFERENCE_TIME end = kStreamStart + 3 * kBlockUnits + 400000;
    // Without this block the first small one could count as the second late block in a row and
    // cause an addition one block too soon.
    driver.run(big, end);  // on time: clears the confirmation
    end += kBlockUnits;
    // Two late small blocks: the second is saved into the larger buffer and repeated alone.
    driver.run(small, end + 400000);
    end += 50000;
    const Delivered d = driver.run(small, end + 400000);
    ASSERT_TRUE(d.more);
    // The capacity stays at 3840 bytes while the saved block has only 960. Looping over the
    // capacity instead of the saved length would bring back audio of the larger block.
    EXPECT_EQ(driver.regulator.saved_block_capacity(), static_cast<int32_t>(big.size()));
    EXPECT_EQ(concatenate(driver.drain(153600)), expected_repeats(kStereo16, small, 1920));
}

struct OwedCase {
    REFERENCE_TIME late;  // units, on two blocks in a row
    int32_t frames;       // what that measures at 48000 Hz
};

class RepeatSplits : public testing::TestWithParam<std::tuple<OwedCase, int32_t>> {};

TEST_P(RepeatSplits, GiveTheSameAudioForAnyDestinationSize) {
    const OwedCase owed = std::get<0>(GetParam());
    // The parameter counts frames of 4 bytes. The sizes from 950 to 956 surround the start of the
    // seam and the end of a 955-frame turn, while 1, 3 and 7 split the seam itself between calls.
    const int32_t capacity = std::get<1>(GetParam()) * 4;
    Driver driver(kStereo16);
    const Bytes block = make_block(kStereo16, kBlockFrames, 14);
    driver.run(block, kStreamStart);
    driver.run(block, kStreamStart + kBlockUnits + owed.late);
    ASSERT_TRUE(driver.run(block, kStreamStart + 2 * kBlockUnits + owed.late).more);
    ASSERT_EQ(driver.regulator.pending_frames(), owed.frames);
    const std::vector<Delivered> added = driver.drain(capacity);
    EXPECT_EQ(concatenate(added), expected_repeats(kStereo16, block, owed.frames));
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added[0].start, kStreamStart + 3 * kBlockUnits);
    for (size_t k = 0; k < added.size(); ++k) {
        EXPECT_LE(added[k].bytes.size(), static_cast<size_t>(capacity));
        // The call that delivers the last owed frame must say so itself. A caller never needs an
        // extra call that returns nothing.
        EXPECT_EQ(added[k].more, k + 1 < added.size());
        if (k > 0) {
            // Odd frame counts leave fractions: a carried unit may open a gap of one.
            EXPECT_GE(added[k].start - added[k - 1].stop, 0) << "call " << k;
            EXPECT_LE(added[k].start - added[k - 1].stop, 1) << "call " << k;
        }
    }
}

// A 960-frame block repeats in turns of 955 frames. 2304 frames end early in the third turn,
// 1908 inside the second turn's seam frames (which then stay unblended), 1910 exactly at the
// end of the second turn.
INSTANTIATE_TEST_SUITE_P(
    Capacities, RepeatSplits,
    testing::Combine(testing::Values(OwedCase{480000, 2304}, OwedCase{397500, 1908}, OwedCase{397917, 1910}),
                     testing::Values(1, 3, 7, 950, 954, 955, 956, 2000, 38400)),
    [](const testing::TestParamInfo<std::tuple<OwedCase, int32_t>>& info) {
        return std::to_string(std::get<0>(info.param).frames) + "owed_" +
               std::to_string(std::get<1>(info.param)) + "frames";
    });

TEST(AudioRegulatorAdd, FailedSavedBlockAllocationPassesTheBlockOn) {
    // An empty pointer stands for failed memory. The regulator has to go on without an addition
    // instead of writing through it.
    Driver driver(kStereo16, [](std::size_t) { return std::unique_ptr<uint8_t[]>(); });
    const Bytes block = make_block(kStereo16, kBlockFrames, 15);
    driver.run(block, kStreamStart);
    // This gap would be filled with silence, yet it too depends on the saved block: with no memory
    // for it, the addition is given up as a whole.
    const Delivered d = driver.run(block, kStreamStart + kBlockUnits + 600000);
    EXPECT_FALSE(d.more);
    EXPECT_EQ(d.bytes, block);
    EXPECT_EQ(d.start, kStreamStart + kBlockUnits);
    EXPECT_EQ(d.stop, kStreamStart + 2 * kBlockUnits);
    EXPECT_EQ(driver.regulator.pending_frames(), 0);
    EXPECT_EQ(driver.pending(153600).bytes.size(), 0u);
    // The gap is still there and measured again on the next block.
    const Delivered next = driver.run(block, kStreamStart + 2 * kBlockUnits + 600000);
    EXPECT_EQ(next.start, kStreamStart + 2 * kBlockUnits);
    EXPECT_EQ(driver.regulator.measured_gap(), 2880);
}

struct CancelCase {
    const char* name;
    // A plain function pointer is enough because the table's lambdas capture nothing. Each entry
    // is one way to abandon owed audio.
    void (*cancel)(AudioRegulator&);
};

class OwedAudio : public testing::TestWithParam<CancelCase> {};

TEST_P(OwedAudio, IsGivenUpWhenTheStreamMovesOn) {
    Driver driver(kStereo16);
    const Bytes block = make_block(kStereo16, kBlockFrames, 16);
    driver.run(block, kStreamStart);
    ASSERT_TRUE(driver.run(block, kStreamStart + kBlockUnits + 600000).more);
    // Takes 1200 of the 2880 owed frames, so the cancellation meets a half-delivered addition with
    // 1680 frames left, not an untouched one.
    ASSERT_EQ(driver.pending(4800).bytes.size(), 4800u);
    GetParam().cancel(driver.regulator);
    EXPECT_EQ(driver.regulator.pending_frames(), 0);
    const Delivered d = driver.pending(4800);
    EXPECT_FALSE(d.more);
    EXPECT_TRUE(d.bytes.empty());
    EXPECT_EQ(d.start, -7) << "times of an empty result stay untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OwedAudio,
    testing::Values(CancelCase{"Reset", [](AudioRegulator& r) { r.Reset(); }},
                    CancelCase{"Init", [](AudioRegulator& r) { ASSERT_EQ(r.Init(44100, 2, 16), S_OK); }},
                    CancelCase{"NextBlock",
                               [](AudioRegulator& r) {
                                   const Bytes block(3840, 0);
                                   Bytes dst(3840);
                                   int32_t size = 3840;
                                   // On time after the late block and one buffer of 1200 frames.
                                   REFERENCE_TIME start = kStreamStart + 2 * kBlockUnits + 250000, stop = 0;
                                   EXPECT_FALSE(r.Run(block.data(), size, dst.data(), &size, &start, &stop));
                               }}),
    CaseName());

// --- Early blocks ---------------------------------------------------------------------------

struct OverlapCase {
    int32_t frames;
    // Frames left after removing 2500. A remainder of 5 or fewer could hold no more than the seam,
    // so the whole block is dropped: 2505 gives 0 but 2506 gives 6.
    int32_t kept;
};

class Overlaps : public testing::TestWithParam<OverlapCase> {};

TEST_P(Overlaps, RemoveAudioBeforeTheBlocksLastFrames) {
    const OverlapCase& c = GetParam();
    Driver driver(kStereo16);
    driver.run(make_block(kStereo16, kBlockFrames, 17), kStreamStart);
    const Bytes block = make_block(kStereo16, c.frames, 18);
    // 520834 units early: -2500.003 frames, truncated to an overlap of 2500 frames.
    const REFERENCE_TIME incoming = kStreamStart + kBlockUnits - 520834;
    const Delivered d = driver.run(block, incoming);
    EXPECT_EQ(driver.regulator.measured_gap(), -2500);
    EXPECT_FALSE(d.more);
    const int32_t fs = 4;
    ASSERT_EQ(d.bytes.size(), static_cast<size_t>(c.kept) * fs);
    if (c.kept == 0) {
        // A dropped block returns both times as they came in. With a size of zero they do not
        // describe any delivered audio.
        EXPECT_EQ(d.start, incoming);
        EXPECT_EQ(d.stop, kIncomingStop);
        // The time line did not move: the next block measures from the same end.
        driver.run(block, kStreamStart + kBlockUnits);
        EXPECT_EQ(driver.regulator.measured_gap(), 0);
        return;
    }
    EXPECT_EQ(d.start, kStreamStart + kBlockUnits);
    // The removed part lies just before the block's last frames. For 2506 frames, frame 0 is kept
    // raw and frames 1 to 5 are blended into 2501 to 2505, so the output still ends where the
    // block ends.
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + (c.kept - kSeam) * fs, d.bytes.begin()));
    for (int32_t i = 0; i < kSeam; ++i) {
        Bytes frame(fs);
        expected_seam_frame(kStereo16, block.data() + (c.kept - kSeam + i) * fs,
                            block.data() + (c.frames - kSeam + i) * fs, i, frame.data());
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), d.bytes.begin() + (c.kept - kSeam + i) * fs))
            << "seam frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(TwentyFiveHundredFrames, Overlaps,
                         testing::Values(OverlapCase{1000, 0}, OverlapCase{2505, 0}, OverlapCase{2506, 6},
                                         OverlapCase{3000, 500}),
                         [](const testing::TestParamInfo<OverlapCase>& info) {
                             return std::to_string(info.param.frames) + "frames";
                         });

// --- Seams in every format ------------------------------------------------------------------

class Seams : public testing::TestWithParam<Format> {};

TEST_P(Seams, BlendEverySampleOfEveryChannel) {
    const Format& f = GetParam();
    const int32_t fs = f.frame_size();
    // Repeat: the late block's last 5 frames lead into its first 5.
    {
        Driver driver(f);
        const Bytes block = make_block(f, kBlockFrames, 19);
        driver.run(block, kStreamStart);
        driver.run(block, kStreamStart + kBlockUnits + 400000);
        const Delivered d = driver.run(block, kStreamStart + 2 * kBlockUnits + 400000);
        ASSERT_TRUE(d.more);
        // The seam is written into a copy, so the blend reads original samples only. Reading and
        // writing the same block would be wrong wherever the two five-frame ranges met.
        Bytes expected = block;
        for (int32_t i = 0; i < kSeam; ++i) {
            expected_seam_frame(f, block.data() + (kBlockFrames - kSeam + i) * fs, block.data() + i * fs, i,
                                expected.data() + (kBlockFrames - kSeam + i) * fs);
        }
        EXPECT_EQ(d.bytes, expected);
        EXPECT_EQ(concatenate(driver.drain(153600 / fs * fs)), expected_repeats(f, block, 1920));
    }
    // Removal: the kept frames' last 5 lead into the block's own last 5.
    {
        Driver driver(f);
        driver.run(make_block(f, kBlockFrames, 20), kStreamStart);
        const Bytes block = make_block(f, 3000, 21);
        const Delivered d = driver.run(block, kStreamStart + kBlockUnits - 520834);
        // 3000 frames less the overlap of 2500 leave 500, so the seam covers output frames 495 to
        // 499 and leads into frames 2995 to 2999.
        Bytes expected(block.begin(), block.begin() + 500 * fs);
        for (int32_t i = 0; i < kSeam; ++i) {
            expected_seam_frame(f, block.data() + (495 + i) * fs, block.data() + (2995 + i) * fs, i,
                                expected.data() + (495 + i) * fs);
        }
        EXPECT_EQ(d.bytes, expected);
    }
}

std::vector<Format> seam_formats() {
    std::vector<Format> formats;
    // Four channel counts with five encodings make 20 formats. Float is added separately because
    // it exists only at 32 bits.
    for (int32_t channels : {1, 2, 6, 8}) {
        for (int32_t bits : {8, 16, 24, 32}) formats.push_back({48000, channels, bits, false});
        formats.push_back({48000, channels, 32, true});
    }
    return formats;
}

INSTANTIATE_TEST_SUITE_P(Formats, Seams, testing::ValuesIn(seam_formats()),
                         [](const testing::TestParamInfo<Format>& info) { return format_name(info.param); });

TEST(AudioRegulatorSeams, WeightsRunFromFiveSixthsToOneSixthOfTheOutgoingFrame) {
    // Mono 16-bit, outgoing 6000 and incoming 0: the seam reads 5000, 4000, 3000, 2000, 1000,
    // give or take the truncation of the single-precision products.
    const Format mono{48000, 1, 16, false};
    Driver driver(mono);
    // The first five frames stay zero and only the last five are raised, so the seam reads as the
    // outgoing weight times 6000. Unlike the exact comparisons, this checks against plain numbers
    // and not against a restated formula.
    Bytes block(kBlockFrames * 2, 0);
    for (int32_t k = kBlockFrames - kSeam; k < kBlockFrames; ++k) {
        const int16_t v = 6000;
        std::memcpy(block.data() + 2 * k, &v, 2);
    }
    driver.run(block, kStreamStart);
    driver.run(block, kStreamStart + kBlockUnits + 400000);
    const Delivered d = driver.run(block, kStreamStart + 2 * kBlockUnits + 400000);
    for (int32_t i = 0; i < kSeam; ++i) {
        int16_t v;
        std::memcpy(&v, d.bytes.data() + 2 * (kBlockFrames - kSeam + i), 2);
        EXPECT_NEAR(v, 1000 * (5 - i), 1) << "seam frame " << i;
    }
}

// --- Robustness -----------------------------------------------------------------------------

enum class Outcome { kOwesSilence, kDropped, kPasses };

struct AbsurdCase {
    const char* name;
    REFERENCE_TIME first;
    REFERENCE_TIME second;
    // The measured gap is held at plus or minus 2147483647 frames. The range is symmetric, so its
    // sign can be turned without leaving 32 bits.
    int32_t gap;
    Outcome outcome;
};

class AbsurdTimes : public testing::TestWithParam<AbsurdCase> {};

TEST_P(AbsurdTimes, SaturateTheGapWithoutOverflow) {
    const AbsurdCase& c = GetParam();
    Driver driver(kStereo16);
    const Bytes block = make_block(kStereo16, kBlockFrames, 22);
    const Delivered first = driver.run(block, c.first);
    EXPECT_EQ(first.start, c.first);
    const Delivered second = driver.run(block, c.second);
    EXPECT_EQ(driver.regulator.measured_gap(), c.gap);
    switch (c.outcome) {
        case Outcome::kOwesSilence:
            ASSERT_TRUE(second.more);
            EXPECT_TRUE(driver.regulator.silence_mode());
            // The owed count is in frames. 2147483647 of them are about 8.6 billion bytes, so a
            // byte count formed in 32 bits would overflow before the first buffer is filled.
            EXPECT_EQ(driver.regulator.pending_frames(), c.gap);
            // A few buffers of the owed silence (far more bytes than 32 bits count) arrive and
            // the count goes down.
            for (int k = 1; k <= 3; ++k) {
                const Delivered d = driver.pending(153600);
                EXPECT_TRUE(d.more);
                EXPECT_EQ(d.bytes, Bytes(153600, 0));
                // One buffer of 153600 bytes holds 38400 frames, and the remaining count must fall
                // by exactly that much per call.
                EXPECT_EQ(driver.regulator.pending_frames(), c.gap - k * 38400);
            }
            break;
        case Outcome::kDropped:
            EXPECT_TRUE(second.bytes.empty());
            EXPECT_FALSE(second.more);
            break;
        case Outcome::kPasses:
            EXPECT_EQ(second.bytes, block);
            EXPECT_EQ(second.start, first.stop);
            break;
    }
}

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A day at 48000 Hz is 4147200000 frames, more than 32 bits hold, so even a plausible span
// saturates. The 300000 units above the minimum keep the difference negative: subtracting the time
// line's end of 200000 from the minimum itself would wrap round to a late block.
INSTANTIATE_TEST_SUITE_P(
    Extremes, AbsurdTimes,
    testing::Values(AbsurdCase{"ZeroThenMax", 0, kMax, 2147483647, Outcome::kOwesSilence},
                    AbsurdCase{"OneDayLate", 0, 864000000000LL, 2147483647, Outcome::kOwesSilence},
                    AbsurdCase{"OneDayEarly", 864000000000LL, 0, -2147483647, Outcome::kDropped},
                    AbsurdCase{"ZeroThenNearMin", 0, kMin + 300000, -2147483647, Outcome::kDropped},
                    // Times live on a ring of 2^64 units: the lowest time lies just after the
                    // highest, so a stream crossing the top is measured as on time ...
                    AbsurdCase{"WrapsOnTime", kMax - 100000, kMin + 99999, 0, Outcome::kPasses},
                    // ... and the highest time 200001 units before the end of a time line at
                    // the bottom: 960 frames early, within the thresholds.
                    AbsurdCase{"MinThenMax", kMin, kMax, -960, Outcome::kPasses}),
    CaseName());

TEST(AudioRegulatorArguments, NullPointersAndEmptyBlocksDeliverNothing) {
    AudioRegulator regulator;
    regulator.Reset();
    // The source is filled with ones and the destination with zeros, so a single copied byte is
    // visible in the comparison below.
    Bytes src(3840, 1), dst(3840, 0);
    REFERENCE_TIME start = kStreamStart, stop = kStreamStart + 1;
    int32_t size = 3840;
    EXPECT_FALSE(regulator.Run(src.data(), 3840, dst.data(), nullptr, &start, &stop));
    EXPECT_FALSE(regulator.RunPending(dst.data(), nullptr, &start, &stop));

    struct Call {
        const char* name;
        const uint8_t* src;
        int32_t in_size;
        uint8_t* dst;
        REFERENCE_TIME* start;
        REFERENCE_TIME* stop;
    };
    const Call calls[] = {{"NullSource", nullptr, 3840, dst.data(), &start, &stop},
                          {"NullDestination", src.data(), 3840, nullptr, &start, &stop},
                          {"NullStart", src.data(), 3840, dst.data(), nullptr, &stop},
                          {"NullStop", src.data(), 3840, dst.data(), &start, nullptr},
                          {"Empty", src.data(), 0, dst.data(), &start, &stop},
                          {"Negative", src.data(), -4, dst.data(), &start, &stop},
                          {"LessThanAFrame", src.data(), 3, dst.data(), &start, &stop}};
    for (const Call& c : calls) {
        // The size is set again for each call because the one before has put it to zero. It must
        // come back as zero even when it went in negative.
        size = c.in_size;
        EXPECT_FALSE(regulator.Run(c.src, c.in_size, c.dst, &size, c.start, c.stop)) << c.name;
        EXPECT_EQ(size, 0) << c.name;
        EXPECT_EQ(start, kStreamStart) << c.name;
        EXPECT_EQ(dst, Bytes(3840, 0)) << c.name;
    }
    // None of them anchored the time line.
    size = 3840;
    regulator.Run(src.data(), 3840, dst.data(), &size, &start, &stop);
    // The first valid block still passes as the first of its stream, with its start kept and a
    // full 20 ms to its stop.
    EXPECT_EQ(start, kStreamStart);
    EXPECT_EQ(stop, kStreamStart + kBlockUnits);
}

TEST(AudioRegulatorArguments, OnlyWholeFramesThatFitTheDestinationAreDelivered) {
    struct Case {
        int32_t in_size, capacity, delivered;
    };
    // The result is the smaller of input and capacity, rounded down to 4-byte frames: 3843 gives
    // 3840 and a capacity of 2003 gives 2000.
    const Case cases[] = {{3843, 3843, 3840}, {3841, 3841, 3840}, {3840, 2000, 2000}, {3840, 2003, 2000}};
    for (const Case& c : cases) {
        Driver driver(kStereo16);
        Bytes block(static_cast<size_t>(c.in_size));
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
        Bytes dst(static_cast<size_t>(c.capacity) + kGuardBytes, kGuard);
        int32_t size = c.capacity;
        REFERENCE_TIME start = kStreamStart, stop = 0;
        EXPECT_FALSE(driver.regulator.Run(block.data(), c.in_size, dst.data(), &size, &start, &stop));
        ASSERT_EQ(size, c.delivered) << c.in_size << " into " << c.capacity;
        EXPECT_TRUE(std::equal(block.begin(), block.begin() + size, dst.begin()));
        EXPECT_EQ(dst[c.capacity], kGuard);
        // The stop time follows the bytes delivered, not those offered. 2000 bytes last 104166
        // units after truncation, so the time line does not run ahead of the audio.
        EXPECT_EQ(stop - start, static_cast<REFERENCE_TIME>(c.delivered) * 10000000 / 192000);
    }
}

TEST(AudioRegulatorArguments, PendingIntoLessThanAFrameWritesNothing) {
    Driver driver(kStereo16);
    const Bytes block = make_block(kStereo16, kBlockFrames, 23);
    driver.run(block, kStreamStart);
    ASSERT_TRUE(driver.run(block, kStreamStart + kBlockUnits + 600000).more);
    for (int32_t capacity : {0, 3}) {
        const Delivered d = driver.pending(capacity);
        // False here does not mean that the debt is settled; the 2880 frames stay owed. A caller
        // has to offer room for at least one frame before it can read the flag as the end.
        EXPECT_FALSE(d.more);
        EXPECT_TRUE(d.bytes.empty());
        EXPECT_EQ(d.start, -7);
        EXPECT_EQ(driver.regulator.pending_frames(), 2880);
    }
    uint8_t unused[4] = {kGuard, kGuard, kGuard, kGuard};
    int32_t negative = -5;
    REFERENCE_TIME start = -7, stop = -7;
    EXPECT_FALSE(driver.regulator.RunPending(unused, &negative, &start, &stop));
    EXPECT_EQ(negative, 0);
    EXPECT_EQ(start, -7);
    EXPECT_EQ(unused[0], kGuard);
}

// --- Long randomized run ---------------------------------------------------------------------

struct Upstream {
    // A fixed seed, so a failure in the long run comes back at the same block on the next run.
    std::mt19937 rng{20240601};
    REFERENCE_TIME clock = kStreamStart;  // where upstream believes the stream is

    // A block size and its incoming start: mostly on time with jitter, sometimes gapped or
    // overlapping by more than the thresholds, sometimes tiny.
    std::pair<int32_t, REFERENCE_TIME> next(int32_t rate) {
        // Out of 100 draws, 5 make tiny blocks, 10 early ones and 10 late ones. The other 75 keep
        // the ordinary size with a jitter of at most 15 ms, half the small threshold.
        const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
        int32_t frames = std::uniform_int_distribution<int32_t>(200, 4000)(rng);
        if (kind < 5) frames = std::uniform_int_distribution<int32_t>(1, 12)(rng);
        REFERENCE_TIME offset = std::uniform_int_distribution<int64_t>(-150000, 150000)(rng);
        if (kind >= 90) offset = std::uniform_int_distribution<int64_t>(310000, 2000000)(rng);
        if (kind >= 80 && kind < 90) offset = -std::uniform_int_distribution<int64_t>(310000, 1000000)(rng);
        const REFERENCE_TIME start = clock + offset;
        clock += static_cast<REFERENCE_TIME>(frames) * 10000000 / rate;
        // With the jump kept, the next block follows directly on this one. If the clock stayed
        // behind, upstream would appear to jump back by itself and most gaps would need undoing.
        if (kind >= 90 || (kind >= 80 && kind < 90)) clock += offset;  // the jump persists
        return {frames, start};
    }
};

TEST(AudioRegulatorRandomized, TimeLineStaysContinuousAndFollowsUpstream) {
    for (const Format& f : {kStereo16, Format{44100, 6, 24, false}, Format{22050, 1, 8, false},
                            Format{96000, 8, 32, true}}) {
        SCOPED_TRACE(format_name(f));
        Driver driver(f);
        Upstream upstream;
        const int32_t fs = f.frame_size();
        std::mt19937 capacities(7);
        REFERENCE_TIME first_start = 0;
        int64_t delivered_bytes = 0;
        bool have_previous = false;
        REFERENCE_TIME previous_stop = 0;
        int drops = 0, additions = 0;
        // Judges one delivery against the time line so far. Empty deliveries are skipped because a
        // dropped block keeps its incoming times and does not move the line.
        auto check = [&](const Delivered& d) {
            if (d.bytes.empty()) return;
            ASSERT_EQ(d.bytes.size() % fs, 0u);
            ASSERT_EQ(d.stop - d.start,
                      static_cast<REFERENCE_TIME>(d.bytes.size()) * 10000000 / (int64_t(fs) * f.rate));
            if (!have_previous) {
                first_start = d.start;
                have_previous = true;
            } else {
                // The next block starts at the previous stop or one carried unit later ...
                ASSERT_GE(d.start - previous_stop, 0);
                ASSERT_LE(d.start - previous_stop, 1);
                // ... and the carried units never drift from the exact duration delivered.
                const REFERENCE_TIME exact = delivered_bytes * 10000000 / (int64_t(fs) * f.rate);
                ASSERT_LE(std::llabs(d.start - first_start - exact), 1);
            }
            previous_stop = d.stop;
            delivered_bytes += static_cast<int64_t>(d.bytes.size());
        };
        for (int block = 0; block < 4000; ++block) {
            const auto [frames, start] = upstream.next(f.rate);
            const Delivered d = driver.run(make_block(f, frames, block), start);
            if (testing::Test::HasFatalFailure()) return;
            // Fewer bytes than were fed in means that audio was removed, in part or entirely.
            // Together with the additions it proves that the random stream reached both
            // corrections.
            if (d.bytes.size() < static_cast<size_t>(frames) * fs) ++drops;
            check(d);
            bool more = d.more;
            if (more) ++additions;
            for (int calls = 0; more && calls < 100000; ++calls) {
                // Rounding down and then adding one frame keeps the capacity a whole number of
                // frames and never zero: with 32-byte frames a draw of 1 gives 32. That is why the
                // pending result may be required to hold audio.
                const int32_t capacity =
                    std::uniform_int_distribution<int32_t>(1, 20000)(capacities) / fs * fs + fs;
                const Delivered p = driver.pending(capacity);
                if (testing::Test::HasFatalFailure()) return;
                ASSERT_FALSE(p.bytes.empty());
                check(p);
                more = p.more;
            }
            ASSERT_FALSE(more) << "owed audio never ended";
        }
        EXPECT_GT(drops, 0);
        EXPECT_GT(additions, 0);
        // Settled: after on-time blocks the delivered audio ends where upstream says it should.
        for (int block = 0; block < 10; ++block) {
            // 20 ms at any of the listed rates without a remainder, for example 441 frames at
            // 22050 Hz, so the clock gathers no rounding error here.
            const int32_t frames = f.rate / 50;
            driver.run(make_block(f, frames, block), upstream.clock);
            upstream.clock += static_cast<REFERENCE_TIME>(frames) * 10000000 / f.rate;
        }
        EXPECT_LE(std::abs(driver.regulator.measured_gap()), driver.regulator.small_threshold());
    }
}

// --- Allocation -----------------------------------------------------------------------------

TEST(AudioRegulatorAllocation, SteadyStreamingAllocatesNothingOnceTheSavedBlockIsFull) {
    Driver driver(kStereo16);
    const Bytes largest = make_block(kStereo16, kBlockFrames, 24);
    const Bytes smaller = make_block(kStereo16, 480, 25);  // 100000 units
    // Allocated before the counter starts. The regulator is called directly below because Driver's
    // own run and pending create vectors, which would be counted.
    Bytes dst(153600);
    int32_t size;
    REFERENCE_TIME start, stop;
    REFERENCE_TIME end = kStreamStart;
    auto feed = [&](const Bytes& block, REFERENCE_TIME late) {
        size = static_cast<int32_t>(block.size());
        // Lateness is set against the time line's end as delivered, including earlier additions,
        // so each call produces the gap its argument names.
        start = end + late;
        bool more = driver.regulator.Run(block.data(), size, dst.data(), &size, &start, &stop);
        // A dropped block delivers nothing and leaves its stop time meaningless for the time line,
        // so the end moves only when bytes arrived.
        if (size > 0) end = stop;
        while (more) {
            size = static_cast<int32_t>(dst.size());
            more = driver.regulator.RunPending(dst.data(), &size, &start, &stop);
            if (size > 0) end = stop;
        }
    };
    // Warm-up: one repeat addition of the largest block sizes the saved block.
    feed(largest, 0);
    feed(largest, 400000);
    feed(largest, 400000);
    ASSERT_EQ(driver.regulator.saved_block_capacity(), static_cast<int32_t>(largest.size()));

    test_support::AllocationCounter counter;
    for (int round = 0; round < 50; ++round) {
        // The block on time clears an earlier suspicion, so the pair at 40 ms starts from a known
        // state and leads to repeats rather than depending on the round before.
        feed(largest, 0);
        feed(smaller, 400000);  // repeats of a shorter block
        feed(smaller, 400000);
        feed(largest, 700000);  // silence
        // 60 ms early is an overlap of 2880 frames, more than the 960 in this block, so it is
        // dropped whole. The next block, only 10 ms early, passes within the threshold.
        feed(largest, -600000);  // removal
        feed(smaller, -100000);
    }
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
