// peer_bench: converts the same input in blocks of kBlockFrames (tarvelo-convert's default)
// with our FormatConverter (exact, high and very-high levels) and with four peer resamplers at
// their usual settings, and prints per conversion the x realtime of each, the exact level's
// ratio to the fastest peer and to soxr's medium quality, high's ratio to soxr high quality,
// very-high's to soxr very high quality, and the exact level's TSC ticks per output sample;
// then every contender's nanoseconds per output sample, and the set-up time per converter of
// our levels and soxr's on 10 ms files. Speed only: the outputs are not compared
// (scripts/quality does that).
//   peer_bench [SECONDS]   (seconds of audio per run, default 20)
//   peer_bench --setup     (the set-up rows alone)
#include "convert/format_converter.h"
#include "convert/quality_design_cache.h"
#include "convert/wave_format.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using tarvelo::Quality;

namespace {

// Best of at least three runs, and of as many more as fill half a second: a fast conversion
// takes a few milliseconds per run, and three of those are at the mercy of one interruption.
// The runs of one case take turns between the contenders.
constexpr int kRepeats = 3;
constexpr double kMinimumSeconds = 0.5;
constexpr int kMostRepeats = 200;

// One conversion the bench times: input and output formats. Output float means 32-bit IEEE
// float; otherwise integer PCM of out_bits.
struct BenchCase {
    const char* label;
    int in_rate;
    int out_rate;
    int in_channels;
    int in_bits;
    int out_channels;
    int out_bits;
    bool out_float;
};
constexpr BenchCase kCases[] = {
    {"2ch s16 44.1->48", 44100, 48000, 2, 16, 2, 16, false},
    {"2ch s16 48->44.1", 48000, 44100, 2, 16, 2, 16, false},
    {"2ch s16 96->48", 96000, 48000, 2, 16, 2, 16, false},
    {"2ch s16 96->44.1", 96000, 44100, 2, 16, 2, 16, false},
    {"2ch s16 44.1->96", 44100, 96000, 2, 16, 2, 16, false},
    {"2ch s16 44.1->192", 44100, 192000, 2, 16, 2, 16, false},
    {"2ch s16 8->11.025", 8000, 11025, 2, 16, 2, 16, false},
    {"2ch s16 192->11.025", 192000, 11025, 2, 16, 2, 16, false},
    {"6ch s24 48->44.1", 48000, 44100, 6, 24, 6, 24, false},
    {"2ch s16->6ch f32 48", 48000, 48000, 2, 16, 6, 32, true},
    {"2ch s16->6ch f32 44.1->48", 44100, 48000, 2, 16, 6, 32, true},
};

// The judged rows take the mixed signal at -6 dB, whose outputs stay far from full scale: a
// peer that slows down where its output clips (soxr by a quarter or more) would otherwise be
// judged on its clipping. The first pair is run once more at full level, an extra row.
constexpr double kJudgedGain = 0.5;
constexpr double kLoudGain = 1.0;

int in_frame_bytes(const BenchCase& c) { return c.in_channels * c.in_bits / 8; }
int out_frame_bytes(const BenchCase& c) { return c.out_channels * c.out_bits / 8; }
// Frames of one input block for every contender: tarvelo-convert's default read (8192 frames,
// 186 ms at 44.1 kHz), so no one is judged on a per-call cost the others do not pay as often.
constexpr size_t kBlockFrames = 8192;
size_t block_frames(const BenchCase&) { return kBlockFrames; }
// Output frames one block can produce, with room for a peer that releases buffered frames late.
size_t out_capacity_frames(const BenchCase& c) {
    return block_frames(c) * size_t(c.out_rate) / size_t(c.in_rate) + 256;
}

[[noreturn]] void fail(const char* peer, const BenchCase& c, const char* why) {
    std::fprintf(stderr, "peer_bench: %s cannot set up %s: %s\n", peer, c.label, why);
    std::exit(1);
}

// ---- What a user of a peer library writes around it: plain loops between the file's packed
// samples and the sample type the library works in, and a stereo to 5.1 up-mix.

enum class Work { s16, s32, f32 };
size_t work_bytes(Work w) { return w == Work::s16 ? 2 : 4; }

// Input bytes (16- or 24-bit packed PCM) into `w` samples; s16 from 16-bit input is the
// identity and is not called.
void decode(const uint8_t* in, size_t samples, int in_bits, Work w, void* out) {
    if (in_bits == 16 && w == Work::f32) {
        const int16_t* s = reinterpret_cast<const int16_t*>(in);
        float* d = static_cast<float*>(out);
        for (size_t i = 0; i < samples; ++i) d[i] = float(s[i]) * (1.0f / 32768.0f);
    } else if (in_bits == 24 && w == Work::s32) {
        int32_t* d = static_cast<int32_t*>(out);
        for (size_t i = 0; i < samples; ++i, in += 3)
            d[i] = int32_t(uint32_t(in[0]) << 8 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 24);
    } else if (in_bits == 24 && w == Work::f32) {
        float* d = static_cast<float*>(out);
        for (size_t i = 0; i < samples; ++i, in += 3)
            d[i] = float(int32_t(uint32_t(in[0]) << 8 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 24)) *
                   (1.0f / 2147483648.0f);
    }
}

int32_t to_int(float x, float scale, int32_t high) {
    const long v = std::lrint(double(x) * scale);
    return int32_t(std::clamp<long>(v, -long(high) - 1, long(high)));
}

// `frames` of `in_channels` `w` samples into the output format; the channel count changes only
// from 2 to 6 (front and back copies of left and right, centre their mean, LFE silent).
void encode(const void* in, size_t frames, int in_channels, Work w, const BenchCase& c, uint8_t* out) {
    const size_t samples = frames * size_t(in_channels);
    if (w == Work::s32 && c.out_bits == 24) {
        const int32_t* s = static_cast<const int32_t*>(in);
        for (size_t i = 0; i < samples; ++i, out += 3) {
            const uint32_t v = uint32_t(s[i]);
            out[0] = uint8_t(v >> 8);
            out[1] = uint8_t(v >> 16);
            out[2] = uint8_t(v >> 24);
        }
    } else if (w == Work::f32 && c.out_bits == 24) {
        const float* s = static_cast<const float*>(in);
        for (size_t i = 0; i < samples; ++i, out += 3) {
            const uint32_t v = uint32_t(to_int(s[i], 8388608.0f, 8388607));
            out[0] = uint8_t(v);
            out[1] = uint8_t(v >> 8);
            out[2] = uint8_t(v >> 16);
        }
    } else if (w == Work::f32 && c.out_bits == 16) {
        const float* s = static_cast<const float*>(in);
        int16_t* d = reinterpret_cast<int16_t*>(out);
        for (size_t i = 0; i < samples; ++i) d[i] = int16_t(to_int(s[i], 32768.0f, 32767));
    } else if (w == Work::f32 && c.out_float && in_channels == 2 && c.out_channels == 6) {
        const float* s = static_cast<const float*>(in);
        float* d = reinterpret_cast<float*>(out);
        for (size_t f = 0; f < frames; ++f, s += 2, d += 6) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = 0.5f * (s[0] + s[1]);
            d[3] = 0.0f;
            d[4] = s[0];
            d[5] = s[1];
        }
    } else if (w == Work::f32 && c.out_float) {
        std::memcpy(out, in, samples * 4);
    }
}

