/*
 * Acts as a renderer that records what arrives at its single input pin, so that a test can examine
 * it later. Calls on the pin pass the base class checks, then go to the filter, which appends
 * samples and events to lists under m_mutex. A test thread reads copies of those lists, or waits
 * on m_changed for end of stream or a held sample. An optional gate blocks Receive after a chosen
 * number of samples; a flush, a stop or the test opens it. End of stream posts EC_COMPLETE at once
 * when running, otherwise at the next Run.
 */
#include "graph_support/recording_sink.h"

#include <chrono>
#include <cstddef>

namespace graph_support {

namespace {

// {2F7B9E14-5C63-4D8A-B1E2-7A0C3F96D845}: the class id the sink reports; never registered.
const CLSID kRecordingSinkClass = {0x2f7b9e14, 0x5c63, 0x4d8a, {0xb1, 0xe2, 0x7a, 0x0c, 0x3f, 0x96, 0xd8, 0x45}};

}  // namespace

// Translates pin calls into records kept by the filter. It reads the filter's settings under
// m_mutex, since a test may change them from another thread.
class RecordingSink::Pin : public CBaseInputPin {
public:
    Pin(RecordingSink* sink, HRESULT* phr)
        : CBaseInputPin(NAME("recording sink pin"), sink, &sink->m_lock, phr, L"In"), m_sink(sink) {}

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (pmt == nullptr) {
            return E_POINTER;
        }
        return m_sink->accepts(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
        if (pMediaType == nullptr) {
            return E_POINTER;
        }
        if (iPosition < 0) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> lock(m_sink->m_mutex);
        // Proposes the accept list in its own order. An empty list accepts every type but proposes
        // none.
        if (!m_sink->m_propose || static_cast<size_t>(iPosition) >= m_sink->m_accept.size()) {
            return VFW_S_NO_MORE_ITEMS;
        }
        return pMediaType->Set(m_sink->m_accept[static_cast<size_t>(iPosition)]);
    }

    // The setting is copied so that m_mutex is not held during the base class call. When refusing,
    // the out-pointer is cleared and the output pin has to bring its own allocator.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
        bool offer = true;
        {
            std::lock_guard<std::mutex> lock(m_sink->m_mutex);
            offer = m_sink->m_offer_allocator;
        }
        if (!offer) {
            if (ppAllocator != nullptr) {
                *ppAllocator = nullptr;
            }
            return VFW_E_NO_ALLOCATOR;
        }
        return CBaseInputPin::GetAllocator(ppAllocator);
    }

    STDMETHODIMP Receive(IMediaSample* pSample) override {
        // The base class checks the state and fills m_SampleProps, which is read below. Anything
        // but S_OK, including a success code such as S_FALSE, goes back to the caller with nothing
        // recorded.
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr != S_OK) {
            return hr;
        }
        // A renderer follows a type change announced by the sample it accepted.
        if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0) {
            AM_MEDIA_TYPE* carried = nullptr;
            if (pSample->GetMediaType(&carried) == S_OK && carried != nullptr) {
                // A copy of its own, because the carried type is freed below. The pin's type
                // changes before the sample is recorded, so a test that sees the sample can also
                // see the new type.
                const CMediaType type(*carried);
                SetMediaType(&type);
            }
            DeleteMediaType(carried);
        }
        m_sink->on_sample(pSample);
        return S_OK;
    }

    STDMETHODIMP EndOfStream() override {
        // An end of stream that the base class does not let through is neither counted nor
        // recorded.
        const HRESULT hr = CheckStreaming();
        if (hr != S_OK) {
            return hr;
        }
        m_sink->on_end_of_stream();
        return S_OK;
    }

    STDMETHODIMP BeginFlush() override {
        // The base class must mark the pin as flushing before the gate opens: a sample held in
        // on_sample checks IsFlushing when it wakes, and would otherwise be recorded as part of
        // the stream.
        const HRESULT hr = CBaseInputPin::BeginFlush();
        RecordedEvent event{StreamEvent::BeginFlush};
        m_sink->record_event(event);
        {
            // A flush releases a held Receive, as a renderer's flush releases a waiting one.
            std::lock_guard<std::mutex> lock(m_sink->m_mutex);
            m_sink->m_gate_armed = false;
            // An end of stream received before the flush belongs to the discarded data, so it must
            // not complete the next run.
            m_sink->m_complete_pending = false;
        }
        m_sink->m_changed.notify_all();
        return hr;
    }

    STDMETHODIMP EndFlush() override {
        // Recorded while the pin is still flushing, so no sample of the new stream can come ahead
        // of this event. bytes_since_last_flush depends on that order.
        RecordedEvent event{StreamEvent::EndFlush};
        m_sink->record_event(event);
        return CBaseInputPin::EndFlush();
    }

    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
        CBaseInputPin::NewSegment(tStart, tStop, dRate);
        RecordedEvent event{StreamEvent::NewSegment};
        event.segment_start = tStart;
        event.segment_stop = tStop;
        event.segment_rate = dRate;
        m_sink->record_event(event);
        return S_OK;
    }

