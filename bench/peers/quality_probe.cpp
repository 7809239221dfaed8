// quality_probe: converts the quality bench's signals (tones, tones beyond Nyquist, an impulse,
// short tones across the stopband, a swept sine), 32-bit float mono, with our three levels and the peers at their best settings,
// and writes each output as raw little-endian floats for scripts/quality's analysis. Peers and
// ours each get the whole signal and give their whole output, the tail included.
//   quality_probe DIR      writes DIR/manifest.tsv and one .f32 file per conversion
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
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using tarvelo::Quality;

namespace {

using Signal = std::vector<float>;
using Converter = Signal (*)(const Signal& in, int in_rate, int out_rate);

// Callers count on this never returning: they use the handle or go on with the format straight
// after their check. Files and manifest rows written before the failure stay on disk.
[[noreturn]] void fail(const char* who, const char* why) {
    std::fprintf(stderr, "quality_probe: %s: %s\n", who, why);
    std::exit(1);
}

// Streams the signal through a fresh converter, so no state carries over from one signal to the
// next, and joins the block outputs and the flushed tail into one signal.
Signal ours(const Signal& in, int in_rate, int out_rate, Quality level) {
    FormatConverter converter;
    if (converter.set_quality(level) != S_OK ||
        converter.set_input_format(make_extensible_format(true, 1, 32, in_rate, default_channel_mask(1))) != S_OK)
        fail("tarvelo", "input format refused");
    converter.set_output_format(make_extensible_format(true, 1, 32, out_rate, default_channel_mask(1)));
    if (!converter.has_state()) fail("tarvelo", "output format refused");
    // 10 ms blocks, as a player delivers them.
    const size_t block = size_t(in_rate / 100);
    // One buffer serves each block and the flush; it is sized for a full block, for example 441
    // input frames at 44.1 kHz. Mono float makes one frame one element of the vector.
    Signal out, room(size_t(converter.max_output_frames(int64_t(block))));
    for (size_t offset = 0; offset < in.size(); offset += block) {
        // Keeps a last, shorter block from reading past the end. The signals built in main come
        // out even, such as 88200 frames at 44.1 kHz in 200 blocks of 441.
        const size_t frames = std::min(block, in.size() - offset);
        // The converter counts in bytes both ways: 4 per mono float frame, hence the
        // multiplication here and the division by 4 below.
        const int32_t bytes = converter.convert(reinterpret_cast<const uint8_t*>(in.data() + offset),
                                                int32_t(frames * 4), reinterpret_cast<uint8_t*>(room.data()));
        out.insert(out.end(), room.begin(), room.begin() + bytes / 4);
    }
    // Has to follow the last block: it fetches what the converter still holds, and without it the
    // output would end short.
    const int32_t bytes = converter.flush(reinterpret_cast<uint8_t*>(room.data()));
    out.insert(out.end(), room.begin(), room.begin() + bytes / 4);
    return out;
}
Signal ours_exact(const Signal& in, int a, int b) { return ours(in, a, b, Quality::exact); }
Signal ours_high(const Signal& in, int a, int b) { return ours(in, a, b, Quality::high); }
Signal ours_very_high(const Signal& in, int a, int b) { return ours(in, a, b, Quality::very_high); }

Signal soxr_at(const Signal& in, int in_rate, int out_rate, unsigned long recipe) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    // Room for the nominal length plus a margin: 88200 frames from 44.1 to 48 kHz give 96000 +
    // 1024. Multiplying before dividing keeps the fraction, but the product passes 32 bits for the
    // long sweep (768000 x 44100), so size_t must be 64 bits wide.
    Signal out(in.size() * size_t(out_rate) / size_t(in_rate) + 1024);
    size_t done_in = 0, done_out = 0;
    const soxr_error_t error = soxr_oneshot(in_rate, out_rate, 1, in.data(), in.size(), &done_in, out.data(),
                                            out.size(), &done_out, &io, &quality, nullptr);
    if (error) fail("soxr", error);
    // The margin has to go, or the analysis would read the unused zeros as part of the output.
    out.resize(done_out);
    return out;
}
Signal soxr_high(const Signal& in, int a, int b) { return soxr_at(in, a, b, SOXR_HQ); }
Signal soxr_very_high(const Signal& in, int a, int b) { return soxr_at(in, a, b, SOXR_VHQ); }

