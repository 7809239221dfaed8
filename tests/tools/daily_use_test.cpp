// tarvelo-convert as its users run it beside sox and ffmpeg: piped inputs of every type the
// library reads, down-mix levels against ffmpeg's, and up-mixes that change nothing that was
// there. Files are made by sox and ffmpeg at test time. Native only.
#include "shell_run.h"
#include "tool_test_support.h"

#include "convert/wave_format.h"

#include <gtest/gtest.h>

#include <cctype>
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
    // The piped bytes' temporary files go into a folder of this run's own: other tests' runs
    // use the system's at the same time.
    ASSERT_EQ(shell(folder, "mkdir tmp").status, 0);
    const std::string tmp = "TMPDIR=\"$PWD/tmp\" ";
    const ShellRun named = shell(folder, "\"$T\" -q -r 48k " + file + " named.wav");
    ASSERT_EQ(named.status, 0) << named.standard_error;
    for (const std::string& command : {tmp + "\"$T\" -q -r 48k - redirected.wav < " + file,
                                       "cat " + file + " | " + tmp + "\"$T\" -q -r 48k - piped.wav",
                                       "mkfifo fifo && { cat " + file + " > fifo & } && " + tmp +
                                           "\"$T\" -q -r 48k fifo fifo.wav"}) {
        const ShellRun run = shell(folder, command);
        EXPECT_EQ(run.status, 0) << command << ": " << run.standard_error;
    }
    const std::string expected = read_file(folder.path("named.wav"));
    ASSERT_GT(expected.size(), 1000u);
    for (const char* output : {"redirected.wav", "piped.wav", "fifo.wav"})
        EXPECT_TRUE(read_file(folder.path(output)) == expected) << output << " differs from the named file's";
    // Nothing of the piped audio is left in the temporary folder: the run's files are its own.
    EXPECT_EQ(shell(folder, "ls tmp | grep -q \"^tarvelo-convert-input-\" && exit 1; exit 0").status, 0);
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

