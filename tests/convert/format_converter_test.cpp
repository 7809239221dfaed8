#include "convert/format_converter.h"

#include "convert/bit_depth_converter.h"
#include "convert/resample.h"
#include "convert/wave_format.h"
#include "format_by_name.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Kind = FormatConverter::StateKind;

// Deterministic test signal: a tone of its own pitch per channel plus a little noise, at
// `amplitude` of full scale, encoded in the format.
Bytes signal(const Fmt& f, int32_t frames, float amplitude = 0.8f, uint32_t seed = 1) {
    const int32_t bits = bits_of(f.encoding), width = bits / 8;
    Bytes out(static_cast<size_t>(frames * f.channels * width));
    // The seed changes only the noise, not the tones. The arithmetic is unsigned, so the
    // wraparound is well defined and a given seed repeats the same noise sequence.
    uint32_t noise = seed * 747796405u + 2891336453u;
    uint8_t* p = out.data();
    for (int32_t k = 0; k < frames; ++k)
        for (int32_t c = 0; c < f.channels; ++c, p += width) {
            // The generator steps once per sample, not once per frame, so the channels of a frame
            // get different noise.
            noise = noise * 1664525u + 1013904223u;
            const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.1;
            // The tone reaches 0.9 and the noise 0.05, so a sample stays within 0.95 of the
            // amplitude. No clamp is needed before the integer encoding as long as the amplitude
            // is at most 1.
            const double v = amplitude * (0.9 * std::sin(k * (0.01 + 0.013 * c)) + n);
            if (float_of(f.encoding)) {
                const float x = static_cast<float>(v);
                std::memcpy(p, &x, 4);
                // The loop header still advances p by the width after this continue, so the float
                // branch must not move the pointer itself.
                continue;
            }
            // The shift is done in 64 bits because 1 << 31 does not fit a signed 32-bit integer.
            // For 16 bits full is 32768, so a value of 0.5 becomes trunc(0.5 x 32767) = 16383.
            const int64_t full = int64_t{1} << (bits - 1);
            int64_t s = static_cast<int64_t>(v * static_cast<double>(full - 1));
            // 8-bit samples are unsigned with silence at 128: 0.5 becomes 63 + 128 = 191 and -0.5
            // becomes -63 + 128 = 65.
            if (bits == 8) s += 128;
            // Writes the low bytes first. The cast to unsigned keeps the two's complement pattern,
            // so a negative 24-bit sample is simply the lowest three bytes of the 64-bit value.
            for (int32_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(s) >> (8 * i));
        }
    return out;
}

// Output bytes allowed for `frames` input frames: ceil(F x out / in) frames.
size_t output_bound(const Fmt& in, const Fmt& out, int32_t frames) {
    // Adding in.rate - 1 before the division rounds up: one frame from 44100 to 48000 Hz gives
    // 92099 / 44100 = 2, and 441 frames give exactly 480. The product is 64-bit because 32 bits
    // would overflow above 11184 frames at 192000 Hz.
    const int64_t most = (int64_t{frames} * out.rate + in.rate - 1) / in.rate;
    return static_cast<size_t>(most * record(out).Format.nBlockAlign);
}

// Bytes placed after the allowed output and filled with kUnwritten; a changed byte there shows a
// write past the bound.
constexpr size_t kGuard = 64;
constexpr uint8_t kUnwritten = 0xA5;

// Converts `in` in calls of the given frame counts (cycled) and returns everything written;
// checks on every call that nothing is written beyond the promised bound.
Bytes convert_in_blocks(FormatConverter& converter, const Fmt& fin, const Fmt& fout, const Bytes& in,
                        const std::vector<int32_t>& block_frames) {
    const int32_t frame_bytes = record(fin).Format.nBlockAlign;
    // Whole frames only: a trailing partial frame of the input is dropped here, so a test of
    // partial frames has to call convert itself.
    const int32_t total = static_cast<int32_t>(in.size()) / frame_bytes;
    Bytes result, out;
    size_t next = 0;
    for (int32_t done = 0; done < total;) {
        // The block list is cycled and the last call cut to what is left. With 5000 frames and
        // blocks of 441, eleven full calls take 4851 frames and the twelfth takes 149.
        const int32_t frames = std::min(block_frames[next++ % block_frames.size()], total - done);
        const size_t bound = output_bound(fin, fout, frames);
        // The buffer is refilled for every call, so bytes left by an earlier call cannot hide a
        // write beyond the bound.
        out.assign(bound + kGuard, kUnwritten);
        const int32_t written = converter.convert(&in[static_cast<size_t>(done * frame_bytes)], frames * frame_bytes, out.data());
        EXPECT_GE(written, 0);
        EXPECT_LE(static_cast<size_t>(written), bound) << "more frames than ceil(F x out / in)";
        EXPECT_EQ(written % record(fout).Format.nBlockAlign, 0) << "a partial output frame";
        EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(bound), out.end()), Bytes(kGuard, kUnwritten))
            << "wrote past the output bound";
        // A call may return 0, for instance when a single input frame does not yet complete an
        // output frame at a lower rate; then nothing is appended and the stream goes on.
        result.insert(result.end(), out.begin(), out.begin() + written);
        done += frames;
    }
    return result;
}

