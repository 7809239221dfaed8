/*
 * Compares the wave format helpers with a wire layout assembled byte by byte, so a mistake in the
 * struct declarations cannot hide itself. Parameterized tables supply records or raw blocks;
 * record_bytes flattens a result and wire_bytes builds the expectation. The remaining tests cover
 * float detection, the default channel masks, the supported-value tables and the length rules of
 * the checked overload of to_extensible.
 */
#include "convert/wave_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The wire layout written out byte by byte, independent of the struct declarations.
struct ExpectedRecord {
    uint16_t tag;
    uint16_t channels;
    uint32_t rate;
    uint32_t avg_bytes;
    uint16_t block_align;
    uint16_t bits;
    uint16_t extra;
    uint16_t valid_bits;
    uint32_t mask;
    bool float_subformat;
};

// Low byte first whatever the host order is: 0xFFFE becomes FE FF. The casts drop the higher bits
// on purpose.
void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// The fields add up to 24 bytes and the GUID to 16, giving the 40 bytes of an extensible record.
// The order of the calls is the layout, so a swap here changes the expectation.
Bytes wire_bytes(const ExpectedRecord& e) {
    Bytes out;
    put16(out, e.tag);
    put16(out, e.channels);
    put32(out, e.rate);
    put32(out, e.avg_bytes);
    put16(out, e.block_align);
    put16(out, e.bits);
    put16(out, e.extra);
    put16(out, e.valid_bits);
    put32(out, e.mask);
    // {0000000x-0000-0010-8000-00AA00389B71}: Data1..3 little-endian, Data4 as written.
    const Bytes guid = {e.float_subformat ? uint8_t{0x03} : uint8_t{0x01}, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), guid.begin(), guid.end());
    return out;
}

// Copies the whole object including its size, so a padded struct would differ from wire_bytes in
// length as well as in content.
Bytes record_bytes(const WAVEFORMATEXTENSIBLE& record) {
    Bytes out(sizeof record);
    std::memcpy(out.data(), &record, sizeof record);
    return out;
}

WAVEFORMATEXTENSIBLE plain(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate) {
    WAVEFORMATEXTENSIBLE record;
    std::memset(&record, 0xCD, sizeof record);  // the widening must read only the first 18 bytes
    record.Format.wFormatTag = tag;
    record.Format.nChannels = channels;
    record.Format.nSamplesPerSec = rate;
    // The product is formed before the division, so 2 channels of 16 bits give 32 / 8 = 4 bytes
    // per frame. The byte rate below depends on this field being set first.
    record.Format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    record.Format.nAvgBytesPerSec = record.Format.nBlockAlign * rate;
    record.Format.wBitsPerSample = bits;
    record.Format.cbSize = 0;
    return record;
}

struct RecordCase {
    const char* name;
    // A callable rather than a finished record, so the function being tested runs inside the test
    // body and not while the table is initialised.
    std::function<WAVEFORMATEXTENSIBLE()> build;
    ExpectedRecord expected;
};

class RecordLayout : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordLayout, WritesTheExpectedWireBytes) {
    const RecordCase& c = GetParam();
    EXPECT_EQ(record_bytes(c.build()), wire_bytes(c.expected));
}

