/*
 * Runs the WAV reader on files assembled byte by byte in memory, both malformed and valid. Bytes
 * lays down little-endian fields, and the fmt, RIFF and audio helpers build whole files from it,
 * so that a case can bend a single field. The tests wrap the file in a stream and call
 * read_header() before anything else, since the format, the data size and the position of the
 * first sample are known only after it. The counters for dropped bytes, early ends and read
 * failures are looked at after the frames have been read.
 */
#include "convert/wave_format.h"
#include "wav/wav_reader.h"
#include "wav_test_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Little-endian byte assembly for hand-made WAV files.
struct Bytes {
    std::string s;
    // Appends exactly four bytes, so an id must have four characters and short ones carry a blank,
    // as in "fmt " and "id3 ".
    Bytes& text(const char* t) { s.append(t, 4); return *this; }
    Bytes& u16(uint16_t v) { s.push_back(char(v)); s.push_back(char(v >> 8)); return *this; }
    Bytes& u32(uint32_t v) { u16(uint16_t(v)); return u16(uint16_t(v >> 16)); }
    Bytes& raw(const std::string& r) { s += r; return *this; }
    // The size field counts the body without its pad byte: the body "odd" gets size 3 but takes
    // four bytes in the file. With pad false an odd body leaves the next chunk at an odd offset.
    Bytes& chunk(const char* id, const std::string& body, bool pad = true) {
        text(id).u32(uint32_t(body.size())).raw(body);
        if (pad && (body.size() & 1)) s.push_back('\0');
        return *this;
    }
};

// The first three fields go out little-endian and the last eight bytes in their own order, so
// {00000002-0000-0010-8000-00AA00389B71} starts 02 00 00 00 00 00 10 00 80 00.
std::string guid_bytes(const GUID& g) {
    Bytes b;
    b.u32(g.Data1).u16(g.Data2).u16(g.Data3);
    b.s.append(reinterpret_cast<const char*>(g.Data4), 8);
    return b.s;
}

// Gives the 16-byte form without cbSize. Block align and byte rate follow from the other fields: 2
// channels of 16 bits at 44100 Hz make 4 bytes per frame and 176400 per second.
std::string plain_fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t align = uint16_t(channels * bits / 8);
    return Bytes().u16(tag).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits).s;
}

// Gives the 40-byte form: 18 bytes up to cbSize, then valid bits, mask and the 16-byte subformat.
// A valid_bits of 0 stands for the full sample width; cb_size is written as passed and doesn't
// change the length, so a case can make the two disagree.
std::string extensible_fmt(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask,
                           const GUID& sub, uint16_t cb_size = 22, uint16_t valid_bits = 0) {
    const uint16_t align = uint16_t(channels * bits / 8);
    return Bytes().u16(0xFFFE).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits)
        .u16(cb_size).u16(valid_bits != 0 ? valid_bits : bits).u32(mask).raw(guid_bytes(sub)).s;
}

// The RIFF size counts "WAVE" and the chunks but not the eight bytes of the id and the size
// itself, hence the 4.
std::string riff(const std::string& chunks) { return Bytes().text("RIFF").u32(uint32_t(4 + chunks.size())).text("WAVE").raw(chunks).s; }

// Neighbouring bytes differ by 13, and the sequence repeats only after 256 bytes, so lost or
// shifted bytes show in a comparison.
std::string audio(size_t bytes) {
    std::string a(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) a[i] = char(i * 13 + 1);
    return a;
}

// Reads all frames in blocks of `block` frames.
std::string read_all(WavReader& reader, size_t block) {
    // The frame size comes from the parsed header, so read_header() must have succeeded before.
    const size_t frame = reader.format().Format.nBlockAlign;
    std::vector<uint8_t> buffer(block * frame);
    std::string out;
    // Zero frames end the loop, whether the data is used up or the device failed; a caller that
    // cares must ask read_failed() afterwards.
    for (size_t got; (got = reader.read_frames(buffer.data(), block)) > 0;)
        out.append(reinterpret_cast<const char*>(buffer.data()), got * frame);
    return out;
}

struct BadFileCase {
    const char* name;
    std::string file;
    WavError error;
    const char* message_part;  // the value the message must quote
};
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }


class WavReaderRejects : public ::testing::TestWithParam<BadFileCase> {};

