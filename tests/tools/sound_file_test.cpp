// The sound file types (FLAC, AIFF, W64, RF64, CAF, Ogg Vorbis, Opus) against second readers
// and writers from the distribution: what we write, sox and ffmpeg read back sample for sample,
// and what they write, we convert as we convert the same samples from a WAV. Native only.
#include "shell_run.h"
#include "tool_test_support.h"

#include "convert/wave_format.h"
#include "tools/tarvelo-convert/conversion_job.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tool_test;

// How each encoding is named to the second readers when they write headerless samples.
struct RawNames {
    // This is the key that raw_names() searches for, spelled as the tool's -e option takes it.
    const char* encoding;        // ours
    const char* ffmpeg_format;   // -f and, with "pcm_", -acodec
    const char* sox_options;
};
// The byte order is spelled out for the wider encodings because headerless samples carry no hint
// of it; u8 has none to state. The s16 row must stay second, as raw_names() falls back to it by
// index.
constexpr RawNames kRawNames[] = {
    {"u8", "u8", "-e unsigned -b 8"},
    {"s16", "s16le", "-e signed -b 16 -L"},
    {"s24", "s24le", "-e signed -b 24 -L"},
    {"s32", "s32le", "-e signed -b 32 -L"},
    {"f32", "f32le", "-e floating-point -b 32 -L"},
};

// Searches the table in order. An encoding without a row is treated as s16, so a new encoding
// needs its own row before a test uses it, or the second reader would be asked for the wrong
// sample width.
const RawNames& raw_names(const std::string& encoding) {
    for (const RawNames& names : kRawNames)
        if (encoding == names.encoding) return names;
    return kRawNames[1];
}

enum class Reader { sox, ffmpeg };

// A command that decodes FILE into headerless samples of the encoding in back.raw.
std::string read_back(Reader reader, const std::string& file, const std::string& encoding) {
    // The caller appends this command to a chain run by shell(), which sets the two program
    // variables and the working folder. The file name goes in unquoted, so it must not contain
    // spaces.
    const RawNames& names = raw_names(encoding);
    if (reader == Reader::sox) return "\"$SOX\" " + file + " -t raw " + names.sox_options + " back.raw";
    // The codec name is built from the format name: s24 gives "-f s24le -acodec pcm_s24le", and u8
    // gives "-f u8 -acodec pcm_u8".
    return "\"$FFMPEG\" -v error -i " + file + " -f " + names.ffmpeg_format + " -acodec pcm_" + names.ffmpeg_format +
           " back.raw";
}

// Puts generated audio of the given format into the scratch folder as a WAV without extra chunks,
// ready for the tool to read.
void write_input(const ScratchFolder& folder, const std::string& name, const WAVEFORMATEXTENSIBLE& format,
                 size_t frames) {
    write_file(folder.path(name), wav_file(format, test_audio(format, frames), false));
}

// ---- what we write, read back by another program ----

struct WrittenCase {
    const char* type;       // the output's extension
    const char* encoding;   // the output's encoding
    int channels;
    Reader reader;
};
void PrintTo(const WrittenCase& c, std::ostream* os) {
    *os << c.type << " " << c.encoding << " " << c.channels << " ch, read by "
        << (c.reader == Reader::sox ? "sox" : "ffmpeg");
}

class WrittenFiles : public ::testing::TestWithParam<WrittenCase> {};

// The same conversion runs twice, once into the type under test and once headerless. The second
// reader then decodes the first result, so a difference points at the written file and not at the
// resampling, which both runs share.
TEST_P(WrittenFiles, ReadBackSampleForSampleAsOurHeaderlessOutput) {
    const WrittenCase& c = GetParam();
    ScratchFolder folder;
    // The input is 24-bit at 44.1 kHz while the output is at 48 kHz, so the samples written are
    // computed ones and not a plain copy of the input.
    write_input(folder, "in.wav", make_extensible_format(false, c.channels, 24, 44100, 0), 30000);
    const std::string options = std::string("-q -r 48k -e ") + c.encoding + " in.wav ";
    const std::string output = std::string("out.") + c.type;
    // The steps are joined with &&, so the status is that of the first step that fails, and its
    // message is in the captured standard error.
    ShellRun run = shell(folder, "\"$T\" " + options + output + " && \"$T\" " + options + "ours.raw && " +
                                     read_back(c.reader, output, c.encoding));
    ASSERT_EQ(run.status, 0) << run.standard_error;
    const std::string ours = read_file(folder.path("ours.raw"));
    // Guards against two empty files comparing equal. 30000 frames become about 32650 at 48 kHz,
    // and with at least one byte per sample the size passes 30000 times the channel count even for
    // u8.
    ASSERT_GT(ours.size(), size_t(30000) * c.channels);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents of both
    // files.
    EXPECT_TRUE(read_file(folder.path("back.raw")) == ours) << output << " reads back other samples";
}

