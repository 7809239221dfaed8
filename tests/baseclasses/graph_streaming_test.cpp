// The transform filter's streaming path in a real graph: our push source, the pass-through
// test transform from its module, our recording sink, all in Wine's graph manager.
#include "baseclasses/graph_fixture.h"

#include <cctype>
#include <memory>
#include <string>

namespace graph_tests {
namespace {

using graph_support::offset_pattern;
using graph_support::PushBuffer;
using graph_support::PushSource;
using graph_support::RecordedSample;
using graph_support::RecordingSink;
using graph_support::StreamEvent;
using graph_support::TestGraph;
using graph_support::timed_pattern_buffer;

// source -> pass-through -> sink, connected directly, ready to run.
struct Chain {
    // Declared first and so destroyed last, after the filter references below are released; the
    // graph then drops its own references.
    TestGraph graph;
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> transform;
    ComPtr<IBaseFilter> sink;
    PushSource* source_object = nullptr;
    RecordingSink* sink_object = nullptr;
};

class StreamingGraph : public GraphTest {
protected:
    // Builds the chain; the sink accepts every type unless told otherwise.
    std::unique_ptr<Chain> build(std::vector<PushBuffer> script, bool sink_offers_allocator = true) {
        // The helper returns a value, so it uses EXPECT macros: the ASSERT ones return from a void
        // function and would not compile here. A failed step is therefore reported but the
        // remaining steps still run.
        auto chain = std::make_unique<Chain>();
        EXPECT_TRUE(chain->graph.ok());
        chain->source = PushSource::create(audio_type(stereo16()), std::move(script), &chain->source_object);
        chain->transform = make_transform();
        chain->sink = RecordingSink::create({}, &chain->sink_object);
        // The choice must be made before the transform is connected to the sink, because the
        // allocator is negotiated during that connection.
        chain->sink_object->set_offer_allocator(sink_offers_allocator);
        EXPECT_HRESULT_SUCCEEDED(chain->graph.add(chain->source.get(), L"source"));
        EXPECT_HRESULT_SUCCEEDED(chain->graph.add(chain->transform.get(), L"pass-through"));
        EXPECT_HRESULT_SUCCEEDED(chain->graph.add(chain->sink.get(), L"sink"));
        EXPECT_HRESULT_SUCCEEDED(chain->graph.connect_direct(chain->source.get(), chain->transform.get()));
        EXPECT_HRESULT_SUCCEEDED(chain->graph.connect_direct(chain->transform.get(), chain->sink.get()));
        return chain;
    }

