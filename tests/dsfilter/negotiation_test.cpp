// Media type negotiation: accepted input types, checked output types, the 385 proposals and
// the output buffer size.
#include "resampler_test_support.h"

#include "convert/wave_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace filter_test;

namespace {

// Base fixture of the tests below. Google Test builds a new fixture for each test and destroys it
// after the body has returned, so com outlives the filters, pins and media types that are local to
// the body.
class Negotiation : public ::testing::Test {
protected:
    ComScope com;
};

// --- CheckInputType --------------------------------------------------------------------

struct InputCase {
    const char* name;
    // A function rather than a finished CMediaType, because the table is static data while a
    // CMediaType owns an allocated format block. The block is built when the test calls make(),
    // with com already in place. The lambda must capture nothing, or it does not convert to this
    // pointer type.
    CMediaType (*make)();
    HRESULT expected;
};

// Works on its own copy of the type and leaves the subtype, depth and rate as they were, so a case
// differs from its starting type in the tag alone. The type must have a format block, since the
// cast pointer is written through unchecked.
CMediaType with_tag(CMediaType type, WORD tag) {
    reinterpret_cast<WAVEFORMATEX*>(type.Format())->wFormatTag = tag;
    return type;
}
// Breaks the relation nBlockAlign = channels * bits / 8 and leaves nAvgBytesPerSec alone.
CMediaType with_block_align(CMediaType type, WORD align) {
    reinterpret_cast<WAVEFORMATEX*>(type.Format())->nBlockAlign = align;
    return type;
}

// Each refused row departs from an accepted format in one respect. A plain block needs the 18
// bytes of WAVEFORMATEX, so 16 is refused; the extensible tag needs all 40 bytes of
// WAVEFORMATEXTENSIBLE, so 18 and even 39 are refused. The block align must match exactly: stereo
// 16-bit needs 2 * 16 / 8 = 4, not 2, and six channels of 24 bits need 18, not 24, so samples
// padded to four bytes do not pass.
const InputCase kInputCases[] = {
    {"plain_pcm_stereo", [] { return plain_type(2, 16, 44100); }, S_OK},
    {"plain_float", [] { return plain_type(2, 32, 48000, true); }, S_OK},
    {"extensible_six_channels", [] { return extensible_type(6, 24, 96000, false, 0x3F); }, S_OK},
    {"tag_three_with_16_bits", [] { return with_tag(plain_type(2, 16, 44100), WAVE_FORMAT_IEEE_FLOAT); }, S_OK},
    {"every_extreme_value", [] { return plain_type(8, 8, 192000); }, S_OK},
    {"lowest_rate_mono", [] { return plain_type(1, 32, 8000); }, S_OK},
    {"video_major_type",
     [] {
         // The three rows that swap a GUID keep the valid stereo format block, so the GUID alone
         // decides the refusal.
         CMediaType type = plain_type(2, 16, 44100);
         type.SetType(&MEDIATYPE_Video);
         return type;
     },
     VFW_E_TYPE_NOT_ACCEPTED},
    {"other_subtype",
     [] {
         CMediaType type = plain_type(2, 16, 44100);
         type.SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
         return type;
     },
     VFW_E_TYPE_NOT_ACCEPTED},
    {"other_format_type",
     [] {
         CMediaType type = plain_type(2, 16, 44100);
         type.SetFormatType(&FORMAT_VideoInfo);
         return type;
     },
     VFW_E_TYPE_NOT_ACCEPTED},
    {"block_of_16_bytes", [] { return truncated_type(plain_type(2, 16, 44100), 16); }, VFW_E_TYPE_NOT_ACCEPTED},
    {"no_block", [] { return truncated_type(plain_type(2, 16, 44100), 0); }, VFW_E_TYPE_NOT_ACCEPTED},
    {"extensible_tag_in_18_bytes", [] { return truncated_type(extensible_type(2, 16, 44100), 18); },
     VFW_E_TYPE_NOT_ACCEPTED},
    {"extensible_tag_in_39_bytes", [] { return truncated_type(extensible_type(2, 16, 44100), 39); },
     VFW_E_TYPE_NOT_ACCEPTED},
    {"adpcm_tag", [] { return with_tag(plain_type(2, 16, 44100), 2); }, VFW_E_TYPE_NOT_ACCEPTED},
    {"rate_12000", [] { return plain_type(2, 16, 12000); }, VFW_E_TYPE_NOT_ACCEPTED},
    {"rate_384000", [] { return plain_type(2, 16, 384000); }, VFW_E_TYPE_NOT_ACCEPTED},
    {"bits_20", [] { return plain_type(2, 20, 44100); }, VFW_E_TYPE_NOT_ACCEPTED},
    {"channels_9", [] { return plain_type(9, 16, 44100); }, VFW_E_TYPE_NOT_ACCEPTED},
    {"channels_0", [] { return plain_type(0, 16, 44100); }, VFW_E_TYPE_NOT_ACCEPTED},
    {"block_align_zero", [] { return with_block_align(plain_type(2, 16, 44100), 0); }, VFW_E_TYPE_NOT_ACCEPTED},
    {"block_align_too_small", [] { return with_block_align(plain_type(2, 16, 44100), 2); }, VFW_E_TYPE_NOT_ACCEPTED},
    {"block_align_too_large", [] { return with_block_align(extensible_type(6, 24, 48000), 24); },
     VFW_E_TYPE_NOT_ACCEPTED},
};

// TEST_P needs one class that is a fixture and also carries the parameter; deriving from
// Negotiation gives each row its own com.
class InputTypes : public Negotiation, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputTypes, CheckInputTypeAcceptsExactlyTheSupportedFormats) {
    FilterUnderTest filter;
    const CMediaType type = GetParam().make();
    // Compares the exact code, so a refusal with some other failure code also fails the test.
    EXPECT_EQ(filter->CheckInputType(&type), GetParam().expected);
    // The input pin asks the same question.
    EXPECT_EQ(filter.input()->QueryAccept(&type), GetParam().expected == S_OK ? S_OK : S_FALSE);
}

