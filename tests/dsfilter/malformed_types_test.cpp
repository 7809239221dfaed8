// Broken media types offered to the Resampler from every side in Wine's filter graph manager:
// by an upstream filter connecting to its input pin, by a downstream filter connecting to its
// output pin (with and without a stored output configuration), through
// IAMStreamConfig::SetFormat in each connection state, and carried by a sample mid-stream.
// kBrokenTypes is the expected answer of every surface for every type; a type that is
// accepted must then stream exactly what the engine makes of it.
#include "resampler_graph.h"

#include "convert/format_converter.h"
#include "convert/wave_format.h"
#include "dsfilter/wave_media_type.h"
#include "graph_support/push_source.h"
#include "graph_support/recording_sink.h"
#include "graph_support/test_graph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace filter_test;
using graph_support::ComPtr;
using graph_support::find_pin;
using graph_support::PushBuffer;
using graph_support::PushSource;
using graph_support::RecordingSink;
using graph_support::TestGraph;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr DWORD kStreamTimeoutMs = 20000;
constexpr HRESULT kRefused = VFW_E_TYPE_NOT_ACCEPTED;
constexpr HRESULT kInvalid = VFW_E_INVALIDMEDIATYPE;
constexpr HRESULT kRuntime = VFW_E_RUNTIME_ERROR;

// The well-formed types the broken ones are edited from: 2 channels, 16 bits, 44100 Hz.
CMediaType plain_stereo() { return plain_type(2, 16, 44100); }
CMediaType extensible_stereo() { return extensible_type(2, 16, 44100, false, 0x3); }

CMediaType edit_plain(CMediaType type, void (*edit)(WAVEFORMATEX&)) {
    edit(*reinterpret_cast<WAVEFORMATEX*>(type.Format()));
    return type;
}

CMediaType edit_extensible(CMediaType type, void (*edit)(WAVEFORMATEXTENSIBLE&)) {
    edit(*reinterpret_cast<WAVEFORMATEXTENSIBLE*>(type.Format()));
    return type;
}

// The same type with a format block of `bytes`: cut short, or padded with zeros.
CMediaType resized(CMediaType type, ULONG bytes) {
    std::vector<BYTE> block(bytes, 0);
    std::memcpy(block.data(), type.Format(), std::min<ULONG>(bytes, type.FormatLength()));
    type.SetFormat(block.data(), bytes);
    return type;
}

CMediaType without_block(CMediaType type) {
    type.ResetFormatBuffer();
    return type;
}

CMediaType with_format_type(CMediaType type, const GUID& format_type) {
    type.SetFormatType(&format_type);
    return type;
}

CMediaType with_major_type(CMediaType type, const GUID& major_type) {
    type.SetType(&major_type);
    return type;
}

CMediaType with_subtype(CMediaType type, const GUID& subtype) {
    type.SetSubtype(&subtype);
    return type;
}

// What each surface answers for one type.
struct BrokenType {
    const char* name;
    CMediaType (*make)();
    HRESULT upstream;      // an upstream filter connecting the input pin with it
    HRESULT start;         // running the graph once either pin is connected with it
    HRESULT downstream;    // a downstream filter connecting the output pin with it
    HRESULT configured;    // the same, while a 2-channel 16-bit 44100 Hz configuration is stored
    HRESULT set_format;    // IAMStreamConfig::SetFormat with it, in every connection state
    HRESULT carried;       // a sample of a stream connected as plain_stereo() carrying it
};

