// The filter and pin protocol of the layer without a graph manager: enumerators, pin
// lookup and identity, the connection steps and their refusals, state checks on
// streaming calls, clock and graph membership.
#include "baseclasses/graph_copy_transform.h"
#include "support/registry_lock.h"
#include "baseclasses/graph_fixture.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace graph_tests {
namespace {

using graph_support::PushSource;
using graph_support::RecordingSink;

// source -> copy transform -> sink, connected by hand when asked.
class Pins : public GraphTest {
protected:
    // The base SetUp comes first because it enters the COM apartment. The three filters are
    // created unconnected, so each test picks the connections it needs.
    void SetUp() override {
        GraphTest::SetUp();
        m_source = PushSource::create(audio_type(stereo16()), {});
        // m_copy and m_sink_object are plain pointers to the objects that m_transform and m_sink
        // keep alive; they give the tests access to members that IBaseFilter does not offer.
        m_transform = CopyTransform::create(&m_copy);
        m_sink = RecordingSink::create({}, &m_sink_object);
        m_source_out = graph_support::find_pin(m_source.get(), PINDIR_OUTPUT);
        m_sink_in = graph_support::find_pin(m_sink.get(), PINDIR_INPUT);
    }

    // Undoes whatever state a test left behind, in a fixed order: stop, disconnect, release, and
    // last the base TearDown, which leaves COM and unloads the module.
    void TearDown() override {
        // Stopping has to come first, since a pin refuses to disconnect with VFW_E_NOT_STOPPED
        // while its filter is paused or running.
        m_transform->Stop();
        m_sink->Stop();
        for (IPin* pin : {m_source_out.get(), static_cast<IPin*>(m_copy->input()),
                          static_cast<IPin*>(m_copy->output()), m_sink_in.get()}) {
            // Disconnect clears just the pin it is called on, so both ends of both connections are
            // listed. On a pin that is not connected it returns S_FALSE and does no harm.
            pin->Disconnect();
        }
        m_source_out.reset();
        m_sink_in.reset();
        m_source.reset();
        m_transform.reset();
        m_sink.reset();
        GraphTest::TearDown();
    }

    // The input goes first because the output has no type to propose until the input has one. A
    // failed ASSERT here leaves this helper but not the test that called it.
    void connect_all() {
        ASSERT_HRESULT_SUCCEEDED(m_source_out->Connect(m_copy->input(), nullptr));
        ASSERT_HRESULT_SUCCEEDED(m_copy->output()->Connect(m_sink_in.get(), nullptr));
    }

