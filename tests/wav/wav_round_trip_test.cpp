/*
 * Sends audio through the WAV writer and back through the reader, and checks the bytes in between.
 * The same cases run on a seekable string stream and on a pipe that refuses seeks, because the
 * writer leaves different size fields and padding on the two. Further tests use a lowered size
 * limit and a device that fills up to reach the writer's errors. The calls run in a fixed order:
 * write_header(), then write() as often as needed, then finish().
 */
#include "convert/wave_format.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"
#include "wav_test_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reading through unsigned bytes keeps values from 0x80 up from turning negative, and the cast
// keeps the top byte's shift out of the sign bit. The caller must make sure that four bytes exist
// at the offset.
uint32_t u32_at(const std::string& bytes, size_t offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + offset);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t u16_at(const std::string& bytes, size_t offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + offset);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Audio whose every byte differs from its neighbours, so a lost, repeated or shifted byte shows.
std::vector<uint8_t> pattern(size_t bytes) {
    // The added i >> 8 keeps blocks of 256 bytes from being equal: byte 0 is 0, while byte 256 is
    // 1793 cut to 8 bits, which is 1. A shift by a whole block therefore shows too.
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return data;
}

struct RoundTripCase {
    const char* name;
    bool is_float;
    int channels;
    int bits;
    int rate;
    uint32_t mask;
    size_t frames;
    bool plain_fmt;  // expected fmt chunk form
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }


// The bool picks the output: true writes to a pipe, false to a seekable stream.
class WavRoundTrip : public ::testing::TestWithParam<std::tuple<RoundTripCase, bool>> {};

// Writing then reading returns the format and every data byte, on a file and on a pipe.
TEST_P(WavRoundTrip, ReturnsFormatAndData) {
    const RoundTripCase& c = std::get<0>(GetParam());
    const bool through_pipe = std::get<1>(GetParam());
    const WAVEFORMATEXTENSIBLE format = make_extensible_format(c.is_float, c.channels, c.bits, c.rate, c.mask);
    const std::vector<uint8_t> audio = pattern(c.frames * format.Format.nBlockAlign);

    std::stringstream file;
    wav_test::PipeBuffer pipe_buffer;
    std::ostream pipe(&pipe_buffer);
    std::ostream& out = through_pipe ? pipe : static_cast<std::ostream&>(file);
    WavWriter writer(out, format);
    ASSERT_EQ(writer.write_header(), WavError::None);
    // Two writes: the writer must append, not restart.
    const size_t half = audio.size() / 2;
    // The halves need not end on a frame: 101 bytes split into 50 and 51, and the 238 bytes of
    // "seven_s16" split inside a sample. For "stereo_empty" both writes have length 0 and must
    // still succeed.
    ASSERT_EQ(writer.write(audio.data(), half), WavError::None);
    ASSERT_EQ(writer.write(audio.data() + half, audio.size() - half), WavError::None);
    ASSERT_EQ(writer.finish(), WavError::None);
    EXPECT_EQ(writer.seekable(), !through_pipe);

    const std::string bytes = through_pipe ? pipe_buffer.bytes : file.str();
    // The plain header is 12 bytes of RIFF, 8 + 16 of fmt and 8 of data header, 44 in all; the
    // extensible fmt has 40 bytes and makes it 68.
    const uint32_t header = WavWriter::header_bytes(format);
    EXPECT_EQ(header, c.plain_fmt ? 44u : 68u);
    // A streamed data chunk runs to the end of the file: a pad byte would read as audio.
    ASSERT_EQ(bytes.size(), header + audio.size() + (through_pipe ? 0 : audio.size() & 1));
    // The format tag is the first field after the 12 RIFF bytes and the 8-byte fmt chunk header.
    // The data size is the last field of the header, hence header - 4 below.
    EXPECT_EQ(u16_at(bytes, 20), c.plain_fmt ? WAVE_FORMAT_PCM : WAVE_FORMAT_EXTENSIBLE);
    if (through_pipe) {
        EXPECT_EQ(u32_at(bytes, 4), 0xFFFFFFFFu);
        EXPECT_EQ(u32_at(bytes, header - 4), 0xFFFFFFFFu);
    } else {
        // The RIFF size includes the pad byte and the data size does not: "mono_u8_odd" gives a
        // file of 146 bytes, with 138 here and 101 in the data header.
        EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(u32_at(bytes, header - 4), audio.size());
    }

    std::istringstream in(bytes);
    WavReader reader(in);
    ASSERT_EQ(reader.read_header(), WavError::None) << reader.error_message();
    const WAVEFORMATEXTENSIBLE& read = reader.format();
    EXPECT_EQ(read.Format.nChannels, c.channels);
    EXPECT_EQ(read.Format.wBitsPerSample, c.bits);
    EXPECT_EQ(read.Format.nSamplesPerSec, uint32_t(c.rate));
    EXPECT_EQ(read.Format.nBlockAlign, format.Format.nBlockAlign);
    EXPECT_EQ(read.Format.nAvgBytesPerSec, format.Format.nAvgBytesPerSec);
    EXPECT_EQ(is_float_format(read), c.is_float);
    // The plain fmt chunk has no field for a channel mask, so there is nothing to compare.
    if (!c.plain_fmt) {
        EXPECT_EQ(read.dwChannelMask, c.mask);
    }

    std::vector<uint8_t> back(audio.size() + 64);
    size_t frames = 0;
    for (size_t got; (got = reader.read_frames(back.data() + frames * read.Format.nBlockAlign, 3)) > 0;)
        frames += got;
    EXPECT_EQ(frames, c.frames);
    // Cuts off the unused room, since the vectors are compared by length as well as content.
    back.resize(frames * read.Format.nBlockAlign);
    EXPECT_EQ(back, audio);
    EXPECT_FALSE(reader.read_failed());
}

