// The filter's media type decisions on their own: each verdict of the input check, of the
// transform check's format part and of the stream configuration's parsing, on blocks
// allocated at exactly their claimed length (so the sanitizer tree catches a read past it).
#include "dsfilter/media_type_checks.h"

#include "convert/wave_format.h"

#ifdef _WIN32
#include <dshow.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Written out here rather than taken from the platform headers, because those are included only on
// Windows and these cases run elsewhere too. MediaTypeGuids compares them with the real values
// where the headers exist.
constexpr GUID kMediaTypeVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kFormatVideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// The subtype of MPEG-1 audio packets: audio, but no PCM.
constexpr GUID kSubtypeMpegAudio = {0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// What a test type is made of; the block is a record cut (or padded) to `bytes`.
struct TypeFields {
    // The first seven fields are filled by position in plain(), plain_float() and extensible(), so
    // their order must match those initializers. The fields after them have defaults that describe
    // a well-formed PCM type.
    uint16_t tag;
    uint16_t channels;
    uint32_t rate;
    // Also written to wValidBitsPerSample, so the container size and the valid bits agree in every
    // type built here.
    uint16_t bits;
    // An int rather than the record's 16 bits, so that -1 can mean "derive it" while 0 and 0xFFFF
    // remain values a case can ask for.
    int block_align;  // -1: channels x bits / 8
    int bytes;        // claimed length of the block; the block holds exactly that many bytes
    // Signed for the same reason as block_align: an explicit 0 on an extensible type is a case of
    // its own and must differ from "not given".
    int cb_size;      // -1: what the tag's form says (0 plain, 22 extensible)
    GUID major = tarvelo::kMediaTypeAudio;
    GUID subtype = tarvelo::kMediaSubtypePcm;
    GUID format_type = tarvelo::kFormatWaveFormatEx;
    // Makes the view's pointer null while its length still claims `bytes`, so a check that trusts
    // the length alone would read through null.
    bool null_block = false;
    // Written into the record whatever the tag is. An 18-byte plain block is cut before it, while
    // a plain block padded to 64 bytes does contain it.
    GUID sub_format = tarvelo::kSubFormatPcm;
    uint32_t channel_mask = 0;
};

// The derived frame size stays consistent even when a value is unsupported: 2 channels at 12 bits
// give 2 x 12 / 8 = 3, so such a case fails on its bits and not on its frame size.
TypeFields plain(uint16_t channels, uint32_t rate, uint16_t bits) {
    return {WAVE_FORMAT_PCM, channels, rate, bits, -1, static_cast<int>(kPlainFormatBytes), -1};
}
// The tag and the subtype name the sample kind separately, so both have to change to describe
// float.
TypeFields plain_float(uint16_t channels, uint32_t rate) {
    TypeFields type{WAVE_FORMAT_IEEE_FLOAT, channels, rate, 32, -1, static_cast<int>(kPlainFormatBytes), -1};
    type.subtype = tarvelo::kMediaSubtypeIeeeFloat;
    return type;
}
// The kind of an extensible type is named by the media subtype and again by the SubFormat inside
// the block; is_float sets the two together so they never disagree here.
TypeFields extensible(uint16_t channels, uint32_t rate, uint16_t bits, bool is_float, uint32_t mask) {
    TypeFields type{WAVE_FORMAT_EXTENSIBLE, channels, rate, bits, -1, static_cast<int>(kExtensibleFormatBytes), -1};
    if (is_float) {
        type.subtype = tarvelo::kMediaSubtypeIeeeFloat;
        type.sub_format = tarvelo::kSubFormatIeeeFloat;
    }
    type.channel_mask = mask;
    return type;
}
// Works on its own copy, so a shared base such as kStereo stays untouched and each case states
// only what differs from a well-formed type.
template <typename Change>
TypeFields with(TypeFields fields, Change change) {
    change(fields);
    return fields;
}

// A type built from its fields, owning its block.
class TestType {
public:
    // Builds a full extensible record first, whatever the tag, and then copies as much of it as
    // the claimed length allows. A short block is thus a true prefix of a valid record, and a long
    // one is the record followed by zeros.
    explicit TestType(const TypeFields& fields) {
        WAVEFORMATEXTENSIBLE record;
        std::memset(&record, 0, sizeof record);
        record.Format.wFormatTag = fields.tag;
        record.Format.nChannels = fields.channels;
        record.Format.nSamplesPerSec = fields.rate;
        record.Format.wBitsPerSample = fields.bits;
        record.Format.nBlockAlign =
            static_cast<uint16_t>(fields.block_align >= 0 ? fields.block_align : fields.channels * fields.bits / 8);
        // Unsigned arithmetic, so the huge rate wraps instead of overflowing: 4 x 0xFFFFFFFF
        // becomes 0xFFFFFFFC.
        record.Format.nAvgBytesPerSec = record.Format.nBlockAlign * fields.rate;
        record.Format.cbSize = static_cast<uint16_t>(
            fields.cb_size >= 0 ? fields.cb_size : (fields.tag == WAVE_FORMAT_EXTENSIBLE ? kExtensibleExtraBytes : 0));
        record.Samples.wValidBitsPerSample = fields.bits;
        record.dwChannelMask = fields.channel_mask;
        record.SubFormat = fields.sub_format;
        const std::size_t bytes = static_cast<std::size_t>(fields.bytes);
        // Allocated at the claimed length and not at the record's size, since a larger allocation
        // would hide a read past the end. For length 0 the pointer is still not null, which keeps
        // EmptyBlock distinct from the null block cases.
        m_block.reset(new uint8_t[bytes]());
        // The smaller size bounds both sides: 17 bytes copy 17 of the record, 64 bytes copy the
        // whole record and leave the zeros behind it.
        std::memcpy(m_block.get(), &record, std::min(bytes, sizeof record));
        // The view only borrows the block, so it and every format pointer taken from it are valid
        // just as long as this TestType lives. With null_block the allocation is still owned but
        // no longer reachable through the view.
        m_view = {fields.major, fields.subtype, fields.format_type, fields.null_block ? nullptr : m_block.get(), bytes};
    }
    const MediaTypeView& view() const { return m_view; }

private:
    std::unique_ptr<uint8_t[]> m_block;
    MediaTypeView m_view;
};

// Lets a failed comparison print the two verdicts as words. A new verdict needs its own case here:
// unlisted ones share "?" and would compare equal.
const char* verdict_name(TypeVerdict verdict) {
    switch (verdict) {
    case TypeVerdict::accepted: return "accepted";
    case TypeVerdict::wrong_type: return "wrong_type";
    case TypeVerdict::no_pcm_format: return "no_pcm_format";
    case TypeVerdict::no_output_format: return "no_output_format";
    case TypeVerdict::no_input_format: return "no_input_format";
    case TypeVerdict::output_not_pcm_audio: return "output_not_pcm_audio";
    case TypeVerdict::unsupported_bits: return "unsupported_bits";
    case TypeVerdict::unsupported_rate: return "unsupported_rate";
    case TypeVerdict::unsupported_channels: return "unsupported_channels";
    case TypeVerdict::inconsistent_frame_size: return "inconsistent_frame_size";
    }
    return "?";
}

// Input check

struct InputCase {
    const char* name;
    TypeFields type;
    TypeVerdict expected;
};

class InputTypeCheckTest : public testing::TestWithParam<InputCase> {};

// `type` is a named local because the check returns a pointer into its block, which is compared
// after the call.
TEST_P(InputTypeCheckTest, GivesTheVerdictOfTheFirstFailingCheck) {
    const TestType type(GetParam().type);
    const InputTypeCheck check = check_input_type(type.view());
    EXPECT_STREQ(verdict_name(check.verdict), verdict_name(GetParam().expected));
    // The record the later checks read is the block itself, and only a usable block is read.
    if (check.verdict != TypeVerdict::wrong_type) {
        // Compares addresses, not contents, so a check that returned a copy of the record would
        // fail even with equal bytes.
        EXPECT_EQ(static_cast<const void*>(check.format), static_cast<const void*>(type.view().format));
    }
}

// Refused cases start from a well-formed type and break one property, so the verdict shows which
// check caught it. Unreadable blocks and foreign GUIDs give wrong_type, whereas a readable block
// with a foreign tag gets as far as no_pcm_format. Channels9 derives a frame of 9 x 16 / 8 = 18
// bytes, which leaves the channel count as its only fault.
const InputCase kInputCases[] = {
    {"PlainPcm16Stereo44100", plain(2, 44100, 16), TypeVerdict::accepted},
    {"PlainPcm8Mono8000", plain(1, 8000, 8), TypeVerdict::accepted},
    {"PlainFloatMono192000", plain_float(1, 192000), TypeVerdict::accepted},
    {"ExtensibleFloat6ch48000", extensible(6, 48000, 32, true, 0x3F), TypeVerdict::accepted},
    {"ExtensiblePcm24Bit8ch", extensible(8, 96000, 24, false, 0x63F), TypeVerdict::accepted},
    // The block's length is the type's, not its cbSize.
    {"PlainCbSizeClaimsMore", with(plain(2, 44100, 16), [](TypeFields& t) { t.cb_size = 22; }), TypeVerdict::accepted},
    {"PlainCbSizeHuge", with(plain(2, 44100, 16), [](TypeFields& t) { t.cb_size = 0xFFFF; }), TypeVerdict::accepted},
    {"ExtensibleCbSizeZero", with(extensible(2, 48000, 16, false, 3), [](TypeFields& t) { t.cb_size = 0; }),
     TypeVerdict::accepted},
    {"PlainLongerBlock", with(plain(2, 44100, 16), [](TypeFields& t) { t.bytes = 64; }), TypeVerdict::accepted},
    {"PlainOneByteShort", with(plain(2, 44100, 16), [](TypeFields& t) { t.bytes = 17; }), TypeVerdict::wrong_type},
    {"EmptyBlock", with(plain(2, 44100, 16), [](TypeFields& t) { t.bytes = 0; }), TypeVerdict::wrong_type},
    {"ExtensibleOneByteShort", with(extensible(2, 48000, 16, false, 3), [](TypeFields& t) { t.bytes = 39; }),
     TypeVerdict::wrong_type},
    {"ExtensibleTagIn18Bytes", with(extensible(2, 48000, 16, false, 3), [](TypeFields& t) { t.bytes = 18; }),
     TypeVerdict::wrong_type},
    {"NullBlockClaiming40", with(extensible(2, 48000, 16, false, 3), [](TypeFields& t) { t.null_block = true; }),
     TypeVerdict::wrong_type},
    {"VideoMajorType", with(plain(2, 44100, 16), [](TypeFields& t) { t.major = kMediaTypeVideo; }),
     TypeVerdict::wrong_type},
    {"MpegAudioSubtype", with(plain(2, 44100, 16), [](TypeFields& t) { t.subtype = kSubtypeMpegAudio; }),
     TypeVerdict::wrong_type},
    {"VideoInfoFormatType", with(plain(2, 44100, 16), [](TypeFields& t) { t.format_type = kFormatVideoInfo; }),
     TypeVerdict::wrong_type},
    {"AdpcmTag", with(plain(2, 44100, 16), [](TypeFields& t) { t.tag = 2; }), TypeVerdict::no_pcm_format},
    {"Bits12", plain(2, 44100, 12), TypeVerdict::unsupported_bits},
    {"Bits0", plain(2, 44100, 0), TypeVerdict::unsupported_bits},
    {"Rate12345", plain(2, 12345, 16), TypeVerdict::unsupported_rate},
    {"RateHuge", plain(2, 0xFFFFFFFFu, 16), TypeVerdict::unsupported_rate},
    {"Channels0", plain(0, 44100, 16), TypeVerdict::unsupported_channels},
    {"Channels9", plain(9, 44100, 16), TypeVerdict::unsupported_channels},
    {"BlockAlignZero", with(plain(2, 44100, 16), [](TypeFields& t) { t.block_align = 0; }),
     TypeVerdict::inconsistent_frame_size},
    {"BlockAlignOdd", with(plain(2, 44100, 16), [](TypeFields& t) { t.block_align = 3; }),
     TypeVerdict::inconsistent_frame_size},
    {"BlockAlignHuge", with(plain(2, 44100, 16), [](TypeFields& t) { t.block_align = 0xFFFF; }),
     TypeVerdict::inconsistent_frame_size},
};

// The case name becomes part of the test's name, so it has to be unique within the table and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InputTypeCheckTest, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// Transform check (the types' part)

struct TransformCase {
    const char* name;
    TypeFields input;
    TypeFields output;
    TypeVerdict expected;
};

class TransformTypeCheckTest : public testing::TestWithParam<TransformCase> {};

// Both types stay alive to the end of the test because the result points into each of their
// blocks.
TEST_P(TransformTypeCheckTest, GivesTheVerdictOfTheFirstFailingCheck) {
    const TestType input(GetParam().input);
    const TestType output(GetParam().output);
    const TransformCheck check = check_transform_types(input.view(), output.view());
    EXPECT_STREQ(verdict_name(check.verdict), verdict_name(GetParam().expected));
    // The two excluded verdicts mean that a block could not be read. Every other verdict, refusals
    // included, must come with both pointers filled in, so they have to be set before the output's
    // values are judged.
    if (check.verdict != TypeVerdict::no_output_format && check.verdict != TypeVerdict::no_input_format) {
        EXPECT_EQ(static_cast<const void*>(check.input_format), static_cast<const void*>(input.view().format));
        EXPECT_EQ(static_cast<const void*>(check.output_format), static_cast<const void*>(output.view().format));
    }
}

// Must stay above the table: objects in one source file are initialized in order of definition,
// and the table copies this one.
const TypeFields kStereo = plain(2, 44100, 16);
// BothShortOutputFirst fixes the order of the checks: with both blocks at 17 bytes the output is
// the one reported. A wrong format type leaves the output without a readable format, while a wrong
// major type, subtype or tag on a readable block gives output_not_pcm_audio, where the input check
// would separate wrong_type from no_pcm_format.
const TransformCase kTransformCases[] = {
    {"SameFormat", kStereo, kStereo, TypeVerdict::accepted},
    {"ToExtensibleFloat6ch", kStereo, extensible(6, 48000, 32, true, 0x3F), TypeVerdict::accepted},
    {"ToPlainFloat", kStereo, plain_float(1, 8000), TypeVerdict::accepted},
    // The input's own values are the input pin's check; here only its block must be readable.
    {"InputRateUnsupported", plain(2, 12345, 16), kStereo, TypeVerdict::accepted},
    {"OutputOneByteShort", kStereo, with(kStereo, [](TypeFields& t) { t.bytes = 17; }), TypeVerdict::no_output_format},
    {"OutputExtensibleOneByteShort", kStereo,
     with(extensible(2, 48000, 16, false, 3), [](TypeFields& t) { t.bytes = 39; }), TypeVerdict::no_output_format},
    {"OutputNullBlock", kStereo, with(kStereo, [](TypeFields& t) { t.null_block = true; }),
     TypeVerdict::no_output_format},
    {"OutputVideoInfo", kStereo, with(kStereo, [](TypeFields& t) { t.format_type = kFormatVideoInfo; }),
     TypeVerdict::no_output_format},
    {"BothShortOutputFirst", with(kStereo, [](TypeFields& t) { t.bytes = 17; }),
     with(kStereo, [](TypeFields& t) { t.bytes = 17; }), TypeVerdict::no_output_format},
    {"InputOneByteShort", with(kStereo, [](TypeFields& t) { t.bytes = 17; }), kStereo, TypeVerdict::no_input_format},
    {"InputExtensibleIn18Bytes", with(extensible(2, 48000, 16, false, 3), [](TypeFields& t) { t.bytes = 18; }),
     kStereo, TypeVerdict::no_input_format},
    {"OutputVideoMajorType", kStereo, with(kStereo, [](TypeFields& t) { t.major = kMediaTypeVideo; }),
     TypeVerdict::output_not_pcm_audio},
    {"OutputMpegSubtype", kStereo, with(kStereo, [](TypeFields& t) { t.subtype = kSubtypeMpegAudio; }),
     TypeVerdict::output_not_pcm_audio},
    {"OutputAdpcmTag", kStereo, with(kStereo, [](TypeFields& t) { t.tag = 2; }), TypeVerdict::output_not_pcm_audio},
    {"OutputBits12", kStereo, plain(2, 44100, 12), TypeVerdict::unsupported_bits},
    {"OutputRate12345", kStereo, plain(2, 12345, 16), TypeVerdict::unsupported_rate},
    {"OutputChannels9", kStereo, plain(9, 44100, 16), TypeVerdict::unsupported_channels},
    {"OutputBlockAlignZero", kStereo, with(kStereo, [](TypeFields& t) { t.block_align = 0; }),
     TypeVerdict::inconsistent_frame_size},
    {"OutputBlockAlignHuge", kStereo, with(kStereo, [](TypeFields& t) { t.block_align = 0xFFFF; }),
     TypeVerdict::inconsistent_frame_size},
};

INSTANTIATE_TEST_SUITE_P(Cases, TransformTypeCheckTest, testing::ValuesIn(kTransformCases),
                         [](const testing::TestParamInfo<TransformCase>& info) { return std::string(info.param.name); });

// Stream configuration parsing

struct ConfigCase {
    const char* name;
    TypeFields proposal;
    // When false, no record may come back and the two expectations below are not looked at.
    bool usable;
    // The kind of the stored record, which can differ from the proposal's tag, as in
    // FloatTag16Bits.
    bool expect_float;
    // The speaker mask the stored record must hold: the proposal's own for an extensible type, 0
    // for a plain one, which has no mask field.
    uint32_t expect_mask;
};

class StreamConfigRecordTest : public testing::TestWithParam<ConfigCase> {};

// Checks an accepted proposal three ways: against a record built directly from its values, against
// a frame size worked out here, and by passing the result back through the input check.
TEST_P(StreamConfigRecordTest, BuildsTheExtensibleRecordOrNothing) {
    const ConfigCase& c = GetParam();
    const TestType proposal(c.proposal);
    const std::optional<WAVEFORMATEXTENSIBLE> record = stream_config_record(proposal.view());
    // An assertion, not an expectation, since the code below reads the record and compares it with
    // values that mean something only for a usable proposal.
    ASSERT_EQ(record.has_value(), c.usable);
    if (!record) return;
    // Takes only channels, bits and rate from the proposal, so the byte comparison also proves
    // that its frame size, byte rate and cbSize were not carried over.
    const WAVEFORMATEXTENSIBLE expected = make_extensible_format(
        c.expect_float, c.proposal.channels, c.proposal.bits, static_cast<int32_t>(c.proposal.rate), c.expect_mask);
    EXPECT_EQ(std::memcmp(&*record, &expected, sizeof expected), 0);
    // Calculated apart from make_extensible_format, which the comparison above relies on.
    // BlockAlignZeroRebuilt proposes 0 and must store 2 x 16 / 8 = 4.
    EXPECT_EQ(record->Format.nBlockAlign, c.proposal.channels * c.proposal.bits / 8);
    // What is stored is later offered downstream: the input check must take it back.
    const MediaTypeView again = {tarvelo::kMediaTypeAudio, record->SubFormat, tarvelo::kFormatWaveFormatEx,
                                 reinterpret_cast<const uint8_t*>(&*record), sizeof *record};
    EXPECT_EQ(check_input_type(again).verdict, TypeVerdict::accepted);
}

// A zero frame size is usable here although the input check refuses it. Channels, bits and rate
// have no such leeway, because the record is built from them.
const ConfigCase kConfigCases[] = {
    {"PlainPcm16Stereo", plain(2, 44100, 16), true, false, 0},
    {"PlainFloat", plain_float(2, 48000), true, true, 0},
    // Float exists only at 32 bits: a 16-bit tag-3 proposal becomes integer samples.
    {"FloatTag16Bits", with(plain_float(2, 48000), [](TypeFields& t) { t.bits = 16; }), true, false, 0},
    {"ExtensibleFloat6chKeepsMask", extensible(6, 48000, 32, true, 0x3F), true, true, 0x3F},
    {"ExtensiblePcm32", extensible(2, 96000, 32, false, 3), true, false, 3},
    // The record is rebuilt from channels, bits and rate, so a wrong frame size is not stored.
    {"BlockAlignZeroRebuilt", with(plain(2, 44100, 16), [](TypeFields& t) { t.block_align = 0; }), true, false, 0},
    {"NullBlock", with(plain(2, 44100, 16), [](TypeFields& t) { t.null_block = true; }), false, false, 0},
    {"OneByteShort", with(plain(2, 44100, 16), [](TypeFields& t) { t.bytes = 17; }), false, false, 0},
    {"ExtensibleOneByteShort", with(extensible(2, 48000, 16, false, 3), [](TypeFields& t) { t.bytes = 39; }), false,
     false, 0},
    {"VideoInfoFormatType", with(plain(2, 44100, 16), [](TypeFields& t) { t.format_type = kFormatVideoInfo; }), false,
     false, 0},
    {"Channels9", plain(9, 44100, 16), false, false, 0},
    {"Channels0", plain(0, 44100, 16), false, false, 0},
    {"Bits12", plain(2, 44100, 12), false, false, 0},
    {"Rate12345", plain(2, 12345, 16), false, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, StreamConfigRecordTest, testing::ValuesIn(kConfigCases),
                         [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

TEST(WaveFormatKind, FloatByTagOrSubFormat) {
    const TestType plain_pcm(plain(2, 44100, 32));
    const TestType plain_ieee(plain_float(2, 44100));
    const TestType ext_float(extensible(2, 44100, 32, true, 3));
    const TestType ext_pcm(extensible(2, 44100, 32, false, 3));
    const auto format = [](const TestType& type) { return usable_wave_format(type.view()); };
    EXPECT_FALSE(is_float_wave_format(*format(plain_pcm)));
    EXPECT_TRUE(is_float_wave_format(*format(plain_ieee)));
    EXPECT_TRUE(is_float_wave_format(*format(ext_float)));
    EXPECT_FALSE(is_float_wave_format(*format(ext_pcm)));
    EXPECT_EQ(extensible_format_of(format(plain_ieee)), nullptr);
    EXPECT_NE(extensible_format_of(format(ext_float)), nullptr);
}

// The same checks at each level: the verdicts (and the records a stored configuration keeps)
// of the exact level and of the high ones, on the blocks the filter sees.
struct LevelCase {
    const char* name;
    TypeFields input;
    TypeFields output;
    TypeVerdict exact;  // the input's verdict, else the transform's
    TypeVerdict high;   // high and very high alike
};

const LevelCase kLevelCases[] = {
    {"Common", plain(2, 44100, 16), plain(2, 48000, 16), TypeVerdict::accepted, TypeVerdict::accepted},
    {"HiResIn", plain(2, 352800, 24), plain(2, 48000, 24), TypeVerdict::unsupported_rate, TypeVerdict::accepted},
    {"IrreducibleOut", plain(2, 44100, 16), plain(2, 47999, 16), TypeVerdict::unsupported_rate,
     TypeVerdict::accepted},
    {"LowestBoth", plain(1, 1000, 8), plain(1, 1000, 16), TypeVerdict::unsupported_rate, TypeVerdict::accepted},
    {"OutBelowRange", plain(2, 48000, 16), plain(2, 999, 16), TypeVerdict::unsupported_rate,
     TypeVerdict::unsupported_rate},
    {"InAboveRange", plain(2, 768001, 16), plain(2, 48000, 16), TypeVerdict::unsupported_rate,
     TypeVerdict::unsupported_rate},
    {"ThirtyTwoKept", extensible(32, 96000, 24, false, 0), extensible(32, 48000, 32, true, 0),
     TypeVerdict::unsupported_channels, TypeVerdict::accepted},
    {"ThirtyThree", extensible(33, 48000, 16, false, 0), extensible(33, 48000, 16, false, 0),
     TypeVerdict::unsupported_channels, TypeVerdict::unsupported_channels},
    {"TenToTwo", extensible(10, 48000, 16, false, 0), plain(2, 48000, 16), TypeVerdict::unsupported_channels,
     TypeVerdict::unsupported_channels},
    {"EightToTwoMixes", extensible(8, 384000, 16, false, 0), plain(2, 44100, 16), TypeVerdict::unsupported_rate,
     TypeVerdict::accepted},
};

class LevelCheckTest : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelCheckTest, EachLevelJudgesByItsOwnTables) {
    const TestType input(GetParam().input);
    const TestType output(GetParam().output);
    for (const tarvelo::Quality level : {tarvelo::Quality::exact, tarvelo::Quality::high, tarvelo::Quality::very_high}) {
        const TypeVerdict expected = level == tarvelo::Quality::exact ? GetParam().exact : GetParam().high;
        const TypeVerdict in = check_input_type(input.view(), level).verdict;
        const TypeVerdict verdict = in != TypeVerdict::accepted ? in : check_transform_types(input.view(), output.view(), level).verdict;
        EXPECT_STREQ(verdict_name(verdict), verdict_name(expected)) << static_cast<int>(level);
        // A configuration is stored only where the level converts to it, and then as itself.
        const bool output_ok = check_transform_types(output.view(), output.view(), level).verdict == TypeVerdict::accepted;
        const std::optional<WAVEFORMATEXTENSIBLE> record = stream_config_record(output.view(), level);
        EXPECT_EQ(record.has_value(), output_ok) << static_cast<int>(level);
        if (record) EXPECT_EQ(record->Format.nSamplesPerSec, GetParam().output.rate);
    }
    // Without a level the checks are the exact level's, as they always were.
    const TypeVerdict in = check_input_type(input.view()).verdict;
    EXPECT_STREQ(verdict_name(in != TypeVerdict::accepted ? in : check_transform_types(input.view(), output.view()).verdict),
                 verdict_name(GetParam().exact));
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelCheckTest, testing::ValuesIn(kLevelCases),
                         [](const testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

#ifdef _WIN32
// The constants are written once for every platform; here they meet the platform's own.
TEST(MediaTypeGuids, EqualThePlatformValues) {
    EXPECT_TRUE(tarvelo::same_guid(tarvelo::kMediaTypeAudio, MEDIATYPE_Audio));
    EXPECT_TRUE(tarvelo::same_guid(tarvelo::kMediaSubtypePcm, MEDIASUBTYPE_PCM));
    EXPECT_TRUE(tarvelo::same_guid(tarvelo::kMediaSubtypeIeeeFloat, MEDIASUBTYPE_IEEE_FLOAT));
    EXPECT_TRUE(tarvelo::same_guid(tarvelo::kFormatWaveFormatEx, FORMAT_WaveFormatEx));
    EXPECT_TRUE(tarvelo::same_guid(kMediaTypeVideo, MEDIATYPE_Video));
    EXPECT_TRUE(tarvelo::same_guid(kFormatVideoInfo, FORMAT_VideoInfo));
    EXPECT_TRUE(tarvelo::same_guid(kSubtypeMpegAudio, MEDIASUBTYPE_MPEG1AudioPayload));
}
#endif

}  // namespace