Bytes convert_whole(const Fmt& fin, const Fmt& fout, const Bytes& in, CpuFeatures cpu = {}) {
    // A new converter for each call means the result starts without history from another
    // conversion, which makes it usable as the reference for split or rebuilt streams.
    FormatConverter converter(cpu);
    EXPECT_EQ(converter.set_input_format(record(fin)), S_OK);
    converter.set_output_format(record(fout));
    const int32_t frames = static_cast<int32_t>(in.size()) / record(fin).Format.nBlockAlign;
    // One block of all frames makes this a single convert call. Empty input gives zero frames, so
    // the loop makes no call and the result is empty.
    return convert_in_blocks(converter, fin, fout, in, {frames});
}

// The stages on their own, as references for the order in which the pipeline chains them.
Bytes resample_alone(const Bytes& in, int32_t channels, int32_t width, bool is_float, int32_t in_rate,
                     int32_t out_rate, bool sse3 = false) {
    // Width and sample type are the same on both sides, so only the rate changes. All settings are
    // made before init, and the one process call then works on fresh history.
    Resample resample;
    resample.setInChannels(channels);
    resample.setInRate(in_rate);
    resample.setInFormat(width, is_float);
    resample.setOutFormat(width, is_float);
    resample.setOutChannels(channels);
    resample.setOutRate(out_rate);
    resample.setSse3(sse3);
    resample.init();
    // The whole-number rate ratio is rounded down, so 2 is added to leave room: 44100 to 48000 Hz
    // reserves 3 times the input and 8000 to 192000 Hz 26 times. The resize below then cuts the
    // buffer to the bytes written.
    Bytes out(in.size() * (static_cast<size_t>(out_rate / in_rate) + 2) + 64);
    out.resize(static_cast<size_t>(resample.process(in.data(), static_cast<int32_t>(in.size()), out.data())));
    return out;
}

Bytes bit_depth_alone(const Bytes& in, int32_t channels, int32_t in_bits, bool in_float, int32_t out_bits, bool out_float) {
    BitDepthConverter converter;
    converter.SetInputFormat(48000, in_bits, channels, in_float);
    converter.SetOutBPS(out_bits, out_float);
    // The largest growth is from 8-bit to 32-bit samples, a factor of 4. The result is cut to the
    // returned byte count afterwards.
    Bytes out(in.size() * 4 + 16);
    out.resize(static_cast<size_t>(converter.Process(in.data(), static_cast<int32_t>(in.size()), out.data())));
    return out;
}

std::vector<float> as_floats(const Bytes& bytes) {
    // Bytes that do not fill a whole float at the end are dropped. The copy with memcpy avoids
    // reading the byte buffer through a float pointer, which the aliasing rules forbid.
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}
Bytes from_floats(const std::vector<float>& values) {
    Bytes bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}
// A NaN fails both comparisons and is returned unchanged, which is also what the converter is
// expected to do after its down-mix.
float clamp_unit(float v) { return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v); }
int16_t s16_at(const Bytes& bytes, size_t sample) {
    // Low byte first: the bytes 7E 5A give 0x5A7E = 23166. The cast back to 16 bits restores the
    // sign.
    return static_cast<int16_t>(bytes[2 * sample] | (bytes[2 * sample + 1] << 8));
}

// ---------------------------------------------------------------------------------------------
// How each pair of formats is set up.

struct EdgeCase {
    const char* name;
    Fmt in;
    Fmt out;
    Kind kind;
    // Tells whether a separate bit depth stage is expected. A down-mix produces floats, so six
    // 16-bit channels to stereo float need none, while the same input to 16-bit stereo does.
    bool bit_depth_stage;
    // In the rows with a bit depth stage this is the output rate divided by the input rate in
    // whole numbers, plus 1: 192000 / 44100 gives 4 + 1 = 5, and 44100 / 96000 gives 0 + 1 = 1.
    // Rows without the stage expect 1.
    int32_t size_ratio;
    // With a bit depth stage, size_ratio times the bytes of a tenth of a second entering the rate
    // stage; otherwise 0. For 24-bit stereo at 48000 Hz that is 2 x 28800 = 57600 bytes.
    int32_t work_buffer_bytes;  // after construction
    bool equal_rates;
};

class StateSetup : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(StateSetup, BuildsTheStateKindAndStagesOfThePair) {
    const EdgeCase& c = GetParam();
    FormatConverter converter(CpuFeatures{});
    ASSERT_EQ(converter.set_input_format(record(c.in)), S_OK);
    converter.set_output_format(record(c.out));
    ASSERT_TRUE(converter.has_state());
    const FormatConverter::StateSummary s = converter.summary();
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.bit_depth_stage, c.bit_depth_stage);
    EXPECT_EQ(s.size_ratio, c.size_ratio);
    EXPECT_EQ(s.work_buffer_bytes, c.work_buffer_bytes);
    EXPECT_EQ(s.equal_rates, c.equal_rates);

    // The summary only describes the setup, so a tenth of a second at 44100 Hz is also converted,
    // by a second converter, to show that the pair gives output at all.
    const Bytes in = signal(c.in, 4410);
    const Bytes out = convert_whole(c.in, c.out, in);
    EXPECT_FALSE(out.empty());
}