Signal swresample(const Signal& in, int in_rate, int out_rate) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT, out_rate, &mono, AV_SAMPLE_FMT_FLT, in_rate, 0,
                            nullptr) < 0 ||
        swr_init(context) < 0)
        fail("swresample", "swr_init failed");
    Signal out(in.size() * size_t(out_rate) / size_t(in_rate) + 4096);
    const uint8_t* in_planes[] = {reinterpret_cast<const uint8_t*>(in.data())};
    uint8_t* out_planes[] = {reinterpret_cast<uint8_t*>(out.data())};
    // Returns frames written, which for mono is also the number of floats, so it serves as the
    // offset for the tail below.
    int done = swr_convert(context, out_planes, int(out.size()), in_planes, int(in.size()));
    if (done < 0) fail("swresample", "swr_convert failed");
    // The second call gets null input, which tells swresample to drain its buffered frames. They
    // must land right behind the first part, with the capacity reduced by what is already used.
    out_planes[0] = reinterpret_cast<uint8_t*>(out.data() + done);
    const int tail = swr_convert(context, out_planes, int(out.size()) - done, nullptr, 0);
    swr_free(&context);
    out.resize(size_t(done + std::max(tail, 0)));
    return out;
}

Signal speexdsp(const Signal& in, int in_rate, int out_rate) {
    int error = 0;
    SpeexResamplerState* state = speex_resampler_init(1, spx_uint32_t(in_rate), spx_uint32_t(out_rate), 10, &error);
    if (!state) fail("speexdsp", speex_resampler_strerror(error));
    // Its delay's worth of silence after the signal pushes the tail out.
    Signal padded = in;
    padded.resize(in.size() + size_t(speex_resampler_get_input_latency(state)), 0.0f);
    // Sized from the padded length, since the added silence yields output too.
    Signal out(padded.size() * size_t(out_rate) / size_t(in_rate) + 1024);
    // Both lengths go in as what is available and come back as what was consumed and written;
    // out_len then trims the output.
    spx_uint32_t in_len = spx_uint32_t(padded.size()), out_len = spx_uint32_t(out.size());
    speex_resampler_process_float(state, 0, padded.data(), &in_len, out.data(), &out_len);
    speex_resampler_destroy(state);
    out.resize(out_len);
    return out;
}

Signal samplerate_best(const Signal& in, int in_rate, int out_rate) {
    Signal out(in.size() * size_t(out_rate) / size_t(in_rate) + 1024);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = long(in.size());
    data.data_out = out.data();
    data.output_frames = long(out.size());
    // Output over input, the direction libsamplerate expects: 44.1 to 48 kHz is about 1.088.
    data.src_ratio = double(out_rate) / in_rate;
    const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
    if (error) fail("samplerate", src_strerror(error));
    out.resize(size_t(data.output_frames_gen));
    return out;
}

struct Contender {
    const char* name;  // as the table shows it
    Converter convert;
};
const Contender kContenders[] = {
    {"tarvelo exact", ours_exact},      {"tarvelo high", ours_high},
    {"tarvelo very-high", ours_very_high}, {"soxr HQ", soxr_high},
    {"soxr VHQ", soxr_very_high},       {"swresample defaults", swresample},
    {"speexdsp 10", speexdsp},          {"samplerate best", samplerate_best},
};

struct Pair {
    int in_rate, out_rate;
};
// The two downward pairs also get the beyond and stopband tones, and the one from 96 kHz the sweep
// as well.
constexpr Pair kPairs[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}, {44100, 96000}};

// Tones as fractions of the lower Nyquist frequency (0: 20 Hz, 1: 1 kHz): the 44.1 kHz table's
// 9.9, 19 and 20.9 kHz, the goal band's edge 0.91 and gain's 0.95. Beyond: rejection tones.
constexpr double kTones[] = {0.0, 1.0, 0.449, 0.862, 0.91, 0.948, 0.95};
// Here 1.0 really is the lower Nyquist frequency, not the 1 kHz marker it is in the list above.
constexpr double kBeyond[] = {1.0, 1.0522, 1.2, 1.5, 1.9};
// Must be at least 2, because the tone spacing divides by this count minus one.
constexpr int kStopbandTones = 60;  // per downward pair, for the response pictures

constexpr double kPi = 3.14159265358979323846;
constexpr double kAmplitude = 0.5;  // -6 dBFS

Signal tone(double frequency, int rate, double seconds) {
    Signal x(size_t(rate * seconds));
    for (size_t n = 0; n < x.size(); ++n) x[n] = float(kAmplitude * std::sin(2.0 * kPi * frequency * double(n) / rate));
    return x;
}

