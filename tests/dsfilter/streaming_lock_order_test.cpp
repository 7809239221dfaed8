// A downstream filter that calls back into the output pin from inside a delivery, while the
// application stops the filter, must not deadlock it. Renderers do this: their seeking
// pass-through asks upstream for the stop position inside EndOfStream, and they query the
// connection or a type inside Receive.
//
// The two calls are forced to overlap with events: the sink enters its callback only once
// Stop has decommitted the input allocator, which Stop does under the filter lock and before
// it waits for the streaming call to end. A filter that takes one lock in the callback while
// Stop holds it and waits for the other hangs here for good; the test reports that as a
// failure and leaves the stuck threads behind.
#include "dsfilter/resampler_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace filter_test {
namespace {

// Long enough for any honest overlap under a loaded Wine, short enough to fail a hang.
constexpr DWORD kOverlapTimeoutMs = 20000;

// The input allocator, with an event set when it is decommitted.
class SignallingAllocator final : public ForwardingAllocator {
public:
    explicit SignallingAllocator(HANDLE decommitted) : m_decommitted(decommitted) {
        ALLOCATOR_PROPERTIES request = {2, 1 << 16, 1, 0};
        ALLOCATOR_PROPERTIES actual = {};
        m_inner->SetProperties(&request, &actual);
        m_inner->Commit();
    }

    STDMETHODIMP Decommit() override {
        const HRESULT hr = ForwardingAllocator::Decommit();
        SetEvent(m_decommitted);
        return hr;
    }

private:
    ~SignallingAllocator() override = default;

    HANDLE const m_decommitted;  // not owned
};

// What the sink does inside its stream handling; returns the callback's result.
struct Callback {
    const char* name;
    std::function<HRESULT(IPin* output, const CMediaType& connection)> call;
    HRESULT expected;
};

HRESULT connected_to(IPin* output, const CMediaType&) {
    IPin* peer = nullptr;
    const HRESULT hr = output->ConnectedTo(&peer);
    if (peer != nullptr) peer->Release();
    return hr;
}

HRESULT query_pin_info(IPin* output, const CMediaType&) {
    PIN_INFO info = {};
    const HRESULT hr = output->QueryPinInfo(&info);
    if (info.pFilter != nullptr) info.pFilter->Release();
    return hr;
}

HRESULT connection_media_type(IPin* output, const CMediaType&) {
    AM_MEDIA_TYPE type = {};
    const HRESULT hr = output->ConnectionMediaType(&type);
    FreeMediaType(type);
    return hr;
}

HRESULT query_accept(IPin* output, const CMediaType& connection) { return output->QueryAccept(&connection); }

HRESULT enum_media_types(IPin* output, const CMediaType&) {
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = output->EnumMediaTypes(&types);
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    hr = types->Next(1, &type, &fetched);
    DeleteMediaType(type);
    types->Release();
    return hr;
}

// The renderer's seeking pass-through: the output pin's IMediaSeeking, asked for the stop
// position. The stand-in upstream pin does not seek, so the answer is E_NOTIMPL; what
// matters is that it comes.
HRESULT seeking_stop_position(IPin* output, const CMediaType&) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = output->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    if (FAILED(hr)) return hr;
    LONGLONG stop = 0;
    hr = seeking->GetStopPosition(&stop);
    seeking->Release();
    return hr;
}

// A quality message: the filter passes it upstream, where nobody listens.
HRESULT quality_notify(IPin* output, const CMediaType&) {
    IQualityControl* control = nullptr;
    HRESULT hr = output->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;
    Quality quality = {Famine, 800, -100000, 0};
    hr = control->Notify(nullptr, quality);
    control->Release();
    return hr;
}

HRESULT stream_config_format(IPin* output, const CMediaType&) {
    IAMStreamConfig* config = nullptr;
    HRESULT hr = output->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE* type = nullptr;
    hr = config->GetFormat(&type);
    DeleteMediaType(type);
    config->Release();
    return hr;
}

const Callback kCallbacks[] = {
    {"ConnectedTo", connected_to, S_OK},
    {"QueryPinInfo", query_pin_info, S_OK},
    {"ConnectionMediaType", connection_media_type, S_OK},
    {"QueryAccept", query_accept, S_OK},
    {"EnumMediaTypes", enum_media_types, S_OK},
    {"SeekingGetStopPosition", seeking_stop_position, E_NOTIMPL},
    {"QualityNotify", quality_notify, VFW_E_NOT_FOUND},
    {"StreamConfigGetFormat", stream_config_format, S_OK},
};

enum class StreamCall { Receive, EndOfStream };

// Readable parameters in gtest's messages.
void PrintTo(const Callback& callback, std::ostream* out) { *out << callback.name; }
void PrintTo(StreamCall call, std::ostream* out) { *out << (call == StreamCall::Receive ? "Receive" : "EndOfStream"); }

