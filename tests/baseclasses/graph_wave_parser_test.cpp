// The pass-through transform behind Wine's own source (File Source (Async) and WAVE Parser
// on a generated file) in front of our recording sink: foreign pins, a foreign allocator
// and seeking through the transform's output pin.
#include "baseclasses/graph_fixture.h"

#include <memory>
#include <string>

namespace graph_tests {
namespace {

using graph_support::first_pattern_mismatch;
using graph_support::RecordedEvent;
using graph_support::RecordingSink;
using graph_support::StreamEvent;
using graph_support::TestGraph;
using graph_support::WaveLayout;

// One generated file played through parser, transform and sink. The destructor body takes the
// graph apart while the filter references below still exist; they are released after it, in
// reverse order of declaration.
struct WaveChain {
    std::wstring path;
    TestGraph graph;
    ComPtr<IBaseFilter> parser;
    ComPtr<IBaseFilter> transform;
    ComPtr<IBaseFilter> sink;
    // Borrowed pointer to the object behind sink, usable as long as sink holds its reference.
    RecordingSink* sink_object = nullptr;

    ~WaveChain() {
        // The parser frees its pins with the graph; nothing here holds one.
        graph.release();
        // The delete follows the graph's release because the source filter reads from this file.
        // An empty path means that no file was named yet.
        if (!path.empty()) {
            _wremove(path.c_str());
        }
    }
};

class WaveParserGraph : public GraphTest {
protected:
    // Failed steps are recorded with EXPECT and the chain is returned all the same, since an
    // ASSERT needs a function that returns void. A test can therefore go on with a chain that is
    // partly connected.
    std::unique_ptr<WaveChain> build(const WaveLayout& layout, uint32_t data_bytes) {
        auto chain = std::make_unique<WaveChain>();
        chain->path = graph_support::temporary_wav_path(L"tarvelo-graph");
        EXPECT_TRUE(graph_support::write_offset_wav(chain->path, layout, data_bytes));
        HRESULT hr = S_OK;
        chain->parser = chain->graph.add_wave_file(chain->path, &hr);
        EXPECT_HRESULT_SUCCEEDED(hr);
        chain->transform = make_transform();
        chain->sink = RecordingSink::create({}, &chain->sink_object);
        EXPECT_HRESULT_SUCCEEDED(chain->graph.add(chain->transform.get(), L"pass-through"));
        EXPECT_HRESULT_SUCCEEDED(chain->graph.add(chain->sink.get(), L"sink"));
        // The input side is connected first: the transform's output offers the type its input was
        // connected with.
        EXPECT_HRESULT_SUCCEEDED(chain->graph.connect_direct(chain->parser.get(), chain->transform.get()));
        EXPECT_HRESULT_SUCCEEDED(chain->graph.connect_direct(chain->transform.get(), chain->sink.get()));
        return chain;
    }
};

struct LayoutCase {
    // Becomes the suffix of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    WaveLayout layout;
    // Length of the audio data without headers. For example 8000 * 2 + 1000 is 17000 bytes, 2.125
    // s at 8000 bytes per second, and 18 * 96000 is one second of six channels with 3 bytes each.
    uint32_t data_bytes;
};

// Sizes are whole frames; each file is a few hundred milliseconds to seconds of audio.
const LayoutCase kLayouts[] = {
    {"stereo16_44100", {2, 44100, 16, false, false, 0}, 176400 * 3},
    {"mono8_8000", {1, 8000, 8, false, false, 0}, 8000 * 2 + 1000},
    {"surround24_96000", {6, 96000, 24, false, true, 0x3F}, 18 * 96000},
    {"stereo_float_48000", {2, 48000, 32, true, false, 0}, 8 * 48000 + 8 * 123},
};

// The parameter interface is added beside the fixture because GraphTest already brings the test
// base class; TestWithParam would bring a second one.
class WaveLayouts : public WaveParserGraph, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(WaveLayouts, EveryByteArrivesInOrderWithTheParsersType) {
    std::unique_ptr<WaveChain> chain = build(GetParam().layout, GetParam().data_bytes);
    ComPtr<IPin> parser_out = graph_support::find_pin(chain->parser.get(), PINDIR_OUTPUT);
    ASSERT_TRUE(parser_out);
    AM_MEDIA_TYPE upstream_type;
    ASSERT_HRESULT_SUCCEEDED(parser_out->ConnectionMediaType(&upstream_type));
    // The copy owns its own format block, so the block that ConnectionMediaType allocated can be
    // freed at once.
    const CMediaType parser_type(upstream_type);
    FreeMediaType(upstream_type);
    // Drops the parser's pin now, so that no pin reference is left when the chain is torn down.
    parser_out.reset();
    // A pass-through proposes the input's own type first.
    EXPECT_TRUE(chain->sink_object->connection_type() == parser_type);

