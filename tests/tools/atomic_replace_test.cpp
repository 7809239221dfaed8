// An existing output is the old file or the complete new one, never a fragment: the tool run
// as a program, stopped by real signals part-way, on a full file system, through symlinks,
// with read errors and refusals. Native only.
#include "shell_run.h"
#include "tool_test_support.h"

#include "convert/wave_format.h"
#include "tools/tarvelo-convert/run_tool.h"
#include "wav/wav_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tool_test;
namespace fs = std::filesystem;

const WAVEFORMATEXTENSIBLE kStereo16 = make_extensible_format(false, 2, 16, 44100, 0x3);

// What is in the folder, the test's own files aside.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "stderr.txt" && name.rfind("in", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t temporary_bytes(const std::string& folder, const std::string& name) {
    std::error_code ec;
    uint64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind("." + name + ".tarvelo-", 0) == 0) bytes = entry.file_size(ec);
    return bytes;
}

size_t temporaries_at_least(const std::string& folder, uint64_t bytes) {
    std::error_code ec;
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().find(".tarvelo-") != std::string::npos && entry.file_size(ec) >= bytes)
            ++count;
    return count;
}

// The built tool with `args`, its standard error into `error_file`.
pid_t start_tool(const std::vector<std::string>& args, const std::string& error_file) {
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(TARVELO_CONVERT_BINARY)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(TARVELO_CONVERT_BINARY, argv.data());
        _exit(127);
    }
    return child;
}

