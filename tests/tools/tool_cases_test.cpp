// tarvelo-convert end to end, each table run in-process and (natively) as the built program.
#include "tool_test_support.h"
#include "tools/tarvelo-convert/sound_file.h"

#include "convert/format_converter.h"
#include "convert/wave_format.h"
#include "tools/tarvelo-convert/conversion_job.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tool_test;

struct ReadBack {
    WAVEFORMATEXTENSIBLE format{};
    std::string data;
};

ReadBack read_wav(const std::string& bytes) {
    std::istringstream in(bytes);
    WavReader reader(in);
    ReadBack back;
    EXPECT_EQ(reader.read_header(), WavError::None) << reader.error_message();
    back.format = reader.format();
    std::vector<uint8_t> block(4096 * 32);
    const size_t frame = back.format.Format.nBlockAlign;
    for (size_t got; frame && (got = reader.read_frames(block.data(), 4096)) > 0;)
        back.data.append(reinterpret_cast<const char*>(block.data()), got * frame);
    return back;
}

// ---- WAV round trips: no conversion asked, so every sample comes back ----

struct RoundTripCase {
    const char* name;
    bool is_float;
    int channels;
    int bits;
    int rate;
    bool extensible_input;  // else the plain form where one exists
    bool extra_chunks;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }


class ToolWavRoundTrip : public ::testing::TestWithParam<std::tuple<RoundTripCase, Runner>> {};

TEST_P(ToolWavRoundTrip, KeepsFormatAndSamples) {
    const RoundTripCase& c = std::get<0>(GetParam());
    ScratchFolder folder;
    WAVEFORMATEXTENSIBLE format = make_extensible_format(c.is_float, c.channels, c.bits, c.rate,
                                                         default_channel_mask(c.channels));
    if (!c.extensible_input) format.dwChannelMask = 0;
    const std::string audio = test_audio(format, 1234);
    std::string file = wav_file(format, audio, c.extra_chunks);
    if (c.extensible_input && WavWriter::uses_plain_fmt(format)) {
        // The writer makes plain headers for this format: hand-make the EXTENSIBLE one.
        ASSERT_FALSE(c.extra_chunks);
        std::string ext = file.substr(0, 20);
        ext[16] = 40;  // fmt size
        std::string record(reinterpret_cast<const char*>(&format), sizeof format);
        ext += record;
        ext += file.substr(36);
        const uint32_t riff = uint32_t(ext.size() - 8);
        for (int i = 0; i < 4; ++i) ext[4 + i] = char(riff >> (8 * i));
        file = ext;
    }
    write_file(folder.path("in.wav"), file);

    const ToolRun run = run_tool_as(std::get<1>(GetParam()), {"-q", folder.path("in.wav"), folder.path("out.wav")});
    ASSERT_EQ(run.status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");  // -q

    const ReadBack back = read_wav(read_file(folder.path("out.wav")));
    EXPECT_EQ(back.format.Format.nChannels, c.channels);
    EXPECT_EQ(back.format.Format.wBitsPerSample, c.bits);
    EXPECT_EQ(back.format.Format.nSamplesPerSec, uint32_t(c.rate));
    EXPECT_EQ(is_float_format(back.format), c.is_float);
    const bool plain = !c.is_float && c.channels <= 2 && c.bits <= 16;
    EXPECT_EQ(back.format.Format.wFormatTag, plain ? WAVE_FORMAT_PCM : WAVE_FORMAT_EXTENSIBLE);
    if (!plain) {
        EXPECT_EQ(back.format.dwChannelMask, default_channel_mask(c.channels));
    }
    EXPECT_EQ(back.data, audio);
}

const RoundTripCase kRoundTrips[] = {
    {"stereo_s16", false, 2, 16, 44100, false, false},
    {"stereo_s16_extensible", false, 2, 16, 48000, true, false},
    {"stereo_s16_extra_chunks", false, 2, 16, 44100, false, true},
    {"mono_u8_extra_chunks", false, 1, 8, 8000, false, true},
    {"stereo_s24", false, 2, 24, 96000, true, false},
    {"mono_f32", true, 1, 32, 22050, true, true},
    {"stereo_s32", false, 2, 32, 192000, true, false},
    {"three_s16", false, 3, 16, 11025, true, true},
    {"five_s24", false, 5, 24, 32000, true, false},
    {"seven_u8_odd_data", false, 7, 8, 16000, true, true},
    {"eight_f32", true, 8, 32, 88200, true, false},
};

INSTANTIATE_TEST_SUITE_P(Formats, ToolWavRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kRoundTrips), ::testing::ValuesIn(available_runners())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + runner_name(std::get<1>(info.param));
                         });

// ---- Raw in, raw out: exactly the engine's bytes ----

struct EngineCase {
    const char* name;
    const char* raw_spec;  // --in-raw
    bool in_float;
    int in_channels, in_bits, in_rate;
    std::vector<std::string> options;
    bool out_float;
    int out_channels, out_bits, out_rate;
    int block;  // 0: the tool's default
    bool no_sse3;
};
void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }


// The level by its name on the command line; the tool's default is high.
struct LevelCase {
    const char* option;  // nullptr: none given
    tarvelo::Quality level;
};
constexpr LevelCase kLevels[] = {{"exact", tarvelo::Quality::exact}, {nullptr, tarvelo::Quality::high},
                                 {"very-high", tarvelo::Quality::very_high}};

