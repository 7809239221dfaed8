// The output pin's stream configuration: SetFormat in every connection state, what a stored
// configuration proposes and accepts, GetFormat, the capabilities, and the re-derivation of
// the configuration when the input type is set.
#include "resampler_test_support.h"

#include "convert/wave_format.h"
#include "dsfilter/wave_media_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace filter_test;

namespace {

// Keeps com alive for the whole of each test. Derived fixtures add their filters after it, so
// those are destroyed before it.
class OutputPin : public ::testing::Test {
protected:
    ComScope com;
};

// Returns a view into the type's own block, valid only as long as the type lives. The caller must
// know that the block holds at least 40 bytes, as nothing is checked here.
const WAVEFORMATEXTENSIBLE& record_of(const AM_MEDIA_TYPE& type) {
    return *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(type.pbFormat);
}

// The configuration as GetFormat reports it while the output is unconnected.
CMediaType reported_format(IAMStreamConfig* config) {
    AM_MEDIA_TYPE* type = nullptr;
    CMediaType result;
    // When GetFormat fails, the result is an empty type. Two failed reports therefore compare
    // equal, which matters to tests that compare a report before and after a call.
    if (config->GetFormat(&type) == S_OK) {
        // The assignment copies the format block as well, so the caller's result stays valid after
        // DeleteMediaType has freed the block and the structure that GetFormat allocated.
        result = *type;
        DeleteMediaType(type);
    }
    return result;
}

// Goes from pin to configuration interface and back again, since both interfaces must belong to
// one COM object. The input pin must not offer the interface at all.
TEST_F(OutputPin, StreamConfigIsOnTheOutputPinOnly) {
    FilterUnderTest filter;
    IAMStreamConfig* config = nullptr;
    ASSERT_EQ(filter.output()->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)), S_OK);
    IPin* pin = nullptr;
    ASSERT_EQ(config->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin)), S_OK);
    // The cast picks the IPin base of the pin, so that the two addresses can be compared.
    EXPECT_EQ(pin, static_cast<IPin*>(filter.output()));
    pin->Release();
    config->Release();
    EXPECT_EQ(filter.input()->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)), E_NOINTERFACE);
}

TEST_F(OutputPin, UnconnectedPinStoresAProposalAsTheExtensibleRecord) {
    FilterUnderTest filter;
    CMediaType proposal = plain_type(2, 16, 44100);
    // Fields the builder recomputes are garbage in the proposal.
    reinterpret_cast<WAVEFORMATEX*>(proposal.Format())->nAvgBytesPerSec = 5;
    // The subtype now claims float while the tag in the block still says PCM. The stored subtype
    // is expected to be PCM, so it is derived from the block and not taken from the proposal.
    proposal.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
    ASSERT_EQ(filter.stream_config()->SetFormat(&proposal), S_OK);
    const CMediaType stored = reported_format(filter.stream_config());
    ASSERT_EQ(stored.FormatLength(), sizeof(WAVEFORMATEXTENSIBLE));
    // A plain proposal has no channel mask, and the stored record keeps 0 rather than a default
    // for stereo.
    const WAVEFORMATEXTENSIBLE expected = make_extensible_format(false, 2, 16, 44100, 0);
    EXPECT_EQ(std::memcmp(stored.Format(), &expected, sizeof(expected)), 0);
    EXPECT_EQ(record_of(stored).Format.nBlockAlign, 4);
    // 44100 * 4, worked out afresh; the 5 from the proposal is gone.
    EXPECT_EQ(record_of(stored).Format.nAvgBytesPerSec, 176400u);
    EXPECT_TRUE(IsEqualGUID(stored.subtype, MEDIASUBTYPE_PCM));
    EXPECT_EQ(stored.GetSampleSize(), 4u);
    // Proposed downstream in its plain form.
    CMediaType proposed;
    // The configuration is stored in the 40-byte form but offered in the 18-byte one, so GetFormat
    // and GetMediaType report different blocks for the same format.
    ASSERT_EQ(filter.output()->GetMediaType(0, &proposed), S_OK);
    ASSERT_EQ(proposed.FormatLength(), sizeof(WAVEFORMATEX));
    EXPECT_EQ(format_of(proposed).wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format_of(proposed).cbSize, 0);
    // The 14 bytes from nChannels to wBitsPerSample. The tag before them and cbSize after them are
    // left out, because these are what the narrowing changes.
    EXPECT_EQ(std::memcmp(proposed.Format() + 2, stored.Format() + 2, 14), 0);
}

TEST_F(OutputPin, FloatKindSurvivesOnlyAtThirtyTwoBits) {
    FilterUnderTest filter;
    // A float tag with 24 bits: SetFormat accepts it and stores integer PCM of the same depth
    // instead of refusing it.
    CMediaType proposal = plain_type(2, 24, 48000, true);
    ASSERT_EQ(filter.stream_config()->SetFormat(&proposal), S_OK);
    EXPECT_TRUE(IsEqualGUID(reported_format(filter.stream_config()).subtype, MEDIASUBTYPE_PCM));
    proposal = extensible_type(2, 32, 48000, true, 3);
    ASSERT_EQ(filter.stream_config()->SetFormat(&proposal), S_OK);
    const CMediaType stored = reported_format(filter.stream_config());
    EXPECT_TRUE(IsEqualGUID(stored.subtype, MEDIASUBTYPE_IEEE_FLOAT));
    // The mask of an extensible proposal is kept, unlike the plain case, where it is 0.
    EXPECT_EQ(record_of(stored).dwChannelMask, 3u);
}

