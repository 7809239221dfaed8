#include "resampler_test_support.h"

#include "convert/format_converter.h"
#include "convert/wave_format.h"
#include "dsfilter/audio_regulator.h"
#include "dsfilter/wave_media_type.h"

#include <cstring>

namespace filter_test {

namespace {

// Copies the text with its terminator into task memory, which the receiver frees with
// CoTaskMemFree. "In" takes 3 characters, so 6 bytes with the 2-byte wchar_t of Windows. Null
// means the allocation failed.
LPWSTR task_string(const wchar_t* text) {
    const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    LPWSTR copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) std::memcpy(copy, text, bytes);
    return copy;
}

}  // namespace

CMediaType plain_type(int channels, int bits, int rate, bool is_float) {
    WAVEFORMATEX format = {};
    format.wFormatTag = is_float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = static_cast<WORD>(bits);
    // One frame across all channels: 2 channels of 16 bits give 4 bytes, and at 48000 frames a
    // second the next line gives 192000 bytes a second. cbSize stays 0 from the initialiser, as no
    // extra bytes follow.
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(is_float ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    type.SetSampleSize(format.nBlockAlign);
    // SetFormat copies the structure into the type's own block, so the local may go out of scope.
    type.SetFormat(reinterpret_cast<BYTE*>(&format), sizeof(format));
    return type;
}

CMediaType extensible_type(int channels, int bits, int rate, bool is_float, DWORD mask) {
    CMediaType type;
    fill_media_type(make_extensible_format(is_float, channels, bits, rate, mask), &type);
    return type;
}

// Shortens the format block and leaves the rest of the type as it was, for checking how a block
// that is too small is handled. bytes must not exceed the source's format length, because that
// range is read from the source.
CMediaType truncated_type(const CMediaType& source, ULONG bytes) {
    CMediaType type(source);
    std::vector<BYTE> block(source.Format(), source.Format() + bytes);
    type.SetFormat(block.data(), bytes);
    return type;
}

// The reference points into the type's own block, so it lasts only while that block does. The type
// must have a block, as pbFormat is used unchecked.
const WAVEFORMATEX& format_of(const AM_MEDIA_TYPE& type) {
    return *reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}

// The same seed and length give the same bytes on each run, so failures can be repeated. Unsigned
// arithmetic wraps by definition. The top byte is taken because the low bits of such a generator
// repeat after very few steps; the lowest one merely alternates.
std::vector<uint8_t> pattern_bytes(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> data(bytes);
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return data;
}

std::vector<uint8_t> engine_conversion(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out,
                                       const std::vector<std::vector<uint8_t>>& chunks) {
    // One converter handles all chunks, so whatever it keeps from one call to the next carries
    // over as in a stream. The chunks should therefore be cut as the samples sent to the filter
    // are.
    FormatConverter converter;
    converter.set_input_format(in);
    converter.set_output_format(out);
    const size_t out_frame = static_cast<size_t>(out.Format.nChannels) * (out.Format.wBitsPerSample / 8);
    std::vector<uint8_t> result;
    for (const auto& chunk : chunks) {
        // At most ceil(F x out rate / in rate) frames, plus one for a partial input frame.
        // In 64 bits: frames x rate overflows a 32-bit size_t from a second of audio on.
        const uint64_t frames = chunk.size() / in.Format.nBlockAlign;
        // For 441 frames from 44100 to 48000 Hz the rounded-up quotient is 480, and the extra
        // frame makes 481.
        const auto out_frames = static_cast<size_t>(
            (frames * out.Format.nSamplesPerSec + in.Format.nSamplesPerSec - 1) / in.Format.nSamplesPerSec + 1);
        std::vector<uint8_t> buffer(out_frames * out_frame);
        const int32_t written = converter.convert(chunk.data(), static_cast<int32_t>(chunk.size()), buffer.data());
        // The buffer is sized for the worst case, so only the bytes reported as written are kept.
        result.insert(result.end(), buffer.begin(), buffer.begin() + written);
    }
    return result;
}

// Produces the blocks expected from a regulated stream. One block in can give none, one or several
// out, so the result need not line up with the input by index. capacity limits the room offered
// for each piece of owed audio.
std::vector<TimedBlock> regulated_reference(const WAVEFORMATEX& format, const std::vector<TimedBlock>& blocks,
                                            int32_t capacity) {
    AudioRegulator regulator;
    regulator.Init(static_cast<int32_t>(format.nSamplesPerSec), format.nChannels, format.wBitsPerSample,
                   is_float_format(*to_extensible(&format, sizeof(WAVEFORMATEX))));
    regulator.Reset();
    std::vector<TimedBlock> delivered;
    for (const TimedBlock& block : blocks) {
        TimedBlock out{std::vector<uint8_t>(block.bytes.size()), block.start, block.stop};
        int32_t size = static_cast<int32_t>(block.bytes.size());
        // size is passed both as the input length and by address, where it returns the length
        // produced. The times start as the block's own and may be changed by the call.
        bool owed = regulator.Run(block.bytes.data(), size, out.bytes.data(), &size, &out.start, &out.stop);
        out.bytes.resize(static_cast<size_t>(size));
        if (size > 0) delivered.push_back(out);
        // Owed output is fetched until the regulator reports none left, before the next block goes
        // in, which keeps the delivered blocks in order. Empty results are dropped here as well.
        while (owed) {
            TimedBlock extra{std::vector<uint8_t>(static_cast<size_t>(capacity)), 0, 0};
            int32_t extra_size = capacity;
            owed = regulator.RunPending(extra.bytes.data(), &extra_size, &extra.start, &extra.stop);
            extra.bytes.resize(static_cast<size_t>(extra_size));
            if (extra_size > 0) delivered.push_back(extra);
        }
    }
    return delivered;
}

// FilterUnderTest

FilterUnderTest::FilterUnderTest() : FilterUnderTest(Resampler::CreateInstance(nullptr, nullptr)) {}

// Accepts any object that is a Resampler, including the test subclasses. A null object leaves the
// pointers unset, which the destructor allows for.
FilterUnderTest::FilterUnderTest(CUnknown* object) {
    if (object == nullptr) return;
    // This query takes the first reference to the new object; releasing it in the destructor is
    // what ends the filter.
    object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&m_base_filter));
    m_filter = static_cast<Resampler*>(m_base_filter);
    // Called for its side effect: the pins are created on request, and the output pin is needed on
    // the next line.
    m_filter->GetPin(0);
    if (m_filter->output_pin() != nullptr) {
        m_filter->output_pin()->NonDelegatingQueryInterface(IID_IAMStreamConfig,
                                                            reinterpret_cast<void**>(&m_stream_config));
    }
}

