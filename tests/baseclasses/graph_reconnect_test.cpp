// ReconnectPin: the output type of the pass-through changed the way a stream configuration
// interface changes it, through the graph's ReconnectEx with the filter's pin calling back
// into the filter; the fallback to IFilterGraph::Reconnect; and E_NOINTERFACE outside a
// graph.
#include "baseclasses/graph_fixture.h"

#include <memory>

namespace graph_tests {
namespace {

using graph_support::first_pattern_mismatch;
using graph_support::PushSource;
using graph_support::RecordedSample;
using graph_support::RecordingSink;
using graph_support::TestGraph;
using graph_support::timed_pattern_buffer;
using graph_support::WaveLayout;

// Both layouts describe the same 2-channel, 44100 Hz, 16-bit data and differ only in the
// extensible form and channel mask, so changing from one to the other needs no change to the
// sample bytes.
const WaveLayout kPlain = {2, 44100, 16, false, false, 0};
const WaveLayout kExtensible = {2, 44100, 16, false, true, 0x3};

// Each buffer continues the byte pattern where the last one ended, so a lost, repeated or swapped
// buffer shows up as a mismatch. 4096 bytes are 1024 four-byte frames, or 232199 units of 100 ns
// at 44.1 kHz. Buffer 3, the last, starts at pattern offset 12288 and runs from 696597 to 928796.
std::vector<graph_support::PushBuffer> four_buffers() {
    std::vector<graph_support::PushBuffer> script;
    for (size_t i = 0; i < 4; ++i) {
        script.push_back(timed_pattern_buffer(i * 4096, 4096, static_cast<REFERENCE_TIME>(i) * 232199,
                                              static_cast<REFERENCE_TIME>(i + 1) * 232199));
    }
    return script;
}

class ReconnectGraph : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        // The graph manager is created inside the COM apartment the base fixture opened.
        m_graph_holder = std::make_unique<TestGraph>();
        ASSERT_TRUE(graph().ok());
        m_source = PushSource::create(audio_type(kPlain), four_buffers(), &m_source_object);
        m_transform = make_transform();
        m_sink = RecordingSink::create({}, &m_sink_object);
        ASSERT_HRESULT_SUCCEEDED(graph().add(m_source.get(), L"source"));
        ASSERT_HRESULT_SUCCEEDED(graph().add(m_transform.get(), L"pass-through"));
        ASSERT_HRESULT_SUCCEEDED(graph().add(m_sink.get(), L"sink"));
        // The input side has to be connected first, because the pass-through derives the types it
        // proposes on its output from its input type.
        ASSERT_HRESULT_SUCCEEDED(graph().connect_direct(m_source.get(), m_transform.get()));
        ASSERT_HRESULT_SUCCEEDED(graph().connect_direct(m_transform.get(), m_sink.get()));
        ASSERT_TRUE(m_sink_object->connection_type() == audio_type(kPlain));
    }

    void TearDown() override {
        // The graph goes first, while the fixture still holds the filters, and these COM
        // references are dropped before the base teardown because the objects were created in the
        // apartment the base fixture opened.
        m_graph_holder.reset();
        m_source.reset();
        m_transform.reset();
        m_sink.reset();
        GraphTest::TearDown();
    }

    HRESULT set_output_type(const CMediaType& type) { return control_of(m_transform)->SetOutputType(&type); }

    TestGraph& graph() { return *m_graph_holder; }

    std::unique_ptr<TestGraph> m_graph_holder;
    ComPtr<IBaseFilter> m_source;
    ComPtr<IBaseFilter> m_transform;
    ComPtr<IBaseFilter> m_sink;
    // Non-owning views of the objects behind m_source and m_sink, used for test controls the COM
    // interfaces lack. They must not be used once those pointers are reset.
    PushSource* m_source_object = nullptr;
    RecordingSink* m_sink_object = nullptr;
};