const EdgeCase kEdgeCases[] = {
    {"RateOnly", {"s16", 2, 44100}, {"s16", 2, 48000}, Kind::same, false, 1, 0, false},
    {"Unchanged", {"s16", 2, 48000}, {"s16", 2, 48000}, Kind::same, false, 1, 0, true},
    {"NarrowerAtEqualRates", {"s24", 2, 48000}, {"s16", 2, 48000}, Kind::same, true, 2, 2 * (288000 / 10), true},
    {"RatioOfFive", {"s16", 2, 44100}, {"s24", 2, 192000}, Kind::same, true, 5, 5 * (176400 / 10), false},
    {"RatioOfTwentyFive", {"u8", 1, 8000}, {"s16", 1, 192000}, Kind::same, true, 25, 25 * (8000 / 10), false},
    {"DownwardRatioOfOne", {"s32", 2, 96000}, {"f32", 2, 44100}, Kind::same, true, 1, 1 * (768000 / 10), false},
    {"MonoToSix", {"s16", 1, 44100}, {"s16", 6, 48000}, Kind::upmix, false, 1, 0, false},
    {"MonoToSixFloat", {"s16", 1, 44100}, {"f32", 6, 48000}, Kind::upmix, true, 2, 2 * (88200 / 10), false},
    // A down-mix state sizes its work buffer for the down-mixed float frames only.
    {"SixToStereoFloat", {"s16", 6, 48000}, {"f32", 2, 44100}, Kind::downmix, false, 1, 0, false},
    {"SixToStereo16", {"s16", 6, 48000}, {"s16", 2, 48000}, Kind::downmix, true, 2, 2 * ((2 * 4 * 48000) / 10), true},
    {"EightFloatToMonoU8", {"f32", 8, 44100}, {"u8", 1, 192000}, Kind::downmix, true, 5, 5 * ((1 * 4 * 44100) / 10), false},
};

// The row name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(FormatConverter, StateSetup, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatConverter, RateOnlyWritesWholeStereoFrames) {
    const Fmt in{"s16", 2, 44100}, out{"s16", 2, 48000};
    const Bytes result = convert_whole(in, out, signal(in, 441));
    // The rates reduce to 160 / 147, and 441 is 3 x 147, so the count comes out whole: 3 x 160 =
    // 480 frames of 4 bytes.
    EXPECT_EQ(result.size(), 480u * 4) << "441 frames at 44100 Hz are 480 at 48000 Hz";
}

TEST(FormatConverter, EqualFormatsCopyTheBytesIncludingAPartialFrame) {
    const Fmt f{"s16", 2, 48000};
    FormatConverter converter(CpuFeatures{});
    ASSERT_EQ(converter.set_input_format(record(f)), S_OK);
    converter.set_output_format(record(f));
    Bytes in = signal(f, 100);
    // Leaves 399 bytes, which is 99 frames and 3 bytes. The call returns all 399, so an unchanged
    // format is copied by bytes and not by frames.
    in.resize(in.size() - 1);
    Bytes out(in.size() + 8, kUnwritten);
    EXPECT_EQ(converter.convert(in.data(), static_cast<int32_t>(in.size()), out.data()), static_cast<int32_t>(in.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(in.size())), in);
}

TEST(FormatConverter, InputFormatAloneIsAPassThrough) {
    const Fmt f{"s24", 3, 22050};
    FormatConverter converter(CpuFeatures{});
    ASSERT_EQ(converter.set_input_format(record(f)), S_OK);
    EXPECT_EQ(converter.summary().kind, Kind::same);
    // Until an output format is set, the converter reports the input record as its output, which
    // makes both sides equal and the conversion a plain copy.
    EXPECT_EQ(std::memcmp(&converter.output_format(), &converter.input_format(), sizeof(WAVEFORMATEXTENSIBLE)), 0);
    const Bytes in = signal(f, 50);
    Bytes out(in.size());
    EXPECT_EQ(converter.convert(in.data(), static_cast<int32_t>(in.size()), out.data()), static_cast<int32_t>(in.size()));
    EXPECT_EQ(out, in);
}

TEST(FormatConverter, UpmixReturnsOutputFramesOfTheResampledMono) {
    const Fmt in{"s16", 1, 44100}, out{"s16", 6, 48000};
    const Bytes input = signal(in, 1000);
    // Dividing by 2 turns bytes into mono frames, as the reference has one 16-bit channel. The
    // converter must return bytes of 6-channel frames, 12 for each of these.
    const size_t mono_frames = resample_alone(input, 1, 2, false, 44100, 48000).size() / 2;
    const Bytes result = convert_whole(in, out, input);
    EXPECT_EQ(result.size(), mono_frames * record(out).Format.nBlockAlign);
}

