// The user's files are never destroyed or corrupted, run as a user runs the program: through
// the shell, with its redirections, and with signals. Native only.
#include "shell_run.h"
#include "tool_test_support.h"

#include "convert/wave_format.h"
#include "wav/wav_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tool_test;

// Runs the built convert tool on files in a scratch folder and judges it by its exit status, its
// messages and the bytes left on disk. Most cases build a WAV in memory, overwrite its size fields
// with put_u32, write it out and hand a command to shell(), where $T is the tool. The signal cases
// fork and exec the tool themselves and feed it through a FIFO, so that they can stop it in
// mid-conversion. A raw output has no header, which lets its bytes be compared directly with the
// audio put in.
const WAVEFORMATEXTENSIBLE kStereo16 = make_extensible_format(false, 2, 16, 44100, 0x3);

// Reads a little-endian value: the bytes 10 02 00 00 give 0x210, which is 528. The caller must
// make sure that four bytes exist at the offset.
uint32_t u32_at(const std::string& bytes, size_t offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + offset);
    // The bytes are read as uint8_t because a signed char of 0xFF would spread its sign over the
    // whole result. The top byte is widened first, since 0xFF << 24 does not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Overwrites four bytes in place, lowest first, so the string keeps its length: 0xFFFFFFF0 becomes
// F0 FF FF FF. The tests aim it at offset 4, the RIFF size, and at the last four header bytes, the
// data size.
void put_u32(std::string& s, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[offset + i] = char(uint8_t(v >> (8 * i)));
}

// ---- 1: standard input or output that is the other side's file ----

TEST(FileSafety, StandardInputThatIsTheOutputFileIsRefusedUntouched) {
    ScratchFolder folder;
    const std::string file = wav_file(kStereo16, test_audio(kStereo16, 44100), false);
    write_file(folder.path("a.wav"), file);
    // The shell opens a.wav as standard input and the tool sees only a descriptor on that side, so
    // comparing names cannot reveal the clash. The refusal has to come before the output is opened
    // for writing, which would empty the input.
    const ShellRun run = shell(folder, "\"$T\" -q -r 48000 - a.wav < a.wav");
    EXPECT_EQ(run.status, 2) << run.standard_error;
    EXPECT_NE(run.standard_error.find("same file"), std::string::npos) << run.standard_error;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files.
    EXPECT_TRUE(read_file(folder.path("a.wav")) == file) << "the input was changed";
}

TEST(FileSafety, StandardOutputAppendingToTheInputIsRefusedUntouched) {
    ScratchFolder folder;
    const std::string raw = test_audio(kStereo16, 4410);
    write_file(folder.path("in.raw"), raw);
    // The redirection must be >>, because a plain > would make the shell empty in.raw before the
    // tool starts. With appending, a tool that went ahead would read back its own output and the
    // file would keep growing.
    const ShellRun run = shell(folder, "\"$T\" -q --in-raw s16:2:44100 --out-raw in.raw - >> in.raw");
    EXPECT_EQ(run.status, 2) << run.standard_error;
    EXPECT_TRUE(read_file(folder.path("in.raw")) == raw) << "the input grew";
}

TEST(FileSafety, DevicesOnBothSidesAreNoSameFile) {
    ScratchFolder folder;
    // Both sides are the same device node, so a check that compares only file identity would
    // refuse this. The input ends at once, and converting no audio counts as success.
    const ShellRun run = shell(folder, "\"$T\" -q --in-raw s16:2:44100 --out-raw - - < /dev/null > /dev/null");
    EXPECT_EQ(run.status, 0) << run.standard_error;
}

// ---- 2: a data chunk of size 0 ----