INSTANTIATE_TEST_SUITE_P(
    Types, WrittenFiles,
    ::testing::Values(WrittenCase{"flac", "s16", 2, Reader::sox}, WrittenCase{"flac", "s24", 2, Reader::ffmpeg},
                      WrittenCase{"flac", "s24", 6, Reader::sox}, WrittenCase{"flac", "u8", 1, Reader::ffmpeg},
                      WrittenCase{"aiff", "s24", 2, Reader::sox}, WrittenCase{"aif", "s32", 3, Reader::ffmpeg},
                      WrittenCase{"aifc", "f32", 2, Reader::ffmpeg}, WrittenCase{"aiff", "u8", 2, Reader::sox},
                      WrittenCase{"caf", "s16", 2, Reader::ffmpeg}, WrittenCase{"caf", "f32", 8, Reader::ffmpeg},
                      WrittenCase{"w64", "s24", 2, Reader::sox}, WrittenCase{"w64", "u8", 4, Reader::ffmpeg},
                      WrittenCase{"rf64", "s32", 2, Reader::ffmpeg}, WrittenCase{"rf64", "f32", 6, Reader::ffmpeg}));

// ---- what others write, converted as the same samples from a WAV ----

struct ForeignCase {
    const char* name;
    // This is a shell fragment that is joined to the conversions with &&, so it must return a
    // failing status if a step of it fails.
    const char* make;      // writes src.X and the same samples as src.wav
    // The name is given separately because it does not follow from the row's name: the RF64 row
    // uses src.rf.wav, since src.wav is taken by the reference.
    const char* source;
};
void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignFiles : public ::testing::TestWithParam<ForeignCase> {};

// Both files go through the tool with the same rate and channel options. The results can differ
// only if the tool read other samples or another format from the foreign file than from the WAV.
TEST_P(ForeignFiles, ConvertAsTheSameSamplesFromAWav) {
    const ForeignCase& c = GetParam();
    ScratchFolder folder;
    ShellRun run = shell(folder, std::string(c.make) + " && \"$T\" -q -r 48k -c 2 " + c.source +
                                     " a.raw && \"$T\" -q -r 48k -c 2 src.wav b.raw");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    const std::string a = read_file(folder.path("a.raw"));
    // The shortest source lasts 0.3 s, which is 14400 frames or 28800 stereo samples at 48 kHz, so
    // a real result exceeds 10000 bytes at any sample width. Without this check two empty results
    // would pass.
    EXPECT_GT(a.size(), 10000u);
    EXPECT_TRUE(a == read_file(folder.path("b.raw"))) << c.source << " converts to other samples than its WAV";
}

// Each src.wav is decoded from the finished foreign file and not synthesized a second time, so
// whatever the writer did to the samples is in both. The CAF row stores big-endian floats against
// little-endian ones in the WAV, which also exercises the byte order.
INSTANTIATE_TEST_SUITE_P(
    Writers, ForeignFiles,
    ::testing::Values(
        ForeignCase{"sox_flac_24", "\"$SOX\" -n -r 44100 -b 24 -c 2 src.flac synth 0.5 sine 440 sine 3000 vol 0.7 && \"$SOX\" src.flac src.wav", "src.flac"},
        ForeignCase{"sox_aiff_16", "\"$SOX\" -n -r 22050 -b 16 -c 1 src.aiff synth 0.5 sine 440 vol 0.7 && \"$SOX\" src.aiff src.wav", "src.aiff"},
        ForeignCase{"sox_w64_32", "\"$SOX\" -n -r 96000 -b 32 -c 3 src.w64 synth 0.3 sine 440 vol 0.7 && \"$SOX\" src.w64 src.wav", "src.w64"},
        ForeignCase{"ffmpeg_rf64_24", "\"$FFMPEG\" -v error -f lavfi -i sine=f=440:d=0.5:r=44100 -c:a pcm_s24le -rf64 always src.rf.wav && \"$FFMPEG\" -v error -i src.rf.wav -c:a pcm_s24le src.wav", "src.rf.wav"},
        ForeignCase{"ffmpeg_caf_f32", "\"$FFMPEG\" -v error -f lavfi -i sine=f=1000:d=0.5:r=48000 -c:a pcm_f32be src.caf && \"$FFMPEG\" -v error -i src.caf -c:a pcm_f32le src.wav", "src.caf"},
        ForeignCase{"ffmpeg_flac_16", "\"$FFMPEG\" -v error -f lavfi -i sine=f=1000:d=0.5:r=32000 -ac 2 -c:a flac src.flac && \"$FFMPEG\" -v error -i src.flac -c:a pcm_s16le src.wav", "src.flac"}));