TEST(FormatConverter, OutputBlockAlignIsRecomputed) {
    FormatConverter converter(CpuFeatures{});
    ASSERT_EQ(converter.set_input_format(record({"s16", 2, 48000})), S_OK);
    WAVEFORMATEXTENSIBLE out = record({"s24", 6, 48000});
    // A wrong value on purpose. The stored record must hold 6 channels x 3 bytes = 18, and the
    // format must still be accepted.
    out.Format.nBlockAlign = 7;
    converter.set_output_format(out);
    EXPECT_EQ(converter.output_format().Format.nBlockAlign, 18);
    EXPECT_TRUE(converter.has_state());
}

// ---------------------------------------------------------------------------------------------
// Stage order, each shown by a result that another order would change.

TEST(FormatConverterOrder, SameChannelsResampleBeforeTheBitDepth) {
    const Fmt in{"s16", 2, 44100}, out{"u8", 2, 48000};
    const Bytes input = signal(in, 2000);
    const Bytes engine = convert_whole(in, out, input);
    const Bytes rate_first = bit_depth_alone(resample_alone(input, 2, 2, false, 44100, 48000), 2, 16, false, 8, false);
    const Bytes depth_first = resample_alone(bit_depth_alone(input, 2, 16, false, 8, false), 2, 1, false, 44100, 48000);
    // If both orders gave equal bytes, the comparison below would pass for either and prove
    // nothing. The other order tests guard themselves in the same way.
    ASSERT_NE(rate_first, depth_first) << "the two orders must be told apart";
    EXPECT_EQ(engine, rate_first);
}

TEST(FormatConverterOrder, UpmixComesAfterTheBitDepth) {
    // Silence added before a 16-bit-to-float stage would come out as 1/65536, not 0.0.
    ASSERT_EQ(as_floats(bit_depth_alone(Bytes(2, 0), 1, 16, false, 32, true)), std::vector<float>{1.52587890625e-05f});
    const Fmt in{"s16", 1, 44100}, out{"f32", 6, 48000};
    const Bytes input = signal(in, 2000);
    const std::vector<float> engine = as_floats(convert_whole(in, out, input));
    const std::vector<float> centre =
        as_floats(bit_depth_alone(resample_alone(input, 1, 2, false, 44100, 48000), 1, 16, false, 32, true));
    ASSERT_EQ(engine.size(), centre.size() * 6);
    for (size_t k = 0; k < centre.size(); ++k)
        for (size_t slot = 0; slot < 6; ++slot) {
            // The mono signal belongs in slot 2 and the other five slots must be exactly 0.0. The
            // comparison is on bits, so even a negative zero would fail.
            const float want = slot == 2 ? centre[k] : 0.0f;
            ASSERT_EQ(std::memcmp(&engine[k * 6 + slot], &want, 4), 0) << "frame " << k << " slot " << slot;
        }
}

TEST(FormatConverterOrder, UpmixComesAfterTheRateConversion) {
    // Resampled 8-bit silence starts below 128 (the zero history); added after, it is exact.
    const Bytes resampled_silence = resample_alone(Bytes(400, 128), 1, 1, false, 44100, 48000);
    // Shows that silence sent through the resampler is not all 128. The added channels can
    // therefore be exactly 128 only if they are filled in after the rate conversion.
    ASSERT_NE(resampled_silence, Bytes(resampled_silence.size(), 128));
    const Fmt in{"u8", 2, 44100}, out{"u8", 4, 48000};
    const Bytes input = signal(in, 1000);
    const Bytes engine = convert_whole(in, out, input);
    const Bytes front = resample_alone(input, 2, 1, false, 44100, 48000);
    // Both sides use one byte per sample and four channels replace two, so the same number of
    // frames takes twice the bytes.
    ASSERT_EQ(engine.size(), front.size() * 2);
    for (size_t k = 0; k < front.size() / 2; ++k) {
        const Bytes frame(engine.begin() + static_cast<std::ptrdiff_t>(4 * k), engine.begin() + static_cast<std::ptrdiff_t>(4 * k + 4));
        EXPECT_EQ(frame, (Bytes{front[2 * k], front[2 * k + 1], 128, 128})) << "frame " << k;
    }
}

// 6-channel 16-bit frames down-mixed to stereo floats exactly as the rule writes them, clamped.
std::vector<float> mix_six_to_stereo(const Bytes& input) {
    const float a = 0.707f, b = 0.5f;
    std::vector<float> mixed;
    // A frame is six 16-bit samples, 12 bytes; an incomplete frame at the end is ignored.
    for (size_t frame = 0; frame < input.size() / 12; ++frame) {
        float s[6];
        for (size_t slot = 0; slot < 6; ++slot) s[slot] = static_cast<float>(s16_at(input, frame * 6 + slot)) / 32768.0f;
        const float centre = s[2] * a, lfe = s[3] * b;
        // The results are compared bit for bit, and float addition rounds differently in another
        // order, so the order of the terms is part of the rule. With all six samples at 0.5 the
        // sum is 0.3535 + 0.3535 + 0.25 + 0.5 = 1.457, stored as 1.
        mixed.push_back(clamp_unit(s[4] * a + centre + lfe + s[0]));
        mixed.push_back(clamp_unit(s[5] * a + centre + lfe + s[1]));
    }
    return mixed;
}

