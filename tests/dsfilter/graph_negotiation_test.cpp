// Negotiation in Wine's filter graph manager: a push source, the Resampler and a recording
// sink that accepts only some formats; reconnection through the graph when the output format
// is set on a connected filter.
#include "resampler_graph.h"

#include "convert/wave_format.h"
#include "graph_support/push_source.h"
#include "graph_support/recording_sink.h"
#include "graph_support/test_graph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace filter_test;
using graph_support::ComPtr;
using graph_support::find_pin;
using graph_support::PushSource;
using graph_support::RecordingSink;
using graph_support::TestGraph;

namespace {

// A new CUnknown starts with a reference count of zero, so the query takes the first reference and
// the returned pointer is the sole owner. An extra Release here would destroy the filter.
ComPtr<IBaseFilter> new_resampler() {
    CUnknown* object = Resampler::CreateInstance(nullptr, nullptr);
    ComPtr<IBaseFilter> filter;
    object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.put_void());
    return filter;
}

ComPtr<IAMStreamConfig> stream_config_of(IBaseFilter* resampler) {
    return find_pin(resampler, PINDIR_OUTPUT).as<IAMStreamConfig>(IID_IAMStreamConfig);
}

// Source -> Resampler -> sink, all in one graph; the sink's accept list decides the output.
class NegotiationGraph : public ::testing::Test {
protected:
    // Connects only the input side and leaves the output open, so each test decides whether and
    // when the sink is joined. An empty accept list makes a sink that takes what it is offered.
    // The source gets no buffers, as these tests never run the graph.
    void build(const CMediaType& input, std::vector<CMediaType> accept) {
        ASSERT_TRUE(graph.ok());
        source = PushSource::create(input, {});
        resampler = new_resampler();
        sink = RecordingSink::create(std::move(accept), &sink_self);
        ASSERT_EQ(graph.add(source.get(), L"source"), S_OK);
        ASSERT_EQ(graph.add(resampler.get(), L"resampler"), S_OK);
        ASSERT_EQ(graph.add(sink.get(), L"sink"), S_OK);
        // The input has to be connected before a test looks at the output, whose list of proposals
        // begins with the input's own type.
        ASSERT_EQ(graph.connect_direct(source.get(), resampler.get()), S_OK);
    }
    void TearDown() override {
        graph.stop();
        graph.release();
    }
    // Declared first and therefore destroyed last, after the graph and the filter pointers below
    // it have been released.
    ComScope com;
    TestGraph graph;
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> resampler;
    ComPtr<IBaseFilter> sink;
    RecordingSink* sink_self = nullptr;
};