// Block align is channels x bits / 8 in integers, and the byte rate follows from the truncated
// result: 3 channels of 12 bits give 36 / 8 = 4, then 4 x 11025 = 44100, not 49612. The float
// subformat needs both the flag and 32 bits, so the 16-bit row stays PCM.
const RecordCase kRecordCases[] = {
    {"FloatFlagIgnoredBelow32Bits", [] { return make_extensible_format(true, 2, 16, 48000, 0x3); },
     {0xFFFE, 2, 48000, 192000, 4, 16, 22, 16, 0x3, false}},
    {"SixChannels24Bit96k", [] { return make_extensible_format(false, 6, 24, 96000, 0x3F); },
     {0xFFFE, 6, 96000, 1728000, 18, 24, 22, 24, 0x3F, false}},
    {"Float32BitGetsFloatSubFormat", [] { return make_extensible_format(true, 8, 32, 192000, 0x63F); },
     {0xFFFE, 8, 192000, 6144000, 32, 32, 22, 32, 0x63F, true}},
    {"Integer32BitStaysPcm", [] { return make_extensible_format(false, 1, 32, 8000, 0x4); },
     {0xFFFE, 1, 8000, 32000, 4, 32, 22, 32, 0x4, false}},
    {"BlockAlignTruncates", [] { return make_extensible_format(false, 3, 12, 11025, 0); },
     {0xFFFE, 3, 11025, 44100, 4, 12, 22, 12, 0, false}},
    {"WidenPlainFloat", [] { return to_extensible(plain(3, 2, 32, 44100)); },
     {0xFFFE, 2, 44100, 352800, 8, 32, 22, 32, 0, true}},
    {"WidenPlainPcm", [] { return to_extensible(plain(1, 2, 16, 44100)); },
     {0xFFFE, 2, 44100, 176400, 4, 16, 22, 16, 0, false}},
    {"WidenPlainPcm32StaysInteger", [] { return to_extensible(plain(1, 1, 32, 96000)); },
     {0xFFFE, 1, 96000, 384000, 4, 32, 22, 32, 0, false}},
    {"ExtensibleCopiedUnchanged",
     [] {
         WAVEFORMATEXTENSIBLE record = make_extensible_format(true, 5, 32, 22050, 0x37);
         record.Format.nAvgBytesPerSec = 7;  // not recomputed: all 40 bytes are copied
         return to_extensible(record);
     },
     {0xFFFE, 5, 22050, 7, 20, 32, 22, 32, 0x37, true}},
};

INSTANTIATE_TEST_SUITE_P(WaveFormat, RecordLayout, ::testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FloatCase {
    const char* name;
    WAVEFORMATEXTENSIBLE record;
    bool is_float;
};

// Tag, bits and mask stay the same for whichever GUID is given, so the classification can differ
// only through SubFormat.
WAVEFORMATEXTENSIBLE with_subformat(const GUID& subformat) {
    WAVEFORMATEXTENSIBLE record = make_extensible_format(false, 2, 32, 48000, 0x3);
    record.SubFormat = subformat;
    return record;
}

class FloatFormat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatFormat, ClassifiesTheRecord) {
    EXPECT_EQ(is_float_format(GetParam().record), GetParam().is_float);
}

// Differs from the PCM and float GUIDs in Data1 alone, so a comparison of the shared tail would
// wrongly match it.
const GUID kOtherSubFormat = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// For a plain record the tag alone decides: tag 3 counts as float even at 16 bits, although
// make_extensible_format ignores its float flag there.
const FloatCase kFloatCases[] = {
    {"PlainPcm32", plain(1, 2, 32, 48000), false},
    {"PlainFloat", plain(3, 2, 32, 48000), true},
    {"PlainFloatTagAt16Bits", plain(3, 2, 16, 48000), true},
    {"ExtensiblePcm", with_subformat(tarvelo::kSubFormatPcm), false},
    {"ExtensibleFloat", with_subformat(tarvelo::kSubFormatIeeeFloat), true},
    {"ExtensibleOtherSubFormat", with_subformat(kOtherSubFormat), false},
    {"OtherTag", plain(0x55, 2, 32, 48000), false},
};

