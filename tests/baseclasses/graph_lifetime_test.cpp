// Lifetime of the streaming objects: a whole graph run and released leaves the module
// with no live object, pins and allocators included; an aggregated transform hands out
// interfaces that count on its outer object.
#include "baseclasses/graph_fixture.h"

namespace graph_tests {
namespace {

using graph_support::first_pattern_mismatch;
using graph_support::RecordingSink;
using graph_support::TestGraph;

// Checks that the module's answer to can_unload_now follows the objects it has handed out. One
// test runs a file through a complete graph and drops its references step by step; the other
// places the transform inside an outer object and watches the outer count. Both end by expecting
// S_OK once the last reference is gone.
class ModuleLifetime : public GraphTest {};

TEST_F(ModuleLifetime, UnloadsOnceTheGraphAndEveryObjectAreReleased) {
    // The baseline: the later answers mean something only if the module starts with no live
    // object.
    ASSERT_EQ(can_unload_now(), S_OK);
    const std::wstring path = graph_support::temporary_wav_path(L"tarvelo-lifetime");
    ASSERT_TRUE(graph_support::write_offset_wav(path, stereo16(), 176400));
    {
        // The inner scope ends the lifetime of the parser, the sink and the graph before the final
        // check.
        TestGraph graph;
        ASSERT_TRUE(graph.ok());
        HRESULT hr = S_OK;
        ComPtr<IBaseFilter> parser = graph.add_wave_file(path, &hr);
        ASSERT_HRESULT_SUCCEEDED(hr);
        ComPtr<IBaseFilter> transform = make_transform();
        RecordingSink* sink_object = nullptr;
        ComPtr<IBaseFilter> sink = RecordingSink::create({}, &sink_object);
        ASSERT_HRESULT_SUCCEEDED(graph.add(transform.get(), L"pass-through"));
        ASSERT_HRESULT_SUCCEEDED(graph.add(sink.get(), L"sink"));
        ASSERT_HRESULT_SUCCEEDED(graph.connect_direct(parser.get(), transform.get()));
        ASSERT_HRESULT_SUCCEEDED(graph.connect_direct(transform.get(), sink.get()));
        // Enumerators and seeking objects are references too.
        ComPtr<IEnumPins> pins;
        ASSERT_HRESULT_SUCCEEDED(transform->EnumPins(pins.put()));
        ComPtr<IPin> out = graph_support::find_pin(transform.get(), PINDIR_OUTPUT);
        ComPtr<IEnumMediaTypes> types;
        ASSERT_HRESULT_SUCCEEDED(out->EnumMediaTypes(types.put()));
        ComPtr<IMediaSeeking> seeking = out.as<IMediaSeeking>(IID_IMediaSeeking);
        ASSERT_TRUE(seeking);

        ASSERT_HRESULT_SUCCEEDED(graph.run());
        // Waiting before the stop lets the complete stream arrive; an earlier stop could cut it
        // short and spoil the byte comparison.
        ASSERT_TRUE(sink_object->wait_for_end_of_stream(1, kStreamTimeoutMs));
        ASSERT_HRESULT_SUCCEEDED(graph.stop());
        // One second of this layout: 44100 frames of 2 channels at 2 bytes each make 176400 bytes.
        EXPECT_EQ(first_pattern_mismatch(sink_object->all_bytes(), 0), 176400u);
        EXPECT_EQ(can_unload_now(), S_FALSE);

        // With these references and the graph's gone, the transform variable is what keeps the
        // module busy at the next check.
        seeking.reset();
        types.reset();
        pins.reset();
        out.reset();
        graph.release();
        EXPECT_EQ(can_unload_now(), S_FALSE) << "the test still holds the transform";
        transform.reset();
    }
    EXPECT_EQ(can_unload_now(), S_OK);
    _wremove(path.c_str());
}

// An outer object that aggregates the transform and counts its own references.
class Outer final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        // The outer object answers IUnknown itself, which gives the aggregate a single identity;
        // other interfaces come from the inner object.
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_inner ? m_inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
    // Reaching zero deletes nothing, because the test keeps this object on the stack and just
    // reads the count.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_refs); }

    // Starts at 1 for the test itself, so a value of 2 means one counted interface is out.
    LONG m_refs = 1;
    ComPtr<IUnknown> m_inner;  // the transform's non-delegating unknown
};

TEST_F(ModuleLifetime, AggregatedTransformCountsOnItsOuterObject) {
    Outer outer;
    {
        ComPtr<IClassFactory> factory;
        ASSERT_HRESULT_SUCCEEDED(get_class_object(kPassThroughTransformClass, IID_IClassFactory, factory.put_void()));
        // COM allows only IID_IUnknown when an outer object is passed. The pointer returned counts
        // on the inner object and leaves m_refs at 1.
        ASSERT_HRESULT_SUCCEEDED(factory->CreateInstance(&outer, IID_IUnknown, outer.m_inner.put_void()));
    }
    ASSERT_TRUE(outer.m_inner);
    {
        ComPtr<IBaseFilter> filter;
        ASSERT_HRESULT_SUCCEEDED(outer.QueryInterface(IID_IBaseFilter, filter.put_void()));
        EXPECT_EQ(outer.m_refs, 2);
        // Pins count on the filter, so on the outer object as well.
        ComPtr<IPin> in = graph_support::find_pin(filter.get(), PINDIR_INPUT);
        ASSERT_TRUE(in);
        EXPECT_EQ(outer.m_refs, 3);
        // The filter's interfaces answer for the outer object's identity.
        ComPtr<IUnknown> identity;
        ASSERT_HRESULT_SUCCEEDED(filter->QueryInterface(IID_IUnknown, identity.put_void()));
        EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
        PIN_INFO info;
        ASSERT_HRESULT_SUCCEEDED(in->QueryPinInfo(&info));
        EXPECT_EQ(info.dir, PINDIR_INPUT);
        // QueryPinInfo adds a reference to pFilter, which adopt takes over without adding another.
        ComPtr<IBaseFilter> owner = ComPtr<IBaseFilter>::adopt(info.pFilter);
        EXPECT_EQ(owner.get(), filter.get());
    }
    EXPECT_EQ(outer.m_refs, 1);
    EXPECT_EQ(can_unload_now(), S_FALSE);
    // This was the last reference to the transform, so dropping it destroys the transform and
    // frees the module.
    outer.m_inner.reset();
    EXPECT_EQ(can_unload_now(), S_OK);
}

}  // namespace
}  // namespace graph_tests