FilterUnderTest::~FilterUnderTest() {
    // A base class pin counts its references on its filter, so this pointer keeps the filter alive
    // too. Both releases are needed before the filter is destroyed.
    if (m_stream_config != nullptr) m_stream_config->Release();
    if (m_base_filter != nullptr) m_base_filter->Release();
}

// The pointer is lent without a new reference, so callers must not release it.
IAMStreamConfig* FilterUnderTest::stream_config() const { return m_stream_config; }

// StandInPin

StandInPin::~StandInPin() {
    if (m_peer != nullptr) m_peer->Release();
}

// Meant for an unconnected pin: m_peer is overwritten without releasing an earlier peer.
void StandInPin::attach(IPin* peer, const AM_MEDIA_TYPE& type) {
    m_peer = peer;
    m_peer->AddRef();
    m_type = type;
}

// Ends this side only; the peer is not told and must be disconnected by the caller. The hook runs
// after m_peer is cleared, so a subclass already sees an unconnected pin.
STDMETHODIMP StandInPin::Disconnect() {
    if (m_peer == nullptr) return S_FALSE;
    m_peer->Release();
    m_peer = nullptr;
    on_disconnect();
    return S_OK;
}

STDMETHODIMP StandInPin::ConnectedTo(IPin** pin) {
    *pin = m_peer;
    if (m_peer == nullptr) return VFW_E_NOT_CONNECTED;
    // The caller receives its own reference and has to release it.
    m_peer->AddRef();
    return S_OK;
}