// The message must hold both the general sentence for the error and the detail of this file. A
// reader whose header was rejected must also hand out no frames.
TEST_P(WavReaderRejects, WithItsErrorAndTheOffendingValue) {
    const BadFileCase& c = GetParam();
    std::istringstream in(c.file);
    WavReader reader(in);
    EXPECT_EQ(reader.read_header(), c.error);
    EXPECT_NE(reader.error_message().find(wav_error_sentence(c.error)), std::string::npos);
    EXPECT_NE(reader.error_message().find(c.message_part), std::string::npos) << reader.error_message();
    uint8_t frame[64];
    EXPECT_EQ(reader.read_frames(frame, 1), 0u);
}

// Both are shared by many cases. The 16 bytes of audio are four frames of this format, and they
// follow the bad fmt chunks below so that a missing data chunk can't be the cause of the error.
const std::string kFmt16 = plain_fmt(1, 2, 44100, 16);
const std::string kData = Bytes().chunk("data", audio(16)).s;

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores. "riff_cut" passes its length because the literal holds a zero byte.
// "extensible_short" keeps 18 bytes, up to and including a cbSize of 22, while
// "extensible_small_cbsize" has all 40 bytes and only the field is wrong, so the two reach
// FmtTooShort for different reasons.
INSTANTIATE_TEST_SUITE_P(
    Files, WavReaderRejects,
    ::testing::Values(
        BadFileCase{"empty", "", WavError::TruncatedHeader, "after 0 bytes"},
        BadFileCase{"not_riff", "OggS and more bytes", WavError::NotRiff, "'OggS'"},
        BadFileCase{"riff_cut", std::string("RIFF\x10\0", 6), WavError::TruncatedHeader, "after 6 bytes"},
        BadFileCase{"not_wave", Bytes().text("RIFF").u32(4).text("AVI ").s, WavError::NotWave, "'AVI '"},
        BadFileCase{"chunk_header_cut", riff("fmt "), WavError::TruncatedHeader, "chunk header"},
        BadFileCase{"fmt_cut", riff(Bytes().text("fmt ").u32(16).raw("\1\0\2\0").s), WavError::TruncatedHeader, "fmt chunk"},
        BadFileCase{"skipped_chunk_cut", riff(Bytes().chunk("fmt ", kFmt16).text("LIST").u32(100).raw("abc").s),
                    WavError::TruncatedHeader, "'LIST'"},
        BadFileCase{"no_fmt", riff(Bytes().chunk("LIST", "info").s), WavError::MissingFmt, "before the format"},
        BadFileCase{"data_first", riff(kData + Bytes().chunk("fmt ", kFmt16).s), WavError::DataBeforeFmt, "fmt"},
        BadFileCase{"no_data", riff(Bytes().chunk("fmt ", kFmt16).chunk("LIST", "x").s), WavError::MissingData, "before any audio"},
        BadFileCase{"fmt_short", riff(Bytes().chunk("fmt ", kFmt16.substr(0, 14)).s + kData), WavError::FmtTooShort, "14 bytes"},
        BadFileCase{"adpcm", riff(Bytes().chunk("fmt ", plain_fmt(2, 2, 44100, 4)).s + kData), WavError::UnsupportedTag, "0x0002"},
        BadFileCase{"mp3", riff(Bytes().chunk("fmt ", plain_fmt(0x55, 2, 44100, 0)).s + kData), WavError::UnsupportedTag, "0x0055"},
        BadFileCase{"double", riff(Bytes().chunk("fmt ", plain_fmt(3, 2, 44100, 64)).s + kData), WavError::UnsupportedFloat, "64-bit float"},
        BadFileCase{"extensible_float24",
                    riff(Bytes().chunk("fmt ", extensible_fmt(2, 48000, 24, 3, tarvelo::kSubFormatIeeeFloat)).s + kData),
                    WavError::UnsupportedFloat, "24-bit float"},
        BadFileCase{"extensible_unknown_subformat",
                    riff(Bytes().chunk("fmt ", extensible_fmt(2, 48000, 16, 3, GUID{0x00000002, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}})).s + kData),
                    WavError::UnsupportedSubFormat, "{00000002-0000-0010-8000-00AA00389B71}"},
        BadFileCase{"extensible_short",
                    riff(Bytes().chunk("fmt ", extensible_fmt(2, 48000, 16, 3, tarvelo::kSubFormatPcm).substr(0, 18)).s + kData),
                    WavError::FmtTooShort, "needs a 40-byte fmt chunk, this one has 18 bytes"},
        BadFileCase{"extensible_small_cbsize",
                    riff(Bytes().chunk("fmt ", extensible_fmt(2, 48000, 16, 3, tarvelo::kSubFormatPcm, 0)).s + kData),
                    WavError::FmtTooShort, "needs cbSize 22, the fmt chunk says 0"},
        BadFileCase{"extensible_valid_bits_beyond_the_samples",
                    riff(Bytes().chunk("fmt ", extensible_fmt(2, 48000, 16, 3, tarvelo::kSubFormatPcm, 22, 24)).s + kData),
                    WavError::BadValidBits, "24 valid bits in 16-bit samples"},
        BadFileCase{"zero_channels", riff(Bytes().chunk("fmt ", plain_fmt(1, 0, 44100, 16)).s + kData),
                    WavError::BadBlockAlign, "0 channels"}),
    [](const auto& info) { return std::string(info.param.name); });

