/*
 * Exercises Resample through its public calls, from setter fallbacks and mode choice to stream
 * positions, extreme sample values, allocation and output size. The usual path is make_resample,
 * which gives both sides one format and calls init last, then run, which makes a single process
 * call and trims its buffer to the bytes returned. A converter carries history and a step counter
 * from call to call, so tests that compare two streams give each its own object fed in the same
 * order. Calls that must write nothing go to process directly, with a buffer prefilled with a
 * marker wherever stray writes are to be caught.
 */
#include "convert/resample.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

// Twelve rates make 12 * 11 = 132 ordered pairs of different rates, the total the mode test
// asserts. A new rate changes that total and may need new rows in unconstrained_pairs.
constexpr std::array<int32_t, 12> kRates = {8000,  11025, 16000, 22050,  24000,  32000,
                                            44100, 48000, 88200, 96000, 176400, 192000};

// Width and float flag go to both sides, because process refuses a stream whose sides differ.
// Setter results are not checked here, so a refused value silently becomes the fallback; sse3 =
// false selects the plain summation order.
std::unique_ptr<Resample> make_resample(int32_t in_rate, int32_t out_rate, int32_t channels,
                                        int32_t width, bool is_float, bool sse3 = false) {
    auto r = std::make_unique<Resample>();
    r->setInChannels(channels);
    r->setOutChannels(channels);
    r->setInRate(in_rate);
    r->setOutRate(out_rate);
    r->setInFormat(width, is_float);
    r->setOutFormat(width, is_float);
    r->setSse3(sse3);
    // init comes after every setter because it derives the factors, the mode and the filters from
    // the rates stored by then.
    r->init();
    return r;
}

// Output capacity for F frames: at most ceil(F * out / in) frames, with room to spare.
size_t output_room(size_t input_bytes, int32_t in_rate, int32_t out_rate) {
    // 64-bit product: bytes times a rate overflows a 32-bit size_t.
    return static_cast<size_t>(static_cast<uint64_t>(input_bytes) * static_cast<uint64_t>(out_rate) /
                               static_cast<uint64_t>(in_rate)) + 64;
}

// The two rates only size the output buffer; the converter uses its own. in_rate must be above
// zero, since output_room divides by it. For 441 stereo 16-bit frames at 44100 -> 48000 the room
// is 1764 * 48000 / 44100 + 64 = 1984 bytes, against 1920 needed.
std::vector<uint8_t> run(Resample& r, const std::vector<uint8_t>& in, int32_t in_rate, int32_t out_rate) {
    std::vector<uint8_t> out(output_room(in.size(), in_rate, out_rate));
    const int32_t written = r.process(in.data(), static_cast<int32_t>(in.size()), out.data());
    // The clamp keeps a negative return value from turning into a huge size_t; such a call yields
    // an empty result.
    out.resize(static_cast<size_t>(std::max(written, 0)));
    return out;
}

// The size is a multiple of 2, so the two-byte copies end exactly at the last byte.
std::vector<uint8_t> constant_16bit(size_t frames, int32_t channels, int16_t value) {
    std::vector<uint8_t> bytes(frames * channels * 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        std::memcpy(&bytes[i], &value, 2);
    }
    return bytes;
}

