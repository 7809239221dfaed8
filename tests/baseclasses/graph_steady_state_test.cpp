// Steady streaming through the transform classes allocates nothing: the input pin's checks,
// InitializeOutputSample, the allocators and delivery, counted in this process (the copy
// transform and both allocators are built into the test program).
#include "baseclasses/graph_copy_transform.h"
#include "baseclasses/graph_fixture.h"
#include "support/allocation_counter.h"

#include <cstddef>

namespace graph_tests {
namespace {

using graph_support::PushSource;
using graph_support::RecordingSink;

// Each case switches one thing away from the first: the time stamps, the extra sample properties
// or the allocator on the output side.
struct SteadyCase {
    const char* name;
    bool timed;
    DWORD type_specific_flags;  // non-zero: copied through IMediaSample2
    bool own_allocator;         // the sink offers none: the output pin's CMemAllocator
};

const SteadyCase kSteadyCases[] = {
    {"timed", true, 0, false},
    {"untimed", false, 0, false},
    {"type_specific_flags", true, 0x11, false},
    {"output_pin_allocator", true, 0, true},
};

class SteadyStreaming : public GraphTest, public ::testing::WithParamInterface<SteadyCase> {};

TEST_P(SteadyStreaming, AllocatesNothingPerSample) {
    const SteadyCase& c = GetParam();
    // Pins connected by hand, no graph: this thread is the upstream filter.
    ComPtr<IBaseFilter> source = PushSource::create(audio_type(stereo16()), {});
    CopyTransform* transform_object = nullptr;
    ComPtr<IBaseFilter> transform = CopyTransform::create(&transform_object);
    RecordingSink* sink_object = nullptr;
    ComPtr<IBaseFilter> sink = RecordingSink::create({}, &sink_object);
    // Keeping a record of the samples would itself allocate, so the sink only counts them.
    sink_object->set_count_only(true);
    sink_object->set_offer_allocator(!c.own_allocator);
    ComPtr<IPin> source_out = graph_support::find_pin(source.get(), PINDIR_OUTPUT);
    ComPtr<IPin> sink_in = graph_support::find_pin(sink.get(), PINDIR_INPUT);
    IPin* transform_in = transform_object->input();
    IPin* transform_out = transform_object->output();
    ASSERT_HRESULT_SUCCEEDED(source_out->Connect(transform_in, nullptr));
    ASSERT_HRESULT_SUCCEEDED(transform_out->Connect(sink_in.get(), nullptr));
    // Downstream is paused first so that it is ready before the transform; with no graph, the test
    // has to keep this order itself.
    ASSERT_HRESULT_SUCCEEDED(sink->Pause());
    ASSERT_HRESULT_SUCCEEDED(transform->Pause());

    ComPtr<IMemInputPin> receiver = ComPtr<IMemInputPin>::share(transform_object->input());
    ComPtr<IMemAllocator> upstream;
    ASSERT_HRESULT_SUCCEEDED(receiver->GetAllocator(upstream.put()));
    ALLOCATOR_PROPERTIES wanted = {2, 4096, 1, 0};
    ALLOCATOR_PROPERTIES granted;
    // Properties cannot be changed while an allocator is committed, so it is decommitted around
    // the call. The request is for two buffers of 4096 bytes with alignment 1 and no prefix.
    upstream->Decommit();
    ASSERT_HRESULT_SUCCEEDED(upstream->SetProperties(&wanted, &granted));
    ASSERT_HRESULT_SUCCEEDED(upstream->Commit());

    // The first 20 samples run uncounted, which leaves room for allocations made once at the start
    // of streaming. Only the 500 after them must allocate nothing.
    constexpr int kWarmUp = 20;
    constexpr int kMeasured = 500;
    uint64_t allocations = 0;
    for (int i = 0; i < kWarmUp + kMeasured; ++i) {
        // A new counter per pass spans the whole trip of one sample, from GetBuffer through
        // Receive to its release, as it is read last in the loop body.
        test_support::AllocationCounter counter;
        IMediaSample* sample = nullptr;
        ASSERT_HRESULT_SUCCEEDED(upstream->GetBuffer(&sample, nullptr, nullptr, 0));
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memset(data, i & 0xFF, 4096);
        sample->SetActualDataLength(4096);
        REFERENCE_TIME start = i * 232199LL;
        REFERENCE_TIME stop = start + 232199;
        sample->SetTime(c.timed ? &start : nullptr, c.timed ? &stop : nullptr);
        if (c.type_specific_flags != 0) {
            ComPtr<IMediaSample2> sample2;
            ASSERT_HRESULT_SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, sample2.put_void()));
            AM_SAMPLE2_PROPERTIES props;
            // The size stops just before pMediaType, so reading and writing back the properties
            // leaves the media type and buffer fields out; only the flags change.
            constexpr DWORD kSettable = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
            ASSERT_HRESULT_SUCCEEDED(sample2->GetProperties(kSettable, reinterpret_cast<BYTE*>(&props)));
            props.dwTypeSpecificFlags = c.type_specific_flags;
            ASSERT_HRESULT_SUCCEEDED(sample2->SetProperties(kSettable, reinterpret_cast<const BYTE*>(&props)));
        }
        const HRESULT hr = receiver->Receive(sample);
        // The test's reference is released before the result is asserted, so a failure does not
        // leak the sample. With just two buffers, samples that were kept would soon leave
        // GetBuffer waiting.
        sample->Release();
        ASSERT_EQ(hr, S_OK) << "sample " << i;
        if (i >= kWarmUp) {
            allocations += counter.count();
        }
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(sink_object->counted_samples(), static_cast<size_t>(kWarmUp + kMeasured));
    // 520 samples of 4096 bytes give 2129920 bytes, which proves that the zero above was not
    // reached by dropping samples.
    EXPECT_EQ(sink_object->counted_bytes(), static_cast<uint64_t>(kWarmUp + kMeasured) * 4096u);

    ASSERT_HRESULT_SUCCEEDED(transform->Stop());
    ASSERT_HRESULT_SUCCEEDED(sink->Stop());
    upstream->Decommit();
    upstream.reset();
    receiver.reset();
    transform_out->Disconnect();
    sink_in->Disconnect();
    transform_in->Disconnect();
    source_out->Disconnect();
}

// The case names are used as test names unchanged, so each must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, SteadyStreaming, ::testing::ValuesIn(kSteadyCases),
                         [](const ::testing::TestParamInfo<SteadyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace graph_tests
