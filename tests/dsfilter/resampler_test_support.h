// Instruments for the filter's tests: media types from a few values, a stand-in upstream pin,
// a recording downstream pin with an accept rule and an optional IKsPropertySet, and a
// sample sender over the base classes' allocator.
#pragma once

#include "baseclasses/streams.h"
#include "dsfilter/resampler.h"
#include "dsfilter/resampler_inpin.h"
#include "dsfilter/resampler_outpin.h"

#include <functional>
#include <vector>

namespace filter_test {

// COM for the calling thread, for the lifetime of the object.
class ComScope {
public:
    ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComScope() { CoUninitialize(); }
};

// Plain (tag 1 or 3) and extensible (tag 0xFFFE) audio types, as an upstream filter would
// offer them: subtype from the kind, consistent block alignment and byte rate.
CMediaType plain_type(int channels, int bits, int rate, bool is_float = false);
CMediaType extensible_type(int channels, int bits, int rate, bool is_float = false, DWORD mask = 0);
// A type whose format block is exactly `bytes` long (a truncated copy of `source`'s).
CMediaType truncated_type(const CMediaType& source, ULONG bytes);
const WAVEFORMATEX& format_of(const AM_MEDIA_TYPE& type);

// A Resampler made through its factory function, with the references a test needs.
class FilterUnderTest {
public:
    FilterUnderTest();
    explicit FilterUnderTest(CUnknown* object);  // takes an object from a derived factory
    ~FilterUnderTest();
    Resampler* operator->() const { return m_filter; }
    Resampler* get() const { return m_filter; }
    IBaseFilter* base_filter() const { return m_base_filter; }
    ResamplerInputPin* input() const { return m_filter->input_pin(); }
    ResamplerOutputPin* output() const { return m_filter->output_pin(); }
    IAMStreamConfig* stream_config() const;  // no reference added

private:
    Resampler* m_filter = nullptr;
    IBaseFilter* m_base_filter = nullptr;  // the one reference that keeps the filter alive
    IAMStreamConfig* m_stream_config = nullptr;
};

// Minimal IUnknown plumbing for the stand-in pins (heap objects, reference counted).
class RefCounted {
public:
    virtual ~RefCounted() = default;
    ULONG add_ref() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG release() {
        const LONG left = InterlockedDecrement(&m_refs);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    LONG refs() const { return m_refs; }

private:
    volatile LONG m_refs = 1;
};

// What both stand-in pins share: no filter, a peer held with a reference, the connection
// type, and a fixed direction and name.
class StandInPin : public RefCounted, public IPin {
public:
    // IUnknown
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }
    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

    const CMediaType& connection_type() const { return m_type; }
    bool connected() const { return m_peer != nullptr; }

protected:
    StandInPin(PIN_DIRECTION direction, const wchar_t* name) : m_direction(direction), m_name(name) {}
    ~StandInPin() override;
    void attach(IPin* peer, const AM_MEDIA_TYPE& type);
    virtual void on_disconnect() {}

    IPin* m_peer = nullptr;
    CMediaType m_type;

private:
    const PIN_DIRECTION m_direction;
    const wchar_t* const m_name;
};

// An output pin of no filter that connects to the Resampler's input pin.
class UpstreamPin final : public StandInPin {
public:
    static UpstreamPin* create() { return new UpstreamPin(); }
    // ReceiveConnection on `input` with `type`; keeps the peer on success.
    HRESULT connect_to(IPin* input, const CMediaType& type);
    // Disconnects both ends.
    HRESULT disconnect();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    // IPin
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

private:
    UpstreamPin() : StandInPin(PINDIR_OUTPUT, L"Upstream") {}
};

// What the downstream pin saw of one delivered sample.
struct ReceivedSample {
    std::vector<uint8_t> data;
    HRESULT time_result = E_FAIL;  // GetTime's answer
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool carried_type = false;
    CMediaType type;
    DWORD stream_id = AM_STREAM_MEDIA;
};

// One IKsPropertySet call that reached the downstream pin.
struct PropertyCall {
    char method = 0;  // 'S'et, 'G'et, 'Q'uerySupported
    GUID set = {};
    DWORD id = 0;
    void* instance_data = nullptr;
    DWORD instance_length = 0;
    void* property_data = nullptr;
    DWORD data_length = 0;
};

// An input pin of no filter: accepts what `accept` allows, records samples and the stream
// events, and (when built with a property set) answers IKsPropertySet as configured.
class DownstreamPin final : public StandInPin, public IMemInputPin, public IKsPropertySet {
public:
    static DownstreamPin* create(bool with_property_set = true) { return new DownstreamPin(with_property_set); }

    std::function<bool(const AM_MEDIA_TYPE&)> accept = [](const AM_MEDIA_TYPE&) { return true; };
    bool keep_samples = true;  // false: count only, so delivery allocates nothing here
    std::vector<ReceivedSample> samples;
    long sample_count = 0;
    long long byte_count = 0;
    int end_of_stream_count = 0;
    int begin_flush_count = 0;
    int end_flush_count = 0;
    int new_segment_count = 0;
    HRESULT receive_result = S_OK;
    // Run inside EndOfStream and Receive on the delivering thread, as a renderer that calls
    // back upstream from its own stream handling would.
    std::function<void()> on_end_of_stream;
    std::function<void()> on_receive;