TEST_F(ReconnectGraph, ReconnectExInstallsTheNewTypeOnBothEnds) {
    ASSERT_EQ(set_output_type(audio_type(kExtensible)), S_OK);
    EXPECT_TRUE(m_sink_object->connection_type() == audio_type(kExtensible));
    ComPtr<IPin> out = graph_support::find_pin(m_transform.get(), PINDIR_OUTPUT);
    AM_MEDIA_TYPE connected;
    // ConnectionMediaType fills a structure whose format block belongs to the caller, so it is
    // compared first and then released with FreeMediaType.
    ASSERT_HRESULT_SUCCEEDED(out->ConnectionMediaType(&connected));
    EXPECT_TRUE(CMediaType(connected) == audio_type(kExtensible));
    FreeMediaType(connected);
    // The graph called back into the output pin while the new type was installed, and the
    // pin accepted exactly that type.
    const PassThroughCounters counters = counters_of(m_transform);
    EXPECT_GE(counters.reconnect_checks, 1);
    EXPECT_GE(counters.reconnect_saw_new_type, 1);
}

TEST_F(ReconnectGraph, StreamAfterReconnectAnnouncesTheNewTypeAndLosesNothing) {
    ASSERT_EQ(set_output_type(audio_type(kExtensible)), S_OK);
    ASSERT_HRESULT_SUCCEEDED(graph().run());
    ASSERT_TRUE(m_sink_object->wait_for_end_of_stream(1, kStreamTimeoutMs));
    ASSERT_HRESULT_SUCCEEDED(graph().stop());
    const std::vector<RecordedSample> samples = m_sink_object->samples();
    ASSERT_EQ(samples.size(), 4u);
    ASSERT_TRUE(samples[0].type.has_value());
    EXPECT_TRUE(*samples[0].type == audio_type(kExtensible));
    const std::vector<BYTE> bytes = m_sink_object->all_bytes();
    EXPECT_EQ(bytes.size(), 4u * 4096u);
    // With no mismatch the helper returns the size of the data, here 16384, so this one comparison
    // covers both content and order.
    EXPECT_EQ(first_pattern_mismatch(bytes, 0), bytes.size());
}

TEST_F(ReconnectGraph, ReconnectsBackAndForth) {
    // The connection starts out plain, so each of the three steps is a real change: plain to
    // extensible, back to plain, and to extensible again. This would catch state left over from an
    // earlier reconnection.
    for (const WaveLayout& layout : {kExtensible, kPlain, kExtensible}) {
        ASSERT_EQ(set_output_type(audio_type(layout)), S_OK);
        EXPECT_TRUE(m_sink_object->connection_type() == audio_type(layout));
    }
}

TEST_F(ReconnectGraph, RefusedWhileRunningOrForAnotherLayout) {
    ASSERT_HRESULT_SUCCEEDED(graph().pause());
    EXPECT_EQ(set_output_type(audio_type(kExtensible)), VFW_E_NOT_STOPPED);
    ASSERT_HRESULT_SUCCEEDED(graph().stop());
    // The filter is stopped now, so only the layout can be the reason: 48000 Hz does not match the
    // 44100 Hz of the input.
    EXPECT_EQ(set_output_type(audio_type(WaveLayout{2, 48000, 16, false, true, 0x3})), VFW_E_INVALIDMEDIATYPE);
    EXPECT_TRUE(m_sink_object->connection_type() == audio_type(kPlain));
    // Zero checks show that both requests were turned down before the graph was asked to
    // reconnect, which is why the plain connection survives.
    EXPECT_EQ(counters_of(m_transform).reconnect_checks, 0);
}

