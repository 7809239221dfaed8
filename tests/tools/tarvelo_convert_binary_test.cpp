// What only the real program shows: pipes that cannot seek, memory use on a long stream, and
// a write failing part-way. Native only.
#include "child_process.h"
#include "tool_test_support.h"

#include "convert/wave_format.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace tool_test;
using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::run_child;

uint32_t u32_at(const std::string& bytes, size_t offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + offset);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Through a pipe the header cannot be patched: it says "streamed", and the data runs to the
// end; the samples are those of a file-to-file run.
TEST(ToolBinary, PipeOutputIsAStreamedWav) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 44100, 0x3);
    const std::string file = wav_file(in, test_audio(in, 22050), true);
    write_file(folder.path("in.wav"), file);

    ChildOptions options;
    options.input = test_support::bytes_input(file);
    const ChildResult piped = run_child(TARVELO_CONVERT_BINARY, {"-q", "-r", "48000", "-c", "6", "-", "-"}, options);
    ASSERT_EQ(piped.exit_status, 0) << piped.standard_error;
    const ChildResult direct =
        run_child(TARVELO_CONVERT_BINARY, {"-q", "-r", "48000", "-c", "6", folder.path("in.wav"), folder.path("out.wav")});
    ASSERT_EQ(direct.exit_status, 0) << direct.standard_error;

    const WAVEFORMATEXTENSIBLE out = make_extensible_format(false, 6, 16, 48000, 0x3F);
    const uint32_t header = WavWriter::header_bytes(out);
    const std::string& streamed = piped.standard_output;
    const std::string sized = read_file(folder.path("out.wav"));
    ASSERT_GT(streamed.size(), header);
    EXPECT_EQ(u32_at(streamed, 4), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(streamed, header - 4), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(sized, header - 4), sized.size() - header);
    EXPECT_TRUE(streamed.substr(header) == sized.substr(header));
    EXPECT_EQ(streamed.substr(8, header - 12), sized.substr(8, header - 12));  // same fmt chunk
}

// 1 GiB of 16-bit stereo at 48 kHz (about 93 minutes) streams through a pipe into a WAV file
// with the memory of a short one. The input is generated as it is sent: no disk needed.
TEST(ToolBinary, OneGibibyteConvertsInConstantMemory) {
    constexpr uint64_t kInputBytes = uint64_t(1) << 30;
    auto sent = std::make_shared<uint64_t>(0);
    ChildOptions options;
    options.input = [sent](char* buffer, size_t capacity) -> size_t {
        const size_t n = size_t(std::min<uint64_t>(capacity, kInputBytes - *sent));
        for (size_t i = 0; i < n; ++i) buffer[i] = char((*sent + i) * 2654435761u >> 13);
        *sent += n;
        return n;
    };
    const ChildResult run = run_child(TARVELO_CONVERT_BINARY,
                                      {"-v", "-i", "s16:2:48000", "-r", "24000", "-e", "s24", "-", "/dev/null"}, options);
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(*sent, kInputBytes);
    EXPECT_NE(run.standard_error.find(std::to_string(kInputBytes / 4) + " frames in, " +
                                      std::to_string(kInputBytes / 8) + " frames out"),
              std::string::npos)
        << run.standard_error;
    EXPECT_LT(run.peak_rss_kib, 64 * 1024) << "peak resident memory of the child in KiB";
    EXPECT_GT(run.peak_rss_kib, 0);
}

// A write that fails part-way (the file size limit stands in for a full disk) is an error
// and takes the partial file with it.
TEST(ToolBinary, FailedWriteRemovesThePartialOutput) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE in = make_extensible_format(false, 2, 16, 44100, 0x3);
    write_file(folder.path("in.wav"), wav_file(in, test_audio(in, 441000), false));  // 1.7 MB
    ChildOptions options;
    options.file_size_limit = 256 * 1024;
    for (const char* raw : {"", "--out-raw"}) {
        std::vector<std::string> args = {"-r", "48000", folder.path("in.wav"), folder.path("out")};
        if (*raw) args.insert(args.begin(), raw);
        const ChildResult run = run_child(TARVELO_CONVERT_BINARY, args, options);
        EXPECT_EQ(run.exit_status, 1) << raw;
        // The system's reason: the file size limit refuses the write.
        EXPECT_NE(run.standard_error.find("tarvelo-convert: output '" + folder.path("out") + "': " + std::strerror(EFBIG)),
                  std::string::npos)
            << run.standard_error;
        EXPECT_FALSE(file_exists(folder.path("out"))) << raw;
    }
}

// A device given as output is written to, and on failure never removed.
TEST(ToolBinary, FailureNeverRemovesADevice) {
    const ChildResult run = run_child(TARVELO_CONVERT_BINARY, {"-i", "s16:2:44100", "--out-raw", "-", "/dev/full"},
                                      ChildOptions{test_support::bytes_input(std::string(400000, '\1')), 0});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.standard_error.find(std::strerror(ENOSPC)), std::string::npos) << run.standard_error;
    EXPECT_TRUE(file_exists("/dev/full"));
}

// A folder opens for reading on POSIX but fails on the first read: it is refused as what it
// is, not taken for an empty input, and the output never appears.
TEST(ToolBinary, ReadErrorIsAnErrorAndLeavesNoOutput) {
    ScratchFolder folder;
    for (const char* raw : {"", "--in-raw=s16:2:44100"}) {
        std::vector<std::string> args = {folder.path(""), folder.path("out.wav")};
        if (*raw) args.insert(args.begin(), raw);
        const ChildResult run = run_child(TARVELO_CONVERT_BINARY, args);
        EXPECT_EQ(run.exit_status, 1) << raw;
        EXPECT_NE(run.standard_error.find(std::string("': ") + std::strerror(EISDIR)), std::string::npos)
            << run.standard_error;
        EXPECT_FALSE(file_exists(folder.path("out.wav"))) << raw;
    }
}

}  // namespace