class ToolMatchesEngine : public ::testing::TestWithParam<std::tuple<EngineCase, Runner, LevelCase>> {};

TEST_P(ToolMatchesEngine, RawOutputIsTheEnginesBytes) {
    const EngineCase& c = std::get<0>(GetParam());
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(c.in_float, c.in_channels, c.in_bits, c.in_rate, 0);
    const WAVEFORMATEXTENSIBLE out = make_extensible_format(c.out_float, c.out_channels, c.out_bits, c.out_rate,
                                                            default_channel_mask(c.out_channels));
    const std::string audio = test_audio(in, size_t(c.in_rate) / 5 + 17);  // 0.2 s and a partial block
    write_file(folder.path("in.raw"), audio);

    std::vector<std::string> args = {"-q", "--in-raw", c.raw_spec, "--out-raw"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.block) args.insert(args.end(), {"--block", std::to_string(c.block)});
    if (c.no_sse3) args.push_back("--no-sse3");
    const LevelCase& level = std::get<2>(GetParam());
    if (level.option) args.insert(args.end(), {"--quality", level.option});
    args.insert(args.end(), {folder.path("in.raw"), folder.path("out.raw")});
    const ToolRun run = run_tool_as(std::get<1>(GetParam()), args);
    ASSERT_EQ(run.status, 0) << run.standard_error;

    const size_t block = c.block ? size_t(c.block) : size_t(kDefaultBlockFrames);
    const std::string expected =
        engine_bytes(in, out, audio, block, c.no_sse3 ? CpuFeatures{false} : detect_cpu_features(), level.level);
    const std::string produced = read_file(folder.path("out.raw"));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(produced.size(), expected.size());
    EXPECT_TRUE(produced == expected) << "raw output differs from the engine's bytes";
}

const EngineCase kEngineCases[] = {
    {"same_state_44k_to_48k", "s16:2:44100", false, 2, 16, 44100, {"-r", "48000"}, false, 2, 16, 48000, 0, false},
    {"same_state_block_37", "s16:2:44100", false, 2, 16, 44100, {"--rate=48000"}, false, 2, 16, 48000, 37, false},
    {"bit_depth_only", "s24:2:48000", false, 2, 24, 48000, {"-e", "s16"}, false, 2, 16, 48000, 0, false},
    {"downsample_plain_sums", "s16:2:96000", false, 2, 16, 96000, {"-r", "48000"}, false, 2, 16, 48000, 0, true},
    {"downsample_sse3_sums", "s16:2:96000", false, 2, 16, 96000, {"-r", "48000"}, false, 2, 16, 48000, 0, false},
    {"upmix_mono_to_six_f32", "s16:1:44100", false, 1, 16, 44100, {"-c", "6", "-e", "f32", "-r", "96000"}, true, 6, 32, 96000, 0, false},
    {"downmix_six_to_stereo", "s16:6:48000", false, 6, 16, 48000, {"-c", "2", "-r", "44100"}, false, 2, 16, 44100, 0, false},
    {"downmix_to_float", "s24:6:48000", false, 6, 24, 48000, {"-c", "2", "-e", "f32"}, true, 2, 32, 48000, 100, false},
    {"cubic_u8_8k_to_11k", "u8:2:8000", false, 2, 8, 8000, {"-r", "11025"}, false, 2, 8, 11025, 0, false},
    {"float_in_s32_out", "f32:3:22050", true, 3, 32, 22050, {"-e", "s32", "-r", "192000"}, false, 3, 32, 192000, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Conversions, ToolMatchesEngine,
                         ::testing::Combine(::testing::ValuesIn(kEngineCases), ::testing::ValuesIn(available_runners()),
                                            ::testing::ValuesIn(kLevels)),
                         [](const auto& info) {
                             const char* level = quality_name(std::get<2>(info.param).level);
                             std::string name = std::string(std::get<0>(info.param).name) + "_" +
                                                runner_name(std::get<1>(info.param)) + "_" + level;
                             for (char& ch : name) if (ch == '-') ch = '_';
                             return name;
                         });

class ToolRunners : public ::testing::TestWithParam<Runner> {};

// A WAV input and a WAV output carry the same samples as raw input and output.
TEST_P(ToolRunners, WavInputGivesTheSameSamplesAsRawInput) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 44100, 0x3);
    const std::string audio = test_audio(in, 10000);
    write_file(folder.path("in.wav"), wav_file(in, audio, true));
    write_file(folder.path("in.raw"), audio);
    const Runner runner = GetParam();
    ASSERT_EQ(run_tool_as(runner, {"-q", "-r", "22050", "-c", "5", folder.path("in.wav"), folder.path("out.wav")}).status, 0);
    ASSERT_EQ(run_tool_as(runner, {"-q", "-i", "s16:2:44100", "--out-raw", "-r", "22050", "-c", "5", folder.path("in.raw"),
                                   folder.path("out.raw")}).status, 0);
    const ReadBack back = read_wav(read_file(folder.path("out.wav")));
    EXPECT_EQ(back.format.Format.nChannels, 5);
    EXPECT_EQ(back.format.Format.nSamplesPerSec, 22050u);
    EXPECT_TRUE(back.data == read_file(folder.path("out.raw")));
}