// A linear sweep from 20 Hz to just below the input's Nyquist frequency.
Signal sweep(int rate, double seconds) {
    Signal x(size_t(rate * seconds));
    const double f0 = 20.0, f1 = 0.4995 * rate;
    for (size_t n = 0; n < x.size(); ++n) {
        const double t = double(n) / rate;
        // The phase is the integral of a frequency rising linearly from f0 to f1, which is where
        // the 2 in the divisor comes from. At 96 kHz, f1 is 47952 Hz.
        x[n] = float(kAmplitude * std::sin(2.0 * kPi * (f0 * t + (f1 - f0) * t * t / (2.0 * seconds))));
    }
    return x;
}

// Closing is checked as well, because buffered data may fail to reach the disk only then.
void write(const std::string& path, const Signal& y) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(y.data(), 4, y.size(), file) != y.size() || std::fclose(file) != 0)
        fail("write", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: quality_probe DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Opened before any conversion, so a directory that does not exist ends the run at once; it is
    // not created here.
    FILE* manifest = std::fopen((dir + "/manifest.tsv").c_str(), "w");
    if (!manifest) fail("manifest", dir.c_str());
    std::fprintf(manifest, "contender\tin_rate\tout_rate\tkind\tfrequency\tfile\n");
    int index = 0;
    // Numbers the files across the whole run and adds the manifest row only once the file is
    // written. The present lists give 160 signals for each of 8 contenders, so names run from 0000
    // to 1279.
    auto run = [&](const Contender& c, const Pair& p, const char* kind, double frequency, const Signal& in) {
        char name[64];
        std::snprintf(name, sizeof name, "%04d.f32", index++);
        write(dir + "/" + name, c.convert(in, p.in_rate, p.out_rate));
        std::fprintf(manifest, "%s\t%d\t%d\t%s\t%.6f\t%s\n", c.name, p.in_rate, p.out_rate, kind, frequency, name);
    };
    for (const Pair& p : kPairs) {
        const double nyquist = 0.5 * std::min(p.in_rate, p.out_rate);
        std::vector<std::pair<double, Signal>> tones, beyond;
        for (double fraction : kTones) {
            // The exact comparisons hold because 0.0 and 1.0 are literal markers in the list.
            // Other fractions scale: 0.862 of 22050 Hz is about 19007 Hz.
            const double f = fraction == 0.0 ? 20.0 : fraction == 1.0 ? 1000.0 : fraction * nyquist;
            tones.emplace_back(f, tone(f, p.in_rate, 2.0));
        }
        // Only tones the input rate can carry are kept: from 48 kHz just 1.0 and 1.0522 (about
        // 23201 Hz) stay below 24000 Hz, while from 96 kHz all five do.
        if (p.out_rate < p.in_rate)
            for (double fraction : kBeyond)
                if (fraction * nyquist < 0.5 * p.in_rate)
                    beyond.emplace_back(fraction * nyquist, tone(fraction * nyquist, p.in_rate, 2.0));
        // Going down, the response beyond the output's Nyquist frequency cannot be read from
        // the impulse's output (it folds into the band): short tones from 0.9 of the output's
        // Nyquist frequency to the input's give it point by point.
        std::vector<std::pair<double, Signal>> stopband;
        if (p.out_rate < p.in_rate)
            for (int i = 0; i < kStopbandTones; ++i) {
                // Evenly spaced with both ends included: from 96 to 44.1 kHz, i = 0 gives 19845 Hz
                // and i = 59 gives 47760 Hz, in steps of about 473 Hz.
                const double f = 0.45 * p.out_rate + (0.4975 * p.in_rate - 0.45 * p.out_rate) * i / (kStopbandTones - 1);
                stopband.emplace_back(f, tone(f, p.in_rate, 0.25));
            }
        // One second of silence with the impulse in the middle leaves room for the filter's
        // ringing on both sides.
        Signal impulse(size_t(p.in_rate), 0.0f);
        impulse[impulse.size() / 2] = 1.0f;
        for (const Contender& c : kContenders) {
            for (const auto& [f, x] : tones) run(c, p, "tone", f, x);
            for (const auto& [f, x] : beyond) run(c, p, "beyond", f, x);
            for (const auto& [f, x] : stopband) run(c, p, "stopband", f, x);
            // The frequency column holds the impulse's input frame here, 22050 at 44.1 kHz; for
            // the sweep it holds the length in seconds.
            run(c, p, "impulse", double(impulse.size() / 2), impulse);
            if (p.in_rate == 96000) run(c, p, "sweep", 8.0, sweep(p.in_rate, 8.0));
        }
    }
    std::fclose(manifest);
    return 0;
}
