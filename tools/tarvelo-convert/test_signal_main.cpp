// tarvelo-testsignal: writes the demo's test signal, a logarithmic sweep from 20 Hz to 20 kHz
// plus a steady 1 kHz tone, as a 16-bit stereo 44.1 kHz WAV file.
//   tarvelo-testsignal OUTPUT [SECONDS]
#include "convert/wave_format.h"
#include "wav/wav_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kRate = 44100;
constexpr int32_t kChannels = 2;
// Sweep and tone each at a quarter of full scale: their sum never clips.
constexpr double kLevel = 0.25 * 32767.0;

int16_t sample(double value) { return static_cast<int16_t>(std::lround(value * kLevel)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "Usage: tarvelo-testsignal OUTPUT [SECONDS]\n";
        return 2;
    }
    const double seconds = argc == 3 ? std::atof(argv[2]) : 10.0;
    if (!(seconds > 0.0 && seconds <= 3600.0)) {
        std::cerr << "tarvelo-testsignal: SECONDS must be above 0 and at most 3600\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "tarvelo-testsignal: cannot create '" << argv[1] << "'\n";
        return 1;
    }
    const WAVEFORMATEXTENSIBLE format = make_extensible_format(false, kChannels, 16, kRate, default_channel_mask(kChannels));
    WavWriter writer(out, format);
    if (writer.write_header() != WavError::None) {
        std::cerr << "tarvelo-testsignal: " << writer.error_message() << '\n';
        return 1;
    }

    const int64_t frames = static_cast<int64_t>(seconds * kRate);
    const double sweep_ratio = std::log(20000.0 / 20.0);
    std::vector<uint8_t> block;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        // Phase of an exponential sweep: 20 Hz at t = 0, 20 kHz at the end.
        const double phase = 2 * kPi * 20.0 * seconds / sweep_ratio * (std::exp(sweep_ratio * t / seconds) - 1.0);
        const double tone = std::sin(2 * kPi * 1000.0 * t);
        const int16_t left = sample(std::sin(phase) + tone);
        const int16_t right = sample(std::sin(phase + kPi / 2) + tone);
        for (int16_t s : {left, right}) {
            block.push_back(static_cast<uint8_t>(s & 0xFF));
            block.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        }
        if (block.size() >= 1 << 16 || i + 1 == frames) {
            if (writer.write(block.data(), block.size()) != WavError::None) {
                std::cerr << "tarvelo-testsignal: " << writer.error_message() << '\n';
                return 1;
            }
            block.clear();
        }
    }
    if (writer.finish() != WavError::None) {
        std::cerr << "tarvelo-testsignal: " << writer.error_message() << '\n';
        return 1;
    }
    return 0;
}