// "-" reads standard input and writes standard output.
TEST_P(ToolRunners, StandardInputToStandardOutput) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 1, 16, 16000, 0x4);
    const std::string audio = test_audio(in, 8000);
    const std::string file = wav_file(in, audio, false);
    write_file(folder.path("in.wav"), file);
    const Runner runner = GetParam();
    const ToolRun piped = run_tool_as(runner, {"-q", "-r", "8000", "-e", "s24", "-", "-"}, file);
    ASSERT_EQ(piped.status, 0) << piped.standard_error;
    ASSERT_EQ(run_tool_as(runner, {"-q", "-r", "8000", "-e", "s24", folder.path("in.wav"), folder.path("out.wav")}).status, 0);
    const ReadBack from_pipe = read_wav(piped.standard_output);
    const ReadBack from_file = read_wav(read_file(folder.path("out.wav")));
    EXPECT_EQ(from_pipe.format.Format.wBitsPerSample, 24);
    EXPECT_EQ(from_pipe.format.Format.nSamplesPerSec, 8000u);
    EXPECT_FALSE(from_pipe.data.empty());
    EXPECT_TRUE(from_pipe.data == from_file.data);
}

TEST_P(ToolRunners, HelpAndVersionGoToStandardOutput) {
    const ToolRun help = run_tool_as(GetParam(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.standard_output.rfind("Usage: tarvelo-convert [options] INPUT OUTPUT", 0), 0u);
    const ToolRun version = run_tool_as(GetParam(), {"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.standard_output.rfind("tarvelo-convert ", 0), 0u);
}

// The summary counts frames and audio seconds; -v names the formats and the conversion.
TEST_P(ToolRunners, VerboseAndSummaryLines) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 44100, 0x3);
    write_file(folder.path("in.wav"), wav_file(in, test_audio(in, 44100), false));
    const ToolRun run = run_tool_as(GetParam(), {"-v", "-r", "48000", folder.path("in.wav"), folder.path("out.wav")});
    ASSERT_EQ(run.status, 0) << run.standard_error;
    EXPECT_NE(run.standard_error.find("input 2 ch, s16, 44100 Hz (WAV)"), std::string::npos) << run.standard_error;
    EXPECT_NE(run.standard_error.find("output 2 ch, s16, 48000 Hz (WAV)"), std::string::npos);
    // The level and its filter design, as the engine describes them at the tool's default.
    FormatConverter reference;
    reference.set_quality(tarvelo::Quality::high);
    reference.set_input_format(in);
    reference.set_output_format(make_extensible_format(false, 2, 16, 48000, 0x3));
    EXPECT_NE(run.standard_error.find(reference.describe()), std::string::npos) << run.standard_error;
    EXPECT_NE(run.standard_error.find("level: high; "), std::string::npos);
    EXPECT_NE(run.standard_error.find(" taps"), std::string::npos);
    EXPECT_NE(run.standard_error.find("passband"), std::string::npos);
    EXPECT_NE(run.standard_error.find("stopband"), std::string::npos);
    EXPECT_NE(run.standard_error.find("delay"), std::string::npos);
    // The delay is compensated and the tail flushed: round(44100 x 48000 / 44100) frames.
    EXPECT_NE(run.standard_error.find("44100 frames in, 48000 frames out, 1.000 s of audio, "), std::string::npos);
    EXPECT_NE(run.standard_error.find("x realtime"), std::string::npos);
    EXPECT_EQ(run.standard_error.find('\r'), std::string::npos);  // stderr is no terminal
}

// Dither is the default of the high levels at 16 bits, and --no-dither (-D) rounds alone.
TEST_P(ToolRunners, NoDitherRoundsTheHighLevelsOutputAlone) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 24, 48000, 0x3);
    const WAVEFORMATEXTENSIBLE out = make_extensible_format(false, 2, 16, 44100, 0x3);
    const std::string audio = test_audio(in, 9000);
    write_file(folder.path("in.raw"), audio);
    for (const bool dither : {true, false}) {
        std::vector<std::string> args = {"-q", "-i", "s24:2:48000", "-r", "44.1k", "-b", "16"};
        if (!dither) args.push_back("-D");
        args.insert(args.end(), {folder.path("in.raw"), folder.path("out.raw")});
        const ToolRun run = run_tool_as(GetParam(), args);
        ASSERT_EQ(run.status, 0) << run.standard_error;
        const std::string expected =
            engine_bytes(in, out, audio, kDefaultBlockFrames, detect_cpu_features(), tarvelo::Quality::high, dither);
        EXPECT_TRUE(read_file(folder.path("out.raw")) == expected) << (dither ? "dithered" : "undithered");
    }
    EXPECT_FALSE(engine_bytes(in, out, audio, kDefaultBlockFrames, detect_cpu_features(), tarvelo::Quality::high, true) ==
                 engine_bytes(in, out, audio, kDefaultBlockFrames, detect_cpu_features(), tarvelo::Quality::high, false));
}