// The row's name becomes the end of the test's name, so names must be unique in the table and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, InputTypes, ::testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A null type is told apart from an unsupported one, which would give VFW_E_TYPE_NOT_ACCEPTED.
TEST_F(Negotiation, CheckInputTypeOfNothingIsAPointerError) {
    FilterUnderTest filter;
    EXPECT_EQ(filter->CheckInputType(nullptr), E_POINTER);
}

// --- CheckTransform ----------------------------------------------------------------------

struct TransformCase {
    const char* name;
    // The output type offered against the fixed stereo 16-bit 44100 Hz input; the three results
    // below are what CheckTransform returns for that same pair in each connection state.
    CMediaType (*output)();
    HRESULT unconnected;      // neither pin connected
    HRESULT input_connected;  // only the input pin connected (stereo 16-bit 44100 Hz input)
    // Defaults to success, so a row that leaves it out says that the downstream pin's consent is
    // enough. Rows with an unusable format must spell out the refusal, as no downstream pin can
    // rescue them.
    HRESULT both_connected = S_OK;  // both connected, the downstream pin accepting everything
};

// Three groups of rows. A change of rate, depth or sample kind passes in every state. A change of
// channel count, as in six_channels and mono, passes while nothing is connected, fails once the
// input is, and passes again when a connected downstream pin agrees. A malformed or unsupported
// format fails in every state; block_align_wrong, for example, gives 4 where 2 * 24 / 8 = 6 is
// needed.
const TransformCase kTransformCases[] = {
    {"rate_and_depth", [] { return plain_type(2, 24, 96000); }, S_OK, S_OK},
    {"float_output", [] { return extensible_type(2, 32, 192000, true, 3); }, S_OK, S_OK},
    {"down_to_8000_8_bits", [] { return plain_type(2, 8, 8000); }, S_OK, S_OK},
    {"six_channels", [] { return extensible_type(6, 16, 44100, false, 0x3F); }, S_OK, VFW_E_TYPE_NOT_ACCEPTED},
    {"mono", [] { return plain_type(1, 16, 44100); }, S_OK, VFW_E_TYPE_NOT_ACCEPTED},
    {"bits_12", [] { return plain_type(2, 12, 44100); }, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED,
     VFW_E_TYPE_NOT_ACCEPTED},
    {"rate_12345", [] { return plain_type(2, 16, 12345); }, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED,
     VFW_E_TYPE_NOT_ACCEPTED},
    {"channels_9", [] { return plain_type(9, 16, 44100); }, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED,
     VFW_E_TYPE_NOT_ACCEPTED},
    {"no_block", [] { return truncated_type(plain_type(2, 16, 44100), 0); }, VFW_E_TYPE_NOT_ACCEPTED,
     VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
    {"block_of_17_bytes", [] { return truncated_type(plain_type(2, 16, 44100), 17); }, VFW_E_TYPE_NOT_ACCEPTED,
     VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
    {"extensible_tag_in_18_bytes", [] { return truncated_type(extensible_type(2, 16, 48000), 18); },
     VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
    {"other_format_type",
     [] {
         CMediaType type = plain_type(2, 16, 48000);
         type.SetFormatType(&FORMAT_VideoInfo);
         return type;
     },
     VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
    {"block_align_zero", [] { return with_block_align(plain_type(2, 16, 48000), 0); }, VFW_E_TYPE_NOT_ACCEPTED,
     VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
    {"block_align_wrong", [] { return with_block_align(plain_type(2, 24, 48000), 4); }, VFW_E_TYPE_NOT_ACCEPTED,
     VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
};

class OutputTypes : public Negotiation, public ::testing::WithParamInterface<TransformCase> {};

// Each state gets its own scope and its own filter, so that no connection or stored type from one
// state can affect the next.
TEST_P(OutputTypes, CheckTransformFollowsTheConnectionState) {
    const CMediaType input = plain_type(2, 16, 44100);
    const CMediaType output = GetParam().output();
    {
        FilterUnderTest filter;
        EXPECT_EQ(filter->CheckTransform(&input, &output), GetParam().unconnected) << "unconnected";
    }
    {
        FilterUnderTest filter;
        InputConnection upstream(filter.input(), input);
        // Without this stop a failed connection would leave the filter unconnected, and the check
        // below would be measuring the wrong state.
        ASSERT_EQ(upstream.result, S_OK);
        EXPECT_EQ(filter->CheckTransform(&input, &output), GetParam().input_connected) << "input connected";
    }
    {
        // Called without a downstream pin of the test's own, so the default one is used, which
        // accepts whatever it is asked.
        ConnectedFilter graph(input);
        ASSERT_EQ(graph.output_result, S_OK);
        EXPECT_EQ(graph.filter->CheckTransform(&input, &output), GetParam().both_connected) << "both connected";
    }
}

INSTANTIATE_TEST_SUITE_P(Types, OutputTypes, ::testing::ValuesIn(kTransformCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Negotiation, CheckTransformOfNothingIsAPointerError) {
    FilterUnderTest filter;
    const CMediaType type = plain_type(2, 16, 44100);
    EXPECT_EQ(filter->CheckTransform(nullptr, &type), E_POINTER);
    EXPECT_EQ(filter->CheckTransform(&type, nullptr), E_POINTER);
}

// Looks into the one case where CheckTransform needs a second opinion: the channel counts differ
// and both pins are connected. The test records the question put to the downstream pin as well as
// the answer that comes back.
TEST_F(Negotiation, ChannelChangeAgainstAConnectedOutputAsksTheDownstreamPin) {
    DownstreamPin* downstream = DownstreamPin::create();
    ConnectedFilter graph(plain_type(2, 16, 44100), downstream);
    ASSERT_EQ(graph.input_result, S_OK);
    ASSERT_EQ(graph.output_result, S_OK);
    std::vector<CMediaType> asked;
    // Installed only after the connection stands, so the types offered while connecting are not
    // recorded and asked holds just the two questions raised below.
    downstream->accept = [&asked](const AM_MEDIA_TYPE& type) {
        asked.emplace_back(type);
        return format_of(type).nChannels == 6;
    };
    // A new 6-channel input offered while the output runs in 16-bit 44100 Hz stereo.
    const CMediaType six = extensible_type(6, 24, 96000, false, 0x3F);
    // A plain block has no channel mask, which is why the question built from it is expected to
    // carry mask 0 and not a default mask for four channels.
    const CMediaType four = plain_type(4, 16, 96000);
    const CMediaType& current_output = graph.filter.output()->CurrentMediaType();
    // The pin's yes for six channels becomes S_OK and its no for four becomes
    // VFW_E_TYPE_NOT_ACCEPTED on the next line.
    EXPECT_EQ(graph.filter->CheckTransform(&six, &current_output), S_OK);
    EXPECT_EQ(graph.filter->CheckTransform(&four, &current_output), VFW_E_TYPE_NOT_ACCEPTED);
    // Exactly one question for each check. It must be an ASSERT, since asked[0] and asked[1] are
    // read next.
    ASSERT_EQ(asked.size(), 2u);
    // The question is the output's format and rate with the input's channels and mask.
    const WAVEFORMATEXTENSIBLE expected_six = make_extensible_format(false, 6, 16, 44100, 0x3F);
    // The length is settled first, so that the comparison below does not read beyond the block.
    ASSERT_EQ(asked[0].FormatLength(), sizeof(WAVEFORMATEXTENSIBLE));
    EXPECT_EQ(std::memcmp(asked[0].Format(), &expected_six, sizeof(expected_six)), 0);
    const WAVEFORMATEXTENSIBLE expected_four = make_extensible_format(false, 4, 16, 44100, 0);
    EXPECT_EQ(std::memcmp(asked[1].Format(), &expected_four, sizeof(expected_four)), 0);
    // asked is declared after graph and so is destroyed before it. Replacing the lambda here keeps
    // the pin from reaching a vanished vector while the graph is taken down.
    downstream->accept = [](const AM_MEDIA_TYPE&) { return true; };
}

// --- GetMediaType ----------------------------------------------------------------------

TEST_F(Negotiation, ProposalsNeedAConnectedInput) {
    FilterUnderTest filter;
    // Samples of the valid range, both ends included: position 0 for the input's type and 1 to 384
    // for the table.
    for (int position : {0, 1, 200, 384}) {
        CMediaType type;
        EXPECT_EQ(filter->GetMediaType(position, &type), VFW_E_NOT_CONNECTED) << position;
    }
    CMediaType type;
    // The position is judged before the connection: 385 and -1 get their own answers although no
    // input is connected. VFW_S_NO_MORE_ITEMS is a success code, so a caller's loop must compare
    // with S_OK.
    EXPECT_EQ(filter->GetMediaType(385, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(filter->GetMediaType(-1, &type), E_INVALIDARG);
    EXPECT_EQ(filter->GetMediaType(0, nullptr), E_POINTER);
}

class Proposals : public Negotiation {
protected:
    // The check sits in SetUp because ASSERT macros cannot be used in a constructor. When it
    // fails, Google Test skips the test body.
    void SetUp() override { ASSERT_EQ(upstream.result, S_OK); }
    const CMediaType input = plain_type(2, 16, 44100);
    FilterUnderTest filter;
    // Must stay declared after filter and input, because members are initialised in order of
    // declaration and this one uses both. On destruction it goes first, while the filter still
    // exists.
    InputConnection upstream{filter.input(), input};
};

TEST_F(Proposals, PositionZeroIsTheInputTypeItself) {
    CMediaType type;
    ASSERT_EQ(filter->GetMediaType(0, &type), S_OK);
    EXPECT_TRUE(type == input);
    // The 18 bytes show that the filter hands the input's plain block back as it is, without
    // widening it to the extensible form used from position 1 on.
    EXPECT_EQ(type.FormatLength(), sizeof(WAVEFORMATEX));
}

// The file's anonymous namespace keeps this apart from the different ProposalCase in
// output_pin_test.cpp; sharing one of them through a header would make the names collide.
struct ProposalCase {
    int position;
    int channels;
    int bits;
    int rate;
    bool is_float;
    DWORD mask;
};

class ProposalTable : public Proposals, public ::testing::WithParamInterface<ProposalCase> {};

// Spells out each field by hand, so that a mistake in the shared record builder cannot hide, as it
// could when both sides of a comparison come from that builder.
TEST_P(ProposalTable, ProposalIsTheExtensibleRecordFieldByField) {
    const ProposalCase& c = GetParam();
    CMediaType type;
    ASSERT_EQ(filter->GetMediaType(c.position, &type), S_OK);
    EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(type.subtype, c.is_float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM));
    EXPECT_TRUE(IsEqualGUID(type.formattype, FORMAT_WaveFormatEx));
    // Guards the cast below, which reads all 40 bytes.
    ASSERT_EQ(type.FormatLength(), sizeof(WAVEFORMATEXTENSIBLE));
    const auto& record = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(type.Format());
    // Bytes for one sample of every channel. Position 202 gives 2 * 16 / 8 = 4, hence 4 * 44100 =
    // 176400 bytes a second.
    const int align = c.channels * c.bits / 8;
    EXPECT_EQ(record.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(record.Format.nChannels, c.channels);
    EXPECT_EQ(record.Format.nSamplesPerSec, static_cast<DWORD>(c.rate));
    EXPECT_EQ(record.Format.nAvgBytesPerSec, static_cast<DWORD>(align * c.rate));
    EXPECT_EQ(record.Format.nBlockAlign, align);
    EXPECT_EQ(record.Format.wBitsPerSample, c.bits);
    // The bytes that follow the WAVEFORMATEX part: 40 - 18.
    EXPECT_EQ(record.Format.cbSize, 22);
    EXPECT_EQ(record.Samples.wValidBitsPerSample, c.bits);
    EXPECT_EQ(record.dwChannelMask, c.mask);
    EXPECT_TRUE(IsEqualGUID(record.SubFormat, c.is_float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM));
    EXPECT_TRUE(type.IsFixedSize());
    EXPECT_EQ(type.GetSampleSize(), static_cast<ULONG>(align));
}

// A position is 1 + 32 * rate index + 8 * depth index + channel index. For 250 that is 1 + 32 * 7
// + 8 * 3 + 1: the eighth rate, 48000, the fourth depth, 32 bits, and two channels. Positions 9
// and 33 are where the depth and the rate first step on.
INSTANTIATE_TEST_SUITE_P(Positions, ProposalTable,
                         ::testing::Values(ProposalCase{1, 1, 8, 8000, false, 0x4},
                                           ProposalCase{9, 1, 16, 8000, false, 0x4},
                                           ProposalCase{33, 1, 8, 11025, false, 0x4},
                                           ProposalCase{202, 2, 16, 44100, false, 0x3},
                                           ProposalCase{250, 2, 32, 48000, true, 0x3},
                                           ProposalCase{384, 8, 32, 192000, true, 0x63F}),
                         [](const auto& info) { return "position_" + std::to_string(info.param.position); });

// The loops must nest as the filter counts: channels innermost, then bits, then rates. Any other
// nesting would pair positions with the wrong formats.
TEST_F(Proposals, AllPositionsWalkTheTablesChannelsFastest) {
    int position = 1;
    for (int32_t rate : kSupportedRates) {
        for (int32_t bits : kSupportedBits) {
            for (int32_t channels : kSupportedChannels) {
                CMediaType type;
                ASSERT_EQ(filter->GetMediaType(position, &type), S_OK) << position;
                // The leading true asks for float but takes effect only at 32 bits: positions 202
                // and 250 in the table above are PCM and float.
                const WAVEFORMATEXTENSIBLE expected =
                    make_extensible_format(true, channels, bits, rate, default_channel_mask(channels));
                ASSERT_EQ(type.FormatLength(), sizeof(expected)) << position;
                EXPECT_EQ(std::memcmp(type.Format(), &expected, sizeof(expected)), 0) << position;
                ++position;
            }
        }
    }
    // One for the start plus 12 rates * 4 depths * 8 channel counts = 384, so the first position
    // past the end is 385.
    EXPECT_EQ(position, 385);
    CMediaType past;
    EXPECT_EQ(filter->GetMediaType(385, &past), VFW_S_NO_MORE_ITEMS);
}

TEST_F(Negotiation, SinkIsOfferedTheProposalsInOrderUntilItAcceptsOne) {
    // The sink takes only stereo float at 48 kHz in its plain form: proposal 250.
    std::vector<CMediaType> offered;
    DownstreamPin* sink = DownstreamPin::create();
    sink->accept = [&offered](const AM_MEDIA_TYPE& type) {
        // Recorded before the answer is given, so the type the sink finally accepts is the last
        // entry.
        offered.emplace_back(type);
        const WAVEFORMATEX& format = format_of(type);
        return type.cbFormat == sizeof(WAVEFORMATEX) && format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT &&
               format.nChannels == 2 && format.nSamplesPerSec == 48000;
    };
    // Extensible on purpose: the sink must see even the input's own type, at position 0, narrowed
    // to the plain form.
    const CMediaType input = extensible_type(2, 16, 44100, false, 3);
    ConnectedFilter graph(input, sink);
    ASSERT_EQ(graph.output_result, S_OK) << offered.size() << " types offered";
    // With only the input connected the output keeps its channel count, so the sink sees the
    // input's own type and then the stereo proposals, in their plain form, up to the one it takes.
    FilterUnderTest reference;
    // A second filter with the same input lists the expected offers. Its output pin is asked
    // rather than the filter, because it is the pin that narrows the types.
    InputConnection reference_input(reference.input(), input);
    std::vector<CMediaType> expected;
    for (int position = 0; position <= 250; ++position) {
        CMediaType type;
        ASSERT_EQ(reference.output()->GetMediaType(position, &type), S_OK);
        // Other channel counts are proposed too, but they fail the pin's own check against the
        // stereo input and so do not reach the sink.
        if (format_of(type).nChannels == 2) expected.push_back(type);
    }
    ASSERT_EQ(offered.size(), expected.size());
    // The input's type plus the stereo positions 2, 10, 18 and so on up to 250: 1 + 32.
    EXPECT_EQ(offered.size(), 33u);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(offered[i] == expected[i]) << i;
        EXPECT_EQ(offered[i].FormatLength(), sizeof(WAVEFORMATEX)) << i;
    }
    EXPECT_TRUE(sink->connection_type() == offered.back());
    // Drops the lambda that refers to the local vector offered.
    sink->accept = [](const AM_MEDIA_TYPE&) { return true; };
}

// --- DecideBufferSize --------------------------------------------------------------------

// An allocator that records what it was asked and grants what the test says.
class ScriptedAllocator final : public IMemAllocator {
public:
    HRESULT result = S_OK;
    // Any value from 0 up replaces the buffer size in the answer, so a grant of 0 bytes can be
    // scripted as well.
    long granted_bytes = -1;  // -1: grant what was asked
    ALLOCATOR_PROPERTIES asked = {};
    int calls = 0;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the object lives on the test's stack and must never delete
    // itself.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        ++calls;
        // Keeps the request as it arrived, before the scripted size is written to actual.
        asked = *request;
        *actual = *request;
        if (granted_bytes >= 0) actual->cbBuffer = granted_bytes;
        // The scripted result is returned even though actual has been filled in.
        return result;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
};

struct BufferCase {
    const char* name;
    long requested_buffers;
    long requested_bytes;
    long granted_bytes;
    HRESULT allocator_result;
    HRESULT expected;
    // The buffer count expected in the request that reaches the allocator, after the filter's
    // adjustment.
    long asked_buffers;
};

class BufferSizes : public Negotiation, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BufferSizes, DecideBufferSizeAsksFor153600ByteBuffers) {
    const BufferCase& c = GetParam();
    FilterUnderTest filter;
    ScriptedAllocator allocator;
    allocator.granted_bytes = c.granted_bytes;
    allocator.result = c.allocator_result;
    // In the order count, size, alignment, prefix. The 4 and 8 are there to show that the last two
    // pass through unchanged.
    ALLOCATOR_PROPERTIES request = {c.requested_buffers, c.requested_bytes, 4, 8};
    EXPECT_EQ(filter->DecideBufferSize(&allocator, &request), c.expected);
    // If the allocator had not been called, asked would still be all zeros and the checks below
    // would mislead.
    ASSERT_EQ(allocator.calls, 1);
    EXPECT_EQ(allocator.asked.cBuffers, c.asked_buffers);
    // The size in the request is replaced, whether it was 4096 or 0.
    EXPECT_EQ(allocator.asked.cbBuffer, 153600);
    EXPECT_EQ(allocator.asked.cbAlign, 4);
    EXPECT_EQ(allocator.asked.cbPrefix, 8);
}

// A grant larger than 153600, such as 200000, is accepted. One of 65536 gives E_FAIL although the
// allocator itself reported S_OK, so the filter has to compare actual with what it asked for. An
// allocator's own failure code is passed on as it is.
INSTANTIATE_TEST_SUITE_P(Requests, BufferSizes,
                         ::testing::Values(BufferCase{"zero_buffers_become_one", 0, 4096, -1, S_OK, S_OK, 1},
                                           BufferCase{"four_buffers_stay", 4, 4096, -1, S_OK, S_OK, 4},
                                           BufferCase{"larger_grant_is_fine", 2, 0, 200000, S_OK, S_OK, 2},
                                           BufferCase{"short_grant_fails", 1, 4096, 65536, S_OK, E_FAIL, 1},
                                           BufferCase{"allocator_failure_passes", 1, 4096, -1, VFW_E_ALREADY_COMMITTED,
                                                      VFW_E_ALREADY_COMMITTED, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Negotiation, DecideBufferSizeNeedsBothPointers) {
    FilterUnderTest filter;
    ScriptedAllocator allocator;
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(filter->DecideBufferSize(nullptr, &request), E_POINTER);
    EXPECT_EQ(filter->DecideBufferSize(&allocator, nullptr), E_POINTER);
    // Both pointers are checked before the allocator is touched.
    EXPECT_EQ(allocator.calls, 0);
}

// --- SetMediaType ------------------------------------------------------------------------

TEST_F(Negotiation, SetMediaTypeNeedsAType) {
    FilterUnderTest filter;
    EXPECT_EQ(filter->SetMediaType(PINDIR_INPUT, nullptr), E_POINTER);
    EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, nullptr), E_POINTER);
}

TEST_F(Negotiation, SettingTheInputTypeMakesItTheOutputsTypeWithoutAConfiguration) {
    FilterUnderTest filter;
    const CMediaType input = extensible_type(6, 24, 48000, false, 0x3F);
    EXPECT_EQ(filter->SetMediaType(PINDIR_INPUT, &input), S_OK);
    EXPECT_TRUE(filter.output()->CurrentMediaType() == input);
    const CMediaType other = plain_type(2, 16, 8000);
    EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, &other), S_OK);
    EXPECT_TRUE(filter.output()->CurrentMediaType() == input) << "the output direction changes nothing";
}

}  // namespace
