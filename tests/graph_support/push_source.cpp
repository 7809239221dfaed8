/*
 * Plays a fixed list of buffers into a graph from a thread of its own. Connecting fixes the buffer
 * size from the script; activating the pin starts the thread and deactivating it joins the thread
 * again. The thread reads the script and segment without a lock, so those must stay unchanged
 * while it runs, whereas the cancel flag, done flag and results are shared under m_mutex. Each run
 * clears the results, stops at the first failure or cancellation, and sends end of stream only
 * after the whole script.
 */
#include "graph_support/push_source.h"

#include "graph_support/offset_wav.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace graph_support {

namespace {

// {6A3C1D52-8E41-4B7A-9C0F-2D5E8B1A4F63}: the class id the source reports; it is never
// registered.
const CLSID kPushSourceClass = {0x6a3c1d52, 0x8e41, 0x4b7a, {0x9c, 0x0f, 0x2d, 0x5e, 0x8b, 0x1a, 0x4f, 0x63}};

}  // namespace

PushBuffer timed_pattern_buffer(uint64_t offset, size_t bytes, REFERENCE_TIME start, REFERENCE_TIME stop) {
    PushBuffer buffer;
    buffer.bytes = offset_pattern(offset, bytes);
    buffer.has_start = true;
    buffer.has_stop = true;
    buffer.start = start;
    buffer.stop = stop;
    return buffer;
}

// Holds no stream state of its own: the type, script and buffer request are read from the filter,
// which owns the pin and so outlives it.
class PushSource::Pin : public CBaseOutputPin {
public:
    Pin(PushSource* filter, HRESULT* phr)
        : CBaseOutputPin(NAME("push source pin"), filter, &filter->m_lock, phr, L"Out"), m_source(filter) {}

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (pmt == nullptr) {
            return E_POINTER;
        }
        return *pmt == m_source->m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
        if (pMediaType == nullptr) {
            return E_POINTER;
        }
        if (iPosition < 0) {
            return E_INVALIDARG;
        }
        // A success code that ends the enumeration; position 0 is the only type there is.
        if (iPosition > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        return pMediaType->Set(m_source->m_type);
    }

    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
        if (pAlloc == nullptr || request == nullptr) {
            return E_POINTER;
        }
        // An explicit size replaces the search through the script. It may be smaller than a
        // scripted buffer, and deliver_script then records E_OUTOFMEMORY for that buffer if the
        // sample is too small.
        LONG largest = m_source->m_buffer_size;
        if (largest == 0) {
            for (const PushBuffer& buffer : m_source->m_script) {
                largest = std::max(largest, static_cast<LONG>(buffer.bytes.size()));
            }
        }
        request->cBuffers = std::max(request->cBuffers, m_source->m_buffer_count);
        // Only ever raises what is already requested, and never asks for zero bytes. With script
        // buffers of 100 and 400 bytes and a request of 256, the result is 400.
        request->cbBuffer = std::max({request->cbBuffer, largest, LONG{1}});
        ALLOCATOR_PROPERTIES actual;
        const HRESULT hr = pAlloc->SetProperties(request, &actual);
        if (FAILED(hr)) {
            return hr;
        }
        // The allocator may grant something other than what was asked. A smaller buffer is
        // refused, but fewer buffers are accepted as long as there is one.
        return actual.cbBuffer >= request->cbBuffer && actual.cBuffers >= 1 ? S_OK : E_FAIL;
    }

    // The base class goes first so that the thread finds the pin ready to hand out buffers. If it
    // fails, no thread is started.
    HRESULT Active() override {
        const HRESULT hr = CBaseOutputPin::Active();
        if (SUCCEEDED(hr)) {
            m_source->start_thread();
        }
        return hr;
    }

    HRESULT Inactive() override {
        // Decommit first: a delivery waiting for a buffer then fails and the thread ends.
        const HRESULT hr = CBaseOutputPin::Inactive();
        m_source->stop_thread();
        return hr;
    }

private:
    PushSource* const m_source;
};

ComPtr<IBaseFilter> PushSource::create(const CMediaType& type, std::vector<PushBuffer> script, PushSource** self) {
    // The pointer handed out through self carries no reference, so it is valid only while the
    // caller keeps the returned ComPtr or another reference.
    auto* source = new PushSource(type, std::move(script));
    if (self != nullptr) {
        *self = source;
    }
    return ComPtr<IBaseFilter>::share(static_cast<IBaseFilter*>(source));
}

PushSource::PushSource(const CMediaType& type, std::vector<PushBuffer> script)
    : CBaseFilter(NAME("push source"), nullptr, &m_lock, kPushSourceClass), m_type(type), m_script(std::move(script)) {
    HRESULT hr = S_OK;
    m_pin.reset(new Pin(this, &hr));
}