// Samples an integer output cannot hold are counted and reported, even in a pipeline and
// under -q.
TEST_P(ToolRunners, ClippedSamplesAreReported) {
    ScratchFolder folder;
    std::string loud;
    for (int i = 0; i < 2 * 500; ++i) {
        const float value = (i % 4 == 0) ? 2.0f : 0.25f;  // every other frame's left sample
        loud.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    write_file(folder.path("in.raw"), loud);
    const ToolRun run = run_tool_as(GetParam(), {"-i", "f32:2:48000", "-e", "s16", folder.path("in.raw"), folder.path("out.raw")});
    ASSERT_EQ(run.status, 0) << run.standard_error;
    EXPECT_NE(run.standard_error.find("warning: 250 samples did not fit the output's integers and were clipped"),
              std::string::npos)
        << run.standard_error;
    // A warning, not progress: -q keeps it.
    const ToolRun quiet =
        run_tool_as(GetParam(), {"-q", "-i", "f32:2:48000", "-e", "s16", folder.path("in.raw"), folder.path("out.raw")});
    EXPECT_EQ(quiet.standard_error, "tarvelo-convert: warning: 250 samples did not fit the output's integers and were clipped\n");
    // The exact level saturates as the filter does, and says so too; its bytes stay the
    // engine's (the conversion tables hold them).
    const ToolRun exact = run_tool_as(GetParam(), {"-q", "--quality", "exact", "-i", "f32:2:48000", "-e", "s16",
                                                   folder.path("in.raw"), folder.path("out.raw")});
    EXPECT_EQ(exact.status, 0);
    EXPECT_NE(exact.standard_error.find("samples did not fit the output's integers and were clipped"), std::string::npos)
        << exact.standard_error;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(true, 2, 32, 48000, 0);
    const WAVEFORMATEXTENSIBLE out = make_extensible_format(false, 2, 16, 48000, 0);
    EXPECT_TRUE(read_file(folder.path("out.raw")) == engine_bytes(in, out, loud, 8192, detect_cpu_features()))
        << "counting changed the exact level's bytes";
}

// A partial last frame is a warning, not an error: the whole frames are converted.
TEST_P(ToolRunners, PartialLastFrameIsDroppedWithAWarning) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 24, 48000, 0x3);
    const std::string audio = test_audio(in, 1000);
    write_file(folder.path("in.raw"), audio + audio.substr(0, 4));
    const ToolRun run = run_tool_as(GetParam(), {"-i", "s24:2:48000", "--out-raw", folder.path("in.raw"), folder.path("out.raw")});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.standard_error.find("warning: input '" + folder.path("in.raw") +
                                      "' ends inside a frame: the last 4 bytes are dropped"),
              std::string::npos)
        << run.standard_error;
    EXPECT_TRUE(read_file(folder.path("out.raw")) == audio);
}

// The speakers of an unchanged channel count keep their layout; a new count gets the default.
TEST_P(ToolRunners, UnchangedChannelCountKeepsTheSpeakerMask) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 6, 16, 48000, 0x60F);  // 5.1 side
    write_file(folder.path("in.wav"), wav_file(in, test_audio(in, 4800), false));
    const auto mask_after = [&](std::vector<std::string> options) {
        options.push_back(folder.path("in.wav"));
        options.push_back(folder.path("out.wav"));
        const ToolRun run = run_tool_as(GetParam(), options);
        EXPECT_EQ(run.status, 0) << run.standard_error;
        std::ifstream file(folder.path("out.wav"), std::ios::binary);
        WavReader reader(file);
        EXPECT_EQ(reader.read_header(), WavError::None);
        return reader.format().dwChannelMask;
    };
    EXPECT_EQ(mask_after({"-q", "-r", "44100"}), 0x60Fu);
    EXPECT_EQ(mask_after({"-q", "-b", "24"}), 0x60Fu);
    EXPECT_EQ(mask_after({"-q", "-c", "8"}), static_cast<uint32_t>(default_channel_mask(8)));
}

// -b changes the width and keeps the kind: 32 keeps float, below 32 only integers exist.
TEST_P(ToolRunners, BitsKeepTheInputsKindWhereTheyCan) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(true, 2, 32, 48000, 0x3);
    write_file(folder.path("in.wav"), wav_file(in, test_audio(in, 4800), false));
    for (const auto& [bits, is_float] : {std::pair<const char*, bool>{"32", true}, {"16", false}, {"24", false}}) {
        const ToolRun run = run_tool_as(GetParam(), {"-q", "-b", bits, folder.path("in.wav"), folder.path("out.wav")});
        ASSERT_EQ(run.status, 0) << run.standard_error;
        std::ifstream file(folder.path("out.wav"), std::ios::binary);
        WavReader reader(file);
        ASSERT_EQ(reader.read_header(), WavError::None);
        EXPECT_EQ(reader.format().Format.wBitsPerSample, std::stoi(bits));
        EXPECT_EQ(is_float_format(to_extensible(reader.format())), is_float) << bits;
    }
}

// ---- Batches: every file as its own run would make it, failures named, the rest goes on ----

