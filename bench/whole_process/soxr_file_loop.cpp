// The peer's whole process for scripts/bench: what a plain libsoxr converter does with 16-bit
// stereo WAV files, reading and writing 8192-frame blocks (tarvelo-convert's default) through
// the same WAV reader and writer as tarvelo-convert, so the two differ only in their
// conversion and its set-up. One file, or a batch into a folder in one process, each file
// through a converter of its own as tarvelo-convert's batch builds one per file.
//   soxr_file_loop HQ|VHQ OUT_RATE IN.wav OUT.wav
//   soxr_file_loop HQ|VHQ OUT_RATE -d DIR IN.wav...
#include "convert/wave_format.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"

#include <soxr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlockFrames = 8192;
constexpr size_t kFrameBytes = 4;  // 16-bit stereo

bool convert_file(const char* in_path, const std::string& out_path, unsigned long recipe, int out_rate) {
    std::ifstream in_file(in_path, std::ios::binary);
    WavReader reader(in_file);
    if (reader.read_header() != WavError::None || reader.format().Format.nChannels != 2 ||
        reader.format().Format.wBitsPerSample != 16) {
        std::fprintf(stderr, "soxr_file_loop: %s is no 16-bit stereo WAV\n", in_path);
        return false;
    }
    const int in_rate = int(reader.format().Format.nSamplesPerSec);
    std::ofstream out_file(out_path, std::ios::binary | std::ios::trunc);
    WavWriter writer(out_file, make_extensible_format(false, 2, 16, out_rate, 0x3));
    if (writer.write_header() != WavError::None) return false;

    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(in_rate, out_rate, 2, &error, &io, &quality, nullptr);
    if (error) {
        std::fprintf(stderr, "soxr_file_loop: %s\n", error);
        return false;
    }
    const size_t capacity = size_t(uint64_t(kBlockFrames) * uint64_t(out_rate) / uint64_t(in_rate)) + 256;
    std::vector<uint8_t> input(kBlockFrames * kFrameBytes), output(capacity * kFrameBytes);
    bool ok = true;
    for (;;) {
        const size_t frames = reader.read_frames(input.data(), kBlockFrames);
        size_t done_in = 0, produced = 0;
        // An empty read drains the resampler's delay, as a converter does at the end.
        error = soxr_process(soxr, frames ? input.data() : nullptr, frames, frames ? &done_in : nullptr,
                             output.data(), capacity, &produced);
        if (error) {
            ok = false;
            break;
        }
        if (produced > 0 && writer.write(output.data(), produced * kFrameBytes) != WavError::None) {
            ok = false;
            break;
        }
        if (frames == 0 && produced == 0) break;
    }
    soxr_delete(soxr);
    return writer.finish() == WavError::None && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool batch = argc >= 5 && std::strcmp(argv[3], "-d") == 0;
    if ((argc != 5 && !batch) || (std::strcmp(argv[1], "HQ") != 0 && std::strcmp(argv[1], "VHQ") != 0)) {
        std::fprintf(stderr, "usage: soxr_file_loop HQ|VHQ OUT_RATE IN.wav OUT.wav\n"
                             "       soxr_file_loop HQ|VHQ OUT_RATE -d DIR IN.wav...\n");
        return 2;
    }
    const unsigned long recipe = std::strcmp(argv[1], "HQ") == 0 ? SOXR_HQ : SOXR_VHQ;
    const int out_rate = std::atoi(argv[2]);
    if (!batch) return convert_file(argv[3], argv[4], recipe, out_rate) ? 0 : 1;
    int failed = 0;
    for (int i = 5; i < argc; ++i) {
        const char* slash = std::strrchr(argv[i], '/');
        const std::string name = slash ? slash + 1 : argv[i];
        if (!convert_file(argv[i], std::string(argv[4]) + "/" + name, recipe, out_rate)) ++failed;
    }
    return failed ? 1 : 0;
}