// Copying with memcpy avoids reading a byte buffer through a pointer of another type. Bytes beyond
// the last whole T are dropped.
template <class T>
std::vector<T> as_values(const std::vector<uint8_t>& bytes) {
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

// ---------------------------------------------------------------------------------------
// Setters

struct ChannelCase {
    int32_t count;
    HRESULT result;
    // What the getter returns after the call: the count itself when accepted, 2 after a failure,
    // never the refused value.
    int32_t stored;
};

class ResampleChannels : public ::testing::TestWithParam<ChannelCase> {};

// Input and output side are tested on separate objects, so a setter that wrote to the wrong side
// would show up in the getter.
TEST_P(ResampleChannels, StoresOrFallsBackToTwo) {
    const ChannelCase& cc = GetParam();
    Resample in_side, out_side;
    EXPECT_EQ(in_side.setInChannels(cc.count), cc.result);
    EXPECT_EQ(in_side.inChannels(), cc.stored);
    EXPECT_EQ(out_side.setOutChannels(cc.count), cc.result);
    EXPECT_EQ(out_side.outChannels(), cc.stored);
}

// 8 is the largest accepted count and 9 the first refused one; zero and negative counts fail the
// same way.
INSTANTIATE_TEST_SUITE_P(Counts, ResampleChannels,
                         ::testing::Values(ChannelCase{1, S_OK, 1}, ChannelCase{6, S_OK, 6},
                                           ChannelCase{8, S_OK, 8}, ChannelCase{9, E_FAIL, 2},
                                           ChannelCase{100, E_FAIL, 2}, ChannelCase{0, E_FAIL, 2},
                                           ChannelCase{-3, E_FAIL, 2}));

struct FormatCase {
    int32_t width;
    bool is_float;
    HRESULT result;
    // The width the getter gives afterwards: a refused width is replaced by 2 rather than leaving
    // the earlier value.
    int32_t stored_width;
    bool stored_float;  // the flag before the call is true
};

class ResampleFormats : public ::testing::TestWithParam<FormatCase> {};

// Input and output share one float flag, read through isFloat(). Calling the opposite side's
// setter first puts that flag at true without touching the width under test.
TEST_P(ResampleFormats, StoresOrFallsBackToTwoBytesKeepingTheFlag) {
    const FormatCase& fc = GetParam();
    Resample in_side, out_side;
    in_side.setOutFormat(4, true);
    out_side.setInFormat(4, true);
    EXPECT_EQ(in_side.setInFormat(fc.width, fc.is_float), fc.result);
    EXPECT_EQ(in_side.inWidth(), fc.stored_width);
    EXPECT_EQ(in_side.isFloat(), fc.stored_float);
    EXPECT_EQ(out_side.setOutFormat(fc.width, fc.is_float), fc.result);
    EXPECT_EQ(out_side.outWidth(), fc.stored_width);
    EXPECT_EQ(out_side.isFloat(), fc.stored_float);
}

// The refused rows pass false and expect true, so a setter that stored the flag before checking
// the width would fail them.
INSTANTIATE_TEST_SUITE_P(Widths, ResampleFormats,
                         ::testing::Values(FormatCase{1, false, S_OK, 1, false},
                                           FormatCase{3, false, S_OK, 3, false},
                                           FormatCase{4, true, S_OK, 4, true},
                                           FormatCase{4, false, S_OK, 4, false},
                                           FormatCase{5, false, E_FAIL, 2, true},
                                           FormatCase{8, false, E_FAIL, 2, true},
                                           FormatCase{0, false, E_FAIL, 2, true},
                                           FormatCase{-1, false, E_FAIL, 2, true}));

TEST(Resample, FreshObjectHasTheDocumentedDefaults) {
    Resample r;
    EXPECT_EQ(r.inChannels(), 2);
    EXPECT_EQ(r.outChannels(), 2);
    EXPECT_EQ(r.inWidth(), 2);
    EXPECT_EQ(r.outWidth(), 2);
    // The flag starts out true even though the default width is 2 bytes.
    EXPECT_TRUE(r.isFloat());
    // Factors of 1 and 1 do not mean the object is ready to copy: until init has run, process
    // writes nothing.
    EXPECT_EQ(r.upFactor(), 1);
    EXPECT_EQ(r.downFactor(), 1);
    EXPECT_EQ(r.stepCounter(), 0u);
    EXPECT_FALSE(r.hasPostFilter());
}

// ---------------------------------------------------------------------------------------
// Mode selection

struct FactorCase {
    int32_t in_rate, out_rate;
    // Expected upFactor, downFactor and prototypeLength. 44100 and 48000 share the divisor 300, so
    // L = 48000 / 300 = 160 and M = 44100 / 300 = 147. N is 0 in the unconstrained rows, where no
    // prototype is designed.
    int32_t L, M, N;
    bool constrained;
};

class ResampleFactors : public ::testing::TestWithParam<FactorCase> {};

TEST_P(ResampleFactors, ReducesTheRatioAndDesigns) {
    const FactorCase& fc = GetParam();
    auto r = make_resample(fc.in_rate, fc.out_rate, 2, 2, false);
    EXPECT_EQ(r->upFactor(), fc.L);
    EXPECT_EQ(r->downFactor(), fc.M);
    EXPECT_EQ(r->prototypeLength(), fc.N);
    EXPECT_EQ(r->isConstrained(), fc.constrained);
    EXPECT_EQ(r->isEqualRate(), fc.in_rate == fc.out_rate);
    // The post filter depends on the direction alone: 8000 -> 11025 has one in cubic mode just as
    // 44100 -> 48000 has one in constrained mode.
    EXPECT_EQ(r->hasPostFilter(), fc.out_rate > fc.in_rate);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ResampleFactors,
    ::testing::Values(FactorCase{44100, 48000, 160, 147, 1162, true},
                      FactorCase{96000, 48000, 1, 2, 16, true},
                      FactorCase{192000, 8000, 1, 24, 176, true},
                      FactorCase{192000, 32000, 1, 6, 44, true},
                      FactorCase{8000, 11025, 441, 320, 0, false},
                      FactorCase{11025, 8000, 320, 441, 0, false},
                      FactorCase{192000, 11025, 147, 2560, 0, false},
                      FactorCase{24000, 192000, 8, 1, 60, true}));

// The unconstrained pairs among the supported rates, as listed for the converter.
const std::set<std::pair<int32_t, int32_t>>& unconstrained_pairs() {
    // Built once, on the first call, and then shared; the static lifetime is what makes returning
    // a reference valid.
    static const std::set<std::pair<int32_t, int32_t>> pairs = [] {
        // Each row pairs every input rate on the left with every output rate on the right; the
        // first stands for 3 * 5 = 15 pairs. 48000 -> 22050 is absent because it reduces to 147 /
        // 320, whose larger factor is within the limit of 321, while 48000 -> 11025 reduces to 147
        // / 640 and is listed.
        const std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> table = {
            {{8000, 16000, 32000}, {11025, 22050, 44100, 88200, 176400}},
            {{11025}, {8000, 16000, 32000, 48000, 96000, 192000}},
            {{22050}, {8000, 16000, 32000, 96000, 192000}},
            {{44100}, {8000, 16000, 32000, 192000}},
            {{48000}, {11025}},
            {{88200, 176400}, {8000, 16000, 32000}},
            {{96000}, {11025, 22050}},
            {{192000}, {11025, 22050, 44100}},
        };
        std::set<std::pair<int32_t, int32_t>> s;
        for (const auto& row : table) {
            for (int32_t in : row.first) {
                for (int32_t out : row.second) {
                    s.insert({in, out});
                }
            }
        }
        return s;
    }();
    return pairs;
}

TEST(ResampleModes, EveryPairOfSupportedRatesRunsInItsListedMode) {
    int pairs = 0;
    for (int32_t in : kRates) {
        for (int32_t out : kRates) {
            if (in == out) {
                continue;
            }
            ++pairs;
            // Channels and formats stay at their defaults, since the mode follows from the rates
            // alone.
            Resample r;
            r.setInRate(in);
            r.setOutRate(out);
            r.init();
            const bool unconstrained = unconstrained_pairs().count({in, out}) != 0;
            EXPECT_EQ(r.isConstrained(), !unconstrained) << in << " -> " << out;
            // Both sides are booleans: the prototype length must be zero for the listed pairs and
            // nonzero for the others.
            EXPECT_EQ(r.prototypeLength() == 0, unconstrained) << in << " -> " << out;
            // Ties the hand-written table to the numeric rule. Among these rates the larger factor
            // is either at most 320 or at least 441, so no pair sits right at the limit.
            EXPECT_EQ(std::max(r.upFactor(), r.downFactor()) > 321, unconstrained);
        }
    }
    EXPECT_EQ(pairs, 132);
}

// ---------------------------------------------------------------------------------------
// Stream facts

TEST(ResampleStream, FortyFourOneToFortyEightAfter441Frames) {
    auto r = make_resample(44100, 48000, 2, 2, false);
    const std::vector<uint8_t> in = constant_16bit(441, 2, 1000);
    const std::vector<uint8_t> out = run(*r, in, 44100, 48000);
    // Each input frame advances the counter by L = 160 steps, and 441 * 160 = 70560.
    EXPECT_EQ(r->stepCounter(), 70560u);
    // An output falls on each multiple of M = 147 below 70560, which makes 480 frames of 2
    // channels * 2 bytes.
    EXPECT_EQ(out.size(), 480u * 4);
}

TEST(ResampleStream, HalvingCarriesTheParityOfAnOddCall) {
    auto whole = make_resample(96000, 48000, 1, 2, false);
    auto split = make_resample(96000, 48000, 1, 2, false);
    // 14 bytes are seven mono 16-bit frames. The even positions 0, 2, 4 and 6 give an output,
    // hence four outputs and not 7 / 2 rounded down.
    std::vector<uint8_t> in(14);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(37 * i + 11);
    }
    const std::vector<uint8_t> one = run(*whole, in, 96000, 48000);
    ASSERT_EQ(one.size(), 4u * 2) << "one output per two input frames";
    // The cut after 6 bytes leaves three frames in the first call, so the second starts on an odd
    // position that must give no output.
    const std::vector<uint8_t> first(in.begin(), in.begin() + 6), second(in.begin() + 6, in.end());
    const std::vector<uint8_t> a = run(*split, first, 96000, 48000);
    EXPECT_EQ(a.size(), 2u * 2) << "frames 0 and 2 of 3";
    EXPECT_EQ(split->stepCounter(), 3u);
    const std::vector<uint8_t> b = run(*split, second, 96000, 48000);
    EXPECT_EQ(b.size(), 2u * 2) << "frames 4 and 6 of the whole stream";
    std::vector<uint8_t> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    // Sizes alone cannot prove the carried parity: a counter restarted at the second call would
    // pick frames 3 and 5, which is also two outputs. The bytes tell them apart.
    EXPECT_EQ(joined, one);
}