// ---- the types cannot hold everything: refusals, before any file exists ----

struct RefusalCase {
    // The fragment may hold several steps, such as writing a bad input first; the status checked
    // is that of the whole command line.
    const char* command;       // in a folder holding in.wav (2 ch s24 44.1 kHz)
    // In the table 1 marks a conversion that was refused or failed, and 2 a mistake in the command
    // line itself, such as an unknown type or extension.
    int status;
    const char* message_part;
    // Rows that send their output to standard output have no file of their own to look for and
    // name one that the command does not create.
    const char* must_not_exist;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.command; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, SaySoAndLeaveNoFile) {
    const RefusalCase& c = GetParam();
    ScratchFolder folder;
    write_input(folder, "in.wav", make_extensible_format(false, 2, 24, 44100, 0), 4410);
    ShellRun run = shell(folder, c.command);
    // These checks do not stop the test, so a wrong status still shows the message and whether a
    // file was left behind.
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.standard_error.find(c.message_part), std::string::npos) << run.standard_error;
    EXPECT_FALSE(file_exists(folder.path(c.must_not_exist)));
}

INSTANTIATE_TEST_SUITE_P(
    Types, Refusals,
    ::testing::Values(
        RefusalCase{"\"$T\" -e s32 in.wav out.flac", 1,
                    "FLAC cannot hold 32-bit integer samples unchanged (it holds 8-, 16- and 24-bit integers)", "out.flac"},
        RefusalCase{"\"$T\" -e f32 in.wav out.flac", 1, "FLAC cannot hold 32-bit float samples unchanged", "out.flac"},
        RefusalCase{"\"$T\" -r 44100 in.wav out.opus", 1, "Opus runs at 8000, 12000, 16000, 24000 or 48000 Hz, not 44100 Hz", "out.opus"},
        RefusalCase{"\"$FFMPEG\" -v error -i in.wav -c:a pcm_f64be d.caf && \"$T\" d.caf out.wav", 1,
                    "CAF with 64 bit float samples: the engine takes", "out.wav"},
        RefusalCase{"printf 'OggS, but nothing more' > bad.ogg && \"$T\" bad.ogg out.wav", 1,
                    "input 'bad.ogg': not a WAV, and the sound file library cannot read it: ", "out.wav"},
        // The tool's status, not the pipeline's.
        RefusalCase{"{ \"$T\" -t aiff in.wav -; echo $? > status; } | cat > piped.aiff; exit $(cat status)", 1,
                    "AIFF cannot be written to a pipe", "nothing"},
        RefusalCase{"\"$T\" -t flac in.wav - >> appended.flac", 1, "cannot be appended to standard output", "nothing"},
        RefusalCase{"\"$T\" -t mp4 in.wav out.mp4", 2, "unknown file type 'mp4' (known: wav, raw, flac, aiff, w64, rf64, caf, ogg, opus)", "out.mp4"},
        RefusalCase{"\"$T\" in.wav out.xyz", 2, "unknown output extension '.xyz' (known: .wav, .raw, .pcm, .flac", "out.xyz"},
        RefusalCase{"\"$T\" --out-raw -t flac in.wav out.flac", 2, "--out-raw writes headerless PCM", "out.flac"}));

// The shell opens the file for appending before the tool starts, so the file exists in any case.
// What counts is that the refusal comes before the first byte is written, which the unchanged
// contents show.
TEST(SoundFiles, RefusedAppendLeavesTheFileAsItWas) {
    ScratchFolder folder;
    write_input(folder, "in.wav", make_extensible_format(false, 2, 16, 44100, 0), 4410);
    write_file(folder.path("appended.flac"), "kept");
    ShellRun run = shell(folder, "\"$T\" -t flac in.wav - >> appended.flac");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(folder.path("appended.flac")), "kept");
}

// ---- lossless types give back every byte, and the speakers where they have a place ----