// Everything the threads share. It is left behind when the threads hang, so a stuck thread
// never touches freed memory.
struct Overlap {
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);      // the sink is in its call
    HANDLE decommitted = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // Stop holds the filter lock
    HANDLE stream_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stop_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT callback_result = E_PENDING;
    bool callback_ran_after_decommit = false;
    HRESULT stream_result = E_PENDING;
    HRESULT stop_result = E_PENDING;
    ~Overlap() {
        CloseHandle(entered);
        CloseHandle(decommitted);
        CloseHandle(stream_done);
        CloseHandle(stop_done);
    }
};

HRESULT send_one_sample(IMemInputPin* input, IMemAllocator* allocator) {
    IMediaSample* sample = nullptr;
    HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    const std::vector<uint8_t> bytes = pattern_bytes(4410 * 4);  // 100 ms of 16-bit stereo
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, bytes.data(), bytes.size());
    sample->SetActualDataLength(static_cast<long>(bytes.size()));
    REFERENCE_TIME start = 10000000;
    REFERENCE_TIME stop = 11000000;
    sample->SetTime(&start, &stop);
    hr = input->Receive(sample);
    sample->Release();
    return hr;
}

using LockOrderCase = std::tuple<StreamCall, Callback>;

class StopDuringCallback : public ::testing::TestWithParam<LockOrderCase> {};

TEST_P(StopDuringCallback, StopAndTheStreamingCallBothComplete) {
    const StreamCall stream_call = std::get<0>(GetParam());
    const Callback& callback = std::get<1>(GetParam());
    ComScope com;
    auto overlap = std::make_unique<Overlap>();
    Overlap* shared = overlap.get();

    DownstreamPin* sink = DownstreamPin::create(false);
    sink->keep_samples = false;
    auto connected = std::make_unique<ConnectedFilter>(plain_type(2, 16, 44100), sink);
    ASSERT_EQ(connected->input_result, S_OK);
    ASSERT_EQ(connected->output_result, S_OK);
    IPin* output = connected->filter.output();
    const CMediaType connection = sink->connection_type();

    auto* allocator = new SignallingAllocator(shared->decommitted);
    IMemInputPin* input = nullptr;
    ASSERT_EQ(connected->filter.input()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
    ASSERT_EQ(input->NotifyAllocator(allocator, FALSE), S_OK);

    const std::function<void()> hook = [shared, output, &connection, call = callback.call]() {
        SetEvent(shared->entered);
        shared->callback_ran_after_decommit = WaitForSingleObject(shared->decommitted, kOverlapTimeoutMs) == WAIT_OBJECT_0;
        shared->callback_result = call(output, connection);
    };
    if (stream_call == StreamCall::Receive) {
        sink->on_receive = hook;
    } else {
        sink->on_end_of_stream = hook;
    }
    ASSERT_EQ(connected->filter.base_filter()->Pause(), S_OK);

    IPin* input_pin = connected->filter.input();
    std::thread streaming([shared, stream_call, input, input_pin, allocator]() {
        shared->stream_result =
            stream_call == StreamCall::Receive ? send_one_sample(input, allocator) : input_pin->EndOfStream();
        SetEvent(shared->stream_done);
    });
    ASSERT_EQ(WaitForSingleObject(shared->entered, kOverlapTimeoutMs), static_cast<DWORD>(WAIT_OBJECT_0));
    IBaseFilter* filter = connected->filter.base_filter();
    std::thread stopping([shared, filter]() {
        shared->stop_result = filter->Stop();
        SetEvent(shared->stop_done);
    });

    const HANDLE done[] = {shared->stream_done, shared->stop_done};
    if (WaitForMultipleObjects(2, done, TRUE, kOverlapTimeoutMs) != WAIT_OBJECT_0) {
        // A deadlock: both threads wait on the filter for good. Nothing they use may be freed.
        streaming.detach();
        stopping.detach();
        connected.release();
        overlap.release();
        FAIL() << "Stop and " << (stream_call == StreamCall::Receive ? "Receive" : "EndOfStream")
               << " deadlocked while the sink called " << callback.name << " on the output pin";
    }
    streaming.join();
    stopping.join();
    EXPECT_TRUE(shared->callback_ran_after_decommit);
    EXPECT_EQ(shared->callback_result, callback.expected);
    EXPECT_EQ(shared->stream_result, S_OK);
    EXPECT_EQ(shared->stop_result, S_OK);
    sink->on_receive = nullptr;
    sink->on_end_of_stream = nullptr;
    input->Release();
    allocator->Release();
}

std::string case_name(const ::testing::TestParamInfo<LockOrderCase>& info) {
    return std::string(std::get<0>(info.param) == StreamCall::Receive ? "Receive_" : "EndOfStream_") +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Callbacks, StopDuringCallback,
                         ::testing::Combine(::testing::Values(StreamCall::Receive, StreamCall::EndOfStream),
                                            ::testing::ValuesIn(kCallbacks)),
                         case_name);

}  // namespace
}  // namespace filter_test