TEST(ResampleStream, EqualRatesCopyEveryByte) {
    auto r = make_resample(48000, 48000, 2, 3, false);
    std::vector<uint8_t> in(6 * 50 + 4);  // a trailing partial frame is copied too
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(i * 7);
    }
    // The 16 extra marker bytes reveal a copy that runs past the input length.
    std::vector<uint8_t> out(in.size() + 16, 0xEE);
    EXPECT_EQ(r->process(in.data(), static_cast<int32_t>(in.size()), out.data()),
              static_cast<int32_t>(in.size()));
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
    EXPECT_EQ(out[in.size()], 0xEE);
    // This differs from the converting modes, where a call shorter than one frame returns 0.
    EXPECT_EQ(r->process(in.data(), 3, out.data()), 3) << "less than a frame is copied";
    EXPECT_EQ(r->process(in.data(), 0, out.data()), 0);
}

struct ShortCallCase {
    int32_t in_rate, out_rate;
};

class ResampleShortCall : public ::testing::TestWithParam<ShortCallCase> {};

// Two converters receive the same head and tail, but one gets the short calls in between. Any
// trace these leave in its state makes the tails differ.
TEST_P(ResampleShortCall, LessThanAFrameWritesNothingAndChangesNothing) {
    const ShortCallCase& sc = GetParam();
    auto probed = make_resample(sc.in_rate, sc.out_rate, 2, 2, false);
    auto untouched = make_resample(sc.in_rate, sc.out_rate, 2, 2, false);
    std::vector<uint8_t> in(4 * 300);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>((i * 131) >> 3);
    }
    // The head is 100 frames of 4 bytes, enough to give both converters a nonzero history that a
    // faulty short call could disturb.
    const std::vector<uint8_t> head(in.begin(), in.begin() + 400), tail(in.begin() + 400, in.end());
    run(*probed, head, sc.in_rate, sc.out_rate);
    run(*untouched, head, sc.in_rate, sc.out_rate);
    const uint32_t counter = probed->stepCounter();
    std::vector<uint8_t> scratch(64, 0xAB);
    // A frame is 4 bytes here, so 1, 2 and 3 are all the positive lengths below one frame.
    for (int32_t n : {1, 2, 3}) {
        EXPECT_EQ(probed->process(tail.data(), n, scratch.data()), 0) << n << " bytes";
    }
    EXPECT_EQ(probed->process(tail.data(), 0, scratch.data()), 0);
    // -4 divides evenly into minus one frame, so a test for a zero frame count alone would let it
    // through.
    EXPECT_EQ(probed->process(tail.data(), -4, scratch.data()), 0);
    EXPECT_EQ(scratch, std::vector<uint8_t>(64, 0xAB));
    EXPECT_EQ(probed->stepCounter(), counter);
    // The counter check above cannot see the stored samples; equal tail bytes show that the
    // history is unchanged too.
    EXPECT_EQ(run(*probed, tail, sc.in_rate, sc.out_rate), run(*untouched, tail, sc.in_rate, sc.out_rate));
}