// Converts one block: `frames` input frames (packed in the case's input format) into
// `out` (room for `capacity` output frames); returns output frames.
using BlockConverter = std::function<size_t(const uint8_t* in, size_t frames, uint8_t* out, size_t capacity)>;
// Makes a fresh converter for a case, so every run starts from silence.
using ConverterFactory = std::function<BlockConverter(const BenchCase& c)>;

struct Contender {
    const char* name;
    const char* setting;
    ConverterFactory make;
};

// The peer's working type when its input or output is not the file's format: the buffers
// for the loops around the peer, sized once so that the timed loop allocates nothing.
struct PeerBuffers {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    PeerBuffers(const BenchCase& c, Work in_work, Work out_work, int work_out_channels)
        : in(block_frames(c) * size_t(c.in_channels) * work_bytes(in_work)),
          out(out_capacity_frames(c) * size_t(work_out_channels) * work_bytes(out_work)) {}
};

BlockConverter make_tarvelo_at(const BenchCase& c, Quality level) {
    auto converter = std::make_shared<FormatConverter>();
    if (converter->set_quality(level) != S_OK) fail("tarvelo", c, "level refused");
    const HRESULT hr = converter->set_input_format(
        make_extensible_format(false, c.in_channels, c.in_bits, c.in_rate, default_channel_mask(c.in_channels)));
    if (hr != S_OK) fail("tarvelo", c, "input format refused");
    converter->set_output_format(make_extensible_format(c.out_float, c.out_channels, c.out_bits, c.out_rate,
                                                        default_channel_mask(c.out_channels)));
    if (!converter->has_state()) fail("tarvelo", c, "output format refused");
    const int in_bytes = in_frame_bytes(c), out_bytes = out_frame_bytes(c);
    return [converter, in_bytes, out_bytes](const uint8_t* in, size_t frames, uint8_t* out, size_t) {
        return size_t(converter->convert(in, int32_t(frames) * in_bytes, out)) / size_t(out_bytes);
    };
}
BlockConverter make_tarvelo(const BenchCase& c) { return make_tarvelo_at(c, Quality::exact); }
BlockConverter make_tarvelo_high(const BenchCase& c) { return make_tarvelo_at(c, Quality::high); }
BlockConverter make_tarvelo_very_high(const BenchCase& c) { return make_tarvelo_at(c, Quality::very_high); }