TEST_P(ToolRunners, BatchGivesEachFileTheBytesOfItsOwnRun) {
    ScratchFolder folder;
    const std::vector<WAVEFORMATEXTENSIBLE> formats = {make_extensible_format(false, 2, 16, 44100, 0x3),
                                                       make_extensible_format(true, 1, 32, 22050, 0x4),
                                                       make_extensible_format(false, 6, 24, 96000, 0x3F),
                                                       make_extensible_format(false, 2, 8, 8000, 0x3)};
    std::vector<std::string> args = {"-v", "-r", "48k", "-j", "3", "-d", folder.path("out")};
    std::filesystem::create_directory(folder.path("out"));
    std::filesystem::create_directory(folder.path("single"));
    for (size_t i = 0; i < formats.size(); ++i) {
        const std::string name = "in" + std::to_string(i) + ".wav";
        write_file(folder.path(name), wav_file(formats[i], test_audio(formats[i], 3000 + 700 * i), i % 2 == 1));
        args.push_back(folder.path(name));
        ASSERT_EQ(run_tool_as(GetParam(), {"-q", "-r", "48k", folder.path(name), folder.path("single/" + name)}).status, 0);
    }
    const ToolRun run = run_tool_as(GetParam(), args);
    ASSERT_EQ(run.status, 0) << run.standard_error;
    for (size_t i = 0; i < formats.size(); ++i) {
        const std::string name = "in" + std::to_string(i) + ".wav";
        EXPECT_TRUE(read_file(folder.path("out/" + name)) == read_file(folder.path("single/" + name))) << name;
        const std::string output = (std::filesystem::path(folder.path("out")) / name).string();
        EXPECT_NE(run.standard_error.find(folder.path(name) + " -> " + output + ": "),
                  std::string::npos) << run.standard_error;
    }
    EXPECT_NE(run.standard_error.find("4 files: 4 converted, 0 failed"), std::string::npos) << run.standard_error;
}

TEST_P(ToolRunners, BatchNamesTheFailingFileAndConvertsTheOthers) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 44100, 0x3);
    write_file(folder.path("good1.wav"), wav_file(in, test_audio(in, 4410), false));
    write_file(folder.path("bad.wav"), std::string(1000, 'x'));
    write_file(folder.path("good2.wav"), wav_file(in, test_audio(in, 2205), false));
    std::filesystem::create_directory(folder.path("out"));
    const ToolRun run = run_tool_as(GetParam(), {"-q", "-r", "48000", "-d", folder.path("out"), folder.path("good1.wav"),
                                                 folder.path("bad.wav"), folder.path("good2.wav")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.standard_error.find("input '" + folder.path("bad.wav") + "': not a RIFF file"), std::string::npos)
        << run.standard_error;
    EXPECT_NE(run.standard_error.find(folder.path("bad.wav") + ": FAILED (nothing written)"), std::string::npos);
    EXPECT_NE(run.standard_error.find("3 files: 2 converted, 1 failed"), std::string::npos) << run.standard_error;
    EXPECT_FALSE(file_exists(folder.path("out/bad.wav")));
    EXPECT_TRUE(file_exists(folder.path("out/good1.wav")));
    EXPECT_TRUE(file_exists(folder.path("out/good2.wav")));
}

TEST_P(ToolRunners, BatchRefusesCollidingNamesAndAFolderWithoutParentBeforeAnyWork) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 44100, 0x3);
    std::filesystem::create_directories(folder.path("a"));
    std::filesystem::create_directories(folder.path("b"));
    std::filesystem::create_directories(folder.path("out"));
    write_file(folder.path("a/x.wav"), wav_file(in, test_audio(in, 441), false));
    write_file(folder.path("b/x.wav"), wav_file(in, test_audio(in, 441), false));
    write_file(folder.path("a/x.flac.wav"), wav_file(in, test_audio(in, 441), false));
    const ToolRun colliding = run_tool_as(GetParam(), {"-d", folder.path("out"), folder.path("a/x.wav"), folder.path("b/x.wav")});
    EXPECT_EQ(colliding.status, 2);
    // Both colliding inputs are named, and where they would go.
    EXPECT_NE(colliding.standard_error.find("inputs '" + folder.path("a/x.wav") + "' and '" + folder.path("b/x.wav") +
                                            "' would both be written as '" +
                                            (std::filesystem::path(folder.path("out")) / "x.wav").string() + "'"),
              std::string::npos)
        << colliding.standard_error;
    EXPECT_FALSE(file_exists(folder.path("out/x.wav")));
    const ToolRun missing = run_tool_as(GetParam(), {"-d", folder.path("none/deeper"), folder.path("a/x.wav")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.standard_error.find("output directory '" + folder.path("none/deeper") + "': " + std::strerror(ENOENT)),
              std::string::npos)
        << missing.standard_error;
    EXPECT_FALSE(std::filesystem::exists(folder.path("none")));
}

// A missing -d folder is made when its parent exists.
TEST_P(ToolRunners, BatchMakesItsMissingFolder) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 44100, 0x3);
    const std::string audio = test_audio(in, 441);
    write_file(folder.path("x.wav"), wav_file(in, audio, false));
    const ToolRun run = run_tool_as(GetParam(), {"-q", "-d", folder.path("new"), folder.path("x.wav")});
    EXPECT_EQ(run.status, 0) << run.standard_error;
    EXPECT_TRUE(read_wav(read_file(folder.path("new/x.wav"))).data == audio);
}