template <class Condition>
bool wait_for(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// ---- signals part-way: the existing output stays byte for byte ----

struct SignalPoint {
    int signal_number;
    int percent;  // of the input fed before the signal
};

void PrintTo(const SignalPoint& p, std::ostream* os) { *os << p.signal_number << " at " << p.percent << "%"; }

class SignalPartWay : public testing::TestWithParam<SignalPoint> {};

TEST_P(SignalPartWay, LeavesTheExistingOutputAsItWas) {
    const SignalPoint point = GetParam();
    ScratchFolder folder;
    // 30 s of audio through a FIFO whose writer stays open: the tool waits with its output
    // part-written where the test wants it.
    constexpr size_t kFrames = 44100 * 30;
    const std::string audio = test_audio(kStereo16, kFrames);
    const std::string input = wav_file(kStereo16, audio, false);
    const std::string precious = wav_file(kStereo16, test_audio(kStereo16, 1000), false);
    write_file(folder.path("out.wav"), precious);
    const std::string fifo = folder.path("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = start_tool({"-q", "-r", "48000", fifo, folder.path("out.wav")}, folder.path("stderr.txt"));
    const int feed = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    const size_t header = input.size() - audio.size();
    const size_t fed_frames = kFrames * size_t(point.percent) / 100;
    const size_t fed = header + fed_frames * 4;
    ASSERT_EQ(write(feed, input.data(), fed), ssize_t(fed));
    // The output holds what the fed frames give, less the blocks still in flight.
    const uint64_t expected = uint64_t((fed_frames > 3 * 8192 ? fed_frames - 3 * 8192 : 0) * 4 * 48000.0 / 44100.0);
    EXPECT_TRUE(wait_for([&] { return temporary_bytes(folder.path(""), "out.wav") >= std::max<uint64_t>(expected, 1); }))
        << "the conversion never reached " << point.percent << "%";
    kill(child, point.signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    close(feed);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + point.signal_number);
    EXPECT_TRUE(read_file(folder.path("out.wav")) == precious) << "the existing output changed";
    EXPECT_EQ(names_in(folder.path("")), std::vector<std::string>{"out.wav"}) << "a temporary file was left";
    EXPECT_EQ(read_file(folder.path("stderr.txt")),
              "tarvelo-convert: interrupted: '" + folder.path("out.wav") +
                  "' was not written (the existing file is unchanged)\n");
}

INSTANTIATE_TEST_SUITE_P(Points, SignalPartWay,
                         testing::Values(SignalPoint{SIGINT, 1}, SignalPoint{SIGINT, 50}, SignalPoint{SIGINT, 99},
                                         SignalPoint{SIGTERM, 1}, SignalPoint{SIGTERM, 50}, SignalPoint{SIGTERM, 99}),
                         [](const testing::TestParamInfo<SignalPoint>& info) {
                             return std::string(info.param.signal_number == SIGINT ? "Interrupt" : "Terminate") + "At" +
                                    std::to_string(info.param.percent);
                         });

// ---- a full file system ----

TEST(AtomicReplace, FullDiskLeavesTheExistingOutputAndNoTemporary) {
    ScratchFolder folder;
    const std::string disk = folder.path("disk");
    fs::create_directory(disk);
    if (mount("tarvelo-test", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
    const std::string precious(300000, 'p');
    write_file(disk + "/out.wav", precious);
    write_file(disk + "/out.raw", precious);
    write_file(folder.path("in.wav"), wav_file(kStereo16, test_audio(kStereo16, 441000), false));  // 1.7 MB
    for (const char* output : {"disk/out.wav", "disk/out.raw"}) {
        const ShellRun run = shell(folder, std::string("\"$T\" -q -r 48k in.wav ") + output);
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_NE(run.standard_error.find(std::strerror(ENOSPC)), std::string::npos) << run.standard_error;
    }
    EXPECT_TRUE(read_file(disk + "/out.wav") == precious);
    EXPECT_TRUE(read_file(disk + "/out.raw") == precious);
    EXPECT_EQ(names_in(disk), (std::vector<std::string>{"out.raw", "out.wav"}));
    umount(disk.c_str());
}

// ---- failures before and during the conversion ----

struct FailureCase {
    const char* name;
    const char* command;  // in a folder holding in.wav, short.wav, odd.wav and out.* to keep
    int status;
    const char* says;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailuresKeepTheOutput : public testing::TestWithParam<FailureCase> {};

TEST_P(FailuresKeepTheOutput, ByteForByte) {
    const FailureCase& c = GetParam();
    ScratchFolder folder;
    write_file(folder.path("in.wav"), wav_file(kStereo16, test_audio(kStereo16, 44100), false));
    std::string odd = wav_file(make_extensible_format(false, 2, 16, 12345, 0x3), test_audio(kStereo16, 100), false);
    write_file(folder.path("in_odd_rate.wav"), odd);
    const std::string precious = "an earlier conversion, kept";
    for (const char* name : {"out.wav", "out.flac", "out.raw"}) write_file(folder.path(name), precious);
    const ShellRun run = shell(folder, c.command);
    EXPECT_EQ(run.status, c.status) << run.standard_error;
    EXPECT_NE(run.standard_error.find(c.says), std::string::npos) << run.standard_error;
    for (const char* name : {"out.wav", "out.flac", "out.raw"})
        EXPECT_EQ(read_file(folder.path(name)), precious) << name;
    EXPECT_EQ(names_in(folder.path("")), (std::vector<std::string>{"out.flac", "out.raw", "out.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailuresKeepTheOutput,
    testing::Values(
        FailureCase{"RefusedInputFormat", "\"$T\" --quality exact in_odd_rate.wav out.wav", 1, "unsupported sample rate 12345 Hz"},
        FailureCase{"RefusedOutputFormat", "\"$T\" -e s32 in.wav out.flac", 1, "FLAC cannot hold 32-bit integer samples"},
        FailureCase{"FileSizeLimit", "ulimit -f 64; \"$T\" -r 96k in.wav out.wav", 1, std::strerror(EFBIG)},
        FailureCase{"InputIsADirectory", "mkdir in_dir; \"$T\" --in-raw s16:2:44100 in_dir out.raw", 1,
                    std::strerror(EISDIR)},
        FailureCase{"NoClobber", "\"$T\" -n in.wav out.wav", 2, "exists (-n/--no-clobber)"},
        FailureCase{"SwappedArgumentsWithNoClobber", "\"$T\" -n out.wav in.wav", 2,
                    "output 'in.wav' exists (-n/--no-clobber): nothing written"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A read error half way through (the stream fails after half its bytes): the old output stays.
class FailingHalfWay : public std::streambuf {
public:
    explicit FailingHalfWay(std::string bytes) : m_bytes(std::move(bytes)) {
        setg(m_bytes.data(), m_bytes.data(), m_bytes.data() + m_bytes.size() / 2);
    }

protected:
    int_type underflow() override { throw std::ios_base::failure("device error"); }

private:
    std::string m_bytes;
};

TEST(AtomicReplace, ReadErrorHalfWayLeavesTheExistingOutput) {
    ScratchFolder folder;
    write_file(folder.path("out.wav"), "kept");
    FailingHalfWay failing(wav_file(kStereo16, test_audio(kStereo16, 44100), false));
    std::istream in(&failing);
    std::ostringstream out, err;
    const ToolStreams streams{in, out, err, false};
    EXPECT_EQ(run_tool({"-r", "48k", "-", folder.path("out.wav")}, streams), ExitStatus::failure);
    EXPECT_NE(err.str().find("input standard input: read error"), std::string::npos) << err.str();
    EXPECT_EQ(read_file(folder.path("out.wav")), "kept");
    EXPECT_EQ(names_in(folder.path("")), std::vector<std::string>{"out.wav"});
}

// The same through the shell: the system fails the reads of one input file half way with EIO
// (a preloaded shim), in our own WAV reader and in the library's FLAC, alone and in a batch.
struct DeviceErrorCase {
    const char* name;
    const char* input;  // in.wav, or in.flac made from it by the tool
    bool batch;         // with good.wav, into out/
};
void PrintTo(const DeviceErrorCase& c, std::ostream* os) { *os << c.name; }

class DeviceReadError : public testing::TestWithParam<DeviceErrorCase> {};

TEST_P(DeviceReadError, FailsNamingTheFileAndKeepsTheExistingOutput) {
    const DeviceErrorCase& c = GetParam();
    ScratchFolder folder;
    write_file(folder.path("in.wav"), wav_file(kStereo16, test_audio(kStereo16, 4 * 44100), false));
    write_file(folder.path("good.wav"), wav_file(kStereo16, test_audio(kStereo16, 4410), false));
    ASSERT_EQ(shell(folder, "\"$T\" -q in.wav in.flac").status, 0);
    fs::create_directory(folder.path("out"));
    const std::string precious = wav_file(kStereo16, test_audio(kStereo16, 100), false);
    write_file(folder.path("out/in.wav"), precious);
    const uint64_t half = fs::file_size(folder.path(c.input)) / 2;
    // The sanitizers' runtime would refuse to run after a preloaded library.
    const std::string failing = "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:verify_asan_link_order=0\" TARVELO_FAIL_READS_OF=" +
                                std::string(c.input) + " TARVELO_FAIL_READS_AFTER=" + std::to_string(half) +
                                " LD_PRELOAD='" TARVELO_READ_FAILURE_SHIM "' ";
    const std::string command = failing + "\"$T\" -q -r 48k " +
                                (c.batch ? std::string("-t wav -d out good.wav ") + c.input : c.input + std::string(" out/in.wav"));
    const ShellRun run = shell(folder, command);
    EXPECT_EQ(run.status, 1) << run.standard_error;
    EXPECT_NE(run.standard_error.find("input '" + std::string(c.input) + "': read error: " + std::strerror(EIO)),
              std::string::npos)
        << run.standard_error;
    EXPECT_TRUE(read_file(folder.path("out/in.wav")) == precious) << "the existing output changed";
    const std::vector<std::string> left = names_in(folder.path("out"));
    if (c.batch) {
        EXPECT_NE(run.standard_error.find(std::string(c.input) + ": FAILED"), std::string::npos) << run.standard_error;
        EXPECT_EQ(left, (std::vector<std::string>{"good.wav"})) << "a temporary file was left";
        // The other file of the batch is converted whole.
        EXPECT_EQ(shell(folder, "\"$T\" -q -r 48k good.wav whole.wav && cmp -s whole.wav out/good.wav").status, 0);
    } else {
        EXPECT_TRUE(left.empty()) << "a temporary file was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, DeviceReadError,
                         testing::Values(DeviceErrorCase{"Wav", "in.wav", false}, DeviceErrorCase{"Flac", "in.flac", false},
                                         DeviceErrorCase{"WavInABatch", "in.wav", true},
                                         DeviceErrorCase{"FlacInABatch", "in.flac", true}),
                         [](const testing::TestParamInfo<DeviceErrorCase>& info) { return std::string(info.param.name); });

// ---- what the replaced file keeps ----

TEST(AtomicReplace, ReplacedFileKeepsItsPermissionBitsAndANewOneFollowsTheUmask) {
    ScratchFolder folder;
    const std::string audio = test_audio(kStereo16, 441);
    write_file(folder.path("in.wav"), wav_file(kStereo16, audio, false));
    for (const mode_t mode : {0600, 0640, 0755, 0444}) {
        write_file(folder.path("out.wav"), "old");
        ASSERT_EQ(chmod(folder.path("out.wav").c_str(), mode), 0);
        const ShellRun run = shell(folder, "\"$T\" -q in.wav out.wav");
        EXPECT_EQ(run.status, 0) << run.standard_error;
        struct stat info {};
        ASSERT_EQ(stat(folder.path("out.wav").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_NE(read_file(folder.path("out.wav")), "old");
        fs::remove(folder.path("out.wav"));
    }
    // The owner stays too (the tests may run as root, who can give a file away).
    if (geteuid() == 0) {
        write_file(folder.path("owned.wav"), "old");
        ASSERT_EQ(chown(folder.path("owned.wav").c_str(), 12345, 23456), 0);
        ASSERT_EQ(shell(folder, "\"$T\" -q in.wav owned.wav").status, 0);
        struct stat owned {};
        ASSERT_EQ(stat(folder.path("owned.wav").c_str(), &owned), 0);
        EXPECT_EQ(owned.st_uid, uid_t(12345));
        EXPECT_EQ(owned.st_gid, gid_t(23456));
    }
    const ShellRun fresh = shell(folder, "umask 027; \"$T\" -q in.wav new.wav");
    EXPECT_EQ(fresh.status, 0) << fresh.standard_error;
    struct stat info {};
    ASSERT_EQ(stat(folder.path("new.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(0640));
}

// A file its user may not write is not replaced through the folder's permission.
TEST(AtomicReplace, ReadOnlyFileOfAnotherUserIsRefusedAsWritingItWouldBe) {
    if (geteuid() != 0 || shell(ScratchFolder(), "command -v setpriv >/dev/null").status != 0)
        GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
    ScratchFolder folder;
    write_file(folder.path("in.wav"), wav_file(kStereo16, test_audio(kStereo16, 441), false));
    write_file(folder.path("out.wav"), "read only");
    ASSERT_EQ(chmod(folder.path("").c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.path("out.wav").c_str(), 0444), 0);
    ASSERT_EQ(chown(folder.path("out.wav").c_str(), 65534, 65534), 0);
    const ShellRun run = shell(folder, "setpriv --reuid=65534 --regid=65534 --clear-groups \"$T\" -q in.wav out.wav");
    EXPECT_EQ(run.status, 1) << run.standard_error;
    EXPECT_NE(run.standard_error.find("cannot create output 'out.wav': " + std::string(std::strerror(EACCES))),
              std::string::npos)
        << run.standard_error;
    EXPECT_EQ(read_file(folder.path("out.wav")), "read only");
}

// ---- symlinks ----

TEST(AtomicReplace, OutputThroughASymlinkReplacesItsTargetAndKeepsTheLink) {
    ScratchFolder folder;
    const std::string audio = test_audio(kStereo16, 441);
    write_file(folder.path("in.wav"), wav_file(kStereo16, audio, false));
    fs::create_directory(folder.path("store"));
    write_file(folder.path("store/real.wav"), "old");
    fs::create_symlink("store/real.wav", folder.path("link.wav"));
    fs::create_symlink("link.wav", folder.path("chain.wav"));
    // A failure: the link and its target as they were.
    const ShellRun refused = shell(folder, "\"$T\" -q -e s32 in.wav chain.wav -t flac");
    EXPECT_EQ(refused.status, 1) << refused.standard_error;
    EXPECT_TRUE(fs::is_symlink(folder.path("chain.wav")));
    EXPECT_EQ(read_file(folder.path("store/real.wav")), "old");
    // Success: the target is the new file, the links stay links.
    const ShellRun run = shell(folder, "\"$T\" -q in.wav chain.wav");
    EXPECT_EQ(run.status, 0) << run.standard_error;
    EXPECT_TRUE(fs::is_symlink(folder.path("chain.wav")));
    EXPECT_TRUE(fs::is_symlink(folder.path("link.wav")));
    EXPECT_TRUE(read_file(folder.path("store/real.wav")) == read_file(folder.path("in.wav")));
    EXPECT_TRUE(names_in(folder.path("store")) == std::vector<std::string>{"real.wav"});
    // A link to nowhere yet: its target is made.
    fs::create_symlink("store/later.wav", folder.path("dangling.wav"));
    EXPECT_EQ(shell(folder, "\"$T\" -q in.wav dangling.wav").status, 0);
    EXPECT_TRUE(fs::is_symlink(folder.path("dangling.wav")));
    EXPECT_TRUE(read_file(folder.path("store/later.wav")) == read_file(folder.path("in.wav")));
}

TEST(AtomicReplace, SignalWhileWritingThroughASymlinkKeepsTheLinkAndItsTarget) {
    ScratchFolder folder;
    fs::create_directory(folder.path("store"));
    write_file(folder.path("store/real.wav"), "old");
    fs::create_symlink("store/real.wav", folder.path("link.wav"));
    const std::string fifo = folder.path("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = start_tool({"-q", fifo, folder.path("link.wav")}, folder.path("stderr.txt"));
    const int feed = open(fifo.c_str(), O_WRONLY);
    const std::string input = wav_file(kStereo16, test_audio(kStereo16, 44100), false);
    ASSERT_EQ(write(feed, input.data(), input.size() / 2), ssize_t(input.size() / 2));
    EXPECT_TRUE(wait_for([&] { return temporary_bytes(folder.path("store"), "real.wav") > 40000; }));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    close(feed);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
    EXPECT_TRUE(fs::is_symlink(folder.path("link.wav")));
    EXPECT_EQ(read_file(folder.path("store/real.wav")), "old");
    EXPECT_EQ(names_in(folder.path("store")), std::vector<std::string>{"real.wav"});
}

// A batch input that is a link to another input's output would be read while it is written.
TEST(AtomicReplace, BatchInputLinkedToAnotherInputsOutputIsRefusedBeforeAnyWork) {
    ScratchFolder folder;
    write_file(folder.path("a.wav"), wav_file(kStereo16, test_audio(kStereo16, 441), false));
    fs::create_directory(folder.path("out"));
    write_file(folder.path("out/a.wav"), "old");
    fs::create_symlink("out/a.wav", folder.path("b.wav"));
    const ShellRun run = shell(folder, "\"$T\" -q -d out a.wav b.wav");
    EXPECT_EQ(run.status, 2) << run.standard_error;
    EXPECT_NE(run.standard_error.find("input 'b.wav' is the output of 'a.wav' in this batch"), std::string::npos)
        << run.standard_error;
    EXPECT_EQ(read_file(folder.path("out/a.wav")), "old");
    EXPECT_FALSE(fs::exists(folder.path("out/b.wav")));
}

// ---- a batch wider than any fixed table: every temporary file goes on a signal ----

TEST(AtomicReplace, SignalDuringThreeHundredConversionsAtOnceLeavesNoFile) {
    constexpr int kFiles = 300;
    ScratchFolder folder;
    fs::create_directory(folder.path("out"));
    // One block of audio each: written at once, then every conversion waits for more.
    std::string input = wav_file(kStereo16, test_audio(kStereo16, 8192), false);
    const size_t header = WavWriter::header_bytes(kStereo16);
    for (int i = 0; i < 4; ++i) input[4 + i] = input[header - 4 + i] = '\xFF';
    std::vector<std::string> args = {"-q", "-j", std::to_string(kFiles), "-d", folder.path("out")};
    std::vector<int> feeds;
    for (int i = 0; i < kFiles; ++i) {
        const std::string fifo = folder.path("in" + std::to_string(i) + ".wav");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Read and write: opening never waits for the tool, and the FIFO never ends.
        feeds.push_back(open(fifo.c_str(), O_RDWR));
        ASSERT_EQ(write(feeds.back(), input.data(), input.size()), ssize_t(input.size()));
        args.push_back(fifo);
    }
    const pid_t child = start_tool(args, folder.path("stderr.txt"));
    EXPECT_TRUE(wait_for([&] { return temporaries_at_least(folder.path("out"), 8192 * 4) == size_t(kFiles); }))
        << temporaries_at_least(folder.path("out"), 8192 * 4) << " of " << kFiles << " conversions under way";
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    for (int feed : feeds) close(feed);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_TRUE(names_in(folder.path("out")).empty()) << names_in(folder.path("out")).size() << " files left";
    const std::string said = read_file(folder.path("stderr.txt"));
    EXPECT_EQ(size_t(std::count(said.begin(), said.end(), '\n')), size_t(kFiles)) << said.substr(0, 400);
}

}  // namespace