STDMETHODIMP StandInPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (m_peer == nullptr) return VFW_E_NOT_CONNECTED;
    // The copy has its own format block, which the caller frees with FreeMediaType.
    return CopyMediaType(type, &m_type);
}

STDMETHODIMP StandInPin::QueryPinInfo(PIN_INFO* info) {
    info->pFilter = nullptr;
    info->dir = m_direction;
    wcsncpy(info->achName, m_name, MAX_PIN_NAME - 1);
    // wcsncpy adds no terminator when the name fills the space it is given, so the last character
    // is set explicitly.
    info->achName[MAX_PIN_NAME - 1] = 0;
    return S_OK;
}

STDMETHODIMP StandInPin::QueryDirection(PIN_DIRECTION* direction) {
    *direction = m_direction;
    return S_OK;
}

STDMETHODIMP StandInPin::QueryId(LPWSTR* id) {
    *id = task_string(m_name);
    return *id != nullptr ? S_OK : E_OUTOFMEMORY;
}

// UpstreamPin

HRESULT UpstreamPin::connect_to(IPin* input, const CMediaType& type) {
    // The filter's pin decides first, and the peer is recorded only on success. A refused type
    // thus leaves this pin unconnected.
    HRESULT hr = input->ReceiveConnection(this, &type);
    if (SUCCEEDED(hr)) attach(input, type);
    return hr;
}

HRESULT UpstreamPin::disconnect() {
    if (m_peer == nullptr) return S_FALSE;
    // The peer must be told first, because the local Disconnect releases and clears m_peer. The
    // result returned is the peer's.
    HRESULT hr = m_peer->Disconnect();
    Disconnect();
    return hr;
}

STDMETHODIMP UpstreamPin::QueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
        *ppv = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// DownstreamPin

DownstreamPin::~DownstreamPin() {
    if (m_allocator != nullptr) m_allocator->Release();
}

void DownstreamPin::on_disconnect() {
    if (m_allocator != nullptr) {
        m_allocator->Release();
        // Cleared so that neither a second disconnect nor the destructor releases the allocator
        // again.
        m_allocator = nullptr;
    }
}

// Each interface is a separate base with its own address, so the cast has to name the one
// requested. With m_with_property_set off, the pin looks like a renderer that has no
// IKsPropertySet.
STDMETHODIMP DownstreamPin::QueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
        *ppv = static_cast<IPin*>(this);
    } else if (IsEqualIID(riid, IID_IMemInputPin)) {
        *ppv = static_cast<IMemInputPin*>(this);
    } else if (m_with_property_set && IsEqualIID(riid, IID_IKsPropertySet)) {
        *ppv = static_cast<IKsPropertySet*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP DownstreamPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    // An existing connection is reported before the type is examined, so even an acceptable type
    // gets VFW_E_ALREADY_CONNECTED.
    if (m_peer != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!accept(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
    attach(connector, *type);
    return S_OK;
}

STDMETHODIMP DownstreamPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    return type != nullptr && accept(*type) ? S_OK : S_FALSE;
}

STDMETHODIMP DownstreamPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    if (allocator == nullptr) return E_POINTER;
    // The new reference is taken before the old one is dropped, so being handed the same allocator
    // twice cannot destroy it in between.
    allocator->AddRef();
    if (m_allocator != nullptr) m_allocator->Release();
    m_allocator = allocator;
    return S_OK;
}