// One pair each for polyphase with a post filter, 2:1 decimation, cubic upwards and cubic
// downwards.
INSTANTIATE_TEST_SUITE_P(Modes, ResampleShortCall,
                         ::testing::Values(ShortCallCase{44100, 48000}, ShortCallCase{96000, 48000},
                                           ShortCallCase{8000, 11025}, ShortCallCase{11025, 8000}));

// One object goes through several configurations and must end up byte for byte like a new one,
// whatever rings and filters the earlier ones filled.
TEST(ResampleStream, InitAgainRestartsFromSilence) {
    for (const auto& pair : {std::pair<int32_t, int32_t>{44100, 48000}, {11025, 8000},
                             {8000, 11025}, {192000, 11025}}) {
        std::vector<uint8_t> noise(4 * 997);
        for (size_t i = 0; i < noise.size(); ++i) {
            noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        }
        auto reused = make_resample(96000, 48000, 2, 2, false);
        run(*reused, noise, 96000, 48000);
        reused->setInRate(pair.first);
        reused->setOutRate(pair.second);
        // The rates passed to run only size its buffer. The converter has new rates set but has
        // not been through init since.
        run(*reused, noise, 96000, 48000);  // history of another configuration, never used
        reused->init();
        run(*reused, noise, pair.first, pair.second);
        // The run before this filled the history under the final rates, so this init has to clear
        // samples of its own configuration and not just those of the 2:1 one.
        reused->init();
        auto fresh = make_resample(pair.first, pair.second, 2, 2, false);
        EXPECT_EQ(run(*reused, noise, pair.first, pair.second), run(*fresh, noise, pair.first, pair.second))
            << pair.first << " -> " << pair.second;
    }
}

