// peer_bench: converts the same 16-bit stereo input in 10 ms blocks with our FormatConverter
// and with four peer resamplers at their usual settings, and prints x realtime per rate pair
// with our ratio to the fastest peer. Speed only: the peers' outputs are not compared.
//   peer_bench [SECONDS]   (seconds of audio per run, default 20)
#include "convert/format_converter.h"
#include "convert/wave_format.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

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

namespace {

constexpr int kChannels = 2;
constexpr int kRepeats = 3;  // best of three runs

struct RatePair {
    int in_rate;
    int out_rate;
};
constexpr RatePair kPairs[] = {{44100, 48000}, {48000, 44100}, {96000, 48000}, {44100, 192000}};

// Converts one 10 ms block: `frames` interleaved input frames into out (room for the block's
// output plus slack); returns output frames.
using BlockConverter = std::function<size_t(const int16_t* in, size_t frames, int16_t* out, size_t out_capacity)>;
// Makes a fresh converter for a rate pair, so every run starts from silence.
using ConverterFactory = std::function<BlockConverter(int in_rate, int out_rate)>;

struct Contender {
    const char* name;
    const char* setting;
    ConverterFactory make;
};

BlockConverter make_tarvelo(int in_rate, int out_rate) {
    auto converter = std::make_shared<FormatConverter>();
    converter->set_input_format(make_extensible_format(false, kChannels, 16, in_rate, 0x3));
    converter->set_output_format(make_extensible_format(false, kChannels, 16, out_rate, 0x3));
    return [converter](const int16_t* in, size_t frames, int16_t* out, size_t) {
        const int32_t bytes = converter->convert(reinterpret_cast<const uint8_t*>(in),
                                                 int32_t(frames * kChannels * 2), reinterpret_cast<uint8_t*>(out));
        return size_t(bytes) / (kChannels * 2);
    };
}

BlockConverter make_soxr(int in_rate, int out_rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    std::shared_ptr<soxr> handle(soxr_create(in_rate, out_rate, kChannels, &error, &io, &quality, nullptr), soxr_delete);
    if (error) {
        std::fprintf(stderr, "peer_bench: soxr: %s\n", error);
        std::exit(1);
    }
    return [handle](const int16_t* in, size_t frames, int16_t* out, size_t capacity) {
        size_t done_in = 0, done_out = 0;
        soxr_process(handle.get(), in, frames, &done_in, out, capacity, &done_out);
        return done_out;
    };
}

BlockConverter make_swresample(int in_rate, int out_rate) {
    SwrContext* context = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_S16, out_rate, &stereo, AV_SAMPLE_FMT_S16, in_rate, 0,
                            nullptr) < 0 ||
        swr_init(context) < 0) {
        std::fprintf(stderr, "peer_bench: swresample: cannot set up %d -> %d\n", in_rate, out_rate);
        std::exit(1);
    }
    std::shared_ptr<SwrContext> handle(context, [](SwrContext* c) { swr_free(&c); });
    return [handle](const int16_t* in, size_t frames, int16_t* out, size_t capacity) {
        const uint8_t* in_planes[] = {reinterpret_cast<const uint8_t*>(in)};
        uint8_t* out_planes[] = {reinterpret_cast<uint8_t*>(out)};
        const int produced = swr_convert(handle.get(), out_planes, int(capacity), in_planes, int(frames));
        return produced > 0 ? size_t(produced) : 0;
    };
}

BlockConverter make_speexdsp(int in_rate, int out_rate) {
    int error = 0;
    std::shared_ptr<SpeexResamplerState> handle(
        speex_resampler_init(kChannels, spx_uint32_t(in_rate), spx_uint32_t(out_rate), SPEEX_RESAMPLER_QUALITY_DEFAULT, &error),
        speex_resampler_destroy);
    if (!handle || error != RESAMPLER_ERR_SUCCESS) {
        std::fprintf(stderr, "peer_bench: speexdsp: %s\n", speex_resampler_strerror(error));
        std::exit(1);
    }
    return [handle](const int16_t* in, size_t frames, int16_t* out, size_t capacity) {
        spx_uint32_t in_len = spx_uint32_t(frames), out_len = spx_uint32_t(capacity);
        speex_resampler_process_interleaved_int(handle.get(), in, &in_len, out, &out_len);
        return size_t(out_len);
    };
}

