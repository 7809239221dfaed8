// Counts beyond the mixing rules' eight at the high levels: 10 and 32 channels through the
// built program into WAV (EXTENSIBLE) and the library's types, read back by sox; each channel
// is the channel converted alone. Native only (sox).
#include "shell_run.h"
#include "tool_test_support.h"

#include "convert/cpu_features.h"
#include "convert/wave_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tool_test;

struct WideCase {
    const char* type;  // the output's extension
    int channels;
    const char* rate;  // -r as a user types it
    int32_t out_rate;
};
void PrintTo(const WideCase& c, std::ostream* os) { *os << c.type << " " << c.channels << " ch -> " << c.rate; }

// Channel c of interleaved 3-byte frames.
std::string channel_of(const std::string& frames, int channels, int c) {
    std::string plane;
    for (size_t at = static_cast<size_t>(c) * 3; at + 3 <= frames.size(); at += static_cast<size_t>(channels) * 3)
        plane.append(frames, at, 3);
    return plane;
}

class WideChannels : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideChannels, SoxReadsBackEachChannelAsConvertedAlone) {
    const WideCase& c = GetParam();
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, c.channels, 24, 44100, 0);
    const size_t frames = 3000;
    const std::string input = test_audio(in, frames);
    write_file(folder.path("in.wav"), wav_file(in, input, false));
    const std::string output = std::string("out.") + c.type;
    // 24-bit output: no dither, so a channel's samples depend on that channel alone.
    ShellRun run = shell(folder, std::string("\"$T\" -q --quality high -e s24 -r ") + c.rate + " in.wav " + output +
                                     " && \"$SOX\" " + output + " -t raw -e signed -b 24 -L back.raw");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    const std::string back = read_file(folder.path("back.raw"));
    const int64_t out_frames = (2 * int64_t{frames} * c.out_rate + 44100) / (2 * 44100);
    ASSERT_EQ(static_cast<int64_t>(back.size()), out_frames * 3 * c.channels) << output;
    const WAVEFORMATEXTENSIBLE mono_in = make_extensible_format(false, 1, 24, 44100, 0);
    const WAVEFORMATEXTENSIBLE mono_out = make_extensible_format(false, 1, 24, c.out_rate, 0);
    for (const int channel : {0, 1, c.channels / 2, c.channels - 1}) {
        const std::string alone = engine_bytes(mono_in, mono_out, channel_of(input, c.channels, channel), 4096,
                                               detect_cpu_features(), tarvelo::Quality::high);
        EXPECT_TRUE(channel_of(back, c.channels, channel) == alone) << "channel " << channel << " of " << output;
    }
    // The channels differ from one another, so a swapped or repeated channel would show.
    EXPECT_NE(channel_of(back, c.channels, 0), channel_of(back, c.channels, c.channels - 1));
}

INSTANTIATE_TEST_SUITE_P(Files, WideChannels,
                         ::testing::Values(WideCase{"wav", 10, "48k", 48000}, WideCase{"wav", 32, "47999", 47999},
                                           WideCase{"w64", 10, "352.8k", 352800}, WideCase{"caf", 32, "12k", 12000}));

// A count beyond eight cannot be mixed to another: refused with a sentence, no output left.
TEST(WideChannelsRefused, TenToTwoSaysWhy) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 10, 16, 44100, 0);
    write_file(folder.path("in.wav"), wav_file(in, test_audio(in, 100), false));
    ShellRun run = shell(folder, "\"$T\" -q -c 2 in.wav out.wav");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.standard_error.find("cannot mix 10 channels to 2: a count above 8 channels converts only to the "
                                      "same count"),
              std::string::npos)
        << run.standard_error;
    EXPECT_FALSE(file_exists(folder.path("out.wav")));
}

}  // namespace