private:
    RecordingSink* const m_sink;
};

ComPtr<IBaseFilter> RecordingSink::create(std::vector<CMediaType> accept, RecordingSink** self) {
    // The raw pointer given out through self holds no reference; the returned ComPtr keeps the
    // filter alive.
    auto* sink = new RecordingSink(std::move(accept));
    if (self != nullptr) {
        *self = sink;
    }
    return ComPtr<IBaseFilter>::share(static_cast<IBaseFilter*>(sink));
}

RecordingSink::RecordingSink(std::vector<CMediaType> accept)
    : CBaseFilter(NAME("recording sink"), nullptr, &m_lock, kRecordingSinkClass), m_accept(std::move(accept)) {
    HRESULT hr = S_OK;
    m_pin.reset(new Pin(this, &hr));
    // Built after the pin because it forwards seeking through it to the filter upstream.
    m_seeking.reset(new CSeekingPassThru(NAME("recording sink seeking"), GetOwner(), &hr, m_pin.get()));
}

RecordingSink::~RecordingSink() = default;

STDMETHODIMP RecordingSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // Together with GetMiscFlags this tells the filter graph that the sink is a renderer, whose
    // EC_COMPLETE it should wait for.
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags)) {
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IMediaSeeking)) {
        // Calls the non-delegating version, since the helper was created with this filter's owner
        // as its outer object and a plain QueryInterface would come back here.
        return m_seeking->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The gate is opened before the base class stops, so a Receive held in on_sample can return
// instead of keeping the upstream thread blocked during the stop.
STDMETHODIMP RecordingSink::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gate_armed = false;
        m_complete_pending = false;
    }
    m_changed.notify_all();
    return CBaseFilter::Stop();
}

STDMETHODIMP RecordingSink::Pause() {
    return CBaseFilter::Pause();
}

STDMETHODIMP RecordingSink::Run(REFERENCE_TIME tStart) {
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr)) {
        return hr;
    }
    bool post = false;
    {
        // Taking and clearing the flag in one step posts a deferred completion only once. The
        // event itself is sent after the lock is released.
        std::lock_guard<std::mutex> lock(m_mutex);
        post = m_complete_pending;
        m_complete_pending = false;
    }
    if (post) {
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    return hr;
}

STDMETHODIMP_(ULONG) RecordingSink::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

int RecordingSink::GetPinCount() {
    return 1;
}

CBasePin* RecordingSink::GetPin(int n) {
    return n == 0 ? m_pin.get() : nullptr;
}

// Affects later type checks and proposals; an existing connection is not checked again.
void RecordingSink::set_accept(std::vector<CMediaType> accept) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accept = std::move(accept);
}

void RecordingSink::set_propose(bool propose) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_propose = propose;
}

void RecordingSink::set_offer_allocator(bool offer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offer_allocator = offer;
}

// In this mode samples raise two counters only: they are not stored, produce no event and pass the
// gate without being held.
void RecordingSink::set_count_only(bool count_only) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count_only = count_only;
}

size_t RecordingSink::counted_samples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counted_samples;
}

uint64_t RecordingSink::counted_bytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counted_bytes;
}

// hold_after(2) lets two samples through and blocks the third inside Receive; 0 blocks the next
// one.
void RecordingSink::hold_after(size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gate_armed = true;
    m_gate_remaining = count;
}

// Disarms the gate altogether, so later samples pass freely until hold_after is called again.
void RecordingSink::release_gate() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gate_armed = false;
    }
    m_changed.notify_all();
}

// True only while a sample is actually waiting at the gate, so on success the streaming thread is
// known to be blocked. Arming the gate alone does not satisfy it.
bool RecordingSink::wait_until_held(DWORD timeout_ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_held; });
}

std::vector<RecordedSample> RecordingSink::samples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

std::vector<RecordedEvent> RecordingSink::events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

// Joins the samples in order of arrival, including those from before a flush.
std::vector<BYTE> RecordingSink::all_bytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<BYTE> bytes;
    for (const RecordedSample& sample : m_samples) {
        bytes.insert(bytes.end(), sample.bytes.begin(), sample.bytes.end());
    }
    return bytes;
}

// Counts samples up to the last EndFlush to find where to start. For the events Sample, Sample,
// EndFlush, Sample it starts at index 2 and returns only the third sample's bytes; with no flush
// it returns everything.
std::vector<BYTE> RecordingSink::bytes_since_last_flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t first_sample = 0;
    size_t samples_seen = 0;
    for (const RecordedEvent& event : m_events) {
        if (event.kind == StreamEvent::Sample) {
            ++samples_seen;
        } else if (event.kind == StreamEvent::EndFlush) {
            first_sample = samples_seen;
        }
    }
    std::vector<BYTE> bytes;
    for (size_t i = first_sample; i < m_samples.size(); ++i) {
        bytes.insert(bytes.end(), m_samples[i].bytes.begin(), m_samples[i].bytes.end());
    }
    return bytes;
}