TEST(ResampleStream, DownConversionAfterAnUpConversionDropsThePostFilter) {
    auto r = make_resample(44100, 48000, 2, 2, false);
    ASSERT_TRUE(r->hasPostFilter());
    r->setInRate(48000);
    r->setOutRate(44100);
    // The second init has to withdraw the post filter the first one set up, not merely skip
    // designing a new one.
    r->init();
    EXPECT_FALSE(r->hasPostFilter());
}

TEST(ResampleStream, MismatchedChannelsOrWidthsWriteNothing) {
    // Frames are counted with the input values but read with the output values: with
    // different ones nothing is read or written.
    std::vector<uint8_t> in(8 * 4 * 64, 0x11), out(8 * 4 * 256, 0xAB);
    // Variant 0 raises the output channels from 2 to 8, variant 1 the output width from 2 to 4.
    // Both changes come after init, so init takes no part in the refusal.
    for (int variant = 0; variant < 2; ++variant) {
        auto r = make_resample(44100, 48000, 2, 2, false);
        if (variant == 0) {
            r->setOutChannels(8);
        } else {
            r->setOutFormat(4, false);
        }
        EXPECT_EQ(r->process(in.data(), 64, out.data()), 0) << "variant " << variant;
    }
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xAB));
}

TEST(ResampleStream, RatesOfZeroOrBelowWriteNothing) {
    for (const auto& pair : {std::pair<int32_t, int32_t>{0, 48000}, {48000, 0}, {-44100, 48000}}) {
        // init runs inside this call, so it must cope with a zero or negative rate as well,
        // without dividing by it.
        auto r = make_resample(pair.first, pair.second, 2, 2, false);
        std::vector<uint8_t> in(400, 0x22), out(4000, 0xAB);
        // process is called directly because run would size its buffer by dividing by the input
        // rate, which is 0 in the first pair.
        EXPECT_EQ(r->process(in.data(), 400, out.data()), 0);
        EXPECT_EQ(out, std::vector<uint8_t>(4000, 0xAB));
    }
}

TEST(ResampleStream, ProcessBeforeInitWritesNothing) {
    Resample r;
    std::vector<uint8_t> in(40, 1), out(400, 0xAB);
    EXPECT_EQ(r.process(in.data(), 40, out.data()), 0);
    // The null input comes with a positive length, so the refusal must happen before the input is
    // read.
    EXPECT_EQ(r.process(nullptr, 40, out.data()), 0);
}

// ---------------------------------------------------------------------------------------
// Sample handling of the whole converter