    // Runs to the sink's next end of stream, then stops.
    static void run_once(Chain& chain, size_t end_of_stream_count) {
        // A failed ASSERT leaves only this helper, and the calling test goes on. The waits come
        // before the stop so that the source has pushed its whole script and the sink has seen the
        // end of it.
        ASSERT_HRESULT_SUCCEEDED(chain.graph.run());
        ASSERT_TRUE(chain.sink_object->wait_for_end_of_stream(end_of_stream_count, kStreamTimeoutMs));
        ASSERT_TRUE(chain.source_object->wait_until_done(kStreamTimeoutMs));
        ASSERT_HRESULT_SUCCEEDED(chain.graph.stop());
    }
};

// 20 buffers of 4 KB with consecutive times: 4096 bytes of 44.1 kHz stereo 16-bit are
// 1024 frames, 232199 units of 100 ns (rounded down).
std::vector<PushBuffer> consecutive_script(size_t count, size_t bytes = 4096) {
    // Consecutive buffers continue one pattern, and each starts at the time where the one before
    // stopped. With bytes at 4096, buffer 2 covers pattern offsets 8192 to 12287 and times 464398
    // to 696597. The duration stays 232199 whatever bytes is.
    std::vector<PushBuffer> script;
    for (size_t i = 0; i < count; ++i) {
        const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i) * 232199;
        script.push_back(timed_pattern_buffer(i * bytes, bytes, start, start + 232199));
    }
    return script;
}

TEST_F(StreamingGraph, EveryByteArrivesInOrderThroughEitherAllocator) {
    // Each pass builds a new chain, so the counters and the recorded data start from zero: 20
    // buffers must give 81920 bytes and 20 transforms both times.
    for (const bool sink_offers_allocator : {true, false}) {
        SCOPED_TRACE(sink_offers_allocator ? "sink's allocator" : "transform's own allocator");
        std::unique_ptr<Chain> chain = build(consecutive_script(20), sink_offers_allocator);
        run_once(*chain, 1);
        const std::vector<BYTE> bytes = chain->sink_object->all_bytes();
        EXPECT_EQ(bytes.size(), 20u * 4096u);
        EXPECT_EQ(graph_support::first_pattern_mismatch(bytes, 0), bytes.size());
        EXPECT_EQ(chain->sink_object->samples().size(), 20u);
        EXPECT_EQ(counters_of(chain->transform).transforms, 20);
        for (HRESULT hr : chain->source_object->delivery_results()) {
            EXPECT_EQ(hr, S_OK);
        }
    }
}

graph_support::WaveLayout extensible_stereo16() {
    return graph_support::WaveLayout{2, 44100, 16, false, true, 0x3};
}

// What one input sample carries, and what the output sample must carry after
// InitializeOutputSample copied it.
struct PropertyCase {
    const char* name;
    // Plain function pointers, which lambdas without captures convert to. shape changes a prepared
    // buffer in place before the run, and check looks at the matching recorded sample; returning
    // void lets check use ASSERT macros.
    void (*shape)(PushBuffer&);
    void (*check)(const RecordedSample&);
};

const PropertyCase kPropertyCases[] = {
    {"start and stop",
     [](PushBuffer& b) {
         b.has_start = b.has_stop = true;
         // These times differ from the 232199 and 464398 the script gave this buffer, so a result
         // worked out from the position in the stream would fail.
         b.start = 5000000;
         b.stop = 5232199;
     },
     [](const RecordedSample& s) {
         EXPECT_EQ(s.time_result, S_OK);
         EXPECT_EQ(s.start, 5000000);
         EXPECT_EQ(s.stop, 5232199);
     }},
    {"start without stop",
     [](PushBuffer& b) {
         b.has_start = true;
         b.has_stop = false;
         // A negative start is legal, as a sample may lie before the stream's time zero.
         // VFW_S_NO_STOP_TIME is a success code, so start is valid while stop is not checked.
         b.start = -70000;
     },
     [](const RecordedSample& s) {
         EXPECT_EQ(s.time_result, VFW_S_NO_STOP_TIME);
         EXPECT_EQ(s.start, -70000);
     }},
    {"no time stamp",
     [](PushBuffer& b) { b.has_start = b.has_stop = false; },
     [](const RecordedSample& s) { EXPECT_EQ(s.time_result, VFW_E_SAMPLE_TIME_NOT_SET); }},
    {"not a sync point",
     [](PushBuffer& b) { b.sync_point = false; },
     [](const RecordedSample& s) {
         // A missing sync point and a discontinuity are separate flags: clearing the first must
         // not set the second.
         EXPECT_FALSE(s.sync_point);
         EXPECT_FALSE(s.discontinuity);
     }},
    {"discontinuity",
     [](PushBuffer& b) { b.discontinuity = true; },
     [](const RecordedSample& s) {
         EXPECT_TRUE(s.discontinuity);
         EXPECT_TRUE(s.sync_point);
     }},
    {"preroll",
     [](PushBuffer& b) { b.preroll = true; },
     [](const RecordedSample& s) {
         EXPECT_TRUE(s.preroll);
         EXPECT_FALSE(s.discontinuity);
     }},
    {"media times",
     [](PushBuffer& b) {
         b.has_media_time = true;
         // 45124 minus 44100 is 1024, the number of frames in a 4096-byte buffer.
         b.media_start = 44100;
         b.media_stop = 45124;
     },
     [](const RecordedSample& s) {
         EXPECT_EQ(s.media_time_result, S_OK);
         EXPECT_EQ(s.media_start, 44100);
         EXPECT_EQ(s.media_stop, 45124);
     }},
    {"type-specific flags",
     [](PushBuffer& b) { b.type_specific_flags = 0x00A50003; },
     [](const RecordedSample& s) { EXPECT_EQ(s.type_specific_flags, 0x00A50003u); }},
    // A sample of another stream is handed on as it is, not transformed.
    {"another stream",
     [](PushBuffer& b) { b.stream_id = AM_STREAM_CONTROL; },
     [](const RecordedSample& s) { EXPECT_EQ(s.stream_id, static_cast<DWORD>(AM_STREAM_CONTROL)); }},
    // Another type of the same layout, which the transform's input accepts.
    {"a carried media type",
     [](PushBuffer& b) { b.type = std::make_shared<CMediaType>(audio_type(extensible_stereo16())); },
     [](const RecordedSample& s) {
         ASSERT_TRUE(s.type.has_value());
         EXPECT_TRUE(*s.type == audio_type(extensible_stereo16()));
     }},
};

class SampleProperties : public StreamingGraph, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(SampleProperties, PassFromInputToOutputSample) {
    // The middle sample has the case's properties; its neighbours have the plain ones, so a
    // property that sticks to a reused buffer shows up on the third sample.
    std::vector<PushBuffer> script = consecutive_script(3);
    GetParam().shape(script[1]);
    std::unique_ptr<Chain> chain = build(script);
    run_once(*chain, 1);
    const std::vector<RecordedSample> samples = chain->sink_object->samples();
    ASSERT_EQ(samples.size(), 3u);
    GetParam().check(samples[1]);
    // The third sample serves as the plain one because the first carries the connected output type
    // and would fail the type check below.
    const RecordedSample& plain = samples[2];
    EXPECT_EQ(plain.time_result, S_OK);
    EXPECT_EQ(plain.start, 2 * 232199);
    EXPECT_EQ(plain.stop, 3 * 232199);
    EXPECT_TRUE(plain.sync_point);
    EXPECT_FALSE(plain.discontinuity);
    EXPECT_FALSE(plain.preroll);
    EXPECT_NE(plain.media_time_result, S_OK);
    EXPECT_EQ(plain.type_specific_flags, 0u);
    EXPECT_FALSE(plain.type.has_value());
    // All 12288 bytes must arrive, whatever the middle sample carried, so properties are copied
    // with no effect on the data.
    EXPECT_EQ(graph_support::first_pattern_mismatch(chain->sink_object->all_bytes(), 0), 3u * 4096u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleProperties, ::testing::ValuesIn(kPropertyCases),
                         [](const ::testing::TestParamInfo<PropertyCase>& info) {
                             // Test names may hold only letters, digits and underscores, so other
                             // characters become underscores: "start and stop" turns into
                             // start_and_stop. Two names that differ only in such characters would
                             // clash. The cast keeps isalnum within its defined range for negative
                             // char values.
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

TEST_F(StreamingGraph, SampleOfAnotherStreamBypassesTransform) {
    std::vector<PushBuffer> script = consecutive_script(3);
    script[1].stream_id = AM_STREAM_CONTROL;
    std::unique_ptr<Chain> chain = build(script);
    run_once(*chain, 1);
    // Three samples reach the sink but only two pass through the transform, which proves that the
    // control sample was handed on rather than processed. The pattern below shows it kept its
    // place and its data.
    EXPECT_EQ(counters_of(chain->transform).transforms, 2);
    const std::vector<RecordedSample> samples = chain->sink_object->samples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].stream_id, static_cast<DWORD>(AM_STREAM_MEDIA));
    EXPECT_EQ(samples[1].stream_id, static_cast<DWORD>(AM_STREAM_CONTROL));
    EXPECT_EQ(samples[2].stream_id, static_cast<DWORD>(AM_STREAM_MEDIA));
    EXPECT_EQ(graph_support::first_pattern_mismatch(chain->sink_object->all_bytes(), 0), 3u * 4096u);
}

TEST_F(StreamingGraph, FirstSampleCarriesTheConnectedOutputType) {
    std::unique_ptr<Chain> chain = build(consecutive_script(2));
    run_once(*chain, 1);
    const std::vector<RecordedSample> samples = chain->sink_object->samples();
    ASSERT_EQ(samples.size(), 2u);
    ASSERT_TRUE(samples[0].type.has_value());
    EXPECT_TRUE(*samples[0].type == chain->sink_object->connection_type());
    // The type is sent once: with no change since the first sample, the second must come without
    // one.
    EXPECT_FALSE(samples[1].type.has_value());
}

TEST_F(StreamingGraph, NewSegmentAndEndOfStreamPassDownstreamInOrder) {
    std::unique_ptr<Chain> chain = build(consecutive_script(2));
    // The segment is set before the run so that the source can send it ahead of its samples: 1 s
    // to 9 s at rate 1.5.
    chain->source_object->set_new_segment(10000000, 90000000, 1.5);
    run_once(*chain, 1);
    const std::vector<graph_support::RecordedEvent> events = chain->sink_object->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, StreamEvent::NewSegment);
    EXPECT_EQ(events[0].segment_start, 10000000);
    EXPECT_EQ(events[0].segment_stop, 90000000);
    EXPECT_EQ(events[0].segment_rate, 1.5);
    EXPECT_EQ(events[1].kind, StreamEvent::Sample);
    EXPECT_EQ(events[2].kind, StreamEvent::Sample);
    EXPECT_EQ(events[3].kind, StreamEvent::EndOfStream);
}

TEST_F(StreamingGraph, RunPauseStopCyclesRepeatTheStream) {
    std::unique_ptr<Chain> chain = build(consecutive_script(8));
    constexpr int kCycles = 3;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Clearing the record makes each cycle stand alone: 32768 bytes every time, where a
        // running total would reach 98304 in the third.
        chain->sink_object->clear();
        ASSERT_HRESULT_SUCCEEDED(chain->graph.pause());
        EXPECT_EQ(chain->graph.state(), State_Paused);
        // Running from the paused state must not start streaming again. Each cycle pauses and then
        // runs, yet adds just one start and one stop to the counters.
        run_once(*chain, 1);
        EXPECT_EQ(chain->graph.state(), State_Stopped);
        const std::vector<BYTE> bytes = chain->sink_object->all_bytes();
        EXPECT_EQ(bytes.size(), 8u * 4096u);
        EXPECT_EQ(graph_support::first_pattern_mismatch(bytes, 0), bytes.size());
        const PassThroughCounters counters = counters_of(chain->transform);
        EXPECT_EQ(counters.start_streaming, cycle);
        EXPECT_EQ(counters.stop_streaming, cycle);
    }
}