// RIFF WAVE, fmt, data of size 0, then a LIST chunk: the file has no audio.
std::string empty_data_then_list() {
    std::string file = wav_file(kStereo16, "", false);
    const size_t header = WavWriter::header_bytes(kStereo16);
    const std::string list_body = "INFOICMT\x08\0\0\0comment\0";
    std::string list = "LIST    " + list_body;
    // The size replaces the four spaces after "LIST" and counts the body alone, without the 8
    // bytes of chunk name and size.
    put_u32(list, 4, uint32_t(list_body.size()));
    file += list;
    // The RIFF size counts everything after its own first 8 bytes, so it has to be set again once
    // the LIST chunk is appended.
    put_u32(file, 4, uint32_t(file.size() - 8));
    // Confirms that the last four header bytes are the data size and that they still say 0 after
    // the patches.
    EXPECT_EQ(u32_at(file, header - 4), 0u);
    return file;
}

TEST(FileSafety, EmptyDataChunkFollowedByAChunkHasNoAudio) {
    ScratchFolder folder;
    write_file(folder.path("in.wav"), empty_data_then_list());
    // The same bytes arrive as a named file, as a seekable standard input and through a pipe,
    // which can neither seek nor tell its length. The RIFF size is filled in here, unlike in the
    // streamed case below where it is 0 as well, so a data size of 0 must not by itself mean "read
    // to the end".
    for (const char* command : {"\"$T\" -q --out-raw in.wav out.raw", "\"$T\" -q --out-raw - out.raw < in.wav",
                                "cat in.wav | \"$T\" -q --out-raw - out.raw"}) {
        const ShellRun run = shell(folder, command);
        EXPECT_EQ(run.status, 0) << command << ": " << run.standard_error;
        EXPECT_EQ(read_file(folder.path("out.raw")).size(), 0u) << command << ": the LIST chunk became audio";
    }
}

TEST(FileSafety, StreamedDataChunkThroughAPipeIsReadToTheEnd) {
    ScratchFolder folder;
    const std::string audio = test_audio(kStereo16, 4410);
    // 0 and 0xFFFFFFFF are what writers that cannot seek back leave in the size fields. Each goes
    // into both fields, and the audio then ends only where the pipe does.
    for (const uint32_t claimed : {0u, 0xFFFFFFFFu}) {
        std::string file = wav_file(kStereo16, audio, false);
        put_u32(file, 4, claimed);
        put_u32(file, WavWriter::header_bytes(kStereo16) - 4, claimed);
        write_file(folder.path("in.wav"), file);
        const ShellRun run = shell(folder, "cat in.wav | \"$T\" -q --out-raw - out.raw");
        EXPECT_EQ(run.status, 0) << run.standard_error;
        EXPECT_TRUE(read_file(folder.path("out.raw")) == audio) << "claimed size " << claimed;
    }
}

// ---- 3: standard output opened for appending ----

TEST(FileSafety, AppendedStandardOutputGetsAStreamedWavAndNoPatch) {
    ScratchFolder folder;
    write_file(folder.path("in.wav"), wav_file(kStereo16, test_audio(kStereo16, 4410), false));
    // These 100 bytes stand for earlier content that the run must leave alone.
    const std::string before(100, 'x');
    write_file(folder.path("out.wav"), before);
    // The pipe to cat gives the reference: the tool cannot seek in it, so the header keeps its
    // streamed sizes.
    ASSERT_EQ(shell(folder, "\"$T\" -q in.wav - | cat > piped.wav").status, 0);
    // With >> each write lands at the end of the file whatever the current position, so going back
    // to fix the header would add stray bytes after the audio.
    const ShellRun run = shell(folder, "\"$T\" -q in.wav - >> out.wav");
    EXPECT_EQ(run.status, 0) << run.standard_error;
    const std::string after = read_file(folder.path("out.wav"));
    // Has to stop the test when it fails, because substr below throws if its start lies beyond the
    // end of the string.
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(after.substr(0, before.size()), before) << "the earlier bytes were overwritten";
    EXPECT_TRUE(after.substr(before.size()) == read_file(folder.path("piped.wav")))
        << "the appended WAV differs from a streamed one (a size patch landed at the end?)";
}

// ---- 4: signals ----

// The size of the temporary file a conversion writes in `folder` for the output `name`; 0
// when there is none.
uint64_t temporary_output_bytes(const std::string& folder, const std::string& name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("." + name + ".tarvelo-", 0) == 0) return entry.file_size(ec);
    }
    return 0;
}