// The counters and the callback run for every sample, even when keep_samples is off.
// receive_result is returned after recording, so a sample the test chooses to refuse still appears
// in the list.
STDMETHODIMP DownstreamPin::Receive(IMediaSample* sample) {
    ++sample_count;
    byte_count += sample->GetActualDataLength();
    if (on_receive) on_receive();
    if (!keep_samples) return receive_result;
    ReceivedSample received;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The bytes are copied because the sample's buffer can be reused once the sender releases it.
    received.data.assign(data, data + sample->GetActualDataLength());
    // The result is kept with the times because it tells a sample with both times from one with
    // only a start or none.
    received.time_result = sample->GetTime(&received.start, &received.stop);
    AM_MEDIA_TYPE* type = nullptr;
    // S_FALSE means the sample announces no type change. On S_OK the structure belongs to this
    // method, and DeleteMediaType frees it along with its format block.
    if (sample->GetMediaType(&type) == S_OK && type != nullptr) {
        received.carried_type = true;
        received.type = *type;
        DeleteMediaType(type);
    }
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
        AM_SAMPLE2_PROPERTIES properties = {};
        if (SUCCEEDED(sample2->GetProperties(sizeof(properties), reinterpret_cast<BYTE*>(&properties)))) {
            received.stream_id = properties.dwStreamId;
        }
        sample2->Release();
    }
    samples.push_back(std::move(received));
    return receive_result;
}

// Stops at the first result other than S_OK, S_FALSE included. If the third of four samples is
// refused, processed is 2 and the fourth is never looked at.
STDMETHODIMP DownstreamPin::ReceiveMultiple(IMediaSample** list, long count, long* processed) {
    *processed = 0;
    for (long i = 0; i < count; ++i) {
        HRESULT hr = Receive(list[i]);
        if (hr != S_OK) return hr;
        ++*processed;
    }
    return S_OK;
}

void DownstreamPin::record(char method, REFGUID set, DWORD id, void* instance_data, DWORD instance_length,
                           void* property_data, DWORD data_length) {
    // The counters are interlocked so that calls from several threads add up, but the list below
    // is appended to without a lock. Tests with concurrent callers need record_property_calls off.
    InterlockedIncrement(&property_call_count);
    if (linger_in_calls) {
        // Yielding here gives another thread the chance to disconnect and release the pin while
        // the call is in progress, before the count is examined.
        for (int i = 0; i < 4; ++i) SwitchToThread();
    }
    // The test holds one reference itself, so a caller that keeps its own during the call brings
    // the count to at least 2. A count of 1 means the call was made without one.
    if (refs() < 2) InterlockedIncrement(&calls_without_reference);
    if (!record_property_calls) return;
    PropertyCall call;
    call.method = method;
    call.set = set;
    call.id = id;
    // Only the addresses are noted, not the data behind them, which may be gone by the time the
    // test looks.
    call.instance_data = instance_data;
    call.instance_length = instance_length;
    call.property_data = property_data;
    call.data_length = data_length;
    property_calls.push_back(call);
}

STDMETHODIMP DownstreamPin::Set(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length,
                                LPVOID property_data, DWORD data_length) {
    record('S', set, id, instance_data, instance_length, property_data, data_length);
    return property_result;
}

STDMETHODIMP DownstreamPin::Get(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length,
                                LPVOID property_data, DWORD data_length, DWORD* returned) {
    record('G', set, id, instance_data, instance_length, property_data, data_length);
    // The length is reported even when property_result is a failure, and property_data is left
    // unwritten.
    if (returned != nullptr) *returned = bytes_returned;
    return property_result;
}

STDMETHODIMP DownstreamPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    record('Q', set, id, nullptr, 0, nullptr, 0);
    if (support != nullptr) *support = type_support;
    return property_result;
}

// SampleSender

// ForwardingAllocator

ForwardingAllocator::ForwardingAllocator() {
    HRESULT hr = S_OK;
    CMemAllocator* inner = new CMemAllocator(NAME("forwarded allocator"), nullptr, &hr);
    // The new allocator starts without references; this query takes the one that the destructor
    // releases.
    inner->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_inner));
}

ForwardingAllocator::~ForwardingAllocator() { m_inner->Release(); }

STDMETHODIMP ForwardingAllocator::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // Answers for itself and does not pass queries on, so a caller cannot reach the inner
    // CMemAllocator this way.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
        *ppv = static_cast<IMemAllocator*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// SampleSender