// Each mask has as many bits set as there are channels, for example 0x37 for five. Three cases
// have an odd number of data bytes (101, 99 and 315) and so exercise the pad byte.
const RoundTripCase kRoundTrips[] = {
    {"mono_u8_odd", false, 1, 8, 8000, 0x4, 101, true},
    {"stereo_s16", false, 2, 16, 44100, 0x3, 441, true},
    {"stereo_s24", false, 2, 24, 48000, 0x3, 100, false},
    {"stereo_s32", false, 2, 32, 96000, 0x3, 64, false},
    {"mono_f32", true, 1, 32, 22050, 0x4, 50, false},
    {"three_u8_odd", false, 3, 8, 11025, 0xB, 33, false},
    {"five_s24", false, 5, 24, 32000, 0x37, 21, false},
    {"six_f32", true, 6, 32, 192000, 0x3F, 40, false},
    {"seven_s16", false, 7, 16, 176400, 0xF7, 17, false},
    {"eight_s32", false, 8, 32, 88200, 0x63F, 9, false},
    {"stereo_empty", false, 2, 16, 16000, 0x3, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Formats, WavRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kRoundTrips), ::testing::Bool()),
                         [](const auto& info) {
                             // The suffix keeps the names unique, as each case runs twice.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_pipe" : "_file");
                         });

TEST(WavWriter, RefusesDataPastTheLimitOnAFileAndWritesNothingOfIt) {
    const WAVEFORMATEXTENSIBLE format = make_extensible_format(false, 2, 16, 48000, 0x3);
    std::stringstream file;
    WavWriter writer(file, format);
    writer.set_limit_for_test(100);
    ASSERT_EQ(writer.write_header(), WavError::None);
    const std::vector<uint8_t> audio = pattern(96);
    ASSERT_EQ(writer.write(audio.data(), audio.size()), WavError::None);
    // 96 + 8 passes the limit of 100, so the block must be refused whole: neither the count nor
    // the file may grow by the 4 bytes that would still fit.
    EXPECT_EQ(writer.write(audio.data(), 8), WavError::TooLarge);
    EXPECT_NE(writer.error_message().find("4 GiB"), std::string::npos) << writer.error_message();
    EXPECT_EQ(writer.data_bytes(), 96u);
    EXPECT_EQ(file.str().size(), 44u + 96u);
}

TEST(WavWriter, StreamsPastTheLimitToAPipeWhoseHeaderDeclaresNoSize) {
    const WAVEFORMATEXTENSIBLE format = make_extensible_format(false, 2, 16, 48000, 0x3);
    wav_test::PipeBuffer pipe_buffer;
    std::ostream pipe(&pipe_buffer);
    WavWriter writer(pipe, format);
    writer.set_limit_for_test(100);
    ASSERT_EQ(writer.write_header(), WavError::None);
    const std::vector<uint8_t> audio = pattern(200);
    // One write of twice the limit must pass, because the limit protects size fields that a pipe's
    // header doesn't fill in.
    EXPECT_EQ(writer.write(audio.data(), audio.size()), WavError::None);
    EXPECT_EQ(writer.finish(), WavError::None);
    EXPECT_EQ(pipe_buffer.bytes.size(), 44u + 200u);
}

TEST(WavWriter, TheRealLimitKeepsEverySizeFieldBelowStreamedMarker) {
    for (const auto& format : {make_extensible_format(false, 2, 16, 48000, 0x3),
                               make_extensible_format(true, 6, 32, 48000, 0x3F)}) {
        const uint64_t max = WavWriter::max_data_bytes(format);
        // 28 is the rest of the header: 12 bytes of RIFF plus two 8-byte chunk headers. That
        // leaves 16 or 40 for the fmt body.
        const uint32_t fmt = WavWriter::header_bytes(format) - 28;
        // RIFF size of the largest file, with a pad byte.
        EXPECT_LT(4 + 8 + fmt + 8 + max + 1, 0xFFFFFFFFull);
        // The lower bound catches a limit that gives away more room than the header needs.
        EXPECT_GT(max, 0xFFFFFFFFull - 100);
    }
}

TEST(WavWriter, ReportsAFullDisk) {
    const WAVEFORMATEXTENSIBLE format = make_extensible_format(false, 2, 16, 48000, 0x3);
    // The 44-byte header fits and 6 bytes of audio follow, so the error has to come from write()
    // itself, before any finish().
    wav_test::FullDiskBuffer disk(50);
    std::ostream out(&disk);
    WavWriter writer(out, format);
    ASSERT_EQ(writer.write_header(), WavError::None);
    const std::vector<uint8_t> audio = pattern(64);
    EXPECT_EQ(writer.write(audio.data(), audio.size()), WavError::WriteFailed);
    EXPECT_EQ(writer.error_message(), "write error");
}

TEST(WavWriter, ChoosesPlainFmtOnlyForIntegerPcmUpToTwoChannelsAndSixteenBits) {
    struct Case { bool is_float; int channels; int bits; bool plain; };
    const Case cases[] = {{false, 1, 8, true},   {false, 2, 16, true},  {false, 2, 24, false},
                          {false, 3, 16, false}, {true, 1, 32, false},  {false, 1, 32, false}};
    for (const Case& c : cases) {
        const auto format = make_extensible_format(c.is_float, c.channels, c.bits, 48000, 0);
        EXPECT_EQ(WavWriter::uses_plain_fmt(format), c.plain) << c.channels << " ch " << c.bits << " bits";
    }
}

}  // namespace