// Files in `folder`, the tool's own stderr.txt aside.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename() != "stderr.txt") names.push_back(entry.path().filename().string());
    return names;
}

// The tool converting from a FIFO into out.wav, stopped by `signal_number` once it has
// written the header; returns its wait status.
int interrupted_conversion(const ScratchFolder& folder, int signal_number) {
    const std::string fifo = folder.path("in.fifo");
    if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        execl(TARVELO_CONVERT_BINARY, TARVELO_CONVERT_BINARY, "-q", "-r", "48000", fifo.c_str(),
              folder.path("out.wav").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const int feed = open(fifo.c_str(), O_WRONLY);
    std::string file = wav_file(kStereo16, test_audio(kStereo16, 44100), false);
    put_u32(file, 4, 0xFFFFFFFFu);
    put_u32(file, WavWriter::header_bytes(kStereo16) - 4, 0xFFFFFFFFu);
    if (write(feed, file.data(), file.size()) != ssize_t(file.size())) return -1;
    // The FIFO stays open: the tool waits for more audio with its output half written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && temporary_output_bytes(folder.path(""), "out.wav") < 100000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    close(feed);
    return status;
}

class SignalCase : public testing::TestWithParam<int> {};

TEST_P(SignalCase, RemovesTheOutputAndExitsWith128PlusTheSignal) {
    ScratchFolder folder;
    const int status = interrupted_conversion(folder, GetParam());
    ASSERT_TRUE(WIFEXITED(status)) << "the tool died of the signal instead of handling it";
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
    EXPECT_FALSE(file_exists(folder.path("out.wav"))) << "a partial output was left";
    EXPECT_EQ(temporary_output_bytes(folder.path(""), "out.wav"), 0u) << "the temporary output was left";
}

// A batch writes several outputs at once: a signal removes every one of them.
TEST(FileSafety, SignalDuringABatchRemovesEveryOutputBeingWritten) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder.path("out"));
    const std::string first = folder.path("one.wav");
    const std::string second = folder.path("two.wav");
    ASSERT_EQ(mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(second.c_str(), 0600), 0);
    const pid_t child = fork();
    if (child == 0) {
        execl(TARVELO_CONVERT_BINARY, TARVELO_CONVERT_BINARY, "-q", "-j", "2", "-d", folder.path("out").c_str(),
              first.c_str(), second.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string file = wav_file(kStereo16, test_audio(kStereo16, 44100), false);
    put_u32(file, 4, 0xFFFFFFFFu);
    put_u32(file, WavWriter::header_bytes(kStereo16) - 4, 0xFFFFFFFFu);
    std::vector<int> feeds;
    for (const std::string& fifo : {first, second}) {
        feeds.push_back(open(fifo.c_str(), O_WRONLY));
        ASSERT_EQ(write(feeds.back(), file.data(), file.size()), ssize_t(file.size()));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto written = [&](const char* name) { return temporary_output_bytes(folder.path("out"), name) >= 100000; };
    while (std::chrono::steady_clock::now() < deadline && !(written("one.wav") && written("two.wav"))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(written("one.wav") && written("two.wav")) << "both conversions run at once";
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    for (int feed : feeds) close(feed);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_TRUE(files_in(folder.path("out")).empty()) << "a partial or temporary output was left";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalCase, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             // Test names must be unique, and any signal other than the first two
                             // is called HangUp, so a further signal needs a branch of its own.
                             return std::string(info.param == SIGINT    ? "Interrupt"
                                                : info.param == SIGTERM ? "Terminate"
                                                                        : "HangUp");
                         });

// ---- 5: sizes claimed against sizes had ----

TEST(FileSafety, SmallFileClaimingFourGibibytesConvertsToWav) {
    ScratchFolder folder;
    const std::string audio = test_audio(kStereo16, 4410);
    std::string file = wav_file(kStereo16, audio, false);
    put_u32(file, 4, 0xFFFFFFF0u);
    put_u32(file, WavWriter::header_bytes(kStereo16) - 4, 0xFFFFFFE0u);
    write_file(folder.path("in.wav"), file);
    // The claim is a lie to size the output by, and damage to report: what is there is converted.
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "--ignore-length" : "as it is");
        const ShellRun run = shell(folder, std::string("\"$T\" -q -r 48000 ") + (accepted ? "--ignore-length " : "") +
                                               "in.wav out.wav");
        EXPECT_EQ(run.status, accepted ? 0 : 1) << run.standard_error;
        EXPECT_NE(run.standard_error.find("warning: input 'in.wav' ends before its data chunk's 4294967264 bytes: 4410 "
                                          "of the 1073741816 frames read, 1073737406 frames"),
                  std::string::npos)
            << run.standard_error;
        EXPECT_TRUE(file_exists(folder.path("out.wav")));
        EXPECT_EQ(read_file(folder.path("out.wav")).substr(0, 4), "RIFF");
    }
}