TEST_F(OutputPin, StoredConfigurationIsTheOnlyProposalEvenUnconnected) {
    FilterUnderTest filter;
    CMediaType proposal = extensible_type(6, 24, 96000, false, 0x3F);
    ASSERT_EQ(filter.stream_config()->SetFormat(&proposal), S_OK);
    CMediaType type;
    ASSERT_EQ(filter.output()->GetMediaType(0, &type), S_OK);
    EXPECT_TRUE(type == proposal) << "six channels stay extensible";
    // A stored configuration replaces the whole list of the filter's proposals, so everything
    // after position 0 is past the end.
    EXPECT_EQ(filter.output()->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(filter.output()->GetMediaType(400, &type), VFW_S_NO_MORE_ITEMS);
    // The argument checks still come first when a configuration is stored.
    EXPECT_EQ(filter.output()->GetMediaType(-1, &type), E_INVALIDARG);
    EXPECT_EQ(filter.output()->GetMediaType(0, nullptr), E_POINTER);
    // Without a configuration and without an input there is nothing to propose.
    ASSERT_EQ(filter.stream_config()->SetFormat(nullptr), S_OK);
    // The pin reports the end of the list here, whereas the filter's own GetMediaType answers
    // VFW_E_NOT_CONNECTED for position 0 without an input.
    EXPECT_EQ(filter.output()->GetMediaType(0, &type), VFW_S_NO_MORE_ITEMS);
}

// --- Unusable proposals, in every connection branch ----------------------------------------

struct ProposalCase {
    const char* name;
    // Called inside the test, so each case gets a freshly allocated type, which SetFormat receives
    // through a non-const pointer.
    CMediaType (*make)();
};

// Changes only the GUID that says how to read the block; the block itself remains a valid audio
// format.
CMediaType with_format_type(CMediaType type, const GUID& format_type) {
    type.SetFormatType(&format_type);
    return type;
}

// Rows to be refused whatever is connected. The 24-byte block is long enough for WAVEFORMATEX, but
// its extensible tag promises 40 bytes. The two zero rows for bits and channels also give a block
// align of 0.
const ProposalCase kUnusableProposals[] = {
    {"no_block", [] { return truncated_type(plain_type(2, 16, 48000), 0); }},
    {"block_of_10_bytes", [] { return truncated_type(plain_type(2, 16, 48000), 10); }},
    {"extensible_tag_in_24_bytes", [] { return truncated_type(extensible_type(2, 16, 48000), 24); }},
    {"video_format_type", [] { return with_format_type(plain_type(2, 16, 48000), FORMAT_VideoInfo); }},
    {"bits_12", [] { return plain_type(2, 12, 48000); }},
    {"bits_0", [] { return plain_type(2, 0, 48000); }},
    {"rate_12345", [] { return plain_type(2, 16, 12345); }},
    {"rate_0", [] { return plain_type(2, 16, 0); }},
    {"channels_16", [] { return plain_type(16, 16, 48000); }},
    {"channels_0", [] { return plain_type(0, 16, 48000); }},
};

// The four combinations of connected pins; SetFormat is expected to give the same refusal in each.
enum class Branch { unconnected, input_only, output_only, both };

struct UnusableCase {
    ProposalCase proposal;
    Branch branch;
};

class UnusableProposals : public OutputPin, public ::testing::WithParamInterface<UnusableCase> {};

// Starts from a fully connected graph and takes connections away, so that all four branches share
// one setup. SetFormat must then fail with one and the same code and leave the configuration, the
// reported format and the downstream connection as they were.
TEST_P(UnusableProposals, AreRefusedAndChangeNothing) {
    const UnusableCase& c = GetParam();
    ConnectedFilter graph(plain_type(2, 16, 44100));
    ASSERT_EQ(graph.input_result, S_OK);
    ASSERT_EQ(graph.output_result, S_OK);
    if (c.branch == Branch::unconnected || c.branch == Branch::input_only) {
        graph.filter.output()->Disconnect();
        // Disconnect on a pin releases only that pin's side, so each end has to be told.
        graph.downstream->Disconnect();
    }
    if (c.branch == Branch::unconnected || c.branch == Branch::output_only) graph.upstream->disconnect();
    // A configuration that must survive the refusal.
    CMediaType kept = plain_type(2, 24, 48000);
    // Only with both pins unconnected would there be nothing to report otherwise. In the other
    // branches GetFormat falls back on the connection or the input, and no configuration is
    // stored.
    if (c.branch == Branch::unconnected) {
        ASSERT_EQ(graph.filter.stream_config()->SetFormat(&kept), S_OK);
    }
    // Taken after the setup is finished and before the refused call, so that any difference later
    // is the work of that call.
    const CMediaType before = reported_format(graph.filter.stream_config());
    const CMediaType downstream_before = graph.downstream->connection_type();

    CMediaType proposal = c.proposal.make();
    EXPECT_EQ(graph.filter.stream_config()->SetFormat(&proposal), VFW_E_INVALIDMEDIATYPE);
    EXPECT_TRUE(reported_format(graph.filter.stream_config()) == before);
    EXPECT_TRUE(graph.downstream->connection_type() == downstream_before);
    const bool has_config = graph.filter.output()->user_config() != nullptr;
    // Checks both directions: the refusal did not wipe the configuration stored above, and in the
    // other three branches it did not create one.
    EXPECT_EQ(has_config, c.branch == Branch::unconnected);
}

// Pairs each branch with each proposal: 4 * 10 = 40 cases. A row added to kUnusableProposals is
// tested in all four branches without further work.
std::vector<UnusableCase> unusable_cases() {
    std::vector<UnusableCase> cases;
    for (Branch branch : {Branch::unconnected, Branch::input_only, Branch::output_only, Branch::both}) {
        for (const ProposalCase& proposal : kUnusableProposals) cases.push_back({proposal, branch});
    }
    return cases;
}

const char* branch_name(Branch branch) {
    switch (branch) {
    case Branch::unconnected: return "unconnected";
    case Branch::input_only: return "input_only";
    case Branch::output_only: return "output_only";
    case Branch::both: return "both";
    }
    // Reached only for a value outside the enumeration; it gives the function a result on every
    // path.
    return "";
}

INSTANTIATE_TEST_SUITE_P(Branches, UnusableProposals, ::testing::ValuesIn(unusable_cases()),
                         [](const auto& info) {
                             // The proposal names repeat in each branch, so the branch goes in
                             // front to keep the test names unique, as in input_only_bits_12.
                             return std::string(branch_name(info.param.branch)) + "_" + info.param.proposal.name;
                         });

// --- SetFormat with the input connected ---------------------------------------------------

class InputConnected : public OutputPin {
protected:
    // Stops the test before its body if the input could not be connected, since each test in this
    // fixture depends on that.
    void SetUp() override { ASSERT_EQ(upstream.result, S_OK); }
    const CMediaType input = plain_type(2, 16, 44100);
    FilterUnderTest filter;
    // Declared last because its initialiser uses filter and input; it is also the first to be
    // destroyed, before the filter.
    InputConnection upstream{filter.input(), input};
};

TEST_F(InputConnected, SetFormatChecksTheTransformAndStores) {
    // A valid format in itself, refused only because the input has two channels. SetFormat reports
    // VFW_E_INVALIDMEDIATYPE, not the VFW_E_TYPE_NOT_ACCEPTED that CheckTransform gives for such a
    // pair.
    CMediaType six = extensible_type(6, 16, 44100);
    EXPECT_EQ(filter.stream_config()->SetFormat(&six), VFW_E_INVALIDMEDIATYPE) << "channels must follow the input";
    EXPECT_EQ(filter.output()->user_config(), nullptr);
    CMediaType good = plain_type(2, 32, 96000, true);
    ASSERT_EQ(filter.stream_config()->SetFormat(&good), S_OK);
    const CMediaType stored = reported_format(filter.stream_config());
    // At 32 bits the float request holds. The mask is 0, as the proposal was plain.
    const WAVEFORMATEXTENSIBLE expected = make_extensible_format(true, 2, 32, 96000, 0);
    ASSERT_EQ(stored.FormatLength(), sizeof(expected));
    EXPECT_EQ(std::memcmp(stored.Format(), &expected, sizeof(expected)), 0);
}

// With the output unconnected and nothing stored, GetFormat falls back on the input's type, in the
// form in which it was connected.
TEST_F(InputConnected, GetFormatReportsTheInputWithoutAConfiguration) {
    const CMediaType reported = reported_format(filter.stream_config());
    EXPECT_TRUE(reported == input);
}

TEST_F(InputConnected, CapabilitiesCountOneOf52Bytes) {
    int count = 0;
    int size = 0;
    ASSERT_EQ(filter.stream_config()->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 1);
    // The size of AUDIO_STREAM_CONFIG_CAPS: a GUID of 16 bytes and nine ULONG values, 16 + 36.
    // Callers use it to allocate the buffer for GetStreamCaps.
    EXPECT_EQ(size, 52);
    EXPECT_EQ(filter.stream_config()->GetNumberOfCapabilities(nullptr, &size), E_POINTER);
    EXPECT_EQ(filter.stream_config()->GetNumberOfCapabilities(&count, nullptr), E_POINTER);
}

struct MatchCase {
    const char* name;
    CMediaType (*proposed)();
    // E_FAIL marks a mismatch with the stored configuration, as opposed to the
    // VFW_E_TYPE_NOT_ACCEPTED given when no configuration is stored and the transform check
    // refuses.
    HRESULT expected;
};

class PlainConfigMatches : public InputConnected, public ::testing::WithParamInterface<MatchCase> {};

// The configuration is stereo, 32 bits, 48000 Hz, float. A plain proposal has to agree in
// channels, rate, bits and block align only; its tag is not compared, so the PCM row matches a
// float configuration.
TEST_P(PlainConfigMatches, CheckMediaTypeComparesFourValuesForStereo) {
    CMediaType config = extensible_type(2, 32, 48000, true, 3);
    ASSERT_EQ(filter.stream_config()->SetFormat(&config), S_OK);
    const CMediaType proposed = GetParam().proposed();
    EXPECT_EQ(filter.output()->CheckMediaType(&proposed), GetParam().expected);
}

// Edits its own copy and leaves the other three compared values alone, so the align decides the
// result.
CMediaType with_align(CMediaType type, WORD align) {
    reinterpret_cast<WAVEFORMATEX*>(type.Format())->nBlockAlign = align;
    return type;
}

// The align that fits here is 2 * 32 / 8 = 8, so other_align offers 4. An extensible proposal is
// held to more than the four values: the same format with mask 0 instead of 3 is refused.
INSTANTIATE_TEST_SUITE_P(
    Proposals, PlainConfigMatches,
    ::testing::Values(MatchCase{"pcm_tag_same_values", [] { return plain_type(2, 32, 48000); }, S_OK},
                      MatchCase{"float_tag_same_values", [] { return plain_type(2, 32, 48000, true); }, S_OK},
                      MatchCase{"other_rate", [] { return plain_type(2, 32, 44100); }, E_FAIL},
                      MatchCase{"other_bits", [] { return plain_type(2, 16, 48000); }, E_FAIL},
                      MatchCase{"mono", [] { return plain_type(1, 32, 48000); }, E_FAIL},
                      MatchCase{"other_align", [] { return with_align(plain_type(2, 32, 48000), 4); }, E_FAIL},
                      MatchCase{"equal_extensible", [] { return extensible_type(2, 32, 48000, true, 3); }, S_OK},
                      MatchCase{"extensible_other_mask", [] { return extensible_type(2, 32, 48000, true, 0); }, E_FAIL},
                      MatchCase{"no_block", [] { return truncated_type(plain_type(2, 32, 48000), 0); }, E_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

// The tolerance shown for plain stereo proposals does not extend to six channels. There the mask,
// the subtype and the extensible form must match as well.
TEST_F(OutputPin, SixChannelConfigurationAcceptsOnlyItself) {
    const CMediaType input = extensible_type(6, 16, 44100, false, 0x3F);
    FilterUnderTest filter;
    InputConnection upstream(filter.input(), input);
    ASSERT_EQ(upstream.result, S_OK);
    CMediaType config = extensible_type(6, 24, 48000, false, 0x3F);
    ASSERT_EQ(filter.stream_config()->SetFormat(&config), S_OK);
    EXPECT_EQ(filter.output()->CheckMediaType(&config), S_OK);
    // Also names six speakers, so only the choice of positions differs from the stored mask.
    CMediaType other_mask = extensible_type(6, 24, 48000, false, 0x60F);
    EXPECT_EQ(filter.output()->CheckMediaType(&other_mask), E_FAIL);
    // Channels, bits, rate and align all agree with the configuration; the missing extensible part
    // is enough for a refusal.
    CMediaType plain = plain_type(6, 24, 48000);
    EXPECT_EQ(filter.output()->CheckMediaType(&plain), E_FAIL);
    // The copy has the same format block as the configuration, so this isolates the comparison of
    // the subtype.
    CMediaType other_subtype = config;
    other_subtype.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(filter.output()->CheckMediaType(&other_subtype), E_FAIL);
    EXPECT_EQ(filter.output()->CheckMediaType(nullptr), E_POINTER);
    upstream.disconnect();
    // Even the exact configuration is refused once the input has gone: the connection is required
    // before any comparison counts.
    EXPECT_EQ(filter.output()->CheckMediaType(&config), E_INVALIDARG) << "input unconnected";
}

TEST_F(OutputPin, CheckMediaTypeWithoutConfigurationFollowsTheTransform) {
    FilterUnderTest filter;
    CMediaType type = plain_type(2, 16, 48000);
    // Nothing is wrong with the type; without an input there is no transform to check it against.
    EXPECT_EQ(filter.output()->CheckMediaType(&type), E_INVALIDARG);
    InputConnection upstream(filter.input(), plain_type(2, 16, 44100));
    ASSERT_EQ(upstream.result, S_OK);
    EXPECT_EQ(filter.output()->CheckMediaType(&type), S_OK);
    CMediaType mono = plain_type(1, 16, 48000);
    // With no configuration stored, the code from the filter's transform check comes through
    // unchanged.
    EXPECT_EQ(filter.output()->CheckMediaType(&mono), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST_F(OutputPin, ProposalsWithoutConfigurationAreTheFiltersInPlainFormForStereo) {
    FilterUnderTest filter;
    InputConnection upstream(filter.input(), extensible_type(2, 16, 44100, false, 3));
    ASSERT_EQ(upstream.result, S_OK);
    // What to expect at one position: 18 bytes with tag 1 (PCM) or 3 (float) for a narrowed type,
    // 40 bytes with tag 0xFFFE for an extensible one.
    struct Expectation {
        int position;
        ULONG length;
        WORD tag;
    };
    // 250: stereo float 48 kHz; 202: stereo PCM 44.1 kHz; 6: six channels stay extensible.
    for (const Expectation& e : {Expectation{0, 18, 1}, Expectation{202, 18, 1}, Expectation{250, 18, 3},
                                 Expectation{6, 40, 0xFFFE}, Expectation{384, 40, 0xFFFE}}) {
        CMediaType type;
        // Positions 6 and 384 are listed although a stereo input rules out their channel counts.
        // GetMediaType only lists; the refusal is left to CheckMediaType.
        ASSERT_EQ(filter.output()->GetMediaType(e.position, &type), S_OK) << e.position;
        EXPECT_EQ(type.FormatLength(), e.length) << e.position;
        EXPECT_EQ(format_of(type).wFormatTag, e.tag) << e.position;
    }
    CMediaType past;
    // Narrowing changes the form of the entries but not their number, so the list ends where the
    // filter's own does.
    EXPECT_EQ(filter.output()->GetMediaType(385, &past), VFW_S_NO_MORE_ITEMS);
}

// --- convert_wave_format -------------------------------------------------------------------

struct ConvertCase {
    const char* name;
    CMediaType (*make)();
    ULONG length;
    WORD tag;
};

class ConvertWaveFormat : public OutputPin, public ::testing::WithParamInterface<ConvertCase> {};

// The conversion edits the type in place and reports success even when there is nothing to narrow.
// The rows cover narrowing, blocks left alone because of their channel count or form, and blocks
// too short to be read as extensible.
TEST_P(ConvertWaveFormat, NarrowsOnlyMonoAndStereoExtensibleBlocks) {
    const ConvertCase& c = GetParam();
    const CMediaType original = c.make();
    // The original is kept for comparison, because the call below overwrites the block it is
    // given.
    CMediaType type = original;
    ASSERT_TRUE(ResamplerOutputPin::convert_wave_format(&type));
    EXPECT_EQ(type.FormatLength(), c.length);
    EXPECT_TRUE(IsEqualGUID(type.subtype, original.subtype)) << "subtype untouched";
    EXPECT_EQ(type.GetSampleSize(), original.GetSampleSize());
    // With an empty block there is no tag to read, so the test ends before format_of is used.
    if (c.length == 0) return;
    EXPECT_EQ(format_of(type).wFormatTag, c.tag);
    // Only where a 40-byte block became an 18-byte one. cbSize has to drop from 22 to 0, or the
    // type would announce bytes that no longer follow.
    if (c.length == sizeof(WAVEFORMATEX) && original.FormatLength() == sizeof(WAVEFORMATEXTENSIBLE)) {
        EXPECT_EQ(format_of(type).cbSize, 0);
        EXPECT_EQ(std::memcmp(type.Format() + 2, original.Format() + 2, 14), 0);
    }
}

// The row short_extensible_untouched has 30 bytes: the tag says extensible, but SubFormat lies
// partly beyond the end, so the block stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Types, ConvertWaveFormat,
    ::testing::Values(
        // The tag follows SubFormat: 32-bit integers stay PCM.
        ConvertCase{"stereo_32_bit_integer", [] { return extensible_type(2, 32, 48000, false, 3); }, 18, 1},
        ConvertCase{"stereo_32_bit_float", [] { return extensible_type(2, 32, 48000, true, 3); }, 18, 3},
        ConvertCase{"mono_16_bit", [] { return extensible_type(1, 16, 44100, false, 4); }, 18, 1},
        ConvertCase{"stereo_24_bit", [] { return extensible_type(2, 24, 96000); }, 18, 1},
        ConvertCase{"six_channels", [] { return extensible_type(6, 32, 48000, true, 0x3F); }, 40, 0xFFFE},
        ConvertCase{"three_channels", [] { return extensible_type(3, 16, 48000); }, 40, 0xFFFE},
        ConvertCase{"plain_stays", [] { return plain_type(2, 16, 44100); }, 18, 1},
        ConvertCase{"no_block", [] { return truncated_type(plain_type(2, 16, 44100), 0); }, 0, 0},
        ConvertCase{"short_extensible_untouched", [] { return truncated_type(extensible_type(2, 16, 44100), 30); }, 30,
                    0xFFFE}),
    [](const auto& info) { return std::string(info.param.name); });

// --- GetFormat and capabilities ---------------------------------------------------------------

TEST_F(OutputPin, GetFormatWithNothingToReportFails) {
    FilterUnderTest filter;
    EXPECT_EQ(filter.stream_config()->GetFormat(nullptr), E_POINTER);
    // A marker that is never followed. It shows that GetFormat sets the pointer to null on
    // failure, so a caller who frees it afterwards does no harm.
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(0x1);
    EXPECT_EQ(filter.stream_config()->GetFormat(&type), E_FAIL);
    EXPECT_EQ(type, nullptr);
    int count = 0;
    int size = 0;
    // The count also needs something to describe: the same call succeeds in
    // CapabilitiesCountOneOf52Bytes, where the input is connected.
    EXPECT_EQ(filter.stream_config()->GetNumberOfCapabilities(&count, &size), VFW_E_NOT_CONNECTED);
}

// The argument is checked first, even on a pin that is not connecting.
TEST_F(OutputPin, CompleteConnectNeedsAReceivingPin) {
    FilterUnderTest filter;
    EXPECT_EQ(filter.output()->CompleteConnect(nullptr), E_POINTER);
}

TEST_F(OutputPin, GetFormatOfAConnectedPinIsTheConnectionType) {
    ConnectedFilter graph(plain_type(2, 16, 44100));
    ASSERT_EQ(graph.output_result, S_OK);
    // Read from the other end of the connection, so the check does not compare the output pin with
    // itself.
    const CMediaType connection = graph.downstream->connection_type();
    EXPECT_TRUE(reported_format(graph.filter.stream_config()) == connection);
}

struct CapsCase {
    const char* name;
    CMediaType (*config)();
    // Mono and stereo configurations report a range of 1 to 2; six channels report 6 to 6, with no
    // choice left.
    int minimum_channels;
    int maximum_channels;
};

class StreamCaps : public OutputPin, public ::testing::WithParamInterface<CapsCase> {};

// Needs no connection: a stored configuration is enough for GetStreamCaps, which returns a newly
// allocated type along with the ranges.
TEST_P(StreamCaps, OneCapabilityForEveryIndex) {
    FilterUnderTest filter;
    CMediaType config = GetParam().config();
    ASSERT_EQ(filter.stream_config()->SetFormat(&config), S_OK);
    // The index is not compared with the count of 1: positions 1 and 5 give the same answer as 0.
    // A caller should take the number from GetNumberOfCapabilities instead of looping until a
    // failure.
    for (int index : {0, 1, 5}) {
        AM_MEDIA_TYPE* type = nullptr;
        AUDIO_STREAM_CONFIG_CAPS caps = {};
        ASSERT_EQ(filter.stream_config()->GetStreamCaps(index, &type, reinterpret_cast<BYTE*>(&caps)), S_OK) << index;
        // Compared before the next line frees the type. The temporary CMediaType makes its own
        // copy.
        EXPECT_TRUE(CMediaType(*type) == reported_format(filter.stream_config()));
        DeleteMediaType(type);
        EXPECT_TRUE(IsEqualGUID(caps.guid, MEDIATYPE_Audio));
        EXPECT_EQ(caps.MinimumChannels, static_cast<ULONG>(GetParam().minimum_channels));
        EXPECT_EQ(caps.MaximumChannels, static_cast<ULONG>(GetParam().maximum_channels));
        EXPECT_EQ(caps.ChannelsGranularity, 1u);
        // The ranges for bits and sample rate are the same for all three configurations; only the
        // channel limits follow the format.
        EXPECT_EQ(caps.MinimumBitsPerSample, 8u);
        EXPECT_EQ(caps.MaximumBitsPerSample, 24u);
        EXPECT_EQ(caps.BitsPerSampleGranularity, 8u);
        EXPECT_EQ(caps.MinimumSampleFrequency, 8000u);
        EXPECT_EQ(caps.MaximumSampleFrequency, 96000u);
        EXPECT_EQ(caps.SampleFrequencyGranularity, 25u);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamCaps,
                         ::testing::Values(CapsCase{"mono", [] { return plain_type(1, 16, 8000); }, 1, 2},
                                           CapsCase{"stereo", [] { return plain_type(2, 16, 44100); }, 1, 2},
                                           CapsCase{"six", [] { return extensible_type(6, 16, 48000); }, 6, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// At the high levels the capability is what the filter takes there: every whole rate from 1000
// to 768000 Hz, every width, every count the mixing rules reach (or only its own count above
// 8); at exact what it always advertised. Asked through the interface, with the input connected.
struct LevelCapsCase {
    const char* name;
    BOOL level;
    CMediaType (*input)();
    ULONG minimum_channels, maximum_channels;
    ULONG maximum_bits;
    ULONG minimum_rate, maximum_rate, rate_granularity;
};

class StreamCapsAtLevels : public OutputPin, public ::testing::WithParamInterface<LevelCapsCase> {};

TEST_P(StreamCapsAtLevels, AdvertiseWhatTheLevelTakes) {
    const LevelCapsCase& c = GetParam();
    FilterUnderTest filter;
    ASSERT_EQ(filter->SetSetting(SONREL_SETTING_QUALITY, c.level), S_OK);
    const CMediaType input = c.input();
    InputConnection upstream(filter.input(), input);
    ASSERT_EQ(upstream.result, S_OK);
    IAMStreamConfig* config = nullptr;
    ASSERT_EQ(filter.output()->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)), S_OK);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
    AM_MEDIA_TYPE* type = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps = {};
    ASSERT_EQ(config->GetStreamCaps(0, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
    DeleteMediaType(type);
    config->Release();
    EXPECT_TRUE(IsEqualGUID(caps.guid, MEDIATYPE_Audio));
    EXPECT_EQ(caps.MinimumChannels, c.minimum_channels);
    EXPECT_EQ(caps.MaximumChannels, c.maximum_channels);
    EXPECT_EQ(caps.ChannelsGranularity, 1u);
    EXPECT_EQ(caps.MinimumBitsPerSample, 8u);
    EXPECT_EQ(caps.MaximumBitsPerSample, c.maximum_bits);
    EXPECT_EQ(caps.BitsPerSampleGranularity, 8u);
    EXPECT_EQ(caps.MinimumSampleFrequency, c.minimum_rate);
    EXPECT_EQ(caps.MaximumSampleFrequency, c.maximum_rate);
    EXPECT_EQ(caps.SampleFrequencyGranularity, c.rate_granularity);
    // What is advertised at a high level is taken there: its range's ends become the format (at
    // the input's count: with nothing downstream to ask, a count stays as it is).
    if (c.level == SONREL_QUALITY_EXACT) return;
    const int channels = reinterpret_cast<const WAVEFORMATEX*>(input.Format())->nChannels;
    for (const ULONG rate : {caps.MinimumSampleFrequency, caps.MaximumSampleFrequency}) {
        CMediaType proposal =
            extensible_type(channels, static_cast<int>(caps.MaximumBitsPerSample), static_cast<int>(rate));
        EXPECT_EQ(filter.stream_config()->SetFormat(&proposal), S_OK) << rate << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, StreamCapsAtLevels,
    ::testing::Values(
        LevelCapsCase{"ExactStereo", SONREL_QUALITY_EXACT, [] { return plain_type(2, 16, 44100); }, 1, 2, 24, 8000,
                      96000, 25},
        LevelCapsCase{"ExactSix", SONREL_QUALITY_EXACT, [] { return extensible_type(6, 16, 48000); }, 6, 6, 24, 8000,
                      96000, 25},
        LevelCapsCase{"HighStereo", SONREL_QUALITY_HIGH, [] { return plain_type(2, 16, 44100); }, 1, 8, 32, 1000,
                      768000, 1},
        LevelCapsCase{"HighSixAt352k8", SONREL_QUALITY_HIGH, [] { return extensible_type(6, 24, 352800); }, 1, 8, 32,
                      1000, 768000, 1},
        LevelCapsCase{"VeryHighTenKeepTheirCount", SONREL_QUALITY_VERY_HIGH,
                      [] { return extensible_type(10, 16, 47999); }, 10, 10, 32, 1000, 768000, 1},
        LevelCapsCase{"HighThirtyTwo", SONREL_QUALITY_HIGH, [] { return extensible_type(32, 16, 96000); }, 32, 32, 32,
                      1000, 768000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputPin, GetStreamCapsChecksItsArguments) {
    FilterUnderTest filter;
    AM_MEDIA_TYPE* type = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps = {};
    EXPECT_EQ(filter.stream_config()->GetStreamCaps(-1, &type, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);
    EXPECT_EQ(filter.stream_config()->GetStreamCaps(0, nullptr, reinterpret_cast<BYTE*>(&caps)), E_POINTER);
    // The arguments are in order, but nothing is connected or stored, so the failure of the inner
    // GetFormat is handed on.
    EXPECT_EQ(filter.stream_config()->GetStreamCaps(0, &type, reinterpret_cast<BYTE*>(&caps)), E_FAIL)
        << "GetFormat's failure";
    CMediaType config = plain_type(2, 16, 48000);
    ASSERT_EQ(filter.stream_config()->SetFormat(&config), S_OK);
    // A marker again, this time with a configuration stored, so GetFormat by itself would succeed.
    // The null caps pointer must still leave the caller with a null type and nothing to free.
    type = reinterpret_cast<AM_MEDIA_TYPE*>(0x1);
    EXPECT_EQ(filter.stream_config()->GetStreamCaps(0, &type, nullptr), E_POINTER);
    EXPECT_EQ(type, nullptr) << "no type is left with the caller of a failed call";
}

// --- update_format ---------------------------------------------------------------------------

struct DerivationCase {
    const char* name;
    CMediaType (*input)();
    int channels;
    // The mask expected in the extensible form. The mono row ends up as a plain block, which has
    // no place for it.
    DWORD mask;
    ULONG length;
};

class ConfigFollowsInput : public OutputPin, public ::testing::WithParamInterface<DerivationCase> {};

// Stores a stereo configuration first and connects the input afterwards, the order that makes the
// pin derive its configuration again. For the plain six-channel input, stereo 16-bit 48000 Hz
// becomes six channels at the same depth and rate: block align 6 * 16 / 8 = 12 and 576000 bytes a
// second.
TEST_P(ConfigFollowsInput, ChannelsFromTheInputBitsAndRateFromTheConfiguration) {
    const DerivationCase& c = GetParam();
    FilterUnderTest filter;
    CMediaType config = plain_type(2, 16, 48000);
    ASSERT_EQ(filter.stream_config()->SetFormat(&config), S_OK);
    InputConnection upstream(filter.input(), c.input());
    ASSERT_EQ(upstream.result, S_OK);
    // Points at the pin's own stored type, not at a copy, so it is read after the connection has
    // changed it.
    const CMediaType* stored = filter.output()->user_config();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->FormatLength(), c.length);
    // The leading false keeps the sample kind of the configuration; a float input does not turn it
    // into float.
    const WAVEFORMATEXTENSIBLE expected = make_extensible_format(false, c.channels, 16, 48000, c.mask);
    if (c.length == sizeof(WAVEFORMATEXTENSIBLE)) {
        EXPECT_EQ(std::memcmp(stored->Format(), &expected, sizeof(expected)), 0);
    } else {
        EXPECT_EQ(format_of(*stored).nChannels, c.channels);
        EXPECT_EQ(format_of(*stored).wFormatTag, WAVE_FORMAT_PCM);
        // Starts at nChannels on both sides, skipping the tag, since expected holds the extensible
        // tag and the stored block the PCM one.
        EXPECT_EQ(std::memcmp(stored->Format() + 2, &expected.Format.nChannels, 14), 0);
    }
    EXPECT_TRUE(filter.output()->CurrentMediaType() == *stored) << "the pin's type is the new configuration";
}

// A plain input brings no mask, so a default for its channel count is used: 0x3F for six channels,
// 0x63F for eight. An extensible input's own mask, such as 0x60F, is kept.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ConfigFollowsInput,
    ::testing::Values(DerivationCase{"plain_six_gets_default_mask", [] { return plain_type(6, 24, 96000); }, 6, 0x3F, 40},
                      DerivationCase{"extensible_six_keeps_its_mask",
                                     [] { return extensible_type(6, 24, 96000, false, 0x60F); }, 6, 0x60F, 40},
                      DerivationCase{"mono_becomes_plain", [] { return plain_type(1, 8, 8000); }, 1, 0x4, 18},
                      DerivationCase{"float_input_keeps_integer_config",
                                     [] { return plain_type(8, 32, 192000, true); }, 8, 0x63F, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// --- SetFormat and filter state -----------------------------------------------------------------

TEST_F(OutputPin, RunningFilterRefusesANewFormatButClearsOnNull) {
    ConnectedFilter graph(plain_type(2, 16, 44100));
    ASSERT_EQ(graph.output_result, S_OK);
    // Stored while the output is unconnected, then connected with it.
    graph.filter.output()->Disconnect();
    graph.downstream->Disconnect();
    CMediaType config = plain_type(2, 24, 48000);
    ASSERT_EQ(graph.filter.stream_config()->SetFormat(&config), S_OK);
    // A direct connection with no type given, so the pin has to offer its own. The stored
    // configuration is its only proposal, hence the 48000 Hz checked next, where the input runs at
    // 44100.
    ASSERT_EQ(graph.filter.output()->Connect(graph.downstream, nullptr), S_OK);
    EXPECT_EQ(format_of(graph.downstream->connection_type()).nSamplesPerSec, 48000u);
    // The plus signs turn the two lambdas, which have different types, into function pointers of
    // one type, as the list requires. The filter is paused first and then run from the paused
    // state.
    for (auto enter : {+[](IBaseFilter* f) { return f->Pause(); }, +[](IBaseFilter* f) { return f->Run(0); }}) {
        ASSERT_EQ(enter(graph.filter.base_filter()), S_OK);
        const CMediaType before = reported_format(graph.filter.stream_config());
        CMediaType other = plain_type(2, 24, 96000);
        // The format offered is a valid one with the input's two channels, so only the filter's
        // state stands in its way.
        EXPECT_EQ(graph.filter.stream_config()->SetFormat(&other), VFW_E_NOT_STOPPED);
        EXPECT_TRUE(reported_format(graph.filter.stream_config()) == before);
    }
    ASSERT_NE(graph.filter.output()->user_config(), nullptr);
    // Clearing is allowed while the filter is running; only a new format requires it to be
    // stopped.
    EXPECT_EQ(graph.filter.stream_config()->SetFormat(nullptr), S_OK);
    EXPECT_EQ(graph.filter.output()->user_config(), nullptr);
    graph.filter.base_filter()->Stop();
    // The filter's own proposals are back.
    CMediaType proposal;
    // Position 1 tells the two lists apart: with a configuration still stored it would give
    // VFW_S_NO_MORE_ITEMS.
    EXPECT_EQ(graph.filter.output()->GetMediaType(1, &proposal), S_OK);
}

TEST_F(OutputPin, ConnectedOutputWithoutInputAsksTheDownstreamPinFirst) {
    ConnectedFilter graph(plain_type(2, 16, 44100));
    ASSERT_EQ(graph.output_result, S_OK);
    graph.upstream->disconnect();
    // Set after the connection was made, so it does not affect that. It captures nothing and can
    // therefore stay in place until the graph is destroyed.
    graph.downstream->accept = [](const AM_MEDIA_TYPE& type) { return format_of(type).nSamplesPerSec == 44100; };
    CMediaType refused = plain_type(2, 16, 48000);
    // Differs from the current connection only in its rate, which the downstream pin now turns
    // down, so the call ends before any reconnection is tried.
    EXPECT_EQ(graph.filter.stream_config()->SetFormat(&refused), VFW_E_INVALIDMEDIATYPE);
    // Accepted downstream, but a filter in no graph cannot be reconnected: the reconnection's
    // failure is the answer and nothing is stored.
    CMediaType accepted = plain_type(2, 24, 44100);
    EXPECT_EQ(graph.filter.stream_config()->SetFormat(&accepted), E_NOINTERFACE);
    EXPECT_EQ(graph.filter.output()->user_config(), nullptr);
    // The failed attempt must not cost the existing connection.
    EXPECT_TRUE(graph.filter.output()->IsConnected());
}

}  // namespace