TEST_F(NegotiationGraph, TheSinkSeesTheInputFirstThenEveryCombination) {
    build(plain_type(2, 16, 44100), {});
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(find_pin(resampler.get(), PINDIR_OUTPUT)->EnumMediaTypes(types.put()), S_OK);
    std::vector<CMediaType> seen;
    AM_MEDIA_TYPE* type = nullptr;
    // Asking for one entry at a time is what permits a null fetched count; the loop ends on the
    // first answer other than S_OK.
    while (types->Next(1, &type, nullptr) == S_OK) {
        // The vector stores a deep copy, format block included, so the enumerator's allocation can
        // be deleted at once.
        seen.emplace_back(*type);
        DeleteMediaType(type);
    }
    // The input's type at index 0 plus 384 proposals at indices 1 to 384.
    ASSERT_EQ(seen.size(), 385u);
    EXPECT_TRUE(seen[0] == plain_type(2, 16, 44100));
    // Mono and stereo proposals arrive in their plain form, the others extensible.
    EXPECT_EQ(seen[202].FormatLength(), sizeof(WAVEFORMATEX));
    EXPECT_EQ(format_of(seen[202]).wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format_of(seen[250]).wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(format_of(seen[250]).nSamplesPerSec, 48000u);
    // The last entry combines eight channels, 32-bit float and 192 kHz. Its mask 0x63F has eight
    // bits set, one for each channel.
    const WAVEFORMATEXTENSIBLE expected = make_extensible_format(true, 8, 32, 192000, 0x63F);
    // The length is asserted first so that the comparison below cannot read past a shorter format
    // block. Comparing bytes also covers the derived fields, such as block size and byte rate.
    ASSERT_EQ(seen[384].FormatLength(), sizeof(expected));
    EXPECT_EQ(std::memcmp(seen[384].Format(), &expected, sizeof(expected)), 0);
}

// The accept list is a function rather than a value, so the media types are built while a test
// runs and not when the cases are registered.
struct SinkCase {
    const char* name;
    std::vector<CMediaType> (*accept)();
    bool connects;
};

class SinkAcceptList : public NegotiationGraph, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(SinkAcceptList, OutputConnectsWithTheFirstTypeBothSidesAccept) {
    build(plain_type(2, 16, 44100), GetParam().accept());
    const HRESULT hr = graph.connect_direct(resampler.get(), sink.get());
    // A refused connection must also leave no trace: the sink may not keep a peer from the failed
    // attempt.
    if (!GetParam().connects) {
        EXPECT_TRUE(FAILED(hr));
        EXPECT_FALSE(sink_self->input_peer() != nullptr);
        return;
    }
    ASSERT_EQ(hr, S_OK);
    const CMediaType connected = sink_self->connection_type();
    // Every case that connects lists exactly one type, so the front of the list is the only
    // possible result. The next check makes sure that both pins recorded the same type.
    EXPECT_TRUE(connected == GetParam().accept().front());
    EXPECT_TRUE(connection_type_of(find_pin(resampler.get(), PINDIR_OUTPUT).get()) == connected);
}

// All cases share the stereo 16-bit 44.1 kHz input and differ only in what the sink takes, so the
// outcome depends on that format alone. The second and third show that the sink can pull the
// output away from the input's rate and sample format.
INSTANTIATE_TEST_SUITE_P(
    Sinks, SinkAcceptList,
    ::testing::Values(
        SinkCase{"input_format", [] { return std::vector<CMediaType>{plain_type(2, 16, 44100)}; }, true},
        SinkCase{"stereo_float_48k", [] { return std::vector<CMediaType>{plain_type(2, 32, 48000, true)}; }, true},
        SinkCase{"stereo_24_bit_96k_extensible",
                 [] { return std::vector<CMediaType>{extensible_type(2, 24, 96000, false, 3)}; }, true},
        SinkCase{"six_channels_only", [] { return std::vector<CMediaType>{extensible_type(6, 16, 48000, false, 0x3F)}; },
                 false},
        SinkCase{"unsupported_rate_only", [] { return std::vector<CMediaType>{plain_type(2, 16, 12000)}; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NegotiationGraph, SetFormatOnAConnectedFilterReconnectsThroughTheGraph) {
    // The channel mask is 0 because the plain proposal below has no mask to carry over. With the
    // mask 3 of the extensible case above, the comparison would fail.
    const CMediaType wanted = extensible_type(2, 24, 96000, false, 0);
    // The first type serves the initial connection and the second the reconnection; the sink must
    // know both.
    build(plain_type(2, 16, 44100), {plain_type(2, 16, 44100), wanted});
    ASSERT_EQ(graph.connect_direct(resampler.get(), sink.get()), S_OK);
    // Fixes the starting point, so that the later match with the wanted type proves a change and
    // not a connection that had it from the start.
    ASSERT_TRUE(sink_self->connection_type() == plain_type(2, 16, 44100));

    CMediaType proposal = plain_type(2, 24, 96000);  // becomes the extensible record
    ComPtr<IAMStreamConfig> config = stream_config_of(resampler.get());
    ASSERT_EQ(config->SetFormat(&proposal), S_OK);
    // Checked right after the call, since SetFormat has finished the reconnection by the time it
    // returns.
    EXPECT_TRUE(sink_self->connection_type() == wanted);
    AM_MEDIA_TYPE* reported = nullptr;
    ASSERT_EQ(config->GetFormat(&reported), S_OK);
    EXPECT_TRUE(CMediaType(*reported) == wanted);
    // GetFormat gives the caller its own allocated type, which must be deleted here; the
    // comparison above worked on a temporary copy.
    DeleteMediaType(reported);
}

TEST_F(NegotiationGraph, RefusedReconnectionKeepsTheOldConnectionType) {
    const CMediaType old_type = plain_type(2, 16, 44100);
    build(old_type, {old_type});
    ASSERT_EQ(graph.connect_direct(resampler.get(), sink.get()), S_OK);
    ComPtr<IAMStreamConfig> config = stream_config_of(resampler.get());

    CMediaType proposal = plain_type(2, 24, 96000);  // the sink takes only 16-bit 44.1 kHz
    const HRESULT hr = config->SetFormat(&proposal);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    ComPtr<IPin> output = find_pin(resampler.get(), PINDIR_OUTPUT);
    // A null peer would mean that the attempt broke the old connection without restoring it. This
    // is fatal because the type checks below have meaning only on a connected pin.
    ASSERT_NE(sink_self->input_peer(), nullptr) << "the graph must stay connected";
    EXPECT_TRUE(sink_self->connection_type() == old_type);
    AM_MEDIA_TYPE* reported = nullptr;
    ASSERT_EQ(config->GetFormat(&reported), S_OK);
    EXPECT_TRUE(CMediaType(*reported) == old_type);
    DeleteMediaType(reported);
    // Nothing was stored: the filter still proposes its own list.
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(output->EnumMediaTypes(types.put()), S_OK);
    // Skip returns S_OK only if that many entries were there to pass. The full list has 385, so
    // 384 can be skipped; a list cut down to one stored format would give S_FALSE.
    EXPECT_EQ(types->Skip(384), S_OK);
}

TEST_F(NegotiationGraph, SinkWithoutPropertySetAnswersAsUnconnected) {
    build(plain_type(2, 16, 44100), {});
    ASSERT_EQ(graph.connect_direct(resampler.get(), sink.get()), S_OK);
    ComPtr<IKsPropertySet> set = find_pin(resampler.get(), PINDIR_INPUT).as<IKsPropertySet>(IID_IKsPropertySet);
    ASSERT_TRUE(set);
    // An arbitrary starting value: finding it unchanged after the failed query shows that the
    // output argument was not written.
    DWORD support = 0x77;
    // The literal is too large for a signed 32-bit value and so is unsigned, while HRESULT is
    // signed; the cast lets the two compare equal.
    EXPECT_EQ(set->QuerySupported(AMPROPSETID_Pin, 0, &support), static_cast<HRESULT>(0x80070492));
    EXPECT_EQ(support, 0x77u);
    BYTE data[2] = {5, 6};
    // Set reports success on the same connection where the query fails, so its S_OK does not tell
    // a caller that the set is supported.
    EXPECT_EQ(set->Set(AMPROPSETID_Pin, 0, nullptr, 0, data, 2), S_OK);
}

TEST_F(NegotiationGraph, UpstreamReconnectionWithNewChannelsAsksTheSink) {
    // The sink takes stereo and six channels at 44.1 kHz: a six-channel input offered while
    // the output is connected in stereo is accepted because the sink would take it.
    build(plain_type(2, 16, 44100), {plain_type(2, 16, 44100), extensible_type(6, 16, 44100, false, 0x3F)});
    ASSERT_EQ(graph.connect_direct(resampler.get(), sink.get()), S_OK);
    ComPtr<IPin> input = find_pin(resampler.get(), PINDIR_INPUT);
    // The offered input runs at 96 kHz, yet the sink lists six channels only at 44.1 kHz. It
    // passes because the connected output keeps its own rate and just the channel count follows
    // the input. The reference cast gives the temporary an address, valid until the call ends.
    EXPECT_EQ(input->QueryAccept(&static_cast<const AM_MEDIA_TYPE&>(extensible_type(6, 16, 96000, false, 0x3F))),
              S_OK);
    // The sink lists two and six channels but not four. QueryAccept says no with S_FALSE, which is
    // a success code, so a SUCCEEDED test would mistake it for acceptance.
    EXPECT_EQ(input->QueryAccept(&static_cast<const AM_MEDIA_TYPE&>(plain_type(4, 16, 44100))), S_FALSE);
}

}  // namespace