TEST_F(ReconnectGraph, DownstreamRefusalFailsTheReconnectionAndRestoresTheOldTypes) {
    m_sink_object->set_accept({audio_type(kPlain)});
    // The sink's refusal comes back unchanged. Wine's graph leaves both pins disconnected
    // after a failed ReconnectEx.
    EXPECT_EQ(set_output_type(audio_type(kExtensible)), VFW_E_TYPE_NOT_ACCEPTED);
    // Shows that the refusal came from the sink: the pass-through had already been asked about the
    // new type and had agreed to it.
    EXPECT_GE(counters_of(m_transform).reconnect_saw_new_type, 1);
    ComPtr<IPin> out = graph_support::find_pin(m_transform.get(), PINDIR_OUTPUT);
    ComPtr<IPin> peer;
    EXPECT_EQ(out->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
    // The filter dropped the refused type: it proposes and accepts its own types again.
    ASSERT_HRESULT_SUCCEEDED(graph().connect_direct(m_transform.get(), m_sink.get()));
    EXPECT_TRUE(m_sink_object->connection_type() == audio_type(kPlain));
}

TEST_F(ReconnectGraph, ConnectionTriesEveryProposalUntilOneIsAccepted) {
    // The pass-through proposes the input's plain type, then its extensible form (without a
    // channel mask); a sink that proposes nothing and takes only the second must get it.
    const CMediaType second = audio_type(WaveLayout{2, 44100, 16, false, true, 0});
    ComPtr<IPin> out = graph_support::find_pin(m_transform.get(), PINDIR_OUTPUT);
    // IFilterGraph::Disconnect breaks only the pin it is given, so both ends of the connection are
    // disconnected separately.
    ASSERT_HRESULT_SUCCEEDED(graph().graph2()->Disconnect(out.get()));
    ASSERT_HRESULT_SUCCEEDED(graph().graph2()->Disconnect(m_sink_object->GetPin(0)));
    m_sink_object->set_accept({second});
    // With no proposals from the sink, the accepted type can only come from the pass-through's own
    // list. Its first entry, the plain type, fails the accept check and the search has to move on.
    m_sink_object->set_propose(false);
    ASSERT_HRESULT_SUCCEEDED(graph().connect_direct(m_transform.get(), m_sink.get()));
    EXPECT_TRUE(m_sink_object->connection_type() == second);
}

// {C1F400A4-3F08-11D3-9F0B-006008039E37}: Wine's Null Renderer, declared by no header.
const CLSID kNullRendererClass = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

TEST_F(ReconnectGraph, ReconnectsAForeignRenderer) {
    // This renderer has no test hooks, so the test reads its type through IPin and judges
    // streaming from the source's results and the transform counter.
    ComPtr<IBaseFilter> renderer;
    ASSERT_HRESULT_SUCCEEDED(
        CoCreateInstance(kNullRendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.put_void()));
    ComPtr<IPin> out = graph_support::find_pin(m_transform.get(), PINDIR_OUTPUT);
    ASSERT_HRESULT_SUCCEEDED(graph().graph2()->Disconnect(out.get()));
    ASSERT_HRESULT_SUCCEEDED(graph().graph2()->Disconnect(m_sink_object->GetPin(0)));
    ASSERT_HRESULT_SUCCEEDED(graph().add(renderer.get(), L"null renderer"));
    ASSERT_HRESULT_SUCCEEDED(graph().connect_direct(m_transform.get(), renderer.get()));

    ASSERT_EQ(set_output_type(audio_type(kExtensible)), S_OK);
    ComPtr<IPin> renderer_in = graph_support::find_pin(renderer.get(), PINDIR_INPUT);
    AM_MEDIA_TYPE connected;
    ASSERT_HRESULT_SUCCEEDED(renderer_in->ConnectionMediaType(&connected));
    EXPECT_TRUE(CMediaType(connected) == audio_type(kExtensible));
    FreeMediaType(connected);
    // And it streams with the new type.
    ASSERT_HRESULT_SUCCEEDED(graph().run());
    // The source is finished once its four deliveries have returned, so the results can be read
    // and the transform counter must stand at 4.
    EXPECT_TRUE(m_source_object->wait_until_done(kStreamTimeoutMs));
    for (HRESULT hr : m_source_object->delivery_results()) {
        EXPECT_EQ(hr, S_OK);
    }
    EXPECT_EQ(counters_of(m_transform).transforms, 4);
    ASSERT_HRESULT_SUCCEEDED(graph().stop());
}

// A graph that offers only IFilterGraph, recording what it is asked to reconnect.
class PlainGraph final : public IFilterGraph {
public:
    // IUnknown and IFilterGraph are the only interfaces granted. A request for an interface with
    // ReconnectEx ends in E_NOINTERFACE with a null pointer, which pushes the filter to plain
    // Reconnect.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph)) {
            *ppv = static_cast<IFilterGraph*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    // The count is kept but never destroys the object, because it is a local variable. The test
    // reads the count to find references left behind.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_refs)); }
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin* ppin) override {
        m_reconnected = ppin;
        ++m_reconnect_calls;
        // S_FALSE is a success code other than S_OK, so the test can tell that the filter returned
        // this result and not one of its own.
        return S_FALSE;
    }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    LONG m_refs = 1;  // lives on the test's stack
    IPin* m_reconnected = nullptr;
    int m_reconnect_calls = 0;
};