    const CMediaType m_plain = audio_type(stereo16());
    // Differs from m_plain in its rate, 48000 against 44100. Both are audio and pass
    // CheckInputType, yet they are unequal, so CheckTransform refuses the pair.
    const CMediaType m_other = audio_type(stereo16(48000));
    ComPtr<IBaseFilter> m_source;
    ComPtr<IBaseFilter> m_transform;
    ComPtr<IBaseFilter> m_sink;
    CopyTransform* m_copy = nullptr;
    RecordingSink* m_sink_object = nullptr;
    ComPtr<IPin> m_source_out;
    ComPtr<IPin> m_sink_in;
};

TEST_F(Pins, EnumPinsWalksBothPinsInOrder) {
    ComPtr<IEnumPins> pins;
    ASSERT_HRESULT_SUCCEEDED(m_transform->EnumPins(pins.put()));
    IPin* both[2] = {};
    ULONG fetched = 0;
    ASSERT_EQ(pins->Next(2, both, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(both[0], static_cast<IPin*>(m_copy->input()));
    EXPECT_EQ(both[1], static_cast<IPin*>(m_copy->output()));
    // Next hands out counted pointers, and the raw array does not release them by itself.
    both[0]->Release();
    both[1]->Release();
    IPin* more = nullptr;
    // Past the end, Next reports S_FALSE and writes a count of 0 over the earlier 2.
    EXPECT_EQ(pins->Next(1, &more, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    ASSERT_EQ(pins->Reset(), S_OK);
    // Leaves the position at 1. The clone starts from that same position, which is why its first
    // pin is the output and not the input.
    EXPECT_EQ(pins->Skip(1), S_OK);
    ComPtr<IEnumPins> clone;
    ASSERT_HRESULT_SUCCEEDED(pins->Clone(clone.put()));
    ComPtr<IPin> from_clone;
    ASSERT_EQ(clone->Next(1, from_clone.put(), nullptr), S_OK);
    EXPECT_EQ(from_clone.get(), static_cast<IPin*>(m_copy->output()));
    // Reading from the clone did not move the original: it still stands at 1 with one pin left, so
    // skipping 5 runs past the end.
    EXPECT_EQ(pins->Skip(5), S_FALSE);

    EXPECT_EQ(pins->Next(1, nullptr, nullptr), E_POINTER);
    // The count pointer may be null only when a single pin is asked for, as in the clone's call
    // above; with two, the caller could not tell how many arrived.
    EXPECT_EQ(pins->Next(2, both, nullptr), E_POINTER);
    EXPECT_EQ(pins->Clone(nullptr), E_POINTER);
}

TEST_F(Pins, EnumPinsNoticesAChangedPinSet) {
    ComPtr<IEnumPins> pins;
    ASSERT_HRESULT_SUCCEEDED(m_transform->EnumPins(pins.put()));
    // Marks the pin set as changed, which puts enumerators made earlier out of step even though
    // the two pins are the same.
    m_copy->IncrementPinVersion();
    ComPtr<IPin> pin;
    EXPECT_EQ(pins->Next(1, pin.put(), nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    ComPtr<IEnumPins> clone;
    EXPECT_EQ(pins->Clone(clone.put()), VFW_E_ENUM_OUT_OF_SYNC);
    // Reset takes up the current pin version and goes back to the first pin, so the same
    // enumerator works again.
    ASSERT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Next(1, pin.put(), nullptr), S_OK);
}

TEST_F(Pins, OutputProposesNothingUntilTheInputIsConnected) {
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HRESULT_SUCCEEDED(m_copy->output()->EnumMediaTypes(types.put()));
    AM_MEDIA_TYPE* type = nullptr;
    // Starts at a value other than 0 so that the check below proves Next wrote the count.
    ULONG fetched = 7;
    EXPECT_EQ(types->Next(1, &type, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(m_copy->output()->QueryAccept(&m_plain), S_FALSE);

    ASSERT_HRESULT_SUCCEEDED(m_source_out->Connect(m_copy->input(), nullptr));
    // The enumerator was made before the connection. After Reset it asks the pin again and finds
    // the one type GetMediaType now offers, at position 0.
    ASSERT_EQ(types->Reset(), S_OK);
    ASSERT_EQ(types->Next(1, &type, &fetched), S_OK);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(CMediaType(*type) == audio_type(stereo16()));
    // The comparison used a copy, so this one is still owned here. DeleteMediaType frees the
    // format block and the structure, both of which Next allocated.
    DeleteMediaType(type);
    EXPECT_EQ(types->Next(1, &type, &fetched), S_FALSE);
    EXPECT_EQ(m_copy->output()->QueryAccept(&m_plain), S_OK);
    // The rate of 48000 differs from the connected 44100, so CheckTransform turns the type down.
    EXPECT_EQ(m_copy->output()->QueryAccept(&m_other), S_FALSE);
}

TEST_F(Pins, FindPinAndPinIdentity) {
    struct Lookup {
        const wchar_t* id;
        HRESULT result;
        IPin* pin;
    };
    // Pins are looked up by id, not by display name: "XForm In" is the name the input pin reports
    // in PIN_INFO and finds nothing here.
    const Lookup lookups[] = {
        {L"In", S_OK, m_copy->input()},
        {L"Out", S_OK, m_copy->output()},
        {L"XForm In", VFW_E_NOT_FOUND, nullptr},
        {L"", VFW_E_NOT_FOUND, nullptr},
    };
    for (const Lookup& lookup : lookups) {
        ComPtr<IPin> pin;
        EXPECT_EQ(m_transform->FindPin(lookup.id, pin.put()), lookup.result) << static_cast<const void*>(lookup.id);
        // A failed lookup has to leave a null pointer as well as return the error code.
        EXPECT_EQ(pin.get(), lookup.pin);
    }
    ComPtr<IPin> pin;
    EXPECT_EQ(m_transform->FindPin(nullptr, pin.put()), E_POINTER);
    EXPECT_EQ(m_transform->FindPin(L"In", nullptr), E_POINTER);
    // The base filter's lookup (by the pins' ids) serves the sink.
    EXPECT_EQ(m_sink->FindPin(L"In", pin.put()), S_OK);
    EXPECT_EQ(pin.get(), m_sink_in.get());

    for (IPin* p : {static_cast<IPin*>(m_copy->input()), static_cast<IPin*>(m_copy->output())}) {
        LPWSTR id = nullptr;
        ASSERT_HRESULT_SUCCEEDED(p->QueryId(&id));
        PIN_INFO info;
        ASSERT_HRESULT_SUCCEEDED(p->QueryPinInfo(&info));
        // The pFilter in the filled PIN_INFO carries a reference, and adopt makes sure it is
        // released at the end of the loop body.
        ComPtr<IBaseFilter> owner = ComPtr<IBaseFilter>::adopt(info.pFilter);
        EXPECT_EQ(owner.get(), m_transform.get());
        PIN_DIRECTION direction = PINDIR_INPUT;
        ASSERT_HRESULT_SUCCEEDED(p->QueryDirection(&direction));
        EXPECT_EQ(direction, info.dir);
        EXPECT_STREQ(id, info.dir == PINDIR_INPUT ? L"In" : L"Out");
        EXPECT_STREQ(info.achName, info.dir == PINDIR_INPUT ? L"XForm In" : L"XForm Out");
        // QueryId returns a string from the COM task allocator that the caller has to free.
        CoTaskMemFree(id);
        EXPECT_EQ(p->QueryId(nullptr), E_POINTER);
        EXPECT_EQ(p->QueryPinInfo(nullptr), E_POINTER);
        EXPECT_EQ(p->QueryDirection(nullptr), E_POINTER);
        // A pin is a COM object of its own: one identity for all its interfaces, not the
        // filter's.
        ComPtr<IUnknown> from_pin;
        ASSERT_HRESULT_SUCCEEDED(p->QueryInterface(IID_IUnknown, from_pin.put_void()));
        ComPtr<IQualityControl> quality;
        ASSERT_HRESULT_SUCCEEDED(p->QueryInterface(IID_IQualityControl, quality.put_void()));
        ComPtr<IUnknown> from_quality;
        ASSERT_HRESULT_SUCCEEDED(quality->QueryInterface(IID_IUnknown, from_quality.put_void()));
        EXPECT_EQ(from_pin.get(), from_quality.get());
        ComPtr<IUnknown> from_filter;
        ASSERT_HRESULT_SUCCEEDED(m_transform->QueryInterface(IID_IUnknown, from_filter.put_void()));
        EXPECT_NE(from_pin.get(), from_filter.get());
        // The pointer starts as a non-null dummy, so finding null afterwards proves that the
        // failed query cleared it.
        IUnknown* none = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(p->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(Pins, ConnectionStateAnswers) {
    IPin* input = m_copy->input();
    // Left uninitialised on purpose of the check below: the failing call must still reset the
    // structure, or pbFormat would hold a stray value.
    AM_MEDIA_TYPE type;
    EXPECT_EQ(input->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(type.pbFormat, nullptr);
    IPin* peer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(input->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);
    EXPECT_EQ(input->Disconnect(), S_FALSE);

    connect_all();
    ASSERT_EQ(input->ConnectionMediaType(&type), S_OK);
    EXPECT_TRUE(CMediaType(type) == audio_type(stereo16()));
    // Frees the format block alone, since the structure itself is a local variable;
    // DeleteMediaType would try to free that too.
    FreeMediaType(type);
    ASSERT_EQ(input->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, m_source_out.get());
    // ConnectedTo added a reference to the peer, and the raw pointer needs it given back by hand.
    peer->Release();
    EXPECT_EQ(input->ConnectionMediaType(nullptr), E_POINTER);
    EXPECT_EQ(input->ConnectedTo(nullptr), E_POINTER);
}

// The steps build on one another: refusals while connected, then while paused, then by direction
// and by type, and finally a connection that succeeds. Moving one changes the state the next
// relies on.
TEST_F(Pins, ConnectRefusals) {
    connect_all();
    // A connected pin connects no further; a stopped check guards the rest.
    EXPECT_EQ(m_copy->output()->Connect(m_sink_in.get(), nullptr), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(m_copy->input()->ReceiveConnection(m_source_out.get(), &m_plain),
              VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(m_copy->output()->Connect(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(m_copy->input()->ReceiveConnection(nullptr, &m_plain), E_POINTER);

    // Pausing the transform alone is enough, because the pin checks the state of its own filter.
    ASSERT_HRESULT_SUCCEEDED(m_transform->Pause());
    EXPECT_EQ(m_copy->output()->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_HRESULT_SUCCEEDED(m_transform->Stop());
    ASSERT_EQ(m_copy->output()->Disconnect(), S_OK);
    // The sink's pin keeps its side of the connection until told otherwise; without this it would
    // answer the next attempts as already connected.
    ASSERT_EQ(m_sink_in->Disconnect(), S_OK);

    ASSERT_HRESULT_SUCCEEDED(m_transform->Pause());
    // Neither pin is connected now, so the refusal comes from the paused state alone.
    EXPECT_EQ(m_copy->output()->Connect(m_sink_in.get(), nullptr), VFW_E_NOT_STOPPED);
    ASSERT_HRESULT_SUCCEEDED(m_transform->Stop());

    // Output to output.
    EXPECT_EQ(m_copy->output()->Connect(m_source_out.get(), nullptr), VFW_E_INVALID_DIRECTION);
    // A type the downstream pin refuses, given or searched for.
    m_sink_object->set_accept({audio_type(stereo16(48000))});
    EXPECT_EQ(m_copy->output()->Connect(m_sink_in.get(), &m_plain), VFW_E_TYPE_NOT_ACCEPTED);
    // With no type given the pin tries its proposals. The one it has is 44100, which the sink
    // refuses, and only failure is required here, not a particular code.
    EXPECT_TRUE(FAILED(m_copy->output()->Connect(m_sink_in.get(), nullptr)));
    EXPECT_FALSE(m_copy->output()->IsConnected());
    IPin* peer = nullptr;
    // A refused attempt must not leave the sink believing it has a peer.
    EXPECT_EQ(m_sink_in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    // A type this pin refuses: the transform keeps the input's type.
    m_sink_object->set_accept({});
    EXPECT_EQ(m_copy->output()->Connect(m_sink_in.get(), &m_other), VFW_E_TYPE_NOT_ACCEPTED);
    // A partial type is matched against the proposals.
    CMediaType partial(&MEDIATYPE_Audio);
    // The partial type names only the major type. It selects among the output's proposals, and the
    // connection ends up with the complete 44100 type, not the partial one.
    EXPECT_EQ(m_copy->output()->Connect(m_sink_in.get(), &partial), S_OK);
    EXPECT_TRUE(m_sink_object->connection_type() == audio_type(stereo16()));
}

// Sends one and the same sample to the input pin in different states: stopped, flushing, and
// streaming. Just the last delivery may reach the sink.
TEST_F(Pins, StreamingCallsCheckTheState) {
    connect_all();
    ComPtr<IMemInputPin> receiver = ComPtr<IMemInputPin>::share(m_copy->input());
    ComPtr<IMemAllocator> allocator;
    ASSERT_HRESULT_SUCCEEDED(receiver->GetAllocator(allocator.put()));
    // One buffer of 64 bytes, alignment 1, no prefix. The properties must be set before Commit, as
    // a committed allocator refuses to change them.
    ALLOCATOR_PROPERTIES wanted = {1, 64, 1, 0};
    ALLOCATOR_PROPERTIES granted;
    ASSERT_HRESULT_SUCCEEDED(allocator->SetProperties(&wanted, &granted));
    ASSERT_HRESULT_SUCCEEDED(allocator->Commit());
    IMediaSample* sample = nullptr;
    ASSERT_HRESULT_SUCCEEDED(allocator->GetBuffer(&sample, nullptr, nullptr, 0));

    EXPECT_EQ(receiver->Receive(sample), VFW_E_WRONG_STATE);
    EXPECT_EQ(receiver->Receive(nullptr), E_POINTER);
    // The sink is paused before the transform so that it is ready by the time data can reach it.
    ASSERT_HRESULT_SUCCEEDED(m_sink->Pause());
    ASSERT_HRESULT_SUCCEEDED(m_transform->Pause());
    ASSERT_HRESULT_SUCCEEDED(m_copy->input()->BeginFlush());
    // During a flush the sample is dropped with S_FALSE, which is a success code; FAILED would not
    // notice it.
    EXPECT_EQ(receiver->Receive(sample), S_FALSE);
    ASSERT_HRESULT_SUCCEEDED(m_copy->input()->EndFlush());
    EXPECT_EQ(receiver->Receive(sample), S_OK);
    // Given back before the allocator is decommitted at the end, since a decommit completes only
    // when its samples have returned.
    sample->Release();
    EXPECT_EQ(m_sink_object->samples().size(), 1u);
    const std::vector<graph_support::RecordedEvent> events = m_sink_object->events();
    // Two flush events and one sample: the flush was passed downstream, while the refused and
    // dropped deliveries left no trace.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, graph_support::StreamEvent::BeginFlush);
    EXPECT_EQ(events[1].kind, graph_support::StreamEvent::EndFlush);
    EXPECT_EQ(events[2].kind, graph_support::StreamEvent::Sample);
    ASSERT_HRESULT_SUCCEEDED(m_transform->Stop());
    allocator->Decommit();
}

TEST_F(Pins, QualityMessagesGoUpstreamFromTheOutputPin) {
    // The transform's AlterQuality passes the message on; the push source's pin has no
    // quality sink and answers E_NOTIMPL, which comes back unchanged.
    connect_all();
    ComPtr<IQualityControl> quality = ComPtr<IQualityControl>::share(m_copy->output());
    // The fields are type, proportion, lateness and time stamp. A proportion of 500 out of 1000
    // asks for half the rate, and -100000 units of 100 ns means 10 ms early.
    Quality q = {Famine, 500, -100000, 0};
    const HRESULT hr = quality->Notify(m_sink.get(), q);
    EXPECT_EQ(hr, E_NOTIMPL);
    // Without an upstream peer there is nobody to pass it to.
    ASSERT_HRESULT_SUCCEEDED(m_copy->input()->Disconnect());
    // The source's end is cleared too, so the connection is gone on both sides before the second
    // Notify.
    ASSERT_HRESULT_SUCCEEDED(m_source_out->Disconnect());
    EXPECT_EQ(quality->Notify(m_sink.get(), q), VFW_E_NOT_FOUND);
}

TEST_F(Pins, FlushNeedsBothPinsConnected) {
    EXPECT_EQ(m_copy->input()->BeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(m_copy->input()->EndFlush(), VFW_E_NOT_CONNECTED);
    ASSERT_HRESULT_SUCCEEDED(m_source_out->Connect(m_copy->input(), nullptr));
    // A connected input is not enough, because a flush is passed on through the output, which
    // still has no peer.
    EXPECT_EQ(m_copy->input()->BeginFlush(), VFW_E_NOT_CONNECTED);
    // An output pin receives no flush or end of stream of its own.
    EXPECT_EQ(m_copy->output()->BeginFlush(), E_UNEXPECTED);
    EXPECT_EQ(m_copy->output()->EndFlush(), E_UNEXPECTED);
    EXPECT_EQ(m_copy->output()->EndOfStream(), E_UNEXPECTED);
}

TEST_F(Pins, PauseWithUnconnectedInputEndsTheStreamDownstream) {
    // The output connects through the input's type; then the input goes away.
    ASSERT_HRESULT_SUCCEEDED(m_source_out->Connect(m_copy->input(), nullptr));
    ASSERT_HRESULT_SUCCEEDED(m_copy->output()->Connect(m_sink_in.get(), nullptr));
    // Disconnecting the input leaves the output connected to the sink, and that is the state this
    // test needs.
    ASSERT_HRESULT_SUCCEEDED(m_copy->input()->Disconnect());
    ASSERT_HRESULT_SUCCEEDED(m_source_out->Disconnect());
    // The sink must already be paused, because the end of stream arrives during the transform's
    // own Pause.
    ASSERT_HRESULT_SUCCEEDED(m_sink->Pause());
    ASSERT_HRESULT_SUCCEEDED(m_transform->Pause());
    // With no upstream pin to send it, the filter delivers the end of stream itself; otherwise the
    // sink would wait for data that cannot come.
    EXPECT_EQ(m_sink_object->end_of_stream_count(), 1u);
    EXPECT_EQ(m_copy->State(), State_Paused);
}

TEST_F(Pins, ClockGraphAndNameOfTheFilter) {
    CLSID clsid = CLSID_NULL;
    ASSERT_EQ(m_transform->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kCopyTransformClass));
    EXPECT_EQ(m_transform->GetClassID(nullptr), E_POINTER);

    ComPtr<IReferenceClock> clock;
    ASSERT_HRESULT_SUCCEEDED(
        CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, clock.put_void()));
    ASSERT_EQ(m_transform->SetSyncSource(clock.get()), S_OK);
    ComPtr<IReferenceClock> got;
    ASSERT_EQ(m_transform->GetSyncSource(got.put()), S_OK);
    EXPECT_EQ(got.get(), clock.get());
    // Drops the reference from the first GetSyncSource, which would otherwise upset the reference
    // count checked further down.
    got.reset();
    REFERENCE_TIME stream_time = -1;
    EXPECT_EQ(m_copy->StreamTime(stream_time), S_OK);
    ASSERT_EQ(m_transform->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(m_transform->GetSyncSource(got.put()), S_OK);
    EXPECT_EQ(got.get(), nullptr);
    // Stream time is measured against the clock, so without one the call fails and the old value
    // means nothing.
    EXPECT_EQ(m_copy->StreamTime(stream_time), VFW_E_NO_CLOCK);
    // The filter gave its reference back: ours is the last one.
    EXPECT_EQ(clock.get()->AddRef(), 2u);
    // Takes back the probing AddRef; the 1 left over is the reference held by the clock variable.
    EXPECT_EQ(clock.get()->Release(), 1u);

    FILTER_INFO info;
    ASSERT_EQ(m_transform->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"");
    // A non-null pGraph would carry a reference to release. Here it is null, so info can be reused
    // without cleanup.
    EXPECT_EQ(info.pGraph, nullptr);
    // The name is stored even when the graph pointer is null, which lets it be tested without a
    // graph.
    ASSERT_EQ(m_transform->JoinFilterGraph(nullptr, L"my copy"), S_OK);
    ASSERT_EQ(m_transform->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"my copy");
    EXPECT_EQ(m_transform->QueryFilterInfo(nullptr), E_POINTER);
    LPWSTR vendor = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(m_transform->QueryVendorInfo(&vendor), E_NOTIMPL);
    EXPECT_EQ(vendor, nullptr);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(m_transform->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(m_transform->GetState(0, nullptr), E_POINTER);
    // Outside a graph there is nobody to tell.
    EXPECT_EQ(m_copy->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
}

// The copy transform with overrides that throw.
class ThrowingCopy : public CopyTransform {
public:
    // Unlike CopyTransform::create, this one requires self, as it is written without a null check.
    static ComPtr<IBaseFilter> create(ThrowingCopy** self) {
        *self = new ThrowingCopy();
        return ComPtr<IBaseFilter>::share(static_cast<IBaseFilter*>(*self));
    }
    HRESULT CheckInputType(const CMediaType* mtIn) override {
        if (m_throw_in_check) {
            throw std::runtime_error("check");
        }
        return CopyTransform::CheckInputType(mtIn);
    }
    // The two overrides throw different kinds on purpose of coverage: bad_alloc should turn into
    // E_OUTOFMEMORY, while the int below is no std::exception and is caught only by a catch-all.
    HRESULT Transform(IMediaSample*, IMediaSample*) override { throw std::bad_alloc(); }
    HRESULT StartStreaming() override { throw 42; }

    // On from the start, so a test has to clear it before the input can be connected.
    bool m_throw_in_check = true;
};

TEST_F(Pins, ExceptionsOfDerivedCodeStayInsideTheCalls) {
    ThrowingCopy* throwing = nullptr;
    ComPtr<IBaseFilter> filter = ThrowingCopy::create(&throwing);
    // The runtime_error leaves CheckInputType in the middle of the connection attempt and has to
    // come back as E_FAIL instead of crossing the COM call.
    EXPECT_EQ(m_source_out->Connect(throwing->input(), nullptr), E_FAIL);
    EXPECT_EQ(throwing->input()->QueryAccept(&m_plain), E_FAIL);
    throwing->m_throw_in_check = false;
    // The failed attempt left nothing connected.
    ASSERT_EQ(m_source_out->Connect(throwing->input(), nullptr), S_OK);
    ASSERT_EQ(throwing->output()->Connect(m_sink_in.get(), nullptr), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_sink->Pause());
    // StartStreaming throws during Pause. The filter must then still be stopped, or the Disconnect
    // calls below would be refused.
    EXPECT_EQ(filter->Pause(), E_FAIL);
    EXPECT_EQ(throwing->State(), State_Stopped);
    ASSERT_HRESULT_SUCCEEDED(m_sink->Stop());
    // The fixture's TearDown knows the pins of m_copy, not those of this local filter, so the test
    // undoes its own connections before the filter goes away.
    ASSERT_EQ(throwing->output()->Disconnect(), S_OK);
    ASSERT_EQ(m_sink_in->Disconnect(), S_OK);
    ASSERT_EQ(throwing->input()->Disconnect(), S_OK);
    ASSERT_EQ(m_source_out->Disconnect(), S_OK);
}

TEST_F(Pins, ExceptionInTransformBecomesOutOfMemoryFromReceive) {
    ThrowingCopy* throwing = nullptr;
    ComPtr<IBaseFilter> filter = ThrowingCopy::create(&throwing);
    throwing->m_throw_in_check = false;
    ASSERT_EQ(m_source_out->Connect(throwing->input(), nullptr), S_OK);
    ASSERT_EQ(throwing->output()->Connect(m_sink_in.get(), nullptr), S_OK);
    // Streaming without StartStreaming: the filter is paused through the base class.
    ASSERT_HRESULT_SUCCEEDED(m_sink->Pause());
    // The qualified call skips the transform's Pause and with it the throwing StartStreaming. The
    // base version still activates the connected pins, which commits the output's allocator so
    // that Receive can get a buffer.
    ASSERT_HRESULT_SUCCEEDED(throwing->CBaseFilter::Pause());
    ComPtr<IMemInputPin> receiver = ComPtr<IMemInputPin>::share(throwing->input());
    ComPtr<IMemAllocator> allocator;
    ASSERT_HRESULT_SUCCEEDED(receiver->GetAllocator(allocator.put()));
    ALLOCATOR_PROPERTIES wanted = {1, 64, 1, 0};
    ALLOCATOR_PROPERTIES granted;
    ASSERT_HRESULT_SUCCEEDED(allocator->SetProperties(&wanted, &granted));
    ASSERT_HRESULT_SUCCEEDED(allocator->Commit());
    IMediaSample* sample = nullptr;
    ASSERT_HRESULT_SUCCEEDED(allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    // The output buffer is already taken when Transform throws, so this path has to return the
    // buffer as well as the error code.
    EXPECT_EQ(receiver->Receive(sample), E_OUTOFMEMORY);
    sample->Release();
    EXPECT_EQ(m_sink_object->samples().size(), 0u);
    // The output buffer taken for the failed sample went back: both are free.
    ComPtr<IMemInputPin> sink_receiver = m_sink_in.as<IMemInputPin>(IID_IMemInputPin);
    ComPtr<IMemAllocator> downstream;
    ASSERT_HRESULT_SUCCEEDED(sink_receiver->GetAllocator(downstream.put()));
    IMediaSample* first = nullptr;
    IMediaSample* second = nullptr;
    // AM_GBF_NOWAIT makes an empty pool fail at once instead of blocking. DecideBufferSize asks
    // for at least 2 buffers, so if the failed sample had kept one, the second call would show it
    // as an error and not as a hang.
    EXPECT_EQ(downstream->GetBuffer(&first, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(downstream->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    for (IMediaSample* taken : {first, second}) {
        // A failed GetBuffer leaves its pointer at the initial null, and the EXPECT above does not
        // end the test.
        if (taken != nullptr) {
            taken->Release();
        }
    }
    ASSERT_HRESULT_SUCCEEDED(filter->Stop());
    ASSERT_HRESULT_SUCCEEDED(m_sink->Stop());
    allocator->Decommit();
    throwing->output()->Disconnect();
    m_sink_in->Disconnect();
    throwing->input()->Disconnect();
    m_source_out->Disconnect();
}

// The copy transform refusing the first allocator it is asked to size.
class FussyCopy : public CopyTransform {
public:
    static ComPtr<IBaseFilter> create(FussyCopy** self) {
        *self = new FussyCopy();
        return ComPtr<IBaseFilter>::share(static_cast<IBaseFilter*>(*self));
    }
    // The allocator is recorded before the decision, so the size is 1 on the first call and that
    // one fails. From the second call on, the normal sizing of CopyTransform applies.
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* request) override {
        m_sized.push_back(pAllocator);
        if (m_sized.size() == 1) {
            return E_FAIL;
        }
        return CopyTransform::DecideBufferSize(pAllocator, request);
    }

    // Used for counting and comparing addresses. An entry may outlive its allocator, so it must
    // not be dereferenced.
    std::vector<IMemAllocator*> m_sized;  // in the order they were offered, no reference
};

TEST_F(Pins, AllocatorThatCannotBeSizedGivesWayToOurOwn) {
    FussyCopy* fussy = nullptr;
    ComPtr<IBaseFilter> filter = FussyCopy::create(&fussy);
    ASSERT_EQ(m_source_out->Connect(fussy->input(), nullptr), S_OK);
    ASSERT_EQ(fussy->output()->Connect(m_sink_in.get(), nullptr), S_OK);
    // Exactly two offers: the refused one, then the replacement. Connect still succeeds, so one
    // failed sizing does not end the attempt.
    ASSERT_EQ(fussy->m_sized.size(), 2u);
    EXPECT_NE(fussy->m_sized[0], fussy->m_sized[1]);
    // The sink was told to use the second one, the output pin's own.
    ComPtr<IMemInputPin> sink_receiver = m_sink_in.as<IMemInputPin>(IID_IMemInputPin);
    ComPtr<IMemAllocator> notified;
    ASSERT_HRESULT_SUCCEEDED(sink_receiver->GetAllocator(notified.put()));
    EXPECT_EQ(notified.get(), fussy->m_sized[1]);
    ALLOCATOR_PROPERTIES props;
    ASSERT_HRESULT_SUCCEEDED(notified->GetProperties(&props));
    // The size comes from the minimum in CopyTransform::DecideBufferSize, which shows that the
    // second allocator really was sized.
    EXPECT_EQ(props.cbBuffer, 65536);
    ASSERT_EQ(fussy->output()->Disconnect(), S_OK);
    ASSERT_EQ(m_sink_in->Disconnect(), S_OK);
    ASSERT_EQ(fussy->input()->Disconnect(), S_OK);
    ASSERT_EQ(m_source_out->Disconnect(), S_OK);
}

// The copy transform with a filter mapper entry of its own.
class RegisteredCopy : public CopyTransform {
public:
    static ComPtr<IBaseFilter> create() {
        return ComPtr<IBaseFilter>::share(static_cast<IBaseFilter*>(new RegisteredCopy()));
    }
    // Overriding this is what gives the filter something to register. The data is static because
    // callers receive a bare pointer and read the nested arrays after the call returns.
    const AMOVIESETUP_FILTER* GetSetupData() override {
        static const AMOVIESETUP_MEDIATYPE audio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
        static WCHAR no_name[] = L"";
        // The entries differ in their third field, the output flag: the first describes the input
        // pin, the second the output pin.
        static const AMOVIESETUP_PIN pins[] = {
            {no_name, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &audio},
            {no_name, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &audio},
        };
        // MERIT_DO_NOT_USE keeps automatic graph building from picking this filter while it is
        // registered. The 2 must match the number of entries in pins.
        static const AMOVIESETUP_FILTER setup = {&kCopyTransformClass, L"Tarvelo copy transform (test)",
                                                 MERIT_DO_NOT_USE, 2, pins};
        return &setup;
    }
};

// Looks for the mapper's key directly in the registry. The last part of the path is
// kCopyTransformClass written as text, so the two must change together. A key that cannot be
// opened for any reason counts as absent.
bool mapper_entry_exists() {
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(HKEY_CLASSES_ROOT,
                                      L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
                                      L"{3B8E2F61-7A4C-4D19-9E05-C6A1B7D2F380}",
                                      0, KEY_READ, &key);
    if (result == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
    return result == ERROR_SUCCESS;
}

TEST_F(Pins, MovieSetupRegistersTheSetupDataWithTheMapper) {
    ComPtr<IAMovieSetup> plain = m_transform.as<IAMovieSetup>(IID_IAMovieSetup);
    ASSERT_TRUE(plain);
    // CopyTransform supplies no setup data, so both calls have nothing to do and say so with
    // S_FALSE, a success code.
    EXPECT_EQ(plain->Register(), S_FALSE);
    EXPECT_EQ(plain->Unregister(), S_FALSE);

    // Taken before the first look at the registry and held to the end of the test, so the check,
    // the registration and the removal fall under one lock.
    test_support::RegistryLock registry_lock;
    ComPtr<IBaseFilter> registered = RegisteredCopy::create();
    ComPtr<IAMovieSetup> setup = registered.as<IAMovieSetup>(IID_IAMovieSetup);
    ASSERT_TRUE(setup);
    // An entry left over from elsewhere would make the check after Register pass without proving
    // anything, so the test stops here if one exists.
    ASSERT_FALSE(mapper_entry_exists());
    ASSERT_EQ(setup->Register(), S_OK);
    // An EXPECT lets the test go on after a failure, so Unregister still runs and removes what
    // Register wrote.
    EXPECT_TRUE(mapper_entry_exists());
    ASSERT_EQ(setup->Unregister(), S_OK);
    EXPECT_FALSE(mapper_entry_exists());
}

}  // namespace
}  // namespace graph_tests