// clang-format off
const BrokenType kBrokenTypes[] = {
    // name,
    // type,
    // upstream  start     downstream configured set_format carried
    {"plain_well_formed",
     [] { return plain_stereo(); },
     S_OK,     S_OK,     S_OK,     S_OK,     S_OK,     S_OK},
    {"extensible_well_formed",
     [] { return extensible_stereo(); },
     S_OK,     S_OK,     S_OK,     S_OK,     S_OK,     S_OK},
    {"no_format_block",
     [] { return without_block(plain_stereo()); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"block_of_16_bytes",
     [] { return resized(plain_stereo(), 16); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"block_of_1_byte",
     [] { return resized(plain_stereo(), 1); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"format_type_video_info",
     [] { return with_format_type(plain_stereo(), FORMAT_VideoInfo); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"major_type_video",
     [] { return with_major_type(plain_stereo(), MEDIATYPE_Video); },
     kRefused, S_OK,     kRefused, E_FAIL,   S_OK,     kInvalid},
    {"subtype_none",
     [] { return with_subtype(plain_stereo(), GUID_NULL); },
     kRefused, S_OK,     kRefused, E_FAIL,   S_OK,     kInvalid},
    {"subtype_mpeg_audio",
     [] { return with_subtype(plain_stereo(), MEDIASUBTYPE_MPEG1AudioPayload); },
     kRefused, S_OK,     kRefused, E_FAIL,   S_OK,     kInvalid},
    {"tag_adpcm",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.wFormatTag = 2; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   S_OK,     kInvalid},
    {"tag_zero",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.wFormatTag = 0; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   S_OK,     kInvalid},
    {"channels_zero",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.nChannels = 0; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"channels_nine",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.nChannels = 9; f.nBlockAlign = 18; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"channels_65535",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.nChannels = 0xFFFF; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"bits_zero",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.wBitsPerSample = 0; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"bits_twelve",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.wBitsPerSample = 12; f.nBlockAlign = 3; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"bits_65535",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.wBitsPerSample = 0xFFFF; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"rate_zero",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"rate_12345",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.nSamplesPerSec = 12345; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"rate_4294967295",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0xFFFFFFFF; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"block_align_zero",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.nBlockAlign = 0; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   S_OK,     kInvalid},
    {"block_align_65535",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.nBlockAlign = 0xFFFF; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   S_OK,     kInvalid},
    {"block_align_one_short",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.nBlockAlign = 3; }); },
     kRefused, S_OK,     kRefused, E_FAIL,   S_OK,     kInvalid},
    {"byte_rate_zero",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 0; }); },
     S_OK,     S_OK,     S_OK,     S_OK,     S_OK,     S_OK},
    {"extensible_byte_rate_zero",
     [] { return edit_extensible(extensible_stereo(), [](WAVEFORMATEXTENSIBLE& f) { f.Format.nAvgBytesPerSec = 0; }); },
     S_OK,     S_OK,     S_OK,     E_FAIL,   S_OK,     S_OK},
    {"extensible_in_18_bytes",
     [] { return resized(extensible_stereo(), 18); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"extensible_in_39_bytes",
     [] { return resized(extensible_stereo(), 39); },
     kRefused, S_OK,     kRefused, E_FAIL,   kInvalid, kInvalid},
    {"extensible_cb_size_zero",
     [] { return edit_extensible(extensible_stereo(), [](WAVEFORMATEXTENSIBLE& f) { f.Format.cbSize = 0; }); },
     S_OK,     S_OK,     S_OK,     E_FAIL,   S_OK,     S_OK},
    {"extensible_cb_size_65535",
     [] { return edit_extensible(extensible_stereo(), [](WAVEFORMATEXTENSIBLE& f) { f.Format.cbSize = 0xFFFF; }); },
     S_OK,     S_OK,     S_OK,     E_FAIL,   S_OK,     S_OK},
    {"plain_cb_size_22",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.cbSize = 22; }); },
     S_OK,     S_OK,     S_OK,     S_OK,     S_OK,     S_OK},
    {"plain_cb_size_65535",
     [] { return edit_plain(plain_stereo(), [](WAVEFORMATEX& f) { f.cbSize = 0xFFFF; }); },
     S_OK,     S_OK,     S_OK,     S_OK,     S_OK,     S_OK},
    {"plain_in_40_bytes",
     [] { return resized(plain_stereo(), 40); },
     S_OK,     S_OK,     S_OK,     S_OK,     S_OK,     S_OK},
    {"plain_in_4096_bytes",
     [] { return resized(plain_stereo(), 4096); },
     S_OK,     S_OK,     S_OK,     S_OK,     S_OK,     S_OK},
    {"float_subtype_pcm_tag",
     [] { return with_subtype(plain_stereo(), MEDIASUBTYPE_IEEE_FLOAT); },
     S_OK,     S_OK,     S_OK,     S_OK,     S_OK,     S_OK},
    {"pcm_subtype_float_tag",
     [] { return with_subtype(plain_type(2, 32, 44100, true), MEDIASUBTYPE_PCM); },
     S_OK,     S_OK,     S_OK,     E_FAIL,   S_OK,     S_OK},
    {"extensible_float_16_bits",
     [] { return edit_extensible(extensible_stereo(), [](WAVEFORMATEXTENSIBLE& f) { f.SubFormat = tarvelo::kSubFormatIeeeFloat; }); },
     S_OK,     kRuntime, S_OK,     E_FAIL,   S_OK,     kRuntime},
    {"extensible_subformat_none",
     [] { return edit_extensible(extensible_stereo(), [](WAVEFORMATEXTENSIBLE& f) { f.SubFormat = GUID{}; }); },
     S_OK,     S_OK,     S_OK,     E_FAIL,   S_OK,     S_OK},
    {"extensible_valid_bits_zero",
     [] { return edit_extensible(extensible_stereo(), [](WAVEFORMATEXTENSIBLE& f) { f.Samples.wValidBitsPerSample = 0; }); },
     S_OK,     S_OK,     S_OK,     E_FAIL,   S_OK,     S_OK},
    {"extensible_every_speaker",
     [] { return edit_extensible(extensible_stereo(), [](WAVEFORMATEXTENSIBLE& f) { f.dwChannelMask = 0xFFFFFFFF; }); },
     S_OK,     S_OK,     S_OK,     E_FAIL,   S_OK,     S_OK},
};
// clang-format on