INSTANTIATE_TEST_SUITE_P(WaveFormat, FloatFormat, ::testing::ValuesIn(kFloatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Within 1 to 8 channels the mask has as many set bits as there are channels, for example 0x33 for
// 4. Counts outside that range, negative ones included, give 0 instead of a guess.
TEST(WaveFormat, DefaultChannelMaskFollowsTheSpeakerTable) {
    const std::array<std::pair<int32_t, uint32_t>, 12> cases = {{
        {-1, 0}, {0, 0}, {1, 0x4}, {2, 0x3}, {3, 0xB}, {4, 0x33}, {5, 0x37}, {6, 0x3F}, {7, 0xF7},
        {8, 0x63F}, {9, 0}, {65535, 0},
    }};
    for (const auto& [channels, mask] : cases) EXPECT_EQ(default_channel_mask(channels), mask) << channels;
}

TEST(WaveFormat, SupportedTablesInTheirOrder) {
    // Whole arrays are compared, so adding, removing or reordering an entry fails here even if the
    // lookups below still pass.
    EXPECT_EQ(kSupportedChannels, (std::array<int32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(kSupportedBits, (std::array<int32_t, 4>{8, 16, 24, 32}));
    EXPECT_EQ(kSupportedRates, (std::array<int32_t, 12>{8000, 11025, 16000, 22050, 24000, 32000, 44100,
                                                        48000, 88200, 96000, 176400, 192000}));
    EXPECT_TRUE(is_supported_rate(44100));
    EXPECT_FALSE(is_supported_rate(44101));
    EXPECT_TRUE(is_supported_bits(24));
    EXPECT_FALSE(is_supported_bits(12));
    EXPECT_TRUE(is_supported_channel_count(8));
    EXPECT_FALSE(is_supported_channel_count(0));
    EXPECT_FALSE(is_supported_channel_count(9));
}

struct BlockCase {
    const char* name;
    Bytes block;
    bool accepted;
};

class CheckedWidening : public ::testing::TestWithParam<BlockCase> {};

TEST_P(CheckedWidening, AcceptsOnlyBlocksLongEnoughForTheirTag) {
    const BlockCase& c = GetParam();
    std::optional<WAVEFORMATEXTENSIBLE> record = to_extensible(c.block.data(), c.block.size());
    ASSERT_EQ(record.has_value(), c.accepted);
    if (!c.accepted) return;
    // The reference is a zeroed record holding whatever the block supplies, widened by the
    // unchecked overload. For the 24-byte plain block this copies 24 of 40 bytes, and the 6 after
    // the header must not influence the result.
    WAVEFORMATEXTENSIBLE held;
    std::memset(&held, 0, sizeof held);
    std::memcpy(&held, c.block.data(), std::min(c.block.size(), sizeof held));
    EXPECT_EQ(record_bytes(*record), record_bytes(to_extensible(held)));
}

Bytes block_of(const WAVEFORMATEXTENSIBLE& record, std::size_t bytes) {
    Bytes all = record_bytes(record);
    // Cuts the record to the wanted length, for example 17 bytes to fall one short of a plain
    // header. The fill byte would appear only above 40, which no table row asks for.
    all.resize(bytes, 0xEE);
    return all;
}

// The tag sets the minimum: 18 bytes for a plain record, 40 for an extensible one. Hence 18 bytes
// pass with tag 1 but fail with the extensible tag.
const BlockCase kBlockCases[] = {
    {"Empty", {}, false},
    {"ShortPlain", block_of(plain(1, 2, 16, 48000), 17), false},
    {"Plain", block_of(plain(1, 2, 16, 48000), 18), true},
    {"PlainWithTrailingBytes", block_of(plain(3, 2, 32, 48000), 24), true},
    {"ShortExtensible", block_of(make_extensible_format(true, 6, 32, 48000, 0x3F), 39), false},
    {"ExtensibleHeaderOnly", block_of(make_extensible_format(true, 6, 32, 48000, 0x3F), 18), false},
    {"Extensible", block_of(make_extensible_format(true, 6, 32, 48000, 0x3F), 40), true},
};

INSTANTIATE_TEST_SUITE_P(WaveFormat, CheckedWidening, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaveFormat, CheckedWideningRefusesNull) {
    // The size is large enough for either kind of record, so only the null pointer can cause the
    // refusal.
    EXPECT_FALSE(to_extensible(nullptr, 40).has_value());
}

}  // namespace