// One file whose output type cannot be chosen fails alone; the others are converted.
TEST_P(ToolRunners, BatchFileWithoutAnOutputTypeFailsAlone) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 44100, 0x3);
    write_file(folder.path("good.wav"), wav_file(in, test_audio(in, 441), false));
    write_file(folder.path("odd.xyz"), wav_file(in, test_audio(in, 441), false));
    write_file(folder.path("plain.raw"), test_audio(in, 441));
    const ToolRun run = run_tool_as(GetParam(), {"-q", "-d", folder.path("out"), folder.path("odd.xyz"),
                                                 folder.path("good.wav"), folder.path("plain.raw")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.standard_error.find("input '" + folder.path("odd.xyz") + "': unknown output extension '.xyz'"),
              std::string::npos)
        << run.standard_error;
    EXPECT_NE(run.standard_error.find(folder.path("plain.raw") + ": FAILED (nothing written)"), std::string::npos)
        << run.standard_error;
    EXPECT_NE(run.standard_error.find("3 files: 1 converted, 2 failed"), std::string::npos) << run.standard_error;
    EXPECT_TRUE(file_exists(folder.path("out/good.wav")));
    EXPECT_FALSE(file_exists(folder.path("out/odd.xyz")));
}

// -n in a batch: an existing output is kept byte for byte and named as skipped; the rest go on.
TEST_P(ToolRunners, BatchWithNoClobberSkipsExistingOutputs) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 44100, 0x3);
    const std::string audio = test_audio(in, 441);
    write_file(folder.path("one.wav"), wav_file(in, audio, false));
    write_file(folder.path("two.wav"), wav_file(in, audio, false));
    std::filesystem::create_directory(folder.path("out"));
    write_file(folder.path("out/one.wav"), "precious");
    const ToolRun run = run_tool_as(GetParam(), {"-n", "-d", folder.path("out"), folder.path("one.wav"), folder.path("two.wav")});
    EXPECT_EQ(run.status, 0) << run.standard_error;
    EXPECT_NE(run.standard_error.find((std::filesystem::path(folder.path("out")) / "one.wav").string() +
                                      " exists: skipped (-n/--no-clobber)"),
              std::string::npos)
        << run.standard_error;
    EXPECT_EQ(read_file(folder.path("out/one.wav")), "precious");
    EXPECT_TRUE(read_wav(read_file(folder.path("out/two.wav"))).data == audio);
}

// -n in a single run: status 2 before any work, both files as they were, also when the
// arguments are swapped (the input named as the output).
TEST_P(ToolRunners, NoClobberRefusesAnExistingOutput) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 44100, 0x3);
    const std::string input = wav_file(in, test_audio(in, 441), false);
    write_file(folder.path("in.wav"), input);
    write_file(folder.path("out.wav"), "precious");
    for (const auto& [first, second] : {std::pair<std::string, std::string>{"in.wav", "out.wav"}, {"out.wav", "in.wav"}}) {
        const ToolRun run = run_tool_as(GetParam(), {"-n", "-r", "48k", folder.path(first), folder.path(second)});
        EXPECT_EQ(run.status, 2) << first << " " << second;
        EXPECT_NE(run.standard_error.find("output '" + folder.path(second) + "' exists (-n/--no-clobber): nothing written"),
                  std::string::npos)
            << run.standard_error;
        EXPECT_EQ(read_file(folder.path("out.wav")), "precious");
        EXPECT_TRUE(read_file(folder.path("in.wav")) == input);
    }
    // A missing output is written as without -n.
    const ToolRun fresh = run_tool_as(GetParam(), {"-n", "-q", folder.path("in.wav"), folder.path("new.wav")});
    EXPECT_EQ(fresh.status, 0) << fresh.standard_error;
    EXPECT_TRUE(read_file(folder.path("new.wav")) == input);
}

// A batch's line moves while its files convert: files done of all, audio so far, time
// elapsed; the per-file lines and the summary follow, the summary in the right plural.
TEST_P(ToolRunners, BatchProgressLineMovesWhileFilesConvert) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 44100, 0x3);
    std::vector<std::string> args = {"--progress", "-j", "1", "--quality", "very-high", "-r", "192k", "-d", folder.path("out")};
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        write_file(folder.path(name), wav_file(in, test_audio(in, 44100 * 4), false));
        args.push_back(folder.path(name));
    }
    const ToolRun run = run_tool_as(GetParam(), args);
    ASSERT_EQ(run.status, 0) << run.standard_error;
    const std::string& err = run.standard_error;
    EXPECT_NE(err.find("\r0/3 files, "), std::string::npos) << err;
    EXPECT_NE(err.find(" of audio, "), std::string::npos) << err;
    EXPECT_NE(err.find(" elapsed"), std::string::npos) << err;
    EXPECT_NE(err.find(folder.path("a.wav") + " -> "), std::string::npos) << err;
    EXPECT_NE(err.find("3 files: 3 converted, 0 failed; 12.000 s of audio in "), std::string::npos) << err;
    EXPECT_NE(err.find(" on 1 thread\n"), std::string::npos) << err;

    const ToolRun one = run_tool_as(GetParam(), {"-v", "-d", folder.path("one"), folder.path("a.wav")});
    EXPECT_NE(one.standard_error.find("1 file: 1 converted, 0 failed"), std::string::npos) << one.standard_error;
}

INSTANTIATE_TEST_SUITE_P(Runners, ToolRunners, ::testing::ValuesIn(available_runners()),
                         [](const auto& info) { return std::string(runner_name(info.param)); });