std::string case_name(const ::testing::TestParamInfo<BrokenType>& info) { return info.param.name; }

// A usable wave format: what every connection that was made must carry.
bool usable(const AM_MEDIA_TYPE& type) {
    const WAVEFORMATEX* format = wave_format_of(&type);
    return format != nullptr && is_supported_channel_count(format->nChannels) &&
           is_supported_bits(format->wBitsPerSample) && is_supported_rate(static_cast<int>(format->nSamplesPerSec)) &&
           has_consistent_frame_size(*format);
}

// Three buffers of whole frames of `format`, stamped continuously from 10 s on.
std::vector<PushBuffer> timed_script(const WAVEFORMATEX& format, int frames_per_buffer = 2205) {
    std::vector<PushBuffer> script;
    const size_t bytes = static_cast<size_t>(frames_per_buffer) * format.nBlockAlign;
    for (int i = 0; i < 3; ++i) {
        const REFERENCE_TIME start = 10 * kSecond + i * REFERENCE_TIME{frames_per_buffer} * kSecond / format.nSamplesPerSec;
        const REFERENCE_TIME stop = start + REFERENCE_TIME{frames_per_buffer} * kSecond / format.nSamplesPerSec;
        script.push_back(graph_support::timed_pattern_buffer(i * bytes, bytes, start, stop));
    }
    return script;
}

// The first `buffers` of the script converted in one stream by the engine.
std::vector<uint8_t> engine_output(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out,
                                   const std::vector<PushBuffer>& script, size_t buffers) {
    std::vector<std::vector<uint8_t>> chunks;
    for (size_t i = 0; i < buffers; ++i) chunks.push_back(script[i].bytes);
    return engine_conversion(in, out, chunks);
}

// After a Run that a filter refused, Wine's graph manager reports itself stopped but leaves
// the filters it had already paused running, and its own Stop does not reach them; releasing
// the graph then spins forever on pins that refuse to disconnect while active. A host that
// meets a failed Run has to stop the filters itself, as this does.
void stop_every_filter(TestGraph& graph) {
    if (!graph.ok()) return;
    ComPtr<IEnumFilters> filters;
    if (FAILED(graph.builder()->EnumFilters(filters.put()))) return;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        filter->Stop();
        filter->Release();
    }
}