    ASSERT_HRESULT_SUCCEEDED(chain->graph.run());
    ASSERT_TRUE(chain->sink_object->wait_for_end_of_stream(1, kStreamTimeoutMs));
    const std::vector<BYTE> bytes = chain->sink_object->all_bytes();
    EXPECT_EQ(bytes.size(), GetParam().data_bytes);
    // The helper gives the index of the first byte that breaks the pattern, so a result equal to
    // the size means that the whole stream matched.
    EXPECT_EQ(first_pattern_mismatch(bytes, 0), bytes.size());
    EXPECT_EQ(chain->sink_object->end_of_stream_count(), 1u);
    ASSERT_HRESULT_SUCCEEDED(chain->graph.stop());
}

INSTANTIATE_TEST_SUITE_P(Files, WaveLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST_F(WaveParserGraph, RunStopCyclesDeliverTheWholeFileEachTime) {
    const WaveLayout layout = stereo16();
    std::unique_ptr<WaveChain> chain = build(layout, 176400);
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Without this the end of stream of the cycle before would satisfy the wait below, and its
        // bytes would be counted again.
        chain->sink_object->clear();
        ASSERT_HRESULT_SUCCEEDED(chain->graph.run());
        ASSERT_TRUE(chain->sink_object->wait_for_end_of_stream(1, kStreamTimeoutMs));
        ASSERT_HRESULT_SUCCEEDED(chain->graph.stop());
        const std::vector<BYTE> bytes = chain->sink_object->all_bytes();
        EXPECT_EQ(bytes.size(), 176400u);
        EXPECT_EQ(first_pattern_mismatch(bytes, 0), bytes.size());
        const PassThroughCounters counters = counters_of(chain->transform);
        // The counters run on across cycles: after the second stop both must be 2. A missed or
        // doubled start or stop shows up here.
        EXPECT_EQ(counters.start_streaming, cycle);
        EXPECT_EQ(counters.stop_streaming, cycle);
    }
}

TEST_F(WaveParserGraph, PauseAndRunAgainMidStreamLosesNothing) {
    std::unique_ptr<WaveChain> chain = build(stereo16(), 176400 * 2);
    // Holding the sink after two samples makes sure that the pause lands mid-stream and not after
    // the file has run out.
    chain->sink_object->hold_after(2);
    ASSERT_HRESULT_SUCCEEDED(chain->graph.run());
    ASSERT_TRUE(chain->sink_object->wait_until_held(kStreamTimeoutMs));
    ASSERT_HRESULT_SUCCEEDED(chain->graph.pause());
    // The gate opens after the pause has been accepted, so the held delivery finishes in a paused
    // graph and the rest follows once it runs again.
    chain->sink_object->release_gate();
    ASSERT_HRESULT_SUCCEEDED(chain->graph.run());
    ASSERT_TRUE(chain->sink_object->wait_for_end_of_stream(1, kStreamTimeoutMs));
    const std::vector<BYTE> bytes = chain->sink_object->all_bytes();
    EXPECT_EQ(bytes.size(), 176400u * 2);
    EXPECT_EQ(first_pattern_mismatch(bytes, 0), bytes.size());
    ASSERT_HRESULT_SUCCEEDED(chain->graph.stop());
}

TEST_F(WaveParserGraph, SeekWhileRunningFlushesAndResumesAtTheTarget) {
    // 3 s of 44.1 kHz stereo 16-bit; the seek goes to 1 s, byte 176400.
    std::unique_ptr<WaveChain> chain = build(stereo16(), 176400 * 3);
    // The gate is not released by hand in this test: the end of stream can arrive only if the
    // seek's flush frees the held delivery.
    chain->sink_object->hold_after(2);
    ASSERT_HRESULT_SUCCEEDED(chain->graph.run());
    ASSERT_TRUE(chain->sink_object->wait_until_held(kStreamTimeoutMs));
    const size_t before_seek = chain->sink_object->samples().size();
    // The seek reaches the source through the sink's and the transform's IMediaSeeking.
    ASSERT_HRESULT_SUCCEEDED(chain->graph.seek_to(10000000));
    ASSERT_TRUE(chain->sink_object->wait_for_end_of_stream(1, kStreamTimeoutMs));

    const std::vector<RecordedEvent> events = chain->sink_object->events();
    // The event count serves as "not found". The loop keeps the first BeginFlush and the last
    // EndFlush, so the checks after it look behind the final flush.
    size_t begin_flush = events.size();
    size_t end_flush = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == StreamEvent::BeginFlush && begin_flush == events.size()) {
            begin_flush = i;
        }
        if (events[i].kind == StreamEvent::EndFlush) {
            end_flush = i;
        }
    }
    ASSERT_LT(begin_flush, events.size()) << "BeginFlush never reached the sink";
    ASSERT_LT(end_flush, events.size()) << "EndFlush never reached the sink";
    EXPECT_LT(begin_flush, end_flush);
    // After the flush: a new segment from the target, then samples, then end of stream.
    ASSERT_LT(end_flush + 2, events.size());
    EXPECT_EQ(events[end_flush + 1].kind, StreamEvent::NewSegment);
    EXPECT_EQ(events[end_flush + 1].segment_start, 10000000);
    EXPECT_EQ(events[end_flush + 2].kind, StreamEvent::Sample);
    EXPECT_EQ(events.back().kind, StreamEvent::EndOfStream);
    // Shows that data had reached the sink before the seek, so the flush had something to discard.
    EXPECT_GE(before_seek, 2u);