SampleSender::SampleSender(IPin* input, long buffer_bytes, long buffers) {
    input->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_input));
    HRESULT hr = S_OK;
    CMemAllocator* allocator = new CMemAllocator(NAME("test samples"), nullptr, &hr);
    allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_allocator));
    // The structure takes the buffer count before the size, the reverse of the constructor's
    // arguments. Alignment is 1 and there is no prefix.
    ALLOCATOR_PROPERTIES request = {buffers, buffer_bytes, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    m_allocator->SetProperties(&request, &actual);
    // The buffers exist only after Commit; before it, GetBuffer in send would fail.
    m_allocator->Commit();
    // FALSE says that the samples are not read-only.
    if (m_input != nullptr) m_input->NotifyAllocator(m_allocator, FALSE);
}

SampleSender::~SampleSender() {
    if (m_allocator != nullptr) {
        // Decommitting first lets the allocator free its buffers once no sample is outstanding.
        m_allocator->Decommit();
        m_allocator->Release();
    }
    if (m_input != nullptr) m_input->Release();
}

HRESULT SampleSender::send(const std::vector<uint8_t>& bytes, const Options& options) {
    return send(bytes.data(), static_cast<long>(bytes.size()), options);
}

// length must fit the buffer size given to the constructor, as the copy is not limited here.
HRESULT SampleSender::send(const uint8_t* bytes, long length, const Options& options) {
    IMediaSample* sample = nullptr;
    // Without flags this waits for a free buffer, so it blocks while the receiver holds on to all
    // of them.
    HRESULT hr = m_allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // An empty vector may have a null data pointer, so nothing is copied for length 0 and the
    // sample is sent empty.
    if (length > 0) std::memcpy(data, bytes, static_cast<size_t>(length));
    sample->SetActualDataLength(length);
    if (options.with_times) {
        REFERENCE_TIME start = options.start;
        REFERENCE_TIME stop = options.stop;
        // A null stop makes a sample that has only a start time.
        sample->SetTime(&start, options.with_stop ? &stop : nullptr);
    }
    if (options.type != nullptr) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(options.type));
    if (options.stream_id != AM_STREAM_MEDIA) {
        IMediaSample2* sample2 = nullptr;
        if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
            AM_SAMPLE2_PROPERTIES properties = {};
            // The current properties are read, one field is changed and all are written back, so
            // the length, times and type set above survive. It therefore has to come after those
            // calls.
            sample2->GetProperties(sizeof(properties), reinterpret_cast<BYTE*>(&properties));
            properties.dwStreamId = options.stream_id;
            sample2->SetProperties(sizeof(properties), reinterpret_cast<const BYTE*>(&properties));
            sample2->Release();
        }
    }
    hr = m_input->Receive(sample);
    // Gives up the sender's reference; the buffer returns to the allocator unless the receiver
    // kept the sample.
    sample->Release();
    return hr;
}

// ConnectedFilter

ConnectedFilter::ConnectedFilter(const CMediaType& input_type, DownstreamPin* downstream_pin,
                                 const AM_MEDIA_TYPE* output_type, CUnknown* object, const CMediaType* config)
    : filter(object != nullptr ? object : Resampler::CreateInstance(nullptr, nullptr)),
      upstream(UpstreamPin::create()),
      downstream(downstream_pin != nullptr ? downstream_pin : DownstreamPin::create()) {
    // The results are stored and not asserted, so a test can examine a refused connection. The
    // format is set between the two connections, so the output is connected with it already in
    // place.
    input_result = upstream->connect_to(filter.input(), input_type);
    if (config != nullptr) config_result = filter.stream_config()->SetFormat(const_cast<CMediaType*>(config));
    output_result = filter.output()->Connect(downstream, output_type);
}

ConnectedFilter::~ConnectedFilter() {
    // Base class pins refuse to disconnect while their filter is running or paused, so it is
    // stopped first.
    filter.base_filter()->Stop();
    if (filter.output()->IsConnected()) {
        filter.output()->Disconnect();
        downstream->Disconnect();
    }
    upstream->disconnect();
    upstream->Release();
    downstream->Release();
}

}  // namespace filter_test