TEST(FormatConverterOrder, DownmixFirstThenRateInFloatThenBitDepth) {
    const Fmt in{"s16", 6, 48000}, out16{"s16", 2, 44100}, outf{"f32", 2, 44100};
    const Bytes input = signal(in, 3000, 0.7f);
    const Bytes engine16 = convert_whole(in, out16, input);
    const Bytes enginef = convert_whole(in, outf, input);

    const Bytes mixed_then_rate = resample_alone(from_floats(mix_six_to_stereo(input)), 2, 4, true, 48000, 44100);
    EXPECT_EQ(enginef, mixed_then_rate);
    // Converting the float result to 16 bits gives the 16-bit result, so both paths share the mix
    // and the float rate conversion and differ only in this last step.
    EXPECT_EQ(engine16, bit_depth_alone(enginef, 2, 32, true, 16, false)) << "16-bit output is the float output truncated";

    // Rate conversion before the mix (on 16-bit frames) gives other bytes.
    const Bytes rate_then_mix = bit_depth_alone(
        from_floats(mix_six_to_stereo(resample_alone(input, 6, 2, false, 48000, 44100))), 2, 32, true, 16, false);
    EXPECT_NE(engine16, rate_then_mix);
}

TEST(FormatConverterOrder, DownmixIsClampedBeforeTheRateConversion) {
    const Fmt in{"f32", 2, 44100}, out{"f32", 1, 48000};
    const Bytes input = signal(in, 3000, 1.0f);  // the two channels sum well past full scale
    const std::vector<float> s = as_floats(input);
    std::vector<float> clamped, unclamped;
    for (size_t k = 0; k < s.size() / 2; ++k) {
        // Each channel peaks near 0.95, so the sum can reach about 0.95 x 1.414 = 1.34. The
        // resampler spreads such peaks over neighbouring samples, which is why clamping before or
        // after it gives different bytes.
        const float sum = s[2 * k] * 0.707f + s[2 * k + 1] * 0.707f;
        unclamped.push_back(sum);
        clamped.push_back(clamp_unit(sum));
    }
    const Bytes engine = convert_whole(in, out, input);
    const Bytes clamp_first = resample_alone(from_floats(clamped), 1, 4, true, 44100, 48000);
    const Bytes clamp_never = resample_alone(from_floats(unclamped), 1, 4, true, 44100, 48000);
    ASSERT_NE(clamp_first, clamp_never);
    EXPECT_EQ(engine, clamp_first);
}

TEST(FormatConverterOrder, DownmixOfTwoFullScaleChannelsIsClampedToOne) {
    const Fmt in{"f32", 2, 48000}, out{"f32", 1, 48000};
    // Equal rates leave only the mix and the clamp: 1 x 0.707 twice is 1.414 and becomes 1, its
    // negative becomes -1, and 0.5 x 0.707 twice stays at 0.707.
    const Bytes input = from_floats({1.0f, 1.0f, -1.0f, -1.0f, 0.5f, 0.5f});
    EXPECT_EQ(as_floats(convert_whole(in, out, input)), (std::vector<float>{1.0f, -1.0f, 0.7070000171661377f}));
}

TEST(FormatConverterOrder, NaNPassesTheClampAndTruncatesToZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Fmt in{"f32", 2, 48000};
    const Bytes input = from_floats({nan, 0.25f, 0.5f, 0.5f});
    const std::vector<float> as_float = as_floats(convert_whole(in, {"f32", 1, 48000}, input));
    ASSERT_EQ(as_float.size(), 2u);
    EXPECT_TRUE(std::isnan(as_float[0]));
    EXPECT_EQ(as_float[1], 0.7070000171661377f);
    EXPECT_EQ(convert_whole(in, {"s16", 1, 48000}, input), (Bytes{0, 0, 0x7E, 0x5A}));  // 0, trunc(0.707 x 32767) = 23166
    // For the NaN the u8 result is 0, the lowest sample value, and not the 128 that stands for
    // silence.
    EXPECT_EQ(convert_whole(in, {"u8", 1, 48000}, input), (Bytes{0, 216}));          // 0, trunc(1.707 x 127)
}

TEST(FormatConverterOrder, CpuFeaturesChooseTheSummationOrder) {
    const Fmt in{"f32", 2, 96000}, out{"f32", 2, 48000};  // L = 1: the folded, groupable sum
    const Bytes input = signal(in, 4000, 0.9f, 7);
    // The flag given to CpuFeatures must have the same effect as setSse3 on a lone resampler,
    // which the two comparisons below check for both values.
    const Bytes plain = convert_whole(in, out, input, CpuFeatures{false});
    const Bytes grouped = convert_whole(in, out, input, CpuFeatures{true});
    EXPECT_EQ(plain, resample_alone(input, 2, 4, true, 96000, 48000, false));
    EXPECT_EQ(grouped, resample_alone(input, 2, 4, true, 96000, 48000, true));
    EXPECT_NE(plain, grouped) << "the two summation orders should differ somewhere in 2000 frames";
}

// ---------------------------------------------------------------------------------------------
// Any split of a stream into whole-frame calls gives the bytes of one call.

struct PairCase {
    const char* name;
    Fmt in;
    Fmt out;
    Kind kind;
};

struct SplitParam {
    PairCase pair;
    bool sse3;
};