// LIST, fact, odd-sized chunks with their pad byte, a longer fmt chunk and a trailing chunk
// all leave exactly the data's bytes.
TEST(WavReader, SkipsEveryOtherChunkAndStopsAtTheDataSize) {
    // Three channels of 16 bits make 6-byte frames, so this is ten frames; read in blocks of four
    // they arrive as 4, 4 and 2.
    const std::string samples = audio(6 * 10);
    // Two extra bytes make the fmt chunk 42 bytes long; the reader must step over them to find the
    // next chunk.
    const std::string long_fmt = extensible_fmt(3, 96000, 16, 0xB, tarvelo::kSubFormatPcm) + "xy";
    const std::string file = riff(Bytes()
                                      .chunk("JUNK", "odd")
                                      .chunk("fmt ", long_fmt)
                                      .chunk("fact", Bytes().u32(10).s)
                                      .chunk("LIST", "INFOISFT\5\0\0\0tool\0")
                                      .chunk("data", samples)
                                      .chunk("LIST", "trailing metadata")
                                      .s);
    std::istringstream in(file);
    WavReader reader(in);
    ASSERT_EQ(reader.read_header(), WavError::None) << reader.error_message();
    EXPECT_EQ(reader.format().Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(reader.format().Format.nChannels, 3);
    EXPECT_EQ(reader.format().dwChannelMask, 0xBu);
    EXPECT_EQ(reader.data_size(), std::optional<uint32_t>(60));
    EXPECT_EQ(read_all(reader, 4), samples);
    EXPECT_EQ(reader.dropped_bytes(), 0u);
    EXPECT_FALSE(reader.ended_before_data_size());
}

class WavReaderStreamed : public ::testing::TestWithParam<uint32_t> {};

// A data size of 0 or 0xFFFFFFFF means "to the end of the stream".
TEST_P(WavReaderStreamed, ReadsToTheEnd) {
    const std::string samples = audio(4 * 1000);
    // The data header is written by hand because chunk() would put in the real size. The samples
    // start with the bytes 1, 14, 27, 40, unlike the printable chunk ids that follow a zero size
    // in the next test.
    const std::string file = riff(Bytes().chunk("fmt ", kFmt16).text("data").u32(GetParam()).raw(samples).s);
    std::istringstream in(file);
    WavReader reader(in);
    ASSERT_EQ(reader.read_header(), WavError::None);
    // An open-ended size is reported as no value, which is distinct from the 0 of an empty data
    // chunk.
    EXPECT_FALSE(reader.data_size().has_value());
    EXPECT_EQ(read_all(reader, 441), samples);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WavReaderStreamed, ::testing::Values(0u, 0xFFFFFFFFu));

// A data size of 0 followed by another chunk, or by nothing at all, is an empty data chunk:
// the chunk's bytes are no audio.
TEST(WavReader, ZeroSizedDataBeforeAChunkOrTheEndIsEmpty) {
    for (const std::string& after : {Bytes().chunk("LIST", "INFOICMTabcd").s, Bytes().chunk("id3 ", "xyz").s,
                                     std::string()}) {
        // The size field is 0 here just as in the streamed case, so only what follows it tells an
        // empty chunk from a stream without a size.
        const std::string file = riff(Bytes().chunk("fmt ", kFmt16).text("data").u32(0).raw(after).s);
        std::istringstream in(file);
        WavReader reader(in);
        ASSERT_EQ(reader.read_header(), WavError::None);
        EXPECT_EQ(reader.data_size(), std::optional<uint32_t>(0));
        EXPECT_EQ(read_all(reader, 441), "") << "after: " << after;
        EXPECT_FALSE(reader.ended_before_data_size());
    }
}

TEST(WavReader, CountsTheHeaderBytesUpToTheFirstSample) {
    const std::string chunks = Bytes().chunk("JUNK", "odd").chunk("fmt ", kFmt16).s;
    const std::string file = riff(chunks + Bytes().chunk("data", audio(40)).s);
    std::istringstream in(file);
    WavReader reader(in);
    ASSERT_EQ(reader.read_header(), WavError::None);
    // 12 bytes of RIFF header, 36 of chunks (JUNK 8 + 3 + 1 pad, fmt 8 + 16) and the 8-byte data
    // header: 56 in total.
    EXPECT_EQ(reader.header_bytes(), 12u + chunks.size() + 8u);
}

struct PartialCase {
    const char* name;
    uint32_t declared;   // data chunk size field
    size_t present;      // bytes actually in the file
    size_t frames;       // whole 4-byte frames expected
    uint32_t dropped;
    bool ended_early;
};
void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }


class WavReaderPartial : public ::testing::TestWithParam<PartialCase> {};

// A partial last frame is dropped and counted; a file shorter than its data size is noticed.
TEST_P(WavReaderPartial, DropsThePartialFrame) {
    const PartialCase& c = GetParam();
    const std::string samples = audio(c.present);
    const std::string file = riff(Bytes().chunk("fmt ", kFmt16).text("data").u32(c.declared).raw(samples).s);
    std::istringstream in(file);
    WavReader reader(in);
    ASSERT_EQ(reader.read_header(), WavError::None);
    // Blocks of seven frames don't divide the ten expected, so the last block is short as well.
    EXPECT_EQ(read_all(reader, 7), samples.substr(0, c.frames * 4));
    EXPECT_EQ(reader.dropped_bytes(), c.dropped);
    EXPECT_EQ(reader.ended_before_data_size(), c.ended_early);
    EXPECT_FALSE(reader.read_failed());
}

// With 41 bytes declared, ten frames take 40 and one byte is dropped; the 42nd lies outside the
// data. With 0xFFFFFFFF no size is promised, so ending after 43 bytes is not early. Against a
// declared 400, both 40 and 42 bytes are early, and only the second leaves a partial frame.
INSTANTIATE_TEST_SUITE_P(
    Ends, WavReaderPartial,
    ::testing::Values(PartialCase{"declared_mid_frame", 41, 42, 10, 1, false},
                      PartialCase{"file_ends_mid_frame", 0xFFFFFFFF, 43, 10, 3, false},
                      PartialCase{"file_shorter_than_declared", 400, 40, 10, 0, true},
                      PartialCase{"file_shorter_mid_frame", 400, 42, 10, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WavReader, ReportsADeviceErrorInTheHeaderAndInTheData) {
    const std::string file = riff(Bytes().chunk("fmt ", kFmt16).chunk("data", audio(400)).s);
    {
        // Twenty bytes cover the RIFF header and the fmt chunk's own header, so the failure hits
        // the fmt body. The buffer throws, which the istream turns into its bad state.
        wav_test::FailingSourceBuffer source(file, 20);
        std::istream in(&source);
        WavReader reader(in);
        EXPECT_EQ(reader.read_header(), WavError::ReadFailed);
    }
    {
        // The header takes 44 bytes, so the failure comes after 56 bytes of audio, in the middle
        // of reading blocks.
        wav_test::FailingSourceBuffer source(file, 100);
        std::istream in(&source);
        WavReader reader(in);
        ASSERT_EQ(reader.read_header(), WavError::None);
        read_all(reader, 4);
        EXPECT_TRUE(reader.read_failed());
    }
}

// Plain records come back as the file has them: the engine widens them itself.
TEST(WavReader, KeepsAPlainFloatRecordPlain) {
    // The 16-byte record plus a cbSize of 0 makes an 18-byte fmt chunk, the plain form for a tag
    // other than PCM.
    const std::string file = riff(Bytes().chunk("fmt ", Bytes().raw(plain_fmt(3, 1, 8000, 32)).u16(0).s).chunk("data", audio(8)).s);
    std::istringstream in(file);
    WavReader reader(in);
    ASSERT_EQ(reader.read_header(), WavError::None);
    EXPECT_EQ(reader.format().Format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(reader.format().Format.cbSize, 0);
    EXPECT_TRUE(is_float_format(reader.format()));
}

}  // namespace