// ---- Every error class: its status, its message, and no output file ----

struct ErrorCase {
    const char* name;
    std::string input;                 // contents of in.wav; empty: no input file
    std::vector<std::string> options;  // before INPUT OUTPUT
    const char* output;                // file name in the folder, or a path
    int status;
    const char* message;               // part of stderr
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }


std::string wav_with_fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align) {
    std::string fmt;
    auto u16 = [&](uint16_t v) { fmt.push_back(char(v)); fmt.push_back(char(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); };
    u16(tag); u16(channels); u32(rate); u32(rate * align); u16(align); u16(bits);
    std::string file = "RIFF";
    const std::string body = std::string("WAVEfmt ") + std::string("\x10\0\0\0", 4) + fmt + "data" + std::string("\x08\0\0\0", 4) + std::string(8, '\x01');
    const uint32_t size = uint32_t(body.size());
    for (int i = 0; i < 4; ++i) file.push_back(char(size >> (8 * i)));
    return file + body;
}

class ToolErrors : public ::testing::TestWithParam<std::tuple<ErrorCase, Runner>> {};

TEST_P(ToolErrors, ExitStatusMessageAndNoOutput) {
    const ErrorCase& c = std::get<0>(GetParam());
    ScratchFolder folder;
    if (!c.input.empty()) write_file(folder.path("in.wav"), c.input);
    const std::string output = std::string(c.output).find('/') == std::string::npos ? folder.path(c.output)
                                                                                      : folder.path("") + c.output;
    std::vector<std::string> args = c.options;
    args.push_back(folder.path("in.wav"));
    args.push_back(output);
    const ToolRun run = run_tool_as(std::get<1>(GetParam()), args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.standard_error.rfind("tarvelo-convert: ", 0), 0u) << run.standard_error;
    EXPECT_NE(run.standard_error.find(c.message), std::string::npos) << run.standard_error;
    // One line (usage errors add the pointer to --help).
    EXPECT_EQ(std::count(run.standard_error.begin(), run.standard_error.end(), '\n'), c.status == 2 ? 2 : 1)
        << run.standard_error;
    if (std::string(c.output) != "in.wav") {
        EXPECT_FALSE(file_exists(output));
    } else {
        EXPECT_EQ(read_file(folder.path("in.wav")), c.input);  // the input is untouched
    }
}

const std::string kGoodWav = wav_with_fmt(1, 2, 44100, 16, 4);

const ErrorCase kErrors[] = {
    {"missing_input", "", {}, "out.wav", 1, "cannot open input '"},
    {"not_riff", "Plain text, a different format", {}, "out.wav", 1, "not a RIFF file: the file starts with 'Plai'"},
    // What cannot be read is named by its content, whatever its name.
    {"text", "Plain text,\nlines of it\n", {}, "out.wav", 1,
     "not a RIFF file: the file starts with 'Plai' (it is text, not audio)"},
    {"mp4", std::string("\0\0\0\x20" "ftypM4A \0\0\0\0isomM4A mp42\0\0\0\x08", 32), {}, "out.wav", 1,
     "MP4/M4A (AAC) cannot be read: decode it first, for example `ffmpeg -i in.m4a -f wav - | tarvelo-convert - OUTPUT`"},
    {"mp3", std::string("ID3\x04\0\0\0\0\0\x21", 10) + std::string(64, '\0'), {}, "out.wav", 1,
     "MP3 cannot be read: decode it first"},
    {"unknown_bytes", std::string("\x01\x9c\xfe\x00\x13\x37\x00\x80", 8), {}, "out.wav", 1,
     "not a RIFF file: the file starts with '????' (headerless PCM? give its format with --in-raw ENC:CH:HZ)"},
    {"truncated_header", std::string("RIFF\x20\0\0\0WAVEfm", 14), {}, "out.wav", 1, "truncated header"},
    {"unsupported_tag", wav_with_fmt(2, 2, 44100, 4, 2048), {}, "out.wav", 1, "unsupported format tag: 0x0002"},
    {"unsupported_rate", wav_with_fmt(1, 2, 12345, 16, 4), {"--quality", "exact"}, "out.wav", 1,
     "unsupported sample rate 12345 Hz (supported: 8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, "
     "96000, 176400, 192000)"},
    {"unsupported_bits", wav_with_fmt(1, 2, 44100, 12, 4), {}, "out.wav", 1,
     "unsupported bits per sample 12 (supported: 8, 16, 24, 32)"},
    {"unsupported_channels", wav_with_fmt(1, 9, 44100, 16, 18), {"--quality", "exact"}, "out.wav", 1,
     "unsupported channel count 9 (supported: 1, 2, 3, 4, 5, 6, 7, 8)"},
    {"bad_block_align", wav_with_fmt(1, 2, 44100, 16, 6), {}, "out.wav", 1, "block align 6 does not match 2 channels of 16 bits"},
    {"output_folder_missing", kGoodWav, {}, "no/such/folder/out.wav", 1, "cannot create output '"},
    {"same_file", kGoodWav, {}, "in.wav", 2, "input and output are the same file"},
    {"usage_unknown_option", kGoodWav, {"--speed", "2"}, "out.wav", 2, "unknown option '--speed'"},
    {"usage_bad_rate", kGoodWav, {"-r", "44000", "--quality", "exact"}, "out.wav", 2, "unsupported sample rate 44000 Hz"},
    {"high_rate_out_of_range", wav_with_fmt(1, 2, 800000, 16, 4), {}, "out.wav", 1,
     "unsupported sample rate 800000 Hz (supported at high: 1000 to 768000 Hz; the exact level takes 8000, "},
    {"ten_channels_to_two", wav_with_fmt(1, 10, 44100, 16, 20), {"-c", "2"}, "out.wav", 1,
     "cannot mix 10 channels to 2: a count above 8 channels converts only to the same count"},
};

INSTANTIATE_TEST_SUITE_P(Errors, ToolErrors,
                         ::testing::Combine(::testing::ValuesIn(kErrors), ::testing::ValuesIn(available_runners())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + runner_name(std::get<1>(info.param));
                         });

// A WAV output that could not hold the result is refused before anything is written. The
// input is a sparse file: its size is known, its bytes take no disk.
TEST(ToolErrorsLarge, RefusesAWavOutputOverFourGiB) {
    ScratchFolder folder;
    {
        std::ofstream sparse(folder.path("in.raw"), std::ios::binary);
        sparse.seekp((std::streamoff(1) << 30) - 1);  // 1 GiB of 8-bit mono
        sparse.put('\x80');
    }
    // 8-bit mono 8 kHz to 8-channel float at the same rate: 32 times the size.
    const std::vector<std::string> conversion = {"-v", "-i", "u8:1:8000", "-c", "8", "-e", "f32", folder.path("in.raw")};
    if (!sound_library_available()) {
        std::vector<std::string> args = conversion;
        args.push_back(folder.path("out.wav"));
        const ToolRun run = run_tool_as(Runner::in_process, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.standard_error.find("output too large for a WAV file"), std::string::npos) << run.standard_error;
        EXPECT_NE(run.standard_error.find("use --out-raw"), std::string::npos);
        EXPECT_FALSE(file_exists(folder.path("out.wav")));
        return;
    }
    // Where RF64 can be written the output becomes one, decided before the first byte; a
    // full device ends the run at its first write.
    std::vector<std::string> args = conversion;
    args.push_back("/dev/full");
    const ToolRun run = run_tool_as(Runner::in_process, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.standard_error.find("(RF64: more than a RIFF file's 4 GiB)"), std::string::npos) << run.standard_error;
    EXPECT_NE(run.standard_error.find("No space left on device"), std::string::npos) << run.standard_error;
}

// ---- Progress and summary: on a terminal or when asked, never with -q; a percentage when
// the length is known, else the audio time passed ----

struct ProgressCase {
    const char* name;
    bool terminal;
    std::vector<std::string> options;
    bool from_standard_input;
    bool expect_progress;
    bool expect_percentage;
    bool expect_summary;
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }


class ToolProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ToolProgress, ShowsOnlyWhereItHelps) {
    const ProgressCase& c = GetParam();
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 48000, 0x3);
    std::string file = wav_file(in, test_audio(in, 48000), false);
    write_file(folder.path("in.wav"), file);
    // Streamed from standard input, the data size is unknown.
    file.replace(WavWriter::header_bytes(in) - 4, 4, "\xFF\xFF\xFF\xFF");
    std::istringstream standard_input(c.from_standard_input ? file : "");
    std::ostringstream out, err;
    const ToolStreams streams{standard_input, out, err, c.terminal};
    std::vector<std::string> args = c.options;
    args.push_back(c.from_standard_input ? "-" : folder.path("in.wav"));
    args.push_back(folder.path("out.wav"));
    ASSERT_EQ(run_tool(args, streams), ExitStatus::success) << err.str();
    EXPECT_EQ(err.str().find('\r') != std::string::npos, c.expect_progress) << err.str();
    EXPECT_EQ(err.str().find("\r100%") != std::string::npos, c.expect_percentage) << err.str();
    if (c.expect_progress && !c.expect_percentage) {
        EXPECT_NE(err.str().find("0:00:01 of audio"), std::string::npos) << err.str();
    }
    // The time so far, and with a known length the time left (the first line is drawn at
    // the first block, long before the end).
    if (c.expect_progress) {
        EXPECT_NE(err.str().find(" elapsed"), std::string::npos) << err.str();
    }
    EXPECT_EQ(err.str().find(" left") != std::string::npos, c.expect_percentage) << err.str();
    EXPECT_EQ(err.str().find("frames in, ") != std::string::npos, c.expect_summary) << err.str();
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolProgress,
                         ::testing::Values(ProgressCase{"terminal", true, {}, false, true, true, true},
                                           ProgressCase{"terminal_quiet", true, {"-q"}, false, false, false, false},
                                           ProgressCase{"terminal_unknown_size", true, {}, true, true, false, true},
                                           ProgressCase{"no_terminal", false, {}, false, false, false, false},
                                           ProgressCase{"no_terminal_verbose", false, {"-v"}, false, false, false, true},
                                           ProgressCase{"no_terminal_asked", false, {"--progress"}, false, true, true, true},
                                           ProgressCase{"no_terminal_asked_quiet", false, {"--progress", "-q"}, false, false,
                                                        false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