    std::vector<PropertyCall> property_calls;
    volatile LONG property_call_count = 0;  // counted on any thread
    // Calls during which only the test's own reference was left: the caller used an
    // interface it held no reference to. With linger_in_calls each call also yields its
    // time slice before it checks, so a release racing the call is seen.
    volatile LONG calls_without_reference = 0;
    bool linger_in_calls = false;
    HRESULT property_result = S_OK;
    DWORD bytes_returned = 0;   // what Get reports back
    DWORD type_support = 0;     // what QuerySupported reports back
    bool record_property_calls = true;

    // IUnknown (one set for all three interfaces)
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }
    // IPin
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EndOfStream() override {
        ++end_of_stream_count;
        if (on_end_of_stream) on_end_of_stream();
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { ++begin_flush_count; return S_OK; }
    STDMETHODIMP EndFlush() override { ++end_flush_count; return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { ++new_segment_count; return S_OK; }
    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    // IKsPropertySet
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length, LPVOID property_data,
                     DWORD data_length) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length, LPVOID property_data,
                     DWORD data_length, DWORD* returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

private:
    explicit DownstreamPin(bool with_property_set)
        : StandInPin(PINDIR_INPUT, L"Downstream"), m_with_property_set(with_property_set) {}
    ~DownstreamPin() override;
    void on_disconnect() override;
    void record(char method, REFGUID set, DWORD id, void* instance_data, DWORD instance_length,
                void* property_data, DWORD data_length);

    const bool m_with_property_set;
    IMemAllocator* m_allocator = nullptr;
};

// An allocator that passes every call to a CMemAllocator of the base classes; tests derive
// from it to fail or watch some of the calls.
class ForwardingAllocator : public RefCounted, public IMemAllocator {
public:
    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }
    // IMemAllocator
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        return m_inner->SetProperties(request, actual);
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override { return m_inner->GetProperties(props); }
    STDMETHODIMP Commit() override { return m_inner->Commit(); }
    STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                           DWORD flags) override {
        return m_inner->GetBuffer(sample, start, stop, flags);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return m_inner->ReleaseBuffer(sample); }

protected:
    ForwardingAllocator();
    ~ForwardingAllocator() override;

    IMemAllocator* m_inner = nullptr;  // one reference
};

// Samples for the Resampler's input pin from a CMemAllocator of the base classes.
class SampleSender {
public:
    explicit SampleSender(IPin* input, long buffer_bytes = 1 << 20, long buffers = 2);
    ~SampleSender();
    struct Options {
        bool with_times = true;
        bool with_stop = true;  // false: a start time only (VFW_S_NO_STOP_TIME)
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        const AM_MEDIA_TYPE* type = nullptr;  // carried by the sample when set
        DWORD stream_id = AM_STREAM_MEDIA;
    };
    HRESULT send(const std::vector<uint8_t>& bytes, const Options& options);
    HRESULT send(const uint8_t* bytes, long length, const Options& options);

private:
    IMemInputPin* m_input = nullptr;
    IMemAllocator* m_allocator = nullptr;
};

// An upstream pin connected to the filter's input for this object's lifetime.
class InputConnection {
public:
    InputConnection(IPin* input, const CMediaType& type) : pin(UpstreamPin::create()), result(pin->connect_to(input, type)) {}
    InputConnection(const InputConnection&) = delete;
    InputConnection& operator=(const InputConnection&) = delete;
    ~InputConnection() {
        pin->disconnect();
        pin->Release();
    }
    void disconnect() { pin->disconnect(); }
    UpstreamPin* const pin;
    const HRESULT result;
};

// Upstream -> Resampler -> downstream, connected pin to pin without a graph.
class ConnectedFilter {
public:
    // `object` is a filter from a derived factory; null makes a plain Resampler. `config`
    // is set through IAMStreamConfig after the input connects and before the output does.
    ConnectedFilter(const CMediaType& input_type, DownstreamPin* downstream = nullptr,
                    const AM_MEDIA_TYPE* output_type = nullptr, CUnknown* object = nullptr,
                    const CMediaType* config = nullptr);
    ~ConnectedFilter();
    FilterUnderTest filter;
    UpstreamPin* upstream = nullptr;
    DownstreamPin* downstream = nullptr;
    HRESULT input_result = E_FAIL;
    HRESULT config_result = S_OK;
    HRESULT output_result = E_FAIL;
};

// The engine converting the chunks in order as one stream: the reference for what the
// filter delivers (the engine is split-invariant).
std::vector<uint8_t> engine_conversion(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out,
                                       const std::vector<std::vector<uint8_t>>& chunks);

// One block of output audio with its times.
struct TimedBlock {
    std::vector<uint8_t> bytes;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
};

// What a regulator of the given output format, reset, makes of the blocks in order: every
// non-empty block it delivers, pending audio fetched into buffers of `capacity` bytes.
std::vector<TimedBlock> regulated_reference(const WAVEFORMATEX& format, const std::vector<TimedBlock>& blocks,
                                            int32_t capacity);

// Deterministic test signal: a byte pattern that differs from frame to frame.
std::vector<uint8_t> pattern_bytes(size_t bytes, uint32_t seed = 1);

}  // namespace filter_test