TEST(ResampleSamples, TwentyFourBitConstrainedIgnoresTheLowestByte) {
    // Two inputs that differ only in every sample's lowest byte.
    std::vector<uint8_t> a(3 * 2 * 500), b;
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
    }
    b = a;
    // Samples are little-endian, so the first of each three bytes is the lowest. Inverting it
    // changes every sample while the upper two bytes stay equal.
    for (size_t i = 0; i < b.size(); i += 3) {
        b[i] = static_cast<uint8_t>(~b[i]);
    }
    // All three pairs run in constrained mode, which reads 24-bit samples in the short form; the
    // cubic mode uses the full form and would see the difference.
    for (const auto& pair : {std::pair<int32_t, int32_t>{96000, 48000}, {44100, 48000}, {48000, 44100}}) {
        auto ra = make_resample(pair.first, pair.second, 2, 3, false);
        auto rb = make_resample(pair.first, pair.second, 2, 3, false);
        const std::vector<uint8_t> out_a = run(*ra, a, pair.first, pair.second);
        EXPECT_EQ(out_a, run(*rb, b, pair.first, pair.second));
        // The upward pair is left out because its post filter works on the full form and can write
        // a nonzero lowest byte.
        if (pair.second < pair.first) {
            size_t non_zero = 0;
            for (size_t i = 0; i < out_a.size(); i += 3) {
                non_zero += out_a[i] != 0 ? 1 : 0;
            }
            EXPECT_EQ(non_zero, 0u) << "no post filter: the lowest byte stays 0";
        }
    }
}

TEST(ResampleSamples, FloatDownConversionClampsToExactlyOne) {
    std::vector<float> in(2 * 4000);
    for (size_t i = 0; i < in.size(); ++i) {
        // i / 2 is the frame number, so both channels carry the same wave: 200 frames at 1.75,
        // then 200 at -1.75. The long flat parts let the filters settle well beyond full scale.
        in[i] = (i / 2) % 400 < 200 ? 1.75f : -1.75f;  // square wave beyond full scale
    }
    // All three pairs go downwards, since the post filter of an upward conversion writes floats
    // without clamping.
    for (const auto& pair : {std::pair<int32_t, int32_t>{96000, 48000}, {48000, 44100}, {11025, 8000}}) {
        auto r = make_resample(pair.first, pair.second, 2, 4, true);
        std::vector<uint8_t> bytes(in.size() * 4);
        std::memcpy(bytes.data(), in.data(), bytes.size());
        const std::vector<float> out = as_values<float>(run(*r, bytes, pair.first, pair.second));
        ASSERT_FALSE(out.empty());
        size_t at_plus = 0, at_minus = 0;
        for (float y : out) {
            EXPECT_LE(std::fabs(y), 1.0f);
            at_plus += y == 1.0f ? 1 : 0;
            at_minus += y == -1.0f ? 1 : 0;
        }
        // Each level fills about half of the stream; asking for a quarter leaves room for the
        // transitions and the start.
        EXPECT_GT(at_plus, out.size() / 4) << pair.first << " -> " << pair.second;
        EXPECT_GT(at_minus, out.size() / 4) << pair.first << " -> " << pair.second;
    }
}

TEST(ResampleSamples, FullScaleThirtyTwoBitSaturatesToMaximum) {
    // 0x7FFFFFFF decodes to 2147483648.0f; the 2:1 prototype's taps sum to slightly more than
    // 1, so the steady output is at or above 2^31 and must come out as 0x7FFFFFFF.
    std::vector<uint8_t> in(4 * 400);
    const int32_t full = 0x7FFFFFFF;
    for (size_t i = 0; i < in.size(); i += 4) {
        std::memcpy(&in[i], &full, 4);
    }
    auto r = make_resample(96000, 48000, 1, 4, false);
    // 400 mono frames at 2:1 give the 200 outputs asserted next.
    const std::vector<int32_t> out = as_values<int32_t>(run(*r, in, 96000, 48000));
    ASSERT_EQ(out.size(), 200u);
    // The prototype has 16 taps, so from output 8 (input frame 16) the window lies entirely inside
    // the signal; starting at 20 skips the ramp with some margin.
    for (size_t i = 20; i < out.size(); ++i) {
        // 2^31 is one more than an int32_t can hold and a plain cast of it is undefined, so the
        // encoder has to saturate.
        EXPECT_EQ(out[i], 0x7FFFFFFF) << "output " << i;
    }
}