// soxr reads and writes 16-bit, 32-bit integer and float samples itself; 24-bit samples are
// unpacked to and packed from 32 bits around it, and float stereo is up-mixed after it.
BlockConverter make_soxr_with(const BenchCase& c, unsigned long recipe) {
    const Work in_work = c.in_bits == 16 ? Work::s16 : Work::s32;
    const Work out_work = c.out_float ? Work::f32 : c.out_bits == 16 ? Work::s16 : Work::s32;
    auto soxr_type = [](Work w) { return w == Work::s16 ? SOXR_INT16_I : w == Work::s32 ? SOXR_INT32_I : SOXR_FLOAT32_I; };
    const soxr_io_spec_t io = soxr_io_spec(soxr_type(in_work), soxr_type(out_work));
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    soxr_error_t error = nullptr;
    std::shared_ptr<soxr> handle(
        soxr_create(c.in_rate, c.out_rate, unsigned(c.in_channels), &error, &io, &quality, nullptr), soxr_delete);
    if (error) fail("soxr", c, error);
    auto buffers = std::make_shared<PeerBuffers>(c, in_work, out_work, c.in_channels);
    const bool pass_in = in_work == Work::s16;
    const bool pass_out = out_work == Work::s16 && c.out_channels == c.in_channels;
    const BenchCase bench_case = c;
    return [handle, buffers, pass_in, pass_out, in_work, out_work, bench_case](const uint8_t* in, size_t frames,
                                                                             uint8_t* out, size_t capacity) {
        const BenchCase& c = bench_case;
        const void* peer_in = in;
        if (!pass_in) {
            decode(in, frames * size_t(c.in_channels), c.in_bits, in_work, buffers->in.data());
            peer_in = buffers->in.data();
        }
        void* peer_out = pass_out ? static_cast<void*>(out) : buffers->out.data();
        size_t done_in = 0, done_out = 0;
        soxr_process(handle.get(), peer_in, frames, &done_in, peer_out, capacity, &done_out);
        if (!pass_out) encode(peer_out, done_out, c.in_channels, out_work, c, out);
        return done_out;
    };
}
BlockConverter make_soxr_hq(const BenchCase& c) { return make_soxr_with(c, SOXR_HQ); }
BlockConverter make_soxr_mq(const BenchCase& c) { return make_soxr_with(c, SOXR_MQ); }
BlockConverter make_soxr_vhq(const BenchCase& c) { return make_soxr_with(c, SOXR_VHQ); }

