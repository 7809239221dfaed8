// The peer's whole process for scripts/bench: what a plain libswresample converter does with a
// 16-bit stereo WAV file, reading and writing 8192-frame blocks (tarvelo-convert's default)
// through the same WAV reader and writer as tarvelo-convert, so the two differ only in their
// conversion and its per-call cost.
//   swr_file_loop IN.wav OUT.wav OUT_RATE
#include "convert/wave_format.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: swr_file_loop IN.wav OUT.wav OUT_RATE\n");
        return 2;
    }
    std::ifstream in_file(argv[1], std::ios::binary);
    WavReader reader(in_file);
    if (reader.read_header() != WavError::None || reader.format().Format.nChannels != 2 ||
        reader.format().Format.wBitsPerSample != 16) {
        std::fprintf(stderr, "swr_file_loop: %s is no 16-bit stereo WAV\n", argv[1]);
        return 1;
    }
    const int in_rate = int(reader.format().Format.nSamplesPerSec);
    const int out_rate = std::atoi(argv[3]);
    std::ofstream out_file(argv[2], std::ios::binary | std::ios::trunc);
    WavWriter writer(out_file, make_extensible_format(false, 2, 16, out_rate, 0x3));
    if (writer.write_header() != WavError::None) return 1;

    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_S16, out_rate, &stereo, AV_SAMPLE_FMT_S16, in_rate, 0,
                            nullptr) < 0 ||
        swr_init(context) < 0) {
        std::fprintf(stderr, "swr_file_loop: swr_init failed\n");
        return 1;
    }
    const int block = 8192;
    const int capacity = int(int64_t(block) * out_rate / in_rate) + 64;
    std::vector<uint8_t> input(size_t(block) * 4), output(size_t(capacity) * 4);
    for (;;) {
        const size_t frames = reader.read_frames(input.data(), size_t(block));
        const uint8_t* in_planes[1] = {input.data()};
        uint8_t* out_planes[1] = {output.data()};
        // An empty read drains the resampler's delay, as a converter does at the end.
        const int produced = swr_convert(context, out_planes, capacity, frames ? in_planes : nullptr, int(frames));
        if (produced < 0) return 1;
        if (produced > 0 && writer.write(output.data(), size_t(produced) * 4) != WavError::None) return 1;
        if (frames == 0 && produced == 0) break;
    }
    swr_free(&context);
    return writer.finish() == WavError::None ? 0 : 1;
}