TEST(ResampleSamples, EightBitSilenceRampsUpFromTheZeroHistory) {
    // Truncation after the interpolator leaves the cubic path within a step or two of 128.
    struct Case {
        // Largest allowed distance from 128 once settled: 0 demands the exact value, 2 allows for
        // the truncation of the cubic path.
        int32_t in_rate, out_rate, tolerance;
    };
    for (const Case& pair : {Case{44100, 48000, 0}, Case{8000, 11025, 2}}) {
        auto r = make_resample(pair.in_rate, pair.out_rate, 1, 1, false);
        const std::vector<uint8_t> in(4000, 128);
        const std::vector<uint8_t> out = run(*r, in, pair.in_rate, pair.out_rate);
        // Stops the test early on a short result; otherwise out.size() - 200 below could wrap
        // around.
        ASSERT_GT(out.size(), 1000u);
        // The history holds 0 while 8-bit silence is 128, so to the filter the stream begins with
        // a step from 0 to 128.
        EXPECT_LT(out.front(), 100) << "filtered around 128 from a zero history";
        for (size_t i = out.size() - 200; i < out.size(); ++i) {
            EXPECT_NEAR(out[i], 128, pair.tolerance) << "settled, output " << i;
        }
    }
}

TEST(ResampleSamples, NanPassesThroughFloatOutput) {
    std::vector<float> in(600, 0.25f);
    in[300] = std::nanf("");
    std::vector<uint8_t> bytes(in.size() * 4);
    std::memcpy(bytes.data(), in.data(), bytes.size());
    auto r = make_resample(96000, 48000, 1, 4, true);
    const std::vector<float> out = as_values<float>(run(*r, bytes, 96000, 48000));
    size_t nans = 0;
    for (float y : out) {
        nans += std::isnan(y) ? 1 : 0;
    }
    EXPECT_GT(nans, 0u);
    // A 16-tap window moving two frames per output covers frame 300 for outputs 150 to 157, which
    // is eight; the limit allows one more. A NaN that stayed in a running state would affect all
    // later outputs.
    EXPECT_LE(nans, 9u) << "only outputs whose window holds the NaN (16 taps)";
}

TEST(ResampleSamples, PolyphaseSumStartsFromPositiveZero) {
    // 48 -> 44.1 kHz (L 147, M 160, no post filter): for output k every term of its sum is
    // made a negative zero (-0 where the tap is positive, +0 where it is negative). Only a
    // sum that starts from +0.0f gives +0.0f; one that starts from its first term gives -0.
    auto r = make_resample(48000, 44100, 1, 4, true);
    const int64_t L = 147, M = 160, k = 50;
    std::vector<float> h(Resample::kPrototypeCapacity);
    int32_t N = 0;
    // The argument is max(L, M) - 1 = 159, so the test gets the same taps as the converter and can
    // read their signs.
    Resample::designPrototype(159, h.data(), &N);
    std::vector<float> in(200, 0.0f);
    const int64_t t = k * M;
    // Visits the taps output k uses: t = 50 * 160 = 8000 and 8000 % 147 = 62, so n runs 62, 209,
    // 356 and so on, meeting input frames 54, 53, 52. The condition n <= t keeps the frame index
    // from going below zero.
    for (int64_t n = t % L; n < N && n <= t; n += L) {
        in[static_cast<size_t>((t - n) / L)] = h[n] > 0 ? -0.0f : 0.0f;
    }
    std::vector<uint8_t> bytes(in.size() * 4);
    std::memcpy(bytes.data(), in.data(), bytes.size());
    const std::vector<float> out = as_values<float>(run(*r, bytes, 48000, 44100));
    ASSERT_GT(out.size(), static_cast<size_t>(k));
    EXPECT_EQ(out[k], 0.0f);
    // The equality above also holds for -0.0f, so the sign bit needs its own check.
    EXPECT_FALSE(std::signbit(out[k]));
}

// ---------------------------------------------------------------------------------------
// Steady streaming allocates nothing

struct SteadyCase {
    int32_t in_rate, out_rate, channels, width;
    bool is_float;
};

class ResampleSteady : public ::testing::TestWithParam<SteadyCase> {};

// Runs in the grouped summation order, with calls of equal length as a live stream would make
// them.
TEST_P(ResampleSteady, ProcessAllocatesNothingAfterWarmUp) {
    const SteadyCase& sc = GetParam();
    auto r = make_resample(sc.in_rate, sc.out_rate, sc.channels, sc.width, sc.is_float, true);
    const size_t frame = static_cast<size_t>(sc.channels * sc.width);
    const size_t frames = static_cast<size_t>(sc.in_rate) / 100;  // 10 ms calls
    std::vector<uint8_t> in(frames * frame, 0x40);
    std::vector<uint8_t> out(output_room(in.size(), sc.in_rate, sc.out_rate));
    // The warm-up call lets the converter grow its working buffers to the size these calls need.
    r->process(in.data(), static_cast<int32_t>(in.size()), out.data());
    // Created after both vectors and the first call, so that their allocations stay out of the
    // count.
    test_support::AllocationCounter counter;
    // Equal inputs need not give equal outputs: 80 frames at 8000 -> 11025 average 110.25, so some
    // calls yield a frame more than others, and that must not make a buffer grow.
    for (int call = 0; call < 50; ++call) {
        r->process(in.data(), static_cast<int32_t>(in.size()), out.data());
    }
    EXPECT_EQ(counter.count(), 0u);
}