// swresample converts sample types and mixes channels itself; it has no packed 24-bit type,
// so 24-bit samples are unpacked to and packed from 32 bits around it.
BlockConverter make_swresample(const BenchCase& c) {
    const Work in_work = c.in_bits == 16 ? Work::s16 : Work::s32;
    const Work out_work = c.out_float ? Work::f32 : c.out_bits == 16 ? Work::s16 : Work::s32;
    auto av_type = [](Work w) { return w == Work::s16 ? AV_SAMPLE_FMT_S16 : w == Work::s32 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_FLT; };
    auto layout = [](int channels) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO, surround = AV_CHANNEL_LAYOUT_5POINT1_BACK;
        return channels == 2 ? stereo : surround;
    };
    AVChannelLayout in_layout = layout(c.in_channels), out_layout = layout(c.out_channels);
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(&context, &out_layout, av_type(out_work), c.out_rate, &in_layout, av_type(in_work),
                            c.in_rate, 0, nullptr) < 0 ||
        swr_init(context) < 0) {
        swr_free(&context);
        fail("swresample", c, "swr_init failed");
    }
    std::shared_ptr<SwrContext> handle(context, [](SwrContext* s) { swr_free(&s); });
    auto buffers = std::make_shared<PeerBuffers>(c, in_work, out_work, c.out_channels);
    const bool pass_in = in_work == Work::s16;
    const bool pass_out = out_work != Work::s32;
    const BenchCase bench_case = c;
    return [handle, buffers, pass_in, pass_out, in_work, out_work, bench_case](const uint8_t* in, size_t frames,
                                                                             uint8_t* out, size_t capacity) {
        const BenchCase& c = bench_case;
        const uint8_t* in_planes[] = {in};
        if (!pass_in) {
            decode(in, frames * size_t(c.in_channels), c.in_bits, in_work, buffers->in.data());
            in_planes[0] = buffers->in.data();
        }
        uint8_t* out_planes[] = {pass_out ? out : buffers->out.data()};
        const int produced = swr_convert(handle.get(), out_planes, int(capacity), in_planes, int(frames));
        const size_t done = produced > 0 ? size_t(produced) : 0;
        if (!pass_out) encode(out_planes[0], done, c.out_channels, out_work, c, out);
        return done;
    };
}

// speexdsp works on 16-bit or float samples: 16-bit in and out stay 16-bit, anything else
// goes through float.
BlockConverter make_speexdsp(const BenchCase& c) {
    const bool plain16 = c.in_bits == 16 && c.out_bits == 16 && c.in_channels == c.out_channels;
    int error = 0;
    std::shared_ptr<SpeexResamplerState> handle(
        speex_resampler_init(spx_uint32_t(c.in_channels), spx_uint32_t(c.in_rate), spx_uint32_t(c.out_rate),
                             SPEEX_RESAMPLER_QUALITY_DEFAULT, &error),
        speex_resampler_destroy);
    if (!handle || error != RESAMPLER_ERR_SUCCESS) fail("speexdsp", c, speex_resampler_strerror(error));
    auto buffers = std::make_shared<PeerBuffers>(c, Work::f32, Work::f32, c.in_channels);
    const BenchCase bench_case = c;
    return [handle, buffers, plain16, bench_case](const uint8_t* in, size_t frames, uint8_t* out, size_t capacity) {
        const BenchCase& c = bench_case;
        spx_uint32_t in_len = spx_uint32_t(frames), out_len = spx_uint32_t(capacity);
        if (plain16) {
            speex_resampler_process_interleaved_int(handle.get(), reinterpret_cast<const int16_t*>(in), &in_len,
                                                    reinterpret_cast<int16_t*>(out), &out_len);
            return size_t(out_len);
        }
        float* work_in = reinterpret_cast<float*>(buffers->in.data());
        float* work_out = reinterpret_cast<float*>(buffers->out.data());
        decode(in, frames * size_t(c.in_channels), c.in_bits, Work::f32, work_in);
        speex_resampler_process_interleaved_float(handle.get(), work_in, &in_len, work_out, &out_len);
        encode(work_out, out_len, c.in_channels, Work::f32, c, out);
        return size_t(out_len);
    };
}