// A sparse file: 3 GiB of claimed and present 8 kHz audio that becomes 72 GiB at 192 kHz:
// too large for RIFF, so the file on standard output is an RF64 from its first byte, as a
// named one would be (the shell's file size limit then ends the run).
TEST(FileSafety, StandardOutputFileTooLargeForRiffIsRf64FromTheStart) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 8000, 0x3);
    std::string header = wav_file(in, "", false);
    // 3221225472 still fits 32 unsigned bits, also with the header added, so the input itself is a
    // valid RIFF file.
    constexpr uint32_t kData = 3u << 30;
    put_u32(header, 4, uint32_t(header.size() - 8 + kData));
    put_u32(header, header.size() - 4, kData);
    write_file(folder.path("big.wav"), header);
    // Extending the file this way adds a hole that reads as zeros, so the 3 GiB of silence take
    // almost no disk space.
    ASSERT_EQ(truncate(folder.path("big.wav").c_str(), off_t(header.size()) + kData), 0);
    // -v in place of the usual -q, because the RF64 note is looked for on standard error.
    const ShellRun run = shell(folder, "\"$T\" -v -r 192000 big.wav - > out.wav");
    EXPECT_NE(run.status, 0) << run.standard_error;
    EXPECT_NE(run.standard_error.find("(RF64: more than a RIFF file's 4 GiB)"), std::string::npos) << run.standard_error;
    EXPECT_EQ(read_file(folder.path("out.wav")).substr(0, 4), "RF64");
}

// ---- 6: the system's reason in the messages ----

struct MessageCase {
    const char* name;
    const char* command;
    // Needs to be only a part of what standard error holds.
    const char* says;
};

// GoogleTest finds this overload by the argument's namespace and prints the case's name instead of
// the raw bytes of its pointers.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class Messages : public testing::TestWithParam<MessageCase> {};

TEST_P(Messages, SayTheSystemsReason) {
    ScratchFolder folder;
    write_file(folder.path("in.wav"), wav_file(kStereo16, test_audio(kStereo16, 44100), false));
    std::filesystem::create_directory(folder.path("dir"));
    const ShellRun run = shell(folder, GetParam().command);
    // A run that fails on a file or device exits with 1, while the same-file refusals above exit
    // with 2.
    EXPECT_EQ(run.status, 1) << run.standard_error;
    EXPECT_NE(run.standard_error.find(GetParam().says), std::string::npos) << run.standard_error;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Messages,
    testing::Values(MessageCase{"FullDevice", "\"$T\" -q in.wav /dev/full", "output '/dev/full': No space left on device"},
                    MessageCase{"Directory", "\"$T\" -q dir out.wav", "input 'dir': Is a directory"},
                    MessageCase{"HeaderlessInput", "head -c 4000 /dev/zero > in.dat; \"$T\" -q in.dat out.wav",
                                "not a RIFF file: the file starts with '?\?\?\?' (headerless PCM? give its format with "
                                "--in-raw ENC:CH:HZ)"},
                    MessageCase{"BrokenPipe",
                                "trap '' PIPE; { \"$T\" -q -r 96000 in.wav - ; echo $? > rc; } | head -c 10 > /dev/null; "
                                "exit $(cat rc)",
                                "Broken pipe"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

}  // namespace