TEST_F(StreamingGraph, FailedStartStreamingKeepsTheFilterStopped) {
    std::unique_ptr<Chain> chain = build(consecutive_script(2));
    ASSERT_HRESULT_SUCCEEDED(control_of(chain->transform)->FailNextStartStreaming(E_ACCESSDENIED));
    EXPECT_EQ(chain->transform->Pause(), E_ACCESSDENIED);
    // Starts as a value the test does not expect, so a GetState call that wrote nothing would be
    // noticed.
    FILTER_STATE state = State_Running;
    EXPECT_HRESULT_SUCCEEDED(chain->transform->GetState(0, &state));
    EXPECT_EQ(state, State_Stopped);
    // The counter covers successful starts only; the failed attempt does not count.
    EXPECT_EQ(counters_of(chain->transform).start_streaming, 0);
    // The failure was a one-off: the next start streams normally.
    run_once(*chain, 1);
    EXPECT_EQ(chain->sink_object->all_bytes().size(), 2u * 4096u);
}

TEST_F(StreamingGraph, SampleWithRefusedTypeStopsTheStreamWithAnError) {
    std::vector<PushBuffer> script = consecutive_script(3);
    CMediaType video(&MEDIATYPE_Video);
    video.SetSubtype(&MEDIASUBTYPE_RGB24);
    script[1].type = std::make_shared<CMediaType>(video);
    std::unique_ptr<Chain> chain = build(script);
    ASSERT_HRESULT_SUCCEEDED(chain->graph.run());
    ASSERT_TRUE(chain->source_object->wait_until_done(kStreamTimeoutMs));
    const std::vector<HRESULT> results = chain->source_object->delivery_results();
    ASSERT_EQ(results.size(), 2u);  // the source stops at the failure
    EXPECT_EQ(results[0], S_OK);
    EXPECT_EQ(results[1], VFW_E_INVALIDMEDIATYPE);
    // The refused sample never reached the sink; end of stream did, and the graph got
    // the error.
    EXPECT_TRUE(chain->sink_object->wait_for_end_of_stream(1, kStreamTimeoutMs));
    EXPECT_EQ(chain->sink_object->samples().size(), 1u);
    ComPtr<IMediaEvent> events = ComPtr<IMediaEvent>::share(nullptr);
    chain->graph.builder()->QueryInterface(IID_IMediaEvent, events.put_void());
    ASSERT_TRUE(events);
    bool saw_abort = false;
    // Other events may be queued ahead of the abort, so up to 50 are read, each with a wait of at
    // most 100 ms. That bounds the search at about 5 seconds.
    for (int i = 0; i < 50 && !saw_abort; ++i) {
        long code = 0;
        LONG_PTR p1 = 0;
        LONG_PTR p2 = 0;
        const HRESULT hr = events->GetEvent(&code, &p1, &p2, 100);
        if (hr == S_OK) {
            // The code in the event differs from the one the source got: delivery returned
            // VFW_E_INVALIDMEDIATYPE, while the abort event carries VFW_E_TYPE_NOT_ACCEPTED.
            saw_abort = code == EC_ERRORABORT && p1 == VFW_E_TYPE_NOT_ACCEPTED;
            // Event parameters may own resources, so each event that was fetched is freed, after
            // its values have been read.
            events->FreeEventParams(code, p1, p2);
        }
    }
    EXPECT_TRUE(saw_abort);
    ASSERT_HRESULT_SUCCEEDED(chain->graph.stop());
}

}  // namespace
}  // namespace graph_tests