// libsamplerate works on floats only: the conversions to and from the file's samples are part
// of its cost.
BlockConverter make_samplerate(const BenchCase& c) {
    int error = 0;
    std::shared_ptr<SRC_STATE> handle(src_new(SRC_SINC_MEDIUM_QUALITY, c.in_channels, &error), src_delete);
    if (!handle) fail("samplerate", c, src_strerror(error));
    auto buffers = std::make_shared<PeerBuffers>(c, Work::f32, Work::f32, c.in_channels);
    const double ratio = double(c.out_rate) / c.in_rate;
    const BenchCase bench_case = c;
    return [handle, buffers, ratio, bench_case](const uint8_t* in, size_t frames, uint8_t* out, size_t capacity) {
        const BenchCase& c = bench_case;
        float* work_in = reinterpret_cast<float*>(buffers->in.data());
        float* work_out = reinterpret_cast<float*>(buffers->out.data());
        decode(in, frames * size_t(c.in_channels), c.in_bits, Work::f32, work_in);
        SRC_DATA data{};
        data.data_in = work_in;
        data.input_frames = long(frames);
        data.data_out = work_out;
        data.output_frames = long(capacity);
        data.src_ratio = ratio;
        src_process(handle.get(), &data);
        encode(work_out, size_t(data.output_frames_gen), c.in_channels, Work::f32, c, out);
        return size_t(data.output_frames_gen);
    };
}

// Column order of the table: our three levels, then the peers.
const Contender kContenders[] = {
    {"tarvelo", "exact", make_tarvelo},
    {"tarvelo", "high", make_tarvelo_high},
    {"tarvelo", "very-high", make_tarvelo_very_high},
    {"soxr", "SOXR_HQ", make_soxr_hq},
    {"soxr", "SOXR_VHQ", make_soxr_vhq},
    {"soxr", "SOXR_MQ", make_soxr_mq},
    {"swresample", "defaults", make_swresample},
    {"speexdsp", "quality 4", make_speexdsp},
    {"samplerate", "SINC_MEDIUM", make_samplerate},
};
constexpr size_t kContenderCount = sizeof kContenders / sizeof kContenders[0];
constexpr size_t kOurs = 3;  // columns of our levels
constexpr size_t kHigh = 1, kVeryHigh = 2, kSoxrHigh = 3, kSoxrVeryHigh = 4, kSoxrMedium = 5;

// A sweep and a tone, different in every channel, peaking at 0.62 of full scale times
// `gain`, packed in the case's input format.
std::vector<uint8_t> test_input(const BenchCase& c, double seconds, double gain) {
    const size_t frames = size_t(c.in_rate * seconds);
    const size_t sample_bytes = size_t(c.in_bits / 8);
    std::vector<uint8_t> bytes(frames * size_t(c.in_channels) * sample_bytes);
    uint8_t* p = bytes.data();
    constexpr double two_pi = 2 * 3.14159265358979323846;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / c.in_rate;
        const double sweep = std::sin(two_pi * (50.0 * t + 400.0 * t * t));
        for (int ch = 0; ch < c.in_channels; ++ch, p += sample_bytes) {
            const double tone = std::sin(two_pi * (1000.0 + 150.0 * ch) * t);
            const double value = gain * (0.37 * sweep + 0.25 * (ch % 2 ? -tone : tone));
            const int32_t v = int32_t(std::lrint(value * 2147483647.0));
            const uint32_t u = uint32_t(v);
            for (size_t b = 0; b < sample_bytes; ++b) p[b] = uint8_t(u >> (8 * (4 - sample_bytes + b)));
        }
    }
    return bytes;
}

struct Measurement {
    double realtime = 0.0;      // x realtime of the best run
    double ticks_per_sample = 0.0;  // TSC ticks per output sample (one channel value) of that run
    double ns_per_sample = 0.0;     // wall nanoseconds per output sample of that run
    size_t out_frames = 0;          // output frames of the last run
    size_t expected_frames = 0;     // input frames converted x output rate / input rate
};