// Source, Resampler and sink in one of Wine's graphs, none connected yet.
class BrokenTypeGraph : public ::testing::TestWithParam<BrokenType> {
protected:
    void build(const CMediaType& source_type, std::vector<PushBuffer> script) {
        ASSERT_TRUE(graph.ok());
        source = PushSource::create(source_type, std::move(script), &source_self);
        CUnknown* object = Resampler::CreateInstance(nullptr, nullptr);
        ASSERT_NE(object, nullptr);
        object->NonDelegatingQueryInterface(IID_IBaseFilter, resampler.put_void());
        resampler_self = static_cast<Resampler*>(resampler.get());
        sink = RecordingSink::create({}, &sink_self);
        ASSERT_EQ(graph.add(source.get(), L"source"), S_OK);
        ASSERT_EQ(graph.add(resampler.get(), L"resampler"), S_OK);
        ASSERT_EQ(graph.add(sink.get(), L"sink"), S_OK);
        input_pin = find_pin(resampler.get(), PINDIR_INPUT);
        output_pin = find_pin(resampler.get(), PINDIR_OUTPUT);
        stream_config = output_pin.as<IAMStreamConfig>(IID_IAMStreamConfig);
        ASSERT_TRUE(stream_config);
    }
    void TearDown() override {
        graph.stop();
        stop_every_filter(graph);
        input_pin.reset();
        output_pin.reset();
        stream_config.reset();
        graph.release();
    }
    // Runs the graph to the sink's end of stream and checks that it received exactly what
    // the engine makes of the script between the two connection types.
    void expect_stream_as_engine_converts(const std::vector<PushBuffer>& script) {
        ASSERT_EQ(graph.run(), S_OK);
        ASSERT_TRUE(sink_self->wait_for_end_of_stream(1, kStreamTimeoutMs));
        const CMediaType input_type = connection_type_of(input_pin.get());
        const CMediaType output_type = connection_type_of(output_pin.get());
        ASSERT_TRUE(wave_format_of(&input_type) != nullptr && wave_format_of(&output_type) != nullptr);
        const WAVEFORMATEXTENSIBLE in = widened_record(*wave_format_of(&input_type));
        const WAVEFORMATEXTENSIBLE out = widened_record(*wave_format_of(&output_type));
        const std::vector<uint8_t> expected = engine_output(in, out, script, script.size());
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(sink_self->all_bytes() == expected);
    }

    ComScope com;
    TestGraph graph;
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> resampler;
    ComPtr<IBaseFilter> sink;
    PushSource* source_self = nullptr;
    Resampler* resampler_self = nullptr;
    RecordingSink* sink_self = nullptr;
    ComPtr<IPin> input_pin;
    ComPtr<IPin> output_pin;
    ComPtr<IAMStreamConfig> stream_config;
};

// An upstream filter offers the type to the input pin; an accepted type then streams.
class OfferedUpstream : public BrokenTypeGraph {};