// Destroying a std::thread that is still joinable ends the process, so it is joined here in any
// case.
PushSource::~PushSource() {
    stop_thread();
}

int PushSource::GetPinCount() {
    return 1;
}

CBasePin* PushSource::GetPin(int n) {
    return n == 0 ? m_pin.get() : nullptr;
}

// Takes no lock although the delivery thread reads these fields, so call it while the filter is
// stopped.
void PushSource::set_new_segment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_segment = true;
    m_segment_start = start;
    m_segment_stop = stop;
    m_segment_rate = rate;
}

// Returns a copy, which may be shorter than the script during a run or after a failure. A buffer
// that never reached Deliver has its allocation error here.
std::vector<HRESULT> PushSource::delivery_results() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results;
}

// m_done starts as true, so this returns at once before the first run. The predicate also covers a
// run that finished before the wait began.
bool PushSource::wait_until_done(DWORD timeout_ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_done_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_done; });
}

// Read by DecideBufferSize, so it has an effect only on an allocator negotiated afterwards.
void PushSource::set_buffers(LONG count, LONG size) {
    m_buffer_count = count;
    m_buffer_size = size;
}

void PushSource::start_thread() {
    // Assigning to a joinable std::thread would end the process. This must also come before the
    // reset below, because it sets m_cancel, which would stop the new run at its first buffer.
    stop_thread();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = false;
        m_cancel = false;
        m_results.clear();
        m_results.reserve(m_script.size());
    }
    m_thread = std::thread([this] { deliver_script(); });
}

// The lock is released before the join, since deliver_script needs the mutex to finish. Cancelling
// is noticed only between buffers, so a delivery that blocks has to be released by other means, as
// Inactive does.
void PushSource::stop_thread() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancel = true;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PushSource::deliver_script() {
    bool ok = true;
    if (m_segment) {
        m_pin->DeliverNewSegment(m_segment_start, m_segment_stop, m_segment_rate);
    }
    for (const PushBuffer& buffer : m_script) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_cancel) {
                ok = false;
                break;
            }
        }
        IMediaSample* sample = nullptr;
        HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        // A sample too small for the buffer is given back and turned into an error, so the copy
        // below cannot overrun it.
        if (SUCCEEDED(hr) && static_cast<size_t>(sample->GetSize()) < buffer.bytes.size()) {
            sample->Release();
            hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            if (!buffer.bytes.empty()) {
                std::memcpy(data, buffer.bytes.data(), buffer.bytes.size());
            }
            sample->SetActualDataLength(static_cast<LONG>(buffer.bytes.size()));
            REFERENCE_TIME start = buffer.start;
            REFERENCE_TIME stop = buffer.stop;
            // A stop time is passed only together with a start; has_stop alone sends no times at
            // all.
            sample->SetTime(buffer.has_start ? &start : nullptr, buffer.has_start && buffer.has_stop ? &stop : nullptr);
            // The flags are written whether true or false, because an allocator hands the same
            // samples out again and old values would otherwise remain.
            sample->SetSyncPoint(buffer.sync_point);
            sample->SetDiscontinuity(buffer.discontinuity);
            sample->SetPreroll(buffer.preroll);
            LONGLONG media_start = buffer.media_start;
            LONGLONG media_stop = buffer.media_stop;
            sample->SetMediaTime(buffer.has_media_time ? &media_start : nullptr,
                                 buffer.has_media_time ? &media_stop : nullptr);
            sample->SetMediaType(buffer.type ? static_cast<AM_MEDIA_TYPE*>(buffer.type.get()) : nullptr);
            if (buffer.type_specific_flags != 0 || buffer.stream_id != AM_STREAM_MEDIA) {
                IMediaSample2* sample2 = nullptr;
                if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
                    AM_SAMPLE2_PROPERTIES props;
                    // Covers the fields before pMediaType only. Reading that part first and
                    // writing it back keeps the times and flags set above while two fields change.
                    constexpr DWORD kSettable = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
                    sample2->GetProperties(kSettable, reinterpret_cast<BYTE*>(&props));
                    props.dwTypeSpecificFlags = buffer.type_specific_flags;
                    props.dwStreamId = buffer.stream_id;
                    sample2->SetProperties(kSettable, reinterpret_cast<const BYTE*>(&props));
                    sample2->Release();
                }
            }
            hr = m_pin->Deliver(sample);
            sample->Release();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_results.push_back(hr);
        }
        // Only failure codes end the run: S_FALSE from Deliver is recorded and the script goes on.
        if (FAILED(hr)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        m_pin->DeliverEndOfStream();
    }
    // Reached on each path, so a waiter is also woken after a failed or cancelled run.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    m_done_changed.notify_all();
}

}  // namespace graph_support
