// A WAV is held to what its data chunk promises, as every other type is: cut short, it gives
// the frames that are there, a warning naming the input and the frames missing, and status 1
// unless --ignore-length accepts it. A streamed WAV promises no length, so however it ends it
// is complete. Run as a user runs the program, through the shell. Native only.
#include "shell_run.h"
#include "tool_test_support.h"

#include "convert/wave_format.h"
#include "wav/wav_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace tool_test;

const WAVEFORMATEXTENSIBLE kStereo16 = make_extensible_format(false, 2, 16, 44100, 0x3);
constexpr size_t kFrameBytes = 4;   // 16-bit stereo
constexpr size_t kFrames = 4410;    // 0.1 s at 44.1 kHz

void put_u32(std::string& s, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[offset + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

// The warning a cut WAV of kFrames frames must give, derived from what the cut left; `name`
// as messages quote it.
std::string cut_warning(const std::string& name, size_t frames_present) {
    const size_t missing = kFrames - frames_present;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f s", double(missing) / 44100.0);
    return "tarvelo-convert: warning: input " + name + " ends before its data chunk's " +
           std::to_string(kFrames * kFrameBytes) + " bytes: " + std::to_string(frames_present) + " of the " +
           std::to_string(kFrames) + " frames read, " + std::to_string(missing) +
           (missing == 1 ? " frame" : " frames") + " (" + seconds + ") of audio missing";
}

struct CutCase {
    const char* name;
    size_t data_bytes_kept;  // of the kFrames * kFrameBytes the data chunk claims
    bool through_pipe;       // the reader cannot ask a pipe's size
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutWav : public testing::TestWithParam<CutCase> {};

TEST_P(CutWav, GivesThePresentFramesAWarningAndStatusOneUnlessAccepted) {
    const CutCase& c = GetParam();
    ScratchFolder folder;
    const std::string audio = test_audio(kStereo16, kFrames);
    const std::string whole = wav_file(kStereo16, audio, false);
    const size_t header = WavWriter::header_bytes(kStereo16);
    write_file(folder.path("in.wav"), whole.substr(0, header + c.data_bytes_kept));
    const size_t present = c.data_bytes_kept / kFrameBytes;
    const std::string input = c.through_pipe ? "cat in.wav | \"$T\" -q --out-raw -" : "\"$T\" -q --out-raw in.wav";
    const std::string name = c.through_pipe ? "standard input" : "'in.wav'";

    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "--ignore-length" : "as it is");
        const std::string output = accepted ? "accepted.raw" : "out.raw";
        const ShellRun run = shell(folder, input + (accepted ? " --ignore-length " : " ") + output);
        EXPECT_EQ(run.status, accepted ? 0 : 1) << run.standard_error;
        EXPECT_NE(run.standard_error.find(cut_warning(name, present)), std::string::npos) << run.standard_error;
        // The frames that are there, exactly, and not one more.
        EXPECT_TRUE(read_file(folder.path(output)) == audio.substr(0, present * kFrameBytes))
            << read_file(folder.path(output)).size() << " bytes written, " << present * kFrameBytes << " present";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, CutWav,
    testing::Values(CutCase{"AtTheFirstSample", 0, false},
                    CutCase{"InsideTheFirstFrame", 3, false},
                    CutCase{"AfterOneFrame", kFrameBytes, false},
                    CutCase{"Halfway", kFrames / 2 * kFrameBytes, false},
                    CutCase{"InsideTheLastFrame", kFrames * kFrameBytes - 1, false},
                    CutCase{"BeforeTheLastFrame", (kFrames - 1) * kFrameBytes, false},
                    CutCase{"HalfwayThroughAPipe", kFrames / 2 * kFrameBytes + 2, true}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// How a complete or streamed WAV is handed over; none of them is damaged.
struct WholeCase {
    const char* name;
    uint32_t data_size;      // written into the data chunk's header; kFrames * kFrameBytes is the truth
    bool extra_chunks;       // JUNK, LIST and fact around the data, a LIST after it
    bool through_pipe;
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class WholeWav : public testing::TestWithParam<WholeCase> {};

TEST_P(WholeWav, GivesEveryFrameWithStatusZeroAndNoWarning) {
    const WholeCase& c = GetParam();
    ScratchFolder folder;
    const std::string audio = test_audio(kStereo16, kFrames);
    std::string file = wav_file(kStereo16, audio, c.extra_chunks);
    const size_t data_header = file.find("data");
    ASSERT_NE(data_header, std::string::npos);
    put_u32(file, data_header + 4, c.data_size);
    if (c.data_size != kFrames * kFrameBytes) file.resize(data_header + 8 + audio.size());  // nothing after streamed audio
    write_file(folder.path("in.wav"), file);
    const ShellRun run =
        shell(folder, c.through_pipe ? "cat in.wav | \"$T\" -q --out-raw - out.raw" : "\"$T\" -q --out-raw in.wav out.raw");
    EXPECT_EQ(run.status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_TRUE(read_file(folder.path("out.raw")) == audio);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WholeWav,
    testing::Values(WholeCase{"Complete", uint32_t(kFrames * kFrameBytes), false, false},
                    WholeCase{"CompleteWithChunksAround", uint32_t(kFrames * kFrameBytes), true, false},
                    WholeCase{"CompleteThroughAPipe", uint32_t(kFrames * kFrameBytes), true, true},
                    WholeCase{"StreamedThroughAPipe", 0xFFFFFFFFu, false, true},
                    WholeCase{"StreamedWithSizeZeroThroughAPipe", 0, false, true},
                    WholeCase{"StreamedAsANamedFile", 0xFFFFFFFFu, false, false}),
    [](const testing::TestParamInfo<WholeCase>& info) { return std::string(info.param.name); });

// In a batch the cut file's output is kept and said to be incomplete, not "nothing written";
// the batch's status is 1 unless --ignore-length, and the whole file beside it is untouched by it.
TEST(CutWavInABatch, IsWrittenAndNamedIncomplete) {
    ScratchFolder folder;
    const std::string audio = test_audio(kStereo16, kFrames);
    const std::string whole = wav_file(kStereo16, audio, false);
    const size_t present = kFrames / 3;
    write_file(folder.path("cut.wav"), whole.substr(0, WavWriter::header_bytes(kStereo16) + present * kFrameBytes));
    write_file(folder.path("whole.wav"), whole);
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "--ignore-length" : "as it is");
        const std::string out = accepted ? "accepted" : "out";
        const ShellRun run = shell(folder, std::string("\"$T\" -q ") + (accepted ? "--ignore-length " : "") +
                                               "-t raw -d " + out + " cut.wav whole.wav");
        EXPECT_EQ(run.status, accepted ? 0 : 1) << run.standard_error;
        EXPECT_NE(run.standard_error.find(cut_warning("'cut.wav'", present)), std::string::npos) << run.standard_error;
        EXPECT_EQ(run.standard_error.find("nothing written"), std::string::npos) << run.standard_error;
        EXPECT_EQ(run.standard_error.find("INCOMPLETE") != std::string::npos, !accepted) << run.standard_error;
        EXPECT_TRUE(read_file(folder.path(out + "/cut.raw")) == audio.substr(0, present * kFrameBytes));
        EXPECT_TRUE(read_file(folder.path(out + "/whole.raw")) == audio);
    }
}

// Headerless input has no header to promise a length: however it ends, it is not short.
TEST(CutRaw, IsNeverShort) {
    ScratchFolder folder;
    const std::string audio = test_audio(kStereo16, kFrames);
    write_file(folder.path("in.raw"), audio.substr(0, audio.size() / 2 + 1));
    const ShellRun run = shell(folder, "cat in.raw | \"$T\" -q -i s16:2:44100 --out-raw - out.raw");
    EXPECT_EQ(run.status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error.find("missing"), std::string::npos) << run.standard_error;
    EXPECT_TRUE(read_file(folder.path("out.raw")) == audio.substr(0, audio.size() / 2));
}

}  // namespace
