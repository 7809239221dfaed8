// tarvelo-convert as its users run it beside sox and ffmpeg: piped inputs of every type the
// library reads, down-mix levels against ffmpeg's, and up-mixes that change nothing that was
// there. Files are made by sox and ffmpeg at test time. Native only.
#include "shell_run.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tool_test;

// ---- piped inputs: the same bytes as from the named file ----

struct PipedCase {
    const char* name;
    const char* make;  // writes src.* with ffmpeg or sox
    const char* file;
};
void PrintTo(const PipedCase& c, std::ostream* os) { *os << c.name; }

class PipedInputs : public testing::TestWithParam<PipedCase> {};

TEST_P(PipedInputs, ConvertToTheBytesOfTheNamedFile) {
    const PipedCase& c = GetParam();
    ScratchFolder folder;
    ASSERT_EQ(shell(folder, c.make).status, 0) << c.make;
    const std::string file = c.file;
    const ShellRun named = shell(folder, "\"$T\" -q -r 48k " + file + " named.wav");
    ASSERT_EQ(named.status, 0) << named.standard_error;
    for (const std::string& command : {"\"$T\" -q -r 48k - redirected.wav < " + file,
                                       "cat " + file + " | \"$T\" -q -r 48k - piped.wav",
                                       "mkfifo fifo && { cat " + file + " > fifo & } && \"$T\" -q -r 48k fifo fifo.wav"}) {
        const ShellRun run = shell(folder, command);
        EXPECT_EQ(run.status, 0) << command << ": " << run.standard_error;
    }
    const std::string expected = read_file(folder.path("named.wav"));
    ASSERT_GT(expected.size(), 1000u);
    for (const char* output : {"redirected.wav", "piped.wav", "fifo.wav"})
        EXPECT_TRUE(read_file(folder.path(output)) == expected) << output << " differs from the named file's";
    // Nothing of the piped audio is left in the temporary folder: the run's files are its own.
    EXPECT_EQ(shell(folder, "ls \"${TMPDIR:-/tmp}\" | grep -q \"^tarvelo-convert-input-\" && exit 1; exit 0").status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, PipedInputs,
    testing::Values(
        PipedCase{"Flac", "\"$FFMPEG\" -v error -f lavfi -i sine=f=440:d=1:r=44100 -ac 2 -c:a flac src.flac", "src.flac"},
        PipedCase{"OggVorbis", "\"$FFMPEG\" -v error -f lavfi -i sine=f=440:d=1:r=44100 -ac 2 -c:a libvorbis src.ogg",
                  "src.ogg"},
        PipedCase{"Opus", "\"$FFMPEG\" -v error -f lavfi -i sine=f=440:d=1:r=48000 -ac 2 -c:a libopus src.opus", "src.opus"},
        PipedCase{"Aiff", "\"$SOX\" -n -r 44100 -b 16 -c 2 src.aiff synth 1 sine 440", "src.aiff"},
        PipedCase{"Caf", "\"$FFMPEG\" -v error -f lavfi -i sine=f=440:d=1:r=44100 -c:a pcm_s24le src.caf", "src.caf"}),
    [](const testing::TestParamInfo<PipedCase>& info) { return std::string(info.param.name); });

// ---- down-mix levels ----

std::vector<int16_t> samples_of(const std::string& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

double rms_db(const std::vector<int16_t>& samples) {
    double sum = 0.0;
    for (const int16_t s : samples) sum += double(s) * s;
    return 10.0 * std::log10(sum / double(samples.size()) / (32768.0 * 32768.0));
}

struct DownmixCase {
    const char* name;
    const char* make;  // src.wav
    int channels;
};
void PrintTo(const DownmixCase& c, std::ostream* os) { *os << c.name; }

class DownmixLevel : public testing::TestWithParam<DownmixCase> {};

// The high levels keep the level as ffmpeg's -ac does, with nothing clipped; the exact level
// keeps its coefficients and bytes and says what clipped.
TEST_P(DownmixLevel, HighLevelsClipNothingAndMatchFfmpeg) {
    const DownmixCase& c = GetParam();
    ScratchFolder folder;
    ASSERT_EQ(shell(folder, c.make).status, 0);
    const std::string channels = std::to_string(c.channels);
    ASSERT_EQ(shell(folder, "\"$FFMPEG\" -v error -i src.wav -ac " + channels + " -f s16le ffmpeg.raw").status, 0);
    const double reference = rms_db(samples_of(read_file(folder.path("ffmpeg.raw"))));
    for (const char* level : {"high", "very-high"}) {
        const ShellRun run = shell(folder, std::string("\"$T\" -q --quality ") + level + " -c " + channels +
                                               " --out-raw src.wav ours.raw");
        EXPECT_EQ(run.status, 0) << run.standard_error;
        EXPECT_EQ(run.standard_error.find("clipped"), std::string::npos) << level << ": " << run.standard_error;
        const double ours = rms_db(samples_of(read_file(folder.path("ours.raw"))));
        EXPECT_NEAR(ours, reference, 0.5) << level;
    }
    // The plain coefficients, when asked, are loud enough to clip these.
    const ShellRun plain = shell(folder, "\"$T\" -q --no-normalize -c " + channels + " --out-raw src.wav plain.raw");
    EXPECT_NE(plain.standard_error.find("were clipped"), std::string::npos) << plain.standard_error;
    const ShellRun exact = shell(folder, "\"$T\" -q --quality exact -c " + channels + " --out-raw src.wav exact.raw");
    EXPECT_EQ(exact.status, 0);
    EXPECT_NE(exact.standard_error.find("were clipped"), std::string::npos) << exact.standard_error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownmixLevel,
    testing::Values(
        // Identical channels at -1 dBFS (0.891) and -6 dBFS (0.501): the plain sums pass full scale.
        DownmixCase{"StereoToMonoAtMinus1dB",
                    "\"$FFMPEG\" -v error -f lavfi -i \"aevalsrc=0.891*sin(2*PI*440*t)|0.891*sin(2*PI*440*t):s=48000:d=1\" "
                    "-c:a pcm_s16le src.wav",
                    1},
        DownmixCase{"FivePointOneToStereoAtMinus6dB",
                    "\"$FFMPEG\" -v error -f lavfi -i \"aevalsrc=0.501*sin(2*PI*440*t):s=48000:d=1\" -af "
                    "\"pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" -c:a pcm_s16le src.wav",
                    2}),
    [](const testing::TestParamInfo<DownmixCase>& info) { return std::string(info.param.name); });

// ---- up-mix at an unchanged rate and encoding ----

TEST(Upmix, KeepsTheOriginalChannelsAndAddsDigitalSilence) {
    ScratchFolder folder;
    ASSERT_EQ(shell(folder, "\"$FFMPEG\" -v error -f lavfi -i sine=f=440:d=0.5:r=44100 -af volume=-3dB -ac 2 "
                            "-c:a pcm_s16le -f s16le src.raw")
                  .status,
              0);
    const std::vector<int16_t> input = samples_of(read_file(folder.path("src.raw")));
    for (const char* level : {"high", "very-high"}) {
        const ShellRun run =
            shell(folder, std::string("\"$T\" -q --quality ") + level + " -i s16:2:44100 -c 6 --out-raw src.raw six.raw");
        ASSERT_EQ(run.status, 0) << run.standard_error;
        const std::vector<int16_t> six = samples_of(read_file(folder.path("six.raw")));
        ASSERT_EQ(six.size(), input.size() / 2 * 6) << level;
        size_t changed = 0, noisy = 0;
        for (size_t frame = 0; frame < input.size() / 2; ++frame) {
            changed += six[frame * 6] != input[frame * 2] || six[frame * 6 + 1] != input[frame * 2 + 1];
            for (int extra = 2; extra < 6; ++extra) noisy += six[frame * 6 + extra] != 0;
        }
        EXPECT_EQ(changed, 0u) << level << ": the original channels changed";
        EXPECT_EQ(noisy, 0u) << level << ": the new channels are not digital silence";
    }
}

}  // namespace
