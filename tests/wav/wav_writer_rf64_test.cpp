// A WAV begun as RF64, because a header claimed more than RIFF holds, keeps that form only when
// the data written really passes the limit; otherwise it is a RIFF file again (its ds64 space a
// JUNK chunk) that our reader and any other take, with every byte of the audio.
#include "convert/wave_format.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint64_t le_at(const std::string& bytes, size_t offset, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | uint8_t(bytes[offset + size_t(i)]);
    return value;
}

struct Rf64Case {
    const char* name;
    int channels;
    int bits;
    bool is_float;
    size_t frames;
    uint64_t limit;  // data bytes RIFF may hold, lowered from 4 GiB
    bool stays_rf64;
};
void PrintTo(const Rf64Case& c, std::ostream* os) { *os << c.name; }

class BegunAsRf64 : public ::testing::TestWithParam<Rf64Case> {};

TEST_P(BegunAsRf64, IsRf64OnlyWhenTheDataWrittenPassesTheLimit) {
    const Rf64Case& c = GetParam();
    const WAVEFORMATEXTENSIBLE format = make_extensible_format(c.is_float, c.channels, c.bits, 48000, 0);
    std::string audio(c.frames * format.Format.nBlockAlign, '\0');
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = char(i * 7 + (i >> 8) + 1);

    std::stringstream file;
    WavWriter writer(file, format);
    writer.set_limit_for_test(c.limit);
    writer.begin_as_rf64();
    ASSERT_EQ(writer.write_header(), WavError::None);
    // Several writes past the limit: begun as RF64, none is refused.
    const size_t third = audio.size() / 3;
    ASSERT_EQ(writer.write(reinterpret_cast<const uint8_t*>(audio.data()), third), WavError::None);
    ASSERT_EQ(writer.write(reinterpret_cast<const uint8_t*>(audio.data()) + third, audio.size() - third), WavError::None);
    ASSERT_EQ(writer.finish(), WavError::None);
    EXPECT_EQ(writer.written_as_rf64(), c.stays_rf64);

    const std::string bytes = file.str();
    const size_t pad = audio.size() & 1;
    const size_t header = WavWriter::header_bytes(format) + 36;  // the ds64 chunk, or the JUNK in its place
    ASSERT_EQ(bytes.size(), header + audio.size() + pad);
    EXPECT_TRUE(bytes.compare(header, audio.size(), audio) == 0) << "the audio moved or changed";
    if (c.stays_rf64) {
        EXPECT_EQ(bytes.substr(0, 4), "RF64");
        EXPECT_EQ(le_at(bytes, 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(bytes.substr(12, 4), "ds64");
        EXPECT_EQ(le_at(bytes, 20, 8), bytes.size() - 8);
        EXPECT_EQ(le_at(bytes, 28, 8), audio.size());
        EXPECT_EQ(le_at(bytes, 36, 8), c.frames);
        EXPECT_EQ(le_at(bytes, header - 4, 4), 0xFFFFFFFFu);
        return;
    }
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le_at(bytes, 4, 4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(12, 4), "JUNK");
    // Our own reader, which skips the JUNK chunk, gives every frame back.
    std::istringstream in(bytes);
    WavReader reader(in);
    ASSERT_EQ(reader.read_header(), WavError::None) << reader.error_message();
    ASSERT_TRUE(reader.data_size());
    EXPECT_EQ(*reader.data_size(), audio.size());
    std::string back(audio.size() + format.Format.nBlockAlign, '\0');
    const size_t frames = reader.read_frames(reinterpret_cast<uint8_t*>(back.data()), c.frames + 1);
    EXPECT_EQ(frames, c.frames);
    EXPECT_TRUE(back.compare(0, audio.size(), audio) == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BegunAsRf64,
    ::testing::Values(Rf64Case{"fits_s16_stereo", 2, 16, false, 900, 4000, false},
                      Rf64Case{"exactly_at_the_limit", 2, 16, false, 1000, 4000, false},
                      Rf64Case{"one_frame_past", 2, 16, false, 1001, 4000, true},
                      Rf64Case{"odd_u8_mono_fits", 1, 8, false, 333, 1000, false},
                      Rf64Case{"odd_u8_mono_passes", 1, 8, false, 1001, 1000, true},
                      Rf64Case{"float_six_passes", 6, 32, true, 500, 1000, true},
                      Rf64Case{"nothing_written", 2, 24, false, 0, 1000, false}),
    [](const ::testing::TestParamInfo<Rf64Case>& info) { return std::string(info.param.name); });

// On a pipe nothing can be patched: the header stays as written, sizes streamed.
TEST(BegunAsRf64, OnAStreamThatCannotSeekStaysStreamed) {
    struct Pipe : std::streambuf {
        std::string bytes;
        int_type overflow(int_type c) override {
            bytes.push_back(char(c));
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            bytes.append(s, size_t(n));
            return n;
        }
    } pipe;
    std::ostream out(&pipe);
    const WAVEFORMATEXTENSIBLE format = make_extensible_format(false, 2, 16, 48000, 0);
    WavWriter writer(out, format);
    writer.begin_as_rf64();
    ASSERT_EQ(writer.write_header(), WavError::None);
    const std::string audio(4000, '\x11');
    ASSERT_EQ(writer.write(reinterpret_cast<const uint8_t*>(audio.data()), audio.size()), WavError::None);
    ASSERT_EQ(writer.finish(), WavError::None);
    EXPECT_FALSE(writer.written_as_rf64());
    EXPECT_EQ(pipe.bytes.size(), WavWriter::header_bytes(format) + 36 + audio.size());
    EXPECT_EQ(pipe.bytes.substr(0, 4), "RF64");
    EXPECT_EQ(le_at(pipe.bytes, WavWriter::header_bytes(format) + 36 - 4, 4), 0xFFFFFFFFu);
}

}  // namespace