// Covers polyphase upwards, 2:1, cubic in both directions and the plain copy at equal rates.
INSTANTIATE_TEST_SUITE_P(Pairs, ResampleSteady,
                         ::testing::Values(SteadyCase{44100, 48000, 8, 2, false},
                                           SteadyCase{96000, 48000, 2, 4, true},
                                           SteadyCase{8000, 11025, 8, 3, false},
                                           SteadyCase{192000, 11025, 2, 1, false},
                                           SteadyCase{48000, 48000, 2, 2, false}));

}  // namespace

namespace {

struct BoundCase {
    int32_t in_rate, out_rate;
};

// Shared by the bound test and the reset test, so a pair added below runs through both.
class ResampleOutputBound : public ::testing::TestWithParam<BoundCase> {};

// Every call writes at most largestOutputFrames of its frames, which is ceil(F x out / in)
// (F at equal rates), whatever the calls before it.
TEST_P(ResampleOutputBound, NoCallWritesMoreThanTheLargestOutput) {
    const BoundCase& bc = GetParam();
    auto r = make_resample(bc.in_rate, bc.out_rate, 2, 2, false);
    std::vector<uint8_t> in(4 * 5000);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(i * 29 + 7);
    }
    std::vector<uint8_t> out(4 * 40000);
    size_t done = 0;
    for (size_t call = 0; done < 5000; ++call) {
        // Lengths go 1, 54, 107 and on, wrapping at 700, so calls begin at many different phases;
        // the minimum cuts the last one to what is left of the 5000 frames.
        const int64_t frames = std::min<int64_t>(1 + static_cast<int64_t>(call * 53 % 700), 5000 - done);
        const int64_t largest = r->largestOutputFrames(frames);
        // The added in_rate - 1 rounds up: one frame at 44100 -> 48000 gives (48000 + 44099) /
        // 44100 = 2. At equal rates the formula returns the frame count itself.
        EXPECT_EQ(largest, (frames * bc.out_rate + bc.in_rate - 1) / bc.in_rate) << frames << " frames";
        const int32_t written = r->process(in.data() + done * 4, static_cast<int32_t>(frames * 4), out.data());
        // An upper bound and not an equality, because a call may write fewer frames depending on
        // its phase. The factor 4 turns frames into bytes.
        EXPECT_LE(written, largest * 4) << "call " << call;
        done += static_cast<size_t>(frames);
    }
}

// A reset really clears the history of the mode and the post filter: what follows it has the
// bytes of a new object.
TEST_P(ResampleOutputBound, ResetGivesTheBytesOfAFreshObject) {
    const BoundCase& bc = GetParam();
    std::vector<uint8_t> in(4 * 3000);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(i * 41 + 3);
    }
    const std::vector<uint8_t> head(in.begin(), in.begin() + 4 * 1234);
    auto fresh = make_resample(bc.in_rate, bc.out_rate, 2, 2, false);
    const std::vector<uint8_t> expected = run(*fresh, in, bc.in_rate, bc.out_rate);
    auto used = make_resample(bc.in_rate, bc.out_rate, 2, 2, false);
    // Proves that the object really converted the 1234-frame head; resetting an idle object would
    // show nothing.
    ASSERT_FALSE(run(*used, head, bc.in_rate, bc.out_rate).empty());
    // No init follows, so reset has to keep the rates, formats and filter designs while clearing
    // the stream state.
    used->reset();
    EXPECT_EQ(used->stepCounter(), 0u);
    EXPECT_EQ(run(*used, in, bc.in_rate, bc.out_rate), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, ResampleOutputBound,
                         ::testing::Values(BoundCase{44100, 48000}, BoundCase{48000, 44100}, BoundCase{96000, 48000},
                                           BoundCase{44100, 192000}, BoundCase{192000, 11025},
                                           BoundCase{48000, 48000}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique in the suite, hence 44100to48000 instead of an arrow.
                             return std::to_string(info.param.in_rate) + "to" + std::to_string(info.param.out_rate);
                         });

}  // namespace