// Two pins of ours connected without any graph: output of the pass-through, our sink.
class NoGraphReconnect : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        m_source = PushSource::create(audio_type(kPlain), four_buffers(), &m_source_object);
        m_transform = make_transform();
        m_sink = RecordingSink::create({}, &m_sink_object);
        ComPtr<IPin> source_out = graph_support::find_pin(m_source.get(), PINDIR_OUTPUT);
        ComPtr<IPin> in = graph_support::find_pin(m_transform.get(), PINDIR_INPUT);
        m_out = graph_support::find_pin(m_transform.get(), PINDIR_OUTPUT);
        ComPtr<IPin> sink_in = graph_support::find_pin(m_sink.get(), PINDIR_INPUT);
        // A null type leaves the two pins to negotiate one. As there is no graph to order the
        // work, the transform's input is connected before its output by hand.
        ASSERT_HRESULT_SUCCEEDED(source_out->Connect(in.get(), nullptr));
        ASSERT_HRESULT_SUCCEEDED(m_out->Connect(sink_in.get(), nullptr));
        m_sink_in = sink_in.get();
        m_source_out = source_out;
        m_in = in;
    }

    void TearDown() override {
        // Pins connected by hand are disconnected by hand, both ends.
        if (m_out) {
            m_out->Disconnect();
            graph_support::find_pin(m_sink.get(), PINDIR_INPUT)->Disconnect();
            m_in->Disconnect();
            m_source_out->Disconnect();
        }
        m_out.reset();
        m_in.reset();
        m_source_out.reset();
        m_source.reset();
        m_transform.reset();
        m_sink.reset();
        GraphTest::TearDown();
    }

    ComPtr<IBaseFilter> m_source;
    ComPtr<IBaseFilter> m_transform;
    ComPtr<IBaseFilter> m_sink;
    ComPtr<IPin> m_source_out;
    ComPtr<IPin> m_in;
    ComPtr<IPin> m_out;
    IPin* m_sink_in = nullptr;
    PushSource* m_source_object = nullptr;
    RecordingSink* m_sink_object = nullptr;
};

TEST_F(NoGraphReconnect, OutsideAGraphIsNoInterface) {
    const CMediaType type = audio_type(kExtensible);
    EXPECT_EQ(control_of(m_transform)->SetOutputType(&type), E_NOINTERFACE);
    EXPECT_TRUE(m_sink_object->connection_type() == audio_type(kPlain));
}

TEST_F(NoGraphReconnect, GraphWithoutReconnectExGetsReconnect) {
    PlainGraph graph;
    ASSERT_HRESULT_SUCCEEDED(m_transform->JoinFilterGraph(&graph, L"pass-through"));
    const CMediaType type = audio_type(kExtensible);
    EXPECT_EQ(control_of(m_transform)->SetOutputType(&type), S_FALSE);
    EXPECT_EQ(graph.m_reconnect_calls, 1);
    // The filter passes the downstream pin it is connected to, not its own output pin.
    EXPECT_EQ(graph.m_reconnected, m_sink_in);
    // The filter has to leave before graph goes out of scope, or it would hold a pointer to a dead
    // stack object.
    ASSERT_HRESULT_SUCCEEDED(m_transform->JoinFilterGraph(nullptr, nullptr));
    EXPECT_EQ(graph.m_refs, 1) << "the filter must not keep a reference on its graph";
}

}  // namespace
}  // namespace graph_tests