TEST_P(OfferedUpstream, InputPinAnswersWithTheTablesCode) {
    const CMediaType type = GetParam().make();
    const WAVEFORMATEX* format = wave_format_of(&type);
    std::vector<PushBuffer> script;
    if (GetParam().upstream == S_OK) script = timed_script(*format);
    build(type, script);
    EXPECT_EQ(input_pin->QueryAccept(&type), GetParam().upstream == S_OK ? S_OK : S_FALSE);
    ASSERT_EQ(graph.connect_direct(source.get(), resampler.get()), GetParam().upstream);
    if (GetParam().upstream != S_OK) {
        EXPECT_EQ(connection_type_of(input_pin.get()).FormatLength(), 0u);
        ComPtr<IPin> peer;
        EXPECT_EQ(input_pin->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
        return;
    }
    ASSERT_EQ(graph.connect_direct(resampler.get(), sink.get()), S_OK);
    EXPECT_TRUE(usable(connection_type_of(output_pin.get())));
    if (GetParam().start != S_OK) {
        EXPECT_EQ(graph.run(), GetParam().start);
        EXPECT_EQ(sink_self->samples().size(), 0u);
        return;
    }
    expect_stream_as_engine_converts(script);
}

INSTANTIATE_TEST_SUITE_P(Types, OfferedUpstream, ::testing::ValuesIn(kBrokenTypes), case_name);

// A downstream filter asks the output pin for the type; a type the pin takes streams.
class OfferedDownstream : public BrokenTypeGraph {
protected:
    void connect_input(const std::vector<PushBuffer>& script) {
        build(plain_stereo(), script);
        ASSERT_EQ(graph.connect_direct(source.get(), resampler.get()), S_OK);
    }
    void expect_answer(const CMediaType& type, HRESULT expected, const std::vector<PushBuffer>& script) {
        EXPECT_EQ(output_pin->QueryAccept(&type), expected == S_OK ? S_OK : S_FALSE);
        ASSERT_EQ(graph.connect_direct(resampler.get(), sink.get(), &type), expected);
        if (expected != S_OK) {
            EXPECT_EQ(sink_self->input_peer(), nullptr);
            EXPECT_EQ(connection_type_of(output_pin.get()).FormatLength(), 0u);
            return;
        }
        EXPECT_TRUE(connection_type_of(output_pin.get()) == type);
        if (GetParam().start != S_OK) {
            EXPECT_EQ(graph.run(), GetParam().start);
            EXPECT_EQ(sink_self->samples().size(), 0u);
            return;
        }
        expect_stream_as_engine_converts(script);
    }
};

TEST_P(OfferedDownstream, OutputPinAnswersWithTheTablesCode) {
    const std::vector<PushBuffer> script = timed_script(format_of(plain_stereo()));
    connect_input(script);
    expect_answer(GetParam().make(), GetParam().downstream, script);
}

TEST_P(OfferedDownstream, ConfiguredOutputPinAnswersWithTheTablesCode) {
    const std::vector<PushBuffer> script = timed_script(format_of(plain_stereo()));
    connect_input(script);
    CMediaType configuration = extensible_stereo();
    ASSERT_EQ(stream_config->SetFormat(&configuration), S_OK);
    expect_answer(GetParam().make(), GetParam().configured, script);
}

INSTANTIATE_TEST_SUITE_P(Types, OfferedDownstream, ::testing::ValuesIn(kBrokenTypes), case_name);

// IAMStreamConfig::SetFormat with the type: refused in every state with the same code, and a
// refusal changes neither the configuration nor a connection.
enum class Connected { nothing, input, both };

struct SetFormatCase {
    BrokenType type;
    Connected connected;
};

class SetFormatSweep : public ::testing::TestWithParam<SetFormatCase> {};

std::vector<SetFormatCase> set_format_cases() {
    std::vector<SetFormatCase> cases;
    for (const BrokenType& type : kBrokenTypes) {
        for (Connected connected : {Connected::nothing, Connected::input, Connected::both}) {
            cases.push_back({type, connected});
        }
    }
    return cases;
}

std::string set_format_case_name(const ::testing::TestParamInfo<SetFormatCase>& info) {
    static const char* const kStates[] = {"nothing_connected", "input_connected", "both_connected"};
    return std::string(info.param.type.name) + "_" + kStates[static_cast<int>(info.param.connected)];
}

CMediaType format_reported(IAMStreamConfig* config) {
    AM_MEDIA_TYPE* type = nullptr;
    CMediaType result;
    if (config->GetFormat(&type) == S_OK && type != nullptr) {
        result = *type;
        DeleteMediaType(type);
    }
    return result;
}

TEST_P(SetFormatSweep, EveryConnectionStateGivesTheTablesCode) {
    ComScope com;
    const BrokenType& broken = GetParam().type;
    TestGraph graph;
    ASSERT_TRUE(graph.ok());
    ComPtr<IBaseFilter> source = PushSource::create(plain_stereo(), {});
    CUnknown* object = Resampler::CreateInstance(nullptr, nullptr);
    ComPtr<IBaseFilter> resampler;
    object->NonDelegatingQueryInterface(IID_IBaseFilter, resampler.put_void());
    RecordingSink* sink_self = nullptr;
    ComPtr<IBaseFilter> sink = RecordingSink::create({}, &sink_self);
    ASSERT_EQ(graph.add(source.get(), L"source"), S_OK);
    ASSERT_EQ(graph.add(resampler.get(), L"resampler"), S_OK);
    ASSERT_EQ(graph.add(sink.get(), L"sink"), S_OK);
    ComPtr<IPin> output = find_pin(resampler.get(), PINDIR_OUTPUT);
    ComPtr<IAMStreamConfig> config = output.as<IAMStreamConfig>(IID_IAMStreamConfig);
    ASSERT_TRUE(config);
    if (GetParam().connected != Connected::nothing) {
        ASSERT_EQ(graph.connect_direct(source.get(), resampler.get()), S_OK);
    }
    if (GetParam().connected == Connected::both) {
        ASSERT_EQ(graph.connect_direct(resampler.get(), sink.get()), S_OK);
    }
    // A configuration stored before the broken proposal, so a refusal can be seen to keep it.
    CMediaType earlier = plain_type(2, 24, 48000);
    ASSERT_EQ(config->SetFormat(&earlier), S_OK);
    const CMediaType before = format_reported(config.get());
    const CMediaType sink_before = sink_self->connection_type();

    CMediaType type = broken.make();
    ASSERT_EQ(config->SetFormat(&type), broken.set_format);
    const CMediaType after = format_reported(config.get());
    if (broken.set_format != S_OK) {
        EXPECT_TRUE(after == before);
        EXPECT_TRUE(sink_self->connection_type() == sink_before);
    } else {
        // Only channels, bits and rate come from the proposal; the rest is rebuilt.
        ASSERT_TRUE(usable(after));
        const WAVEFORMATEX& proposed = format_of(type);
        EXPECT_EQ(format_of(after).nChannels, proposed.nChannels);
        EXPECT_EQ(format_of(after).wBitsPerSample, proposed.wBitsPerSample);
        EXPECT_EQ(format_of(after).nSamplesPerSec, proposed.nSamplesPerSec);
        if (GetParam().connected == Connected::both) {
            EXPECT_TRUE(sink_self->connection_type() == after);
        }
    }
    output.reset();
    config.reset();
    graph.stop();
    stop_every_filter(graph);
    graph.release();
}

INSTANTIATE_TEST_SUITE_P(Types, SetFormatSweep, ::testing::ValuesIn(set_format_cases()), set_format_case_name);

// A sample of a running stream carries the type: a refused type stops the stream with an
// error the application sees, after the audio before it was delivered whole.
class CarriedMidStream : public BrokenTypeGraph {};

TEST_P(CarriedMidStream, InputPinAnswersTheSampleWithTheTablesCode) {
    std::vector<PushBuffer> script = timed_script(format_of(plain_stereo()));
    script[1].type = std::make_shared<CMediaType>(GetParam().make());
    build(plain_stereo(), script);
    ASSERT_EQ(graph.connect_direct(source.get(), resampler.get()), S_OK);
    ASSERT_EQ(graph.connect_direct(resampler.get(), sink.get()), S_OK);
    const CMediaType input_before = connection_type_of(input_pin.get());
    ASSERT_EQ(graph.run(), S_OK);
    ASSERT_TRUE(source_self->wait_until_done(kStreamTimeoutMs));
    const std::vector<HRESULT> results = source_self->delivery_results();
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results[0], S_OK);
    EXPECT_EQ(results[1], GetParam().carried);
    if (GetParam().carried != S_OK) {
        // The source stops at the failure; what came before it is all there.
        EXPECT_EQ(results.size(), 2u);
        const WAVEFORMATEXTENSIBLE in = widened_record(format_of(input_before));
        const std::vector<uint8_t> expected = engine_output(in, in, script, 1);
        EXPECT_TRUE(sink_self->all_bytes() == expected);
        if (GetParam().carried == kInvalid) {
            // The input pin sent end of stream on and keeps its type.
            EXPECT_TRUE(sink_self->wait_for_end_of_stream(1, kStreamTimeoutMs));
            EXPECT_TRUE(connection_type_of(input_pin.get()) == input_before);
        }
        return;
    }
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2], S_OK);
    ASSERT_TRUE(sink_self->wait_for_end_of_stream(1, kStreamTimeoutMs));
    // Same channels, bits, rate and kind: the carried type changes nothing downstream.
    const WAVEFORMATEXTENSIBLE in = widened_record(format_of(input_before));
    const bool new_kind = is_float_wave_format(format_of(*script[1].type)) != is_float_format(in);
    if (!new_kind) {
        EXPECT_TRUE(sink_self->all_bytes() == engine_output(in, in, script, script.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Types, CarriedMidStream, ::testing::ValuesIn(kBrokenTypes), case_name);

// A format block pointer that is null while the length says there is a block: nothing reads
// it, on either pin or through SetFormat.
TEST(LyingFormatLength, NullBlockWithALengthIsRefusedEverywhere) {
    ComScope com;
    FilterUnderTest filter;
    AM_MEDIA_TYPE type = {};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = 4;
    type.cbFormat = sizeof(WAVEFORMATEXTENSIBLE);
    type.pbFormat = nullptr;
    UpstreamPin* upstream = UpstreamPin::create();
    EXPECT_EQ(filter.input()->QueryAccept(&type), S_FALSE);
    EXPECT_EQ(filter.input()->ReceiveConnection(upstream, &type), kRefused);
    EXPECT_EQ(filter.output()->QueryAccept(&type), S_FALSE);
    EXPECT_EQ(filter.stream_config()->SetFormat(&type), kInvalid);
    upstream->Release();
}

}  // namespace