// A contender that produced far fewer or more frames than the rates imply did not do the work
// its figure claims: allow 2% and 100 ms of output for a peer's delay.
bool plausible(const Measurement& m, const BenchCase& c) {
    const double slack = 0.02 * double(m.expected_frames) + c.out_rate / 10.0;
    return std::fabs(double(m.out_frames) - double(m.expected_frames)) <= slack;
}

// One timed run of a contender from a fresh converter; keeps the best of its runs in `best`
// and adds the run's seconds to `spent`.
void run_once(const Contender& contender, const BenchCase& c, const std::vector<uint8_t>& input, Measurement& best,
              double& spent) {
    const size_t block = block_frames(c);
    const size_t in_bytes = size_t(in_frame_bytes(c));
    const size_t frames = input.size() / in_bytes;
    const size_t capacity = out_capacity_frames(c);
    std::vector<uint8_t> output(capacity * size_t(out_frame_bytes(c)));
    const size_t converted = frames / block * block;
    best.expected_frames = size_t(uint64_t(converted) * uint64_t(c.out_rate) / uint64_t(c.in_rate));
    BlockConverter convert = contender.make(c);
    size_t produced = 0;
    const auto start = std::chrono::steady_clock::now();
    const uint64_t start_ticks = __rdtsc();
    for (size_t offset = 0; offset + block <= frames; offset += block)
        produced += convert(input.data() + offset * in_bytes, block, output.data(), capacity);
    const uint64_t ticks = __rdtsc() - start_ticks;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    spent += wall;
    const double speed = (double(frames) / c.in_rate) / wall;
    best.out_frames = produced;
    if (speed > best.realtime) {
        best.realtime = speed;
        best.ticks_per_sample = produced ? double(ticks) / (double(produced) * c.out_channels) : 0.0;
        best.ns_per_sample = produced ? 1e9 * wall / (double(produced) * c.out_channels) : 0.0;
    }
}