BlockConverter make_samplerate(int in_rate, int out_rate) {
    int error = 0;
    std::shared_ptr<SRC_STATE> handle(src_new(SRC_SINC_MEDIUM_QUALITY, kChannels, &error), src_delete);
    if (!handle) {
        std::fprintf(stderr, "peer_bench: samplerate: %s\n", src_strerror(error));
        std::exit(1);
    }
    // libsamplerate works on floats: the 16-bit conversions are part of its cost.
    auto in_float = std::make_shared<std::vector<float>>();
    auto out_float = std::make_shared<std::vector<float>>();
    const double ratio = double(out_rate) / in_rate;
    return [handle, in_float, out_float, ratio](const int16_t* in, size_t frames, int16_t* out, size_t capacity) {
        in_float->resize(frames * kChannels);
        out_float->resize(capacity * kChannels);
        src_short_to_float_array(in, in_float->data(), int(frames * kChannels));
        SRC_DATA data{};
        data.data_in = in_float->data();
        data.input_frames = long(frames);
        data.data_out = out_float->data();
        data.output_frames = long(capacity);
        data.src_ratio = ratio;
        src_process(handle.get(), &data);
        src_float_to_short_array(out_float->data(), out, int(data.output_frames_gen * kChannels));
        return size_t(data.output_frames_gen);
    };
}

const Contender kContenders[] = {
    {"tarvelo", "ours", make_tarvelo},
    {"soxr", "SOXR_HQ", make_soxr},
    {"swresample", "defaults", make_swresample},
    {"speexdsp", "quality 4", make_speexdsp},
    {"samplerate", "SINC_MEDIUM", make_samplerate},
};
constexpr size_t kContenderCount = sizeof kContenders / sizeof kContenders[0];

std::vector<int16_t> test_input(int rate, double seconds) {
    const size_t frames = size_t(rate * seconds);
    std::vector<int16_t> samples(frames * kChannels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double sweep = std::sin(2 * 3.14159265358979323846 * (50.0 * t + 400.0 * t * t));
        const double tone = std::sin(2 * 3.14159265358979323846 * 1000.0 * t);
        samples[i * 2] = int16_t(12000 * sweep + 8000 * tone);
        samples[i * 2 + 1] = int16_t(12000 * tone - 8000 * sweep);
    }
    return samples;
}

// x realtime of the best of kRepeats runs over the whole input.
double measure(const Contender& contender, const RatePair& pair, const std::vector<int16_t>& input, size_t* out_frames) {
    const size_t block = size_t(pair.in_rate / 100);  // 10 ms
    const size_t frames = input.size() / kChannels;
    const size_t capacity = block * size_t(pair.out_rate) / size_t(pair.in_rate) + 64;
    std::vector<int16_t> output(capacity * kChannels);
    double best = 0.0;
    for (int r = 0; r < kRepeats; ++r) {
        BlockConverter convert = contender.make(pair.in_rate, pair.out_rate);
        size_t produced = 0;
        const auto start = std::chrono::steady_clock::now();
        for (size_t offset = 0; offset + block <= frames; offset += block)
            produced += convert(input.data() + offset * kChannels, block, output.data(), capacity);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double speed = (double(frames) / pair.in_rate) / wall;
        best = std::max(best, speed);
        *out_frames = produced;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (!(seconds > 0.0 && seconds <= 3600.0)) {
        std::fprintf(stderr, "Usage: peer_bench [SECONDS]   (0 < SECONDS <= 3600)\n");
        return 2;
    }
    std::printf("16-bit stereo, 10 ms blocks, %.0f s of audio per run, best of %d; figures are x realtime\n", seconds,
                kRepeats);
    std::printf("%-16s", "rate pair");
    for (const Contender& c : kContenders) std::printf(" %13s", c.name);
    std::printf(" %14s\n", "ours/fastest");
    std::printf("%-16s", "");
    for (const Contender& c : kContenders) std::printf(" %13s", c.setting);
    std::printf("\n");

    for (const RatePair& pair : kPairs) {
        const std::vector<int16_t> input = test_input(pair.in_rate, seconds);
        double speeds[kContenderCount];
        size_t out_frames = 0;
        for (size_t i = 0; i < kContenderCount; ++i) speeds[i] = measure(kContenders[i], pair, input, &out_frames);
        const double fastest_peer = *std::max_element(speeds + 1, speeds + kContenderCount);
        char label[32];
        std::snprintf(label, sizeof label, "%d->%d", pair.in_rate, pair.out_rate);
        std::printf("%-16s", label);
        for (double s : speeds) std::printf(" %12.1fx", s);
        std::printf(" %14.2f\n", speeds[0] / fastest_peer);
    }
    return 0;
}