struct RoundTripCase {
    const char* type;
    WAVEFORMATEXTENSIBLE format;
};
// The mask comes last because std::hex stays in force on the stream and would also turn the
// channel and bit counts into hexadecimal.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.type << " " << c.format.Format.nChannels << " ch " << c.format.Format.wBitsPerSample << " bits mask 0x"
        << std::hex << c.format.dwChannelMask;
}

class LosslessRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The reference is copy.wav, written by the tool, and not in.wav, so the comparison covers the
// header too without depending on how the test support code lays out its own header.
TEST_P(LosslessRoundTrip, GivesTheWavBackByteForByte) {
    const RoundTripCase& c = GetParam();
    ScratchFolder folder;
    write_input(folder, "in.wav", c.format, 20000);
    const std::string middle = std::string("mid.") + c.type;
    ShellRun run = shell(folder, "\"$T\" -q in.wav copy.wav && \"$T\" -q in.wav " + middle + " && \"$T\" -q " + middle +
                                     " back.wav");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    const std::string copy = read_file(folder.path("copy.wav"));
    // Even the smallest row, 8-bit mono, holds 20000 data bytes, and the header takes the size
    // above that.
    ASSERT_GT(copy.size(), 20000u);
    EXPECT_TRUE(read_file(folder.path("back.wav")) == copy) << "through " << middle;
}

// The two masks share the front speakers and the low frequency channel; 0x60F places the other
// pair at the sides and 0x3F at the back.
constexpr uint32_t kFivePointOneSide = 0x60F;
constexpr uint32_t kFivePointOne = 0x3F;
// A type that keeps no speaker positions can pass only with the mask that the reader assumes for
// that channel count. That is why the W64 row uses 0x3F, while the RF64 row can use the side
// layout.
INSTANTIATE_TEST_SUITE_P(
    Types, LosslessRoundTrip,
    ::testing::Values(RoundTripCase{"flac", make_extensible_format(false, 2, 16, 44100, 0x3)},
                      RoundTripCase{"flac", make_extensible_format(false, 1, 8, 8000, 0x4)},
                      RoundTripCase{"aiff", make_extensible_format(false, 2, 24, 96000, 0x3)},
                      RoundTripCase{"aiff", make_extensible_format(true, 2, 32, 48000, 0x3)},
                      RoundTripCase{"caf", make_extensible_format(false, 2, 32, 192000, 0x3)},
                      RoundTripCase{"w64", make_extensible_format(false, 6, 24, 48000, kFivePointOne)},
                      RoundTripCase{"rf64", make_extensible_format(true, 6, 32, 48000, kFivePointOneSide)},
                      RoundTripCase{"caf", make_extensible_format(false, 6, 16, 44100, kFivePointOne)}));

TEST(SoundFiles, ATypeWithoutSpeakerPositionsWarnsThatTheLayoutIsLost) {
    ScratchFolder folder;
    // The side layout is chosen because it differs from the default for six channels, so losing it
    // changes what is read back.
    write_input(folder, "in.wav", make_extensible_format(false, 6, 16, 44100, kFivePointOneSide), 4410);
    ShellRun run = shell(folder, "\"$T\" -q in.wav out.w64 && \"$T\" -q in.wav out.rf64");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    // The runs use -q, so this also checks that the warning is not silenced by it, and the status
    // stays 0 because the file is still written.
    EXPECT_NE(run.standard_error.find("warning: W64 keeps no speaker positions: the channels' layout (mask 0x60F) reads "
                                      "back as the default for 6 channels"),
              std::string::npos)
        << run.standard_error;
    // Both runs share one standard error, so finding no mention of RF64 shows that the second run
    // gave no such warning.
    EXPECT_EQ(run.standard_error.find("RF64"), std::string::npos) << "RF64 keeps them";
}

// ---- a WAV too large for RIFF is written as RF64 ----