// TSC ticks per second, measured against the steady clock over 100 ms.
double tsc_hz() {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t start_ticks = __rdtsc();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
    }
    const uint64_t ticks = __rdtsc() - start_ticks;
    return double(ticks) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- Set-up per converter: a 10 ms file from a fresh converter (build it, convert the file
// in one call, flush the tail, destroy it), as a batch of short files or a new graph pays it.

constexpr int kSetupFiles = 201;   // timed files per contender and pair; the median is kept
constexpr int kSetupRounds = 3;    // the contenders take turns this many times

struct SetupCase {
    const char* label;
    int in_rate;
    int out_rate;
};
constexpr SetupCase kSetupCases[] = {
    {"2ch s16 44.1->48", 44100, 48000},
    {"2ch s16 48->44.1", 48000, 44100},
    {"2ch s16 96->44.1", 96000, 44100},
    {"2ch s16 44.1->96", 44100, 96000},
    {"2ch s16 96->48", 96000, 48000},
};

// Seconds of one 10 ms file through our converter at `level`.
double setup_tarvelo(const SetupCase& c, Quality level, const std::vector<uint8_t>& input, std::vector<uint8_t>& out) {
    const auto start = std::chrono::steady_clock::now();
    FormatConverter converter;
    const FormatConverter::Settings settings{level, true, true};
    if (converter.configure(make_extensible_format(false, 2, 16, c.in_rate, 0x3),
                            make_extensible_format(false, 2, 16, c.out_rate, 0x3), settings) != FormatProblem::none) {
        std::fprintf(stderr, "peer_bench: tarvelo cannot set up %s\n", c.label);
        std::exit(1);
    }
    const int32_t written = converter.convert(input.data(), int32_t(input.size()), out.data());
    converter.flush(out.data() + written);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of one 10 ms file through soxr at `recipe`, drained at the end as soxr documents.
double setup_soxr(const SetupCase& c, unsigned long recipe, const std::vector<uint8_t>& input, std::vector<uint8_t>& out) {
    const auto start = std::chrono::steady_clock::now();
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    soxr_error_t error = nullptr;
    soxr_t handle = soxr_create(c.in_rate, c.out_rate, 2, &error, &io, &quality, nullptr);
    if (error) {
        std::fprintf(stderr, "peer_bench: soxr cannot set up %s: %s\n", c.label, error);
        std::exit(1);
    }
    const size_t capacity = out.size() / 4;
    size_t done_in = 0, done_out = 0, total = 0;
    soxr_process(handle, input.data(), input.size() / 4, &done_in, out.data(), capacity, &done_out);
    total += done_out;
    do {
        soxr_process(handle, nullptr, 0, nullptr, out.data() + total * 4, capacity - total, &done_out);
        total += done_out;
    } while (done_out > 0 && total < capacity);
    soxr_delete(handle);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print_setup() {
    std::printf("\nset-up per converter: a 10 ms file of 16-bit stereo from a fresh converter (build, convert, "
                "flush, destroy),\n%d files per contender taking turns %d times, median in ms; 'first' is our "
                "level's first converter of the pair in this process (its design made)\n",
                kSetupFiles, kSetupRounds);
    std::printf("  %-18s %9s %9s %9s %9s %9s %9s %9s\n", "pair", "exact", "high", "first", "v-high", "first",
                "soxr HQ", "soxr VHQ");
    std::vector<uint8_t> out(size_t(1) << 20);
    for (const SetupCase& c : kSetupCases) {
        BenchCase shape{c.label, c.in_rate, c.out_rate, 2, 16, 2, 16, false};
        std::vector<uint8_t> input = test_input(shape, 0.01, kJudgedGain);
        QualityDesignCache::process().clear();
        const double first_high = setup_tarvelo(c, Quality::high, input, out);
        const double first_very_high = setup_tarvelo(c, Quality::very_high, input, out);
        std::vector<double> times[5];
        for (int round = 0; round < kSetupRounds; ++round)
            for (int file = 0; file < kSetupFiles / kSetupRounds + 1; ++file) {
                times[0].push_back(setup_tarvelo(c, Quality::exact, input, out));
                times[1].push_back(setup_tarvelo(c, Quality::high, input, out));
                times[2].push_back(setup_tarvelo(c, Quality::very_high, input, out));
                times[3].push_back(setup_soxr(c, SOXR_HQ, input, out));
                times[4].push_back(setup_soxr(c, SOXR_VHQ, input, out));
            }
        std::printf("  %-18s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f\n", c.label, 1e3 * median(times[0]),
                    1e3 * median(times[1]), 1e3 * first_high, 1e3 * median(times[2]), 1e3 * first_very_high,
                    1e3 * median(times[3]), 1e3 * median(times[4]));
    }
    std::printf("Goal: high and very-high <= 0.300 ms per converter (a design already made).\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--setup") == 0) {
        print_setup();
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (!(seconds > 0.0 && seconds <= 3600.0)) {
        std::fprintf(stderr, "Usage: peer_bench [SECONDS | --setup]   (0 < SECONDS <= 3600)\n");
        return 2;
    }
    std::printf("blocks of %zu input frames for every contender, %.0f s of audio per run, best of %d or more runs "
                "(at least %.1f s), single thread; figures are x realtime\n",
                kBlockFrames, seconds, kRepeats, kMinimumSeconds);
    std::printf("signal: a sweep and a tone at %.1f dBFS peak (judged); the row marked 'loud' takes it at %.1f dBFS\n",
                20.0 * std::log10(0.62 * kJudgedGain), 20.0 * std::log10(0.62 * kLoudGain));
    std::printf("ticks/sample: our rdtsc ticks per output sample (one channel value); TSC runs at %.3f GHz "
                "(measured against the steady clock), not necessarily the core clock\n",
                tsc_hz() / 1e9);
    std::printf("%-26s", "conversion");
    for (const Contender& c : kContenders) std::printf(" %11s", c.name);
    std::printf(" %9s %9s %9s %9s %8s\n", "exact/", "exact/", "high/", "v-high/", "ticks/");
    std::printf("%-26s", "");
    for (const Contender& c : kContenders) std::printf(" %11s", c.setting);
    std::printf(" %9s %9s %9s %9s %8s\n", "fastest", "soxr MQ", "soxr HQ", "soxr VHQ", "sample");

    struct Row {
        const BenchCase* bench_case;
        double gain;
        std::string label;
    };
    std::vector<Row> rows;
    for (const BenchCase& c : kCases) rows.push_back({&c, kJudgedGain, c.label});
    rows.push_back({&kCases[0], kLoudGain, std::string(kCases[0].label) + " loud"});

    std::string implausible;  // footnotes for contenders whose output length is off
    std::vector<std::vector<double>> nanoseconds;  // per row, per contender
    for (const Row& row : rows) {
        const BenchCase& c = *row.bench_case;
        const std::vector<uint8_t> input = test_input(c, seconds, row.gain);
        // Rounds over the contenders, so that a slow spell of the machine falls on all of them
        // alike; a contender drops out once it has its runs and its half second.
        Measurement results[kContenderCount];
        double spent[kContenderCount] = {};
        for (int round = 0; round < kMostRepeats; ++round) {
            bool ran = false;
            for (size_t i = 0; i < kContenderCount; ++i) {
                if (round >= kRepeats && spent[i] >= kMinimumSeconds) continue;
                run_once(kContenders[i], c, input, results[i], spent[i]);
                ran = true;
            }
            if (!ran) break;
        }
        double fastest_peer = 0.0;
        for (size_t i = kOurs; i < kContenderCount; ++i) fastest_peer = std::max(fastest_peer, results[i].realtime);
        std::printf("%-26s", row.label.c_str());
        nanoseconds.emplace_back();
        for (size_t i = 0; i < kContenderCount; ++i) {
            nanoseconds.back().push_back(results[i].ns_per_sample);
            const bool ok = plausible(results[i], c);
            std::printf(" %10.0f%c", results[i].realtime, ok ? 'x' : '!');
            if (!ok) {
                char line[160];
                std::snprintf(line, sizeof line, "  ! %s %s, %s: %zu output frames, about %zu expected\n",
                              kContenders[i].name, kContenders[i].setting, row.label.c_str(), results[i].out_frames,
                              results[i].expected_frames);
                implausible += line;
            }
        }
        std::printf(" %9.2f %9.2f %9.2f %9.2f %8.1f\n", results[0].realtime / fastest_peer,
                    results[0].realtime / results[kSoxrMedium].realtime,
                    results[kHigh].realtime / results[kSoxrHigh].realtime,
                    results[kVeryHigh].realtime / results[kSoxrVeryHigh].realtime, results[0].ticks_per_sample);
    }
    std::printf("\nGoals (rows not marked loud): high >= 1.20 x soxr HQ, very-high >= 1.20 x soxr VHQ "
                "(1.5 x the aim), exact >= 1.00 x the fastest peer.\n");

    std::printf("\nthe same runs in nanoseconds per output sample (one channel's value; wall time of the best run)\n");
    std::printf("%-26s", "conversion");
    for (const Contender& c : kContenders) std::printf(" %11s", c.name);
    std::printf("\n%-26s", "");
    for (const Contender& c : kContenders) std::printf(" %11s", c.setting);
    std::printf("\n");
    for (size_t r = 0; r < rows.size(); ++r) {
        std::printf("%-26s", rows[r].label.c_str());
        for (double ns : nanoseconds[r]) std::printf(" %11.2f", ns);
        std::printf("\n");
    }

    std::printf("\nPeers read and write what their library offers; plain loops do the rest, inside the timing:\n"
                "  6ch s24: soxr and swresample run on 32-bit integers, speexdsp and samplerate on floats;\n"
                "    loops unpack and pack the 24-bit samples.\n"
                "  2ch->6ch: swresample mixes itself (stereo to 5.1, its default matrix); soxr, speexdsp and\n"
                "    samplerate resample the stereo float signal and a loop up-mixes it (L, R, (L+R)/2, 0, L, R);\n"
                "    at 48->48 every peer is still called with equal rates, as a user of it would.\n"
                "  samplerate always works on floats; speexdsp on 16-bit samples when input and output are 16-bit.\n");
    if (!implausible.empty())
        std::printf("Figures marked ! come from a run whose output length does not match the rates:\n%s",
                    implausible.c_str());
    print_setup();
    return 0;
}