class SplitInvariance : public ::testing::TestWithParam<SplitParam> {};

TEST_P(SplitInvariance, AnySplitGivesTheSameBytes) {
    // The reference result is made with the same CPU flag as the split runs, since the two
    // summation orders may give different bytes.
    const auto& [pair, sse3] = GetParam();
    const Bytes input = signal(pair.in, 5000, 0.9f, 3);
    const Bytes whole = convert_whole(pair.in, pair.out, input, CpuFeatures{sse3});
    ASSERT_FALSE(whole.empty());

    for (const std::vector<int32_t>& blocks :
         {std::vector<int32_t>{1}, std::vector<int32_t>{7, 64, 333, 2, 1000, 13}, std::vector<int32_t>{441}}) {
        // Each block list gets its own converter; history left by the previous list would change
        // the first samples.
        FormatConverter converter(CpuFeatures{sse3});
        ASSERT_EQ(converter.set_input_format(record(pair.in)), S_OK);
        converter.set_output_format(record(pair.out));
        // Checks that the row really reaches the kind of state it is listed for, so a change in
        // how states are chosen cannot quietly reduce what the table covers.
        ASSERT_EQ(converter.summary().kind, pair.kind);
        EXPECT_EQ(convert_in_blocks(converter, pair.in, pair.out, input, blocks), whole)
            << "blocks starting with " << blocks.front() << " frames";
    }
}

// Shared by the split tests and the streaming tests. A new row adds two split tests, one for each
// CPU flag, and one streaming test.
const PairCase kPairCases[] = {
    {"SameConstrainedUp", {"s16", 2, 44100}, {"s16", 2, 48000}, Kind::same},
    {"SameConstrainedDownTo8Bit", {"s24", 2, 96000}, {"u8", 2, 44100}, Kind::same},
    {"SameHalfRate", {"s32", 1, 96000}, {"f32", 1, 48000}, Kind::same},
    {"SameCubicDown", {"u8", 1, 48000}, {"u8", 1, 11025}, Kind::same},
    {"SameCubicUpToFloat", {"s32", 2, 8000}, {"f32", 2, 11025}, Kind::same},
    {"SameEqualRatesBitDepth", {"f32", 2, 22050}, {"s16", 2, 22050}, Kind::same},
    {"UpmixMonoToSixFloat", {"s16", 1, 44100}, {"f32", 6, 48000}, Kind::upmix},
    {"UpmixCubicStereoToEight", {"u8", 2, 16000}, {"s24", 8, 44100}, Kind::upmix},
    {"UpmixThreeToFiveEqualRates", {"f32", 3, 48000}, {"s16", 5, 48000}, Kind::upmix},
    {"UpmixQuadToSixDown", {"s24", 4, 96000}, {"s24", 6, 48000}, Kind::upmix},
    {"DownmixSixToStereo", {"s16", 6, 48000}, {"s16", 2, 44100}, Kind::downmix},
    {"DownmixEightToMonoCubicUp", {"f32", 8, 44100}, {"u8", 1, 192000}, Kind::downmix},
    {"DownmixFiveToQuadEqualRates", {"s32", 5, 32000}, {"f32", 4, 32000}, Kind::downmix},
    {"DownmixSevenToStereoCubicDown", {"s24", 7, 88200}, {"s16", 2, 8000}, Kind::downmix},
};

std::vector<SplitParam> split_params() {
    std::vector<SplitParam> params;
    for (const PairCase& pair : kPairCases)
        for (bool sse3 : {false, true}) params.push_back({pair, sse3});
    return params;
}

// The flag is added to the row name because each row appears twice and test names must not repeat.
INSTANTIATE_TEST_SUITE_P(FormatConverter, SplitInvariance, ::testing::ValuesIn(split_params()), [](const auto& info) {
    return std::string(info.param.pair.name) + (info.param.sse3 ? "Sse3" : "Plain");
});

// ---------------------------------------------------------------------------------------------
// Steady streaming allocates nothing, in every kind of state.

class SteadyStreaming : public ::testing::TestWithParam<PairCase> {};

TEST_P(SteadyStreaming, AllocatesNothingOnceTheBuffersHaveGrown) {
    const PairCase& c = GetParam();
    FormatConverter converter(CpuFeatures{true});
    ASSERT_EQ(converter.set_input_format(record(c.in)), S_OK);
    converter.set_output_format(record(c.out));
    // The division rounds down: 22050 Hz gives 220 frames, slightly under 10 ms.
    const int32_t frames = c.in.rate / 100;  // 10 ms blocks
    const Bytes input = signal(c.in, frames * 24);
    const int32_t block_bytes = frames * record(c.in).Format.nBlockAlign;
    // The output buffer is created before counting starts, and so is the input, so that the test's
    // own allocations are not counted.
    Bytes out(output_bound(c.in, c.out, frames) + kGuard);
    // Four blocks run first so that internal buffers can reach their working size; growth is
    // allowed here and not later.
    for (int32_t i = 0; i < 4; ++i)
        converter.convert(&input[static_cast<size_t>(i * block_bytes)], block_bytes, out.data());

    // Created after the warm-up, so the zero expected below covers just the 20 blocks that follow.
    test_support::AllocationCounter allocations;
    int32_t written = 0;
    for (int32_t i = 4; i < 24; ++i)
        written += converter.convert(&input[static_cast<size_t>(i * block_bytes)], block_bytes, out.data());
    EXPECT_EQ(allocations.count(), 0u);
    // Without this, a converter that did nothing would pass, as it would not allocate either.
    EXPECT_GT(written, 0);
}