TEST(SoundFiles, WavOverTheRiffLimitBecomesRf64ThatReadersTake) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE format = make_extensible_format(false, 2, 16, 44100, 0x3);
    // 20000 frames become about 21769 at 48 kHz, or some 87000 bytes of 16-bit stereo, far above
    // the limit of 1000 set below.
    write_input(folder, "in.wav", format, 20000);
    // The job is called in-process because the limit is set directly in its options structure.
    ConvertOptions options;
    options.input = folder.path("in.wav");
    options.output = folder.path("big.wav");
    options.rate = 48000;
    options.quiet = true;
    options.riff_limit_for_test = 1000;  // stands for 4 GiB
    std::istringstream no_input;
    std::ostringstream out, err;
    // The last member says whether standard error is a terminal.
    const ToolStreams streams{no_input, out, err, false};
    ASSERT_EQ(run_conversion(options, streams), ExitStatus::success) << err.str();
    EXPECT_EQ(read_file(folder.path("big.wav")).substr(0, 4), "RF64");

    // The headerless reference is converted at the same rate and keeps the input's 16 bits, so
    // ffmpeg must decode big.wav to s16 for the bytes to be comparable.
    ShellRun run = shell(folder, "\"$T\" -q -r 48k in.wav ours.raw && " + read_back(Reader::ffmpeg, "big.wav", "s16"));
    ASSERT_EQ(run.status, 0) << run.standard_error;
    EXPECT_TRUE(read_file(folder.path("back.raw")) == read_file(folder.path("ours.raw")));

    // Under the limit the same run writes our own RIFF WAV.
    options.riff_limit_for_test.reset();
    // A new name keeps this result apart from big.wav; the other options are reused unchanged.
    options.output = folder.path("small.wav");
    ASSERT_EQ(run_conversion(options, streams), ExitStatus::success) << err.str();
    EXPECT_EQ(read_file(folder.path("small.wav")).substr(0, 4), "RIFF");
}

// ---- lossy types, pipes and batches ----

TEST(SoundFiles, LossyTypesAreWrittenWhenNamedAndReadBack) {
    ScratchFolder folder;
    // The input is at 48000 Hz because no rate option is given and Opus would refuse 44100 Hz.
    write_input(folder, "in.wav", make_extensible_format(false, 2, 16, 48000, 0x3), 48000);
    // The first two outputs choose the type by their extension; standard output has none, so that
    // run names it with -t.
    ShellRun run = shell(folder, "\"$T\" -q in.wav out.ogg && \"$T\" -q in.wav out.opus && \"$T\" -q -t ogg in.wav - > piped.oga"
                                 " && \"$T\" -q out.ogg back.wav && \"$T\" -q out.opus back2.wav");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    // Decoded, the codecs' float samples: 48000 frames of 2 x 4 bytes after a 68-byte header.
    EXPECT_EQ(read_file(folder.path("back.wav")).size(), 68u + 48000u * 8u);
    // The frame count returns exactly, 48000 in and 48000 out, so no delay or padding of the codec
    // is left in the result: 68 + 384000 = 384068 bytes.
    EXPECT_EQ(read_file(folder.path("back2.wav")).size(), 68u + 48000u * 8u);
    // An Ogg stream starts with these four bytes, so the piped output has the named type.
    EXPECT_EQ(read_file(folder.path("piped.oga")).substr(0, 4), "OggS");
}

TEST(SoundFiles, FlacStreamsThroughAPipe) {
    ScratchFolder folder;
    write_input(folder, "in.wav", make_extensible_format(false, 2, 24, 44100, 0x3), 30000);
    // The pipeline reports ffmpeg's status and not the tool's, so a failure of the tool there
    // shows as an ffmpeg error or as missing samples in the comparison below. The second run gives
    // the reference.
    ShellRun run = shell(folder, "\"$T\" -q -t flac in.wav - | \"$FFMPEG\" -v error -f flac -i - -f s24le -acodec pcm_s24le back.raw"
                                 " && \"$T\" -q in.wav ours.raw");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    EXPECT_TRUE(read_file(folder.path("back.raw")) == read_file(folder.path("ours.raw")));
}

TEST(SoundFiles, BatchWithATypeGivesEveryOutputItsExtension) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE format = make_extensible_format(false, 2, 16, 44100, 0x3);
    write_input(folder, "a.wav", format, 9000);
    write_input(folder, "b.wav", format, 7000);
    // The folder is made first because a batch refuses a missing one. The second file is then
    // decoded and compared with a direct conversion, so the batch options are checked on a file
    // that is not the first.
    ShellRun run = shell(folder, "mkdir out && \"$T\" -q -t flac -r 48k a.wav b.wav -d out && "
                                 "\"$T\" -q out/b.flac b.raw && \"$T\" -q -r 48k b.wav b2.raw");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    EXPECT_TRUE(file_exists(folder.path("out/a.flac")));
    // The type replaces the input's extension and leaves no file under the old name.
    EXPECT_FALSE(file_exists(folder.path("out/a.wav")));
    EXPECT_TRUE(read_file(folder.path("b.raw")) == read_file(folder.path("b2.raw")));
}

}  // namespace