    const std::vector<BYTE> resumed = chain->sink_object->bytes_since_last_flush();
    // The file has 529200 bytes; from byte 176400 on, 352800 remain. The pattern check starts at
    // that same offset, so data from the wrong position fails even if the length is right.
    EXPECT_EQ(resumed.size(), 176400u * 2);
    EXPECT_EQ(first_pattern_mismatch(resumed, 176400), resumed.size());
    ASSERT_HRESULT_SUCCEEDED(chain->graph.stop());
}

TEST_F(WaveParserGraph, OutputPinPassesSeekingQueriesUpstream) {
    std::unique_ptr<WaveChain> chain = build(stereo16(), 176400 * 2);
    ComPtr<IPin> out = graph_support::find_pin(chain->transform.get(), PINDIR_OUTPUT);
    ASSERT_TRUE(out);
    // The graph is connected but was never run, so the answers below must not depend on streaming.
    ComPtr<IMediaSeeking> seeking = out.as<IMediaSeeking>(IID_IMediaSeeking);
    ASSERT_TRUE(seeking);
    LONGLONG duration = 0;
    ASSERT_HRESULT_SUCCEEDED(seeking->GetDuration(&duration));
    EXPECT_EQ(duration, 20000000);  // 2 s of audio in 100 ns units
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
    // The seeking object shares the pin's identity.
    ComPtr<IUnknown> from_seeking = seeking.as<IUnknown>(IID_IUnknown);
    // COM identity is compared through IUnknown, since other interface pointers of one object may
    // differ.
    ComPtr<IUnknown> from_pin = out.as<IUnknown>(IID_IUnknown);
    EXPECT_EQ(from_seeking.get(), from_pin.get());
}

}  // namespace
}  // namespace graph_tests