namespace {

// ---- what users keep: tags across types, read back by ffprobe ----

struct TagCase {
    const char* name;
    const char* source;   // made by ffmpeg with the tags
    const char* options;  // what the output type needs of the samples
    const char* output;
};
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class TagsCross : public testing::TestWithParam<TagCase> {};

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST_P(TagsCross, ReadBackByFfprobe) {
    const TagCase& c = GetParam();
    ScratchFolder folder;
    // ffmpeg writes the comment of FLAC and Ogg as DESCRIPTION, a name the library does not read.
    const std::string tags = " -metadata title='Tarvelo Title' -metadata artist='Some Artist' -metadata album='The Album' "
                             "-metadata comment='A Comment' ";
    const std::string source = c.source;
    const std::string codec = source.find(".ogg") != std::string::npos    ? " -c:a libvorbis"
                              : source.find(".opus") != std::string::npos ? " -c:a libopus"
                              : source.find(".wav") != std::string::npos  ? " -c:a pcm_s16le"
                                                                          : " -c:a flac";
    ASSERT_EQ(shell(folder, "\"$FFMPEG\" -v error -f lavfi -i sine=f=440:d=0.5:r=44100 -ac 2" + codec + tags + c.source).status, 0);
    const ShellRun run = shell(folder, std::string("\"$T\" -q ") + c.options + " " + c.source + " " + c.output);
    ASSERT_EQ(run.status, 0) << run.standard_error;
    // ffprobe, beside ffmpeg, reads the container's and the stream's tags (Ogg keeps them in its stream).
    ASSERT_EQ(shell(folder, std::string("\"$(dirname \"$FFMPEG\")/ffprobe\" -v error -show_entries format_tags:stream_tags "
                                        "-of default=noprint_wrappers=1 ") + c.output + " > meta.txt").status,
              0);
    const std::string meta = lower(read_file(folder.path("meta.txt")));
    for (const char* line : {"title=tarvelo title", "artist=some artist", "album=the album", "comment=a comment"})
        EXPECT_NE(meta.find(line), std::string::npos) << line << " missing from " << c.output << ":\n" << meta;
}

INSTANTIATE_TEST_SUITE_P(
    Types, TagsCross,
    testing::Values(TagCase{"FlacToFlac", "src.flac", "-r 48k", "out.flac"}, TagCase{"FlacToOgg", "src.flac", "", "out.ogg"},
                    TagCase{"FlacToWav", "src.flac", "", "out.wav"}, TagCase{"OggToWav", "src.ogg", "", "out.wav"},
                    TagCase{"OggToFlac", "src.ogg", "-b 24", "out.flac"}, TagCase{"WavToFlac", "src.wav", "", "out.flac"},
                    TagCase{"WavToWav", "src.wav", "-r 48k", "out.wav"}, TagCase{"WavToOpus", "src.wav", "", "out.opus"},
                    TagCase{"OpusToFlac", "src.opus", "-b 16", "out.flac"}, TagCase{"OpusToWav", "src.opus", "", "out.wav"}),
    [](const testing::TestParamInfo<TagCase>& info) { return std::string(info.param.name); });

// A WAV written to a pipe keeps its audio and no tags: what follows a streamed data chunk is
// audio to its reader.
TEST(Tags, StreamedWavGetsNoListAfterItsData) {
    ScratchFolder folder;
    ASSERT_EQ(shell(folder, "\"$FFMPEG\" -v error -f lavfi -i sine=f=440:d=0.5:r=44100 -ac 2 -c:a pcm_s16le "
                            "-metadata title=Streamed src.wav")
                  .status,
              0);
    ASSERT_EQ(shell(folder, "\"$T\" -q src.wav named.wav && \"$T\" -q src.wav - | cat > piped.wav").status, 0);
    const std::string named = read_file(folder.path("named.wav"));
    const std::string piped = read_file(folder.path("piped.wav"));
    EXPECT_NE(named.find("INFOINAM"), std::string::npos);
    EXPECT_EQ(piped.find("LIST"), std::string::npos);
    // The same audio either way: the named file's list comes after its data.
    ASSERT_EQ(shell(folder, "\"$T\" -q --out-raw named.wav a.raw && \"$T\" -q --out-raw piped.wav b.raw && cmp a.raw b.raw").status,
              0);
}

// ---- a WAV's tags through a pipe, before and after its data ----

struct PipedTagCase {
    const char* name;
    const char* input;   // before.wav: ffmpeg's LIST before the data; after.wav: ours, after it
    const char* output;
    bool kept;           // else the warning says why not
};
void PrintTo(const PipedTagCase& c, std::ostream* os) { *os << c.name; }

class PipedWavTags : public testing::TestWithParam<PipedTagCase> {};

TEST_P(PipedWavTags, AreKeptWhereTheOutputCanStillHoldThem) {
    const PipedTagCase& c = GetParam();
    ScratchFolder folder;
    ASSERT_EQ(shell(folder, "\"$FFMPEG\" -v error -f lavfi -i sine=f=440:d=0.5:r=44100 -ac 2 -c:a pcm_s16le "
                            "-metadata title='Piped Title' -metadata comment='A Comment' before.wav && "
                            "\"$T\" -q before.wav after.wav")
                  .status,
              0);
    const std::string file = read_file(folder.path(std::string(c.input)));
    ASSERT_EQ(file.find("LIST") < file.find("data"), std::string(c.input) == "before.wav") << "the fixture moved its LIST";
    // Through a pipe and from a redirected file: neither is read again from its start.
    for (const std::string& feed : {std::string("cat ") + c.input + " | \"$T\" -q -", std::string("\"$T\" -q - < ") + c.input}) {
        const ShellRun run = shell(folder, feed + " " + c.output + " && \"$(dirname \"$FFMPEG\")/ffprobe\" -v error "
                                                  "-show_entries format_tags:stream_tags -of default=noprint_wrappers=1 " +
                                                  c.output + " > meta.txt");
        ASSERT_EQ(run.status, 0) << feed << ": " << run.standard_error;
        const std::string meta = lower(read_file(folder.path("meta.txt")));
        for (const char* line : {"title=piped title", "comment=a comment"})
            EXPECT_EQ(meta.find(line) != std::string::npos, c.kept) << feed << ": " << line << " in\n" << meta;
        EXPECT_EQ(run.standard_error.find("came too late for the") != std::string::npos, !c.kept) << run.standard_error;
    }
    // The audio is the named file's either way.
    ASSERT_EQ(shell(folder, std::string("\"$T\" -q ") + c.input + " named." + c.output + " && cat " + c.input +
                                " | \"$T\" -q - piped." + c.output + " && \"$T\" -q -t raw named." + c.output +
                                " a.raw && \"$T\" -q -t raw piped." + c.output + " b.raw && cmp a.raw b.raw")
                  .status,
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipedWavTags,
    testing::Values(PipedTagCase{"BeforeTheDataToWav", "before.wav", "out.wav", true},
                    PipedTagCase{"BeforeTheDataToFlac", "before.wav", "out.flac", true},
                    PipedTagCase{"AfterTheDataToWav", "after.wav", "out.wav", true},
                    // FLAC holds its tags before the audio, written before the pipe's end.
                    PipedTagCase{"AfterTheDataToFlac", "after.wav", "out.flac", false}),
    [](const testing::TestParamInfo<PipedTagCase>& info) { return std::string(info.param.name); });

// A LIST/INFO chunk of one item, its text ended by a zero, padded to an even size.
std::string info_list(const char* id, const std::string& text) {
    const auto u32 = [](size_t v) {
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes.push_back(char(uint8_t(v >> (8 * i))));
        return bytes;
    };
    std::string item = std::string(id, 4) + u32(text.size() + 1) + text + '\0';
    if (item.size() & 1) item.push_back('\0');
    return "LIST" + u32(4 + item.size()) + "INFO" + item;
}

// Odd-sized data (its pad byte), a list on each side of it: the piped file's output is the
// named file's, both fields in it.
TEST(Tags, PipedWavWithOddDataKeepsTheListsOnBothSides) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE mono8 = make_extensible_format(false, 1, 8, 8000, 0x4);
    std::string file = wav_file(mono8, test_audio(mono8, 1001), false);
    ASSERT_EQ(file.size() % 2, 0u) << "the data chunk has no pad byte";
    file.insert(file.find("data"), info_list("INAM", "Before"));
    file += info_list("ICMT", "After");
    const uint32_t riff = uint32_t(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + size_t(i)] = char(uint8_t(riff >> (8 * i)));
    write_file(folder.path("odd.wav"), file);
    const ShellRun run = shell(folder, "cat odd.wav | \"$T\" -q - piped.wav && \"$T\" -q odd.wav named.wav");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    const std::string piped = read_file(folder.path("piped.wav"));
    EXPECT_NE(piped.find(std::string("INAM\x07\0\0\0Before\0", 14)), std::string::npos) << "the list before the data";
    EXPECT_NE(piped.find(std::string("ICMT\x06\0\0\0After\0", 14)), std::string::npos) << "the list after the data";
    EXPECT_TRUE(piped == read_file(folder.path("named.wav")));
}

// ---- FLAC's compression level: the size changes, the samples do not ----

TEST(FlacCompression, ChangesTheSizeAndNotTheSamples) {
    ScratchFolder folder;
    ASSERT_EQ(shell(folder, "\"$SOX\" -n -r 44100 -b 16 -c 2 src.wav synth 2 pinknoise vol 0.5").status, 0);
    const ShellRun run = shell(folder, "\"$T\" -q -C 0 src.wav fast.flac && \"$T\" -q --compression 8 src.wav small.flac && "
                                       "\"$T\" -q src.wav default.flac");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    const size_t fast = read_file(folder.path("fast.flac")).size();
    const size_t small = read_file(folder.path("small.flac")).size();
    EXPECT_GT(fast, small + small / 50) << "level 0 is not larger than level 8";
    for (const char* file : {"fast.flac", "small.flac", "default.flac"}) {
        const ShellRun back = shell(folder, std::string("\"$SOX\" ") + file + " -t s16 " + file + ".raw");
        ASSERT_EQ(back.status, 0);
        EXPECT_TRUE(read_file(folder.path(std::string(file) + ".raw")) ==
                    read_file(folder.path("fast.flac.raw")))
            << file << " decodes to other samples";
    }
    ASSERT_EQ(shell(folder, "\"$SOX\" src.wav -t s16 src.raw").status, 0);
    EXPECT_TRUE(read_file(folder.path("src.raw")) == read_file(folder.path("fast.flac.raw")));
}

struct CompressionRefusal {
    const char* command;
    const char* says;
};
void PrintTo(const CompressionRefusal& c, std::ostream* os) { *os << c.command; }

class CompressionRefusals : public testing::TestWithParam<CompressionRefusal> {};

TEST_P(CompressionRefusals, AreUsageErrorsBeforeAnyFile) {
    ScratchFolder folder;
    ASSERT_EQ(shell(folder, "\"$SOX\" -n -r 44100 -b 16 -c 2 src.wav synth 0.1 sine 440").status, 0);
    const ShellRun run = shell(folder, GetParam().command);
    EXPECT_EQ(run.status, 2) << run.standard_error;
    EXPECT_NE(run.standard_error.find(GetParam().says), std::string::npos) << run.standard_error;
    EXPECT_EQ(shell(folder, "ls out.* 2>/dev/null | grep -q . && exit 1; exit 0").status, 0) << "an output was made";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompressionRefusals,
    testing::Values(CompressionRefusal{"\"$T\" -C 9 src.wav out.flac", "invalid compression 9 for FLAC: expected 0 to 8"},
                    CompressionRefusal{"\"$T\" -C 11 src.wav out.ogg", "invalid compression '11': expected 0 to 10"},
                    CompressionRefusal{"\"$T\" -C 3 src.wav out.wav",
                                       "--compression is for FLAC, Ogg Vorbis and Opus outputs, not WAV"},
                    CompressionRefusal{"\"$T\" -C x src.wav out.flac", "invalid compression 'x'"}));

}  // namespace

namespace {

// Opus runs at 48 kHz alone: without -r that is the rate an Opus output gets; another rate
// asked for is still refused.
TEST(OpusOutput, WithoutARateRunsAt48kHz) {
    ScratchFolder folder;
    ASSERT_EQ(shell(folder, "\"$SOX\" -n -r 44100 -b 16 -c 2 src.wav synth 0.3 sine 440").status, 0);
    const ShellRun run = shell(folder, "\"$T\" -q src.wav out.opus && \"$(dirname \"$FFMPEG\")/ffprobe\" -v error "
                                       "-show_entries stream=sample_rate -of csv=p=0 out.opus > rate.txt");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    EXPECT_EQ(read_file(folder.path("rate.txt")), "48000\n");
    EXPECT_EQ(shell(folder, "\"$T\" -q -r 44.1k src.wav other.opus").status, 1);
}

}  // namespace