size_t RecordingSink::end_of_stream_count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_end_of_stream;
}

// Samples and events are emptied together because each event's sample_index refers to the sample
// list. The gate, the settings and a pending completion are left as they are.
void RecordingSink::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.clear();
    m_events.clear();
    m_end_of_stream = 0;
    m_counted_samples = 0;
    m_counted_bytes = 0;
}

// The count is the total since the last clear, not the number of new arrivals, so the wait ends at
// once if it has already been reached.
bool RecordingSink::wait_for_end_of_stream(size_t count, DWORD timeout_ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [this, count] { return m_end_of_stream >= count; });
}

CMediaType RecordingSink::connection_type() {
    // Uses the filter's m_lock, which the pin was created with, and not m_mutex, which guards only
    // the recordings and settings.
    CAutoLock lock(&m_lock);
    return m_pin->IsConnected() ? m_pin->CurrentMediaType() : CMediaType();
}

IPin* RecordingSink::input_peer() {
    return m_pin->GetConnected();
}

bool RecordingSink::accepts(const CMediaType& type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_accept.empty()) {
        return true;
    }
    for (const CMediaType& entry : m_accept) {
        // An entry with open fields matches on the fields it does specify; a complete entry must
        // be equal to the type.
        if (entry.IsPartiallySpecified() ? type.MatchesPartial(&entry) : type == entry) {
            return true;
        }
    }
    return false;
}

void RecordingSink::record_event(const RecordedEvent& event) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    // Wakes waiters after the mutex is released. Each of them tests its own condition again, so an
    // unrelated event does no harm.
    m_changed.notify_all();
}

void RecordingSink::on_sample(IMediaSample* sample) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns without a notification, so a test in this mode should wait for end of stream
        // before it reads the counters.
        if (m_count_only) {
            ++m_counted_samples;
            m_counted_bytes += static_cast<uint64_t>(sample->GetActualDataLength());
            return;
        }
        if (m_gate_armed) {
            if (m_gate_remaining > 0) {
                --m_gate_remaining;
            } else {
                m_held = true;
                m_changed.notify_all();
                // The wait gives up m_mutex, which lets release_gate, BeginFlush and Stop take it
                // to open the gate. m_held was announced just before so that wait_until_held
                // returns.
                m_changed.wait(lock, [this] { return !m_gate_armed; });
                m_held = false;
            }
        }
    }
    // A sample released by a flush belongs to the flushed stream: dropped, as a renderer
    // drops it.
    if (m_pin->IsFlushing()) {
        return;
    }
    // The record is filled without the lock, as the calls into the sample do not touch shared
    // lists.
    RecordedSample record;
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data)) && data != nullptr) {
        record.bytes.assign(data, data + sample->GetActualDataLength());
    }
    // The result code is kept because it tells whether the start and stop times were set.
    record.time_result = sample->GetTime(&record.start, &record.stop);
    record.sync_point = sample->IsSyncPoint() == S_OK;
    record.discontinuity = sample->IsDiscontinuity() == S_OK;
    record.preroll = sample->IsPreroll() == S_OK;
    record.media_time_result = sample->GetMediaTime(&record.media_start, &record.media_stop);
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
        AM_SAMPLE2_PROPERTIES props;
        // Asks only for the fields before pMediaType, which include the two read here; the media
        // type is fetched separately below.
        constexpr DWORD kSettable = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
        if (SUCCEEDED(sample2->GetProperties(kSettable, reinterpret_cast<BYTE*>(&props)))) {
            record.type_specific_flags = props.dwTypeSpecificFlags;
            record.stream_id = props.dwStreamId;
        }
        sample2->Release();
    }
    AM_MEDIA_TYPE* carried = nullptr;
    if (sample->GetMediaType(&carried) == S_OK && carried != nullptr) {
        record.type.emplace(*carried);
    }
    DeleteMediaType(carried);
    record.state = m_State;

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        RecordedEvent event{StreamEvent::Sample};
        // The size before the push is the new sample's index. Sample and event are added under one
        // lock, so a reader never finds one without the other.
        event.sample_index = m_samples.size();
        m_samples.push_back(std::move(record));
        m_events.push_back(event);
    }
    m_changed.notify_all();
}

void RecordingSink::on_end_of_stream() {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(RecordedEvent{StreamEvent::EndOfStream});
        ++m_end_of_stream;
        // Run changes the state before it looks for a pending completion. An end of stream that
        // still sees the paused state therefore sets the flag in time for Run to post it, and one
        // that sees running posts it here.
        if (m_State == State_Running) {
            post = true;
        } else {
            m_complete_pending = true;
        }
    }
    if (post) {
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    m_changed.notify_all();
}

}  // namespace graph_support