INSTANTIATE_TEST_SUITE_P(FormatConverter, SteadyStreaming, ::testing::ValuesIn(kPairCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Failures leave no state, and without a state nothing is written.

void expect_converts_nothing(FormatConverter& converter) {
    const Bytes in(4800, 0x11);
    // The whole buffer is compared afterwards, so a write is noticed even when the call returns 0.
    Bytes out(20000, kUnwritten);
    EXPECT_FALSE(converter.has_state());
    EXPECT_EQ(converter.summary().kind, Kind::none);
    EXPECT_EQ(converter.convert(in.data(), static_cast<int32_t>(in.size()), out.data()), 0);
    EXPECT_EQ(out, Bytes(out.size(), kUnwritten));
}

TEST(FormatConverterFailure, NewConverterConvertsNothing) {
    FormatConverter converter;
    expect_converts_nothing(converter);
}

TEST(FormatConverterFailure, FailedInputStateLeavesNoState) {
    const Fmt first{"s16", 2, 44100}, second{"s24", 6, 96000}, out{"f32", 2, 48000};
    FormatConverter converter(CpuFeatures{});
    ASSERT_EQ(converter.set_input_format(record(first)), S_OK);
    converter.set_output_format(record(out));
    ASSERT_TRUE(converter.has_state());

    converter.fail_next_input_state_for_testing();
    // The earlier working state must not survive the failed call: continuing with it would convert
    // the new input by the old format's rules.
    EXPECT_EQ(converter.set_input_format(record(second)), E_OUTOFMEMORY);
    expect_converts_nothing(converter);
    const WAVEFORMATEXTENSIBLE stored = record(second);
    // The new input record is kept although its state could not be built; that is what lets the
    // later output call build one without the input being set again.
    EXPECT_EQ(std::memcmp(&converter.input_format(), &stored, sizeof stored), 0);

    // The records are sound, so the next set call builds a state for them, from silence.
    converter.set_output_format(record(out));
    ASSERT_TRUE(converter.has_state());
    EXPECT_EQ(converter.summary().kind, Kind::downmix);
    const Bytes input = signal(second, 960);
    // Equality with a new converter shows that nothing from the first state carries over into the
    // rebuilt one.
    EXPECT_EQ(convert_in_blocks(converter, second, out, input, {960}), convert_whole(second, out, input));
    EXPECT_EQ(converter.set_input_format(record(first)), S_OK) << "the failure is injected once";
    EXPECT_TRUE(converter.has_state());
}

struct InvalidCase {
    const char* name;
    // Changes a valid 16-bit stereo record at 48000 Hz in place, so that the record is wrong in
    // the one respect the row is named for.
    std::function<void(WAVEFORMATEXTENSIBLE&)> spoil;
    bool refused_as_output;  // false: the output's nBlockAlign is recomputed, which mends it
};

class InvalidRecord : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidRecord, InputIsRefusedAndLeavesNoState) {
    FormatConverter converter(CpuFeatures{});
    ASSERT_EQ(converter.set_input_format(record({"s16", 2, 48000})), S_OK);
    WAVEFORMATEXTENSIBLE bad = record({"s16", 2, 48000});
    GetParam().spoil(bad);
    EXPECT_EQ(converter.set_input_format(bad), E_INVALIDARG);
    expect_converts_nothing(converter);
    // A valid output format does not bring the state back, so the converter does not return to the
    // valid input format it had before the refused one.
    converter.set_output_format(record({"s16", 2, 44100}));
    expect_converts_nothing(converter);
}

TEST_P(InvalidRecord, OutputIsRefusedAndLeavesNoState) {
    FormatConverter converter(CpuFeatures{});
    ASSERT_EQ(converter.set_input_format(record({"s16", 2, 48000})), S_OK);
    WAVEFORMATEXTENSIBLE bad = record({"s16", 2, 48000});
    GetParam().spoil(bad);
    // The outcome is judged by whether a state exists afterwards, not by a return value.
    converter.set_output_format(bad);
    if (GetParam().refused_as_output) {
        expect_converts_nothing(converter);
    } else {
        EXPECT_TRUE(converter.has_state());
        // The row that sets the block size to 0 ends up with 2 channels x 2 bytes = 4.
        EXPECT_EQ(converter.output_format().Format.nBlockAlign, 4);
    }
}

void set_channels(WAVEFORMATEXTENSIBLE& r, uint16_t channels) {
    r.Format.nChannels = channels;
    // The block size is kept in step with the channel count. Otherwise an input record would also
    // have a mismatched block size, and the test could pass for that reason instead.
    r.Format.nBlockAlign = static_cast<uint16_t>(channels * r.Format.wBitsPerSample / 8);
}
void set_bits(WAVEFORMATEXTENSIBLE& r, uint16_t bits) {
    r.Format.wBitsPerSample = bits;
    // Same purpose as in set_channels: 12 bits in stereo give 3 bytes and 40 bits give 10, so the
    // sample size is the only thing left to refuse.
    r.Format.nBlockAlign = static_cast<uint16_t>(r.Format.nChannels * bits / 8);
}

const InvalidCase kInvalidCases[] = {
    {"NoChannels", [](WAVEFORMATEXTENSIBLE& r) { set_channels(r, 0); }, true},
    {"NineChannels", [](WAVEFORMATEXTENSIBLE& r) { set_channels(r, 9); }, true},
    {"TwelveBits", [](WAVEFORMATEXTENSIBLE& r) { set_bits(r, 12); }, true},
    {"FortyBits", [](WAVEFORMATEXTENSIBLE& r) { set_bits(r, 40); }, true},
    {"UnsupportedRate", [](WAVEFORMATEXTENSIBLE& r) { r.Format.nSamplesPerSec = 12345; }, true},
    {"NoRate", [](WAVEFORMATEXTENSIBLE& r) { r.Format.nSamplesPerSec = 0; }, true},
    {"FloatAt16Bits", [](WAVEFORMATEXTENSIBLE& r) { r.SubFormat = tarvelo::kSubFormatIeeeFloat; }, true},
    {"PlainFloatTagAt24Bits", [](WAVEFORMATEXTENSIBLE& r) { r.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT; set_bits(r, 24); }, true},
    {"BlockAlignMismatch", [](WAVEFORMATEXTENSIBLE& r) { r.Format.nBlockAlign = 0; }, false},
};

INSTANTIATE_TEST_SUITE_P(FormatConverter, InvalidRecord, ::testing::ValuesIn(kInvalidCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatConverterFailure, OutputBeforeAnyInputBuildsNoState) {
    FormatConverter converter(CpuFeatures{});
    converter.set_output_format(record({"s16", 2, 48000}));
    expect_converts_nothing(converter);
}

TEST(FormatConverterFailure, NullBuffersAndEmptyInputWriteNothing) {
    // The three outputs reach the plain copy, an up-mix with a change to float, and a down-mix
    // with a rate change, so each kind of state has to check its arguments.
    for (const Fmt& out : {Fmt{"s16", 2, 48000}, Fmt{"f32", 6, 48000}, Fmt{"u8", 1, 44100}}) {
        FormatConverter converter(CpuFeatures{});
        ASSERT_EQ(converter.set_input_format(record({"s16", 2, 48000})), S_OK);
        converter.set_output_format(record(out));
        const Bytes in(400, 0x22);
        Bytes result(4000, kUnwritten);
        EXPECT_EQ(converter.convert(nullptr, 400, result.data()), 0);
        EXPECT_EQ(converter.convert(in.data(), 400, nullptr), 0);
        EXPECT_EQ(converter.convert(in.data(), 0, result.data()), 0);
        EXPECT_EQ(converter.convert(in.data(), -4, result.data()), 0);
        // One comparison after all four calls is enough, because none of them may touch the
        // buffer.
        EXPECT_EQ(result, Bytes(result.size(), kUnwritten));
    }
}

// ---------------------------------------------------------------------------------------------
// The one-line description for the command line's -v.

struct DescribeCase {
    Fmt in;
    Fmt out;
    // The full expected text. L and M are the rates divided by their greatest common divisor:
    // 48000 / 300 = 160 and 44100 / 300 = 147. In the down-mix row the bit depth part starts from
    // f32, since the mixer delivers floats whatever the input encoding is.
    const char* line;
};

class Describe : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(Describe, NamesStateRateModeBitDepthAndMixer) {
    FormatConverter converter(CpuFeatures{});
    ASSERT_EQ(converter.set_input_format(record(GetParam().in)), S_OK);
    converter.set_output_format(record(GetParam().out));
    EXPECT_EQ(converter.describe(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    FormatConverter, Describe,
    ::testing::Values(
        DescribeCase{{"s16", 2, 44100}, {"f32", 6, 48000},
                     "state: up-mix; 2 ch s16 44100 Hz -> 6 ch f32 48000 Hz; rate: constrained L 160 / M 147, 1162 "
                     "taps; bit depth: s16 -> f32; mixer: up-mix 2 -> 6"},
        DescribeCase{{"s16", 2, 48000}, {"s16", 2, 48000},
                     "state: same-channel; 2 ch s16 48000 Hz -> 2 ch s16 48000 Hz; rate: copy; bit depth: none; "
                     "mixer: none"},
        DescribeCase{{"s24", 6, 48000}, {"u8", 1, 11025},
                     "state: down-mix; 6 ch s24 48000 Hz -> 1 ch u8 11025 Hz; rate: cubic L 147 / M 640; bit depth: "
                     "f32 -> u8; mixer: down-mix 6 -> 1, clamped"}));

TEST(FormatConverter, DescribesAMissingState) {
    // The converter is const, so this also requires that describe can be called without changing
    // it.
    const FormatConverter converter(CpuFeatures{});
    EXPECT_EQ(converter.describe(), "no conversion (formats not set or not convertible)");
}

}  // namespace
