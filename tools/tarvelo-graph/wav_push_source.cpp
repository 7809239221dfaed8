/*
 * Feeds a graph with the frames of one WAV file, pushed from a worker thread. open() checks the
 * file before a filter exists, so a filter it returns has a reader whose header was read. Leaving
 * the stopped state calls Pin::Active(), which starts the thread in deliver_file(); stopping calls
 * Pin::Inactive(), which cancels, decommits and joins, in that order. The thread and the pin share
 * the reader's format, m_cancel and the pin's allocator, so the thread has to be joined before the
 * filter's members go.
 */
#include "tools/tarvelo-graph/wav_push_source.h"

#include "convert/wave_format.h"

#include <algorithm>
#include <cstring>

namespace {

// {2B7E51A4-93C0-4F1D-8E6A-0D47C3B9F215}: the class id our source reports for itself.
const CLSID kWavPushSourceClass = {0x2B7E51A4, 0x93C0, 0x4F1D, {0x8E, 0x6A, 0x0D, 0x47, 0xC3, 0xB9, 0xF2, 0x15}};

constexpr int32_t kBuffersPerSecond = 10;  // 100 ms buffers
constexpr long kBufferCount = 4;

// The file's record as a media type: plain records keep their 18 bytes, extensible ones 40.
CMediaType media_type_of(const WAVEFORMATEXTENSIBLE& record) {
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(is_float_format(record) ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    type.SetSampleSize(record.Format.nBlockAlign);
    WAVEFORMATEXTENSIBLE copy = record;
    const ULONG bytes = record.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    // No extension bytes follow the 18-byte block, so cbSize must not announce any; the change is
    // made in a copy to leave the reader's record alone.
    if (bytes == sizeof(WAVEFORMATEX)) copy.Format.cbSize = 0;
    type.SetFormat(reinterpret_cast<BYTE*>(&copy), bytes);
    return type;
}

}  // namespace

class WavPushSource::Pin : public CBaseOutputPin {
public:
    Pin(WavPushSource* filter, HRESULT* phr)
        : CBaseOutputPin(NAME("WavPushSource pin"), filter, &filter->m_lock, phr, L"Out"), m_source(filter) {}

    // The comparison covers the format block too, so a peer can connect only with exactly the
    // file's format; nothing here converts.
    HRESULT CheckMediaType(const CMediaType* type) override {
        return type != nullptr && *type == media_type_of(m_source->format()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *type = media_type_of(m_source->format());
        return S_OK;
    }
    // Keeps larger wishes of the peer and raises smaller ones to four buffers of 100 ms plus one
    // frame. The extra frame makes up for a division that ends inside a frame: 11025 Hz, 16-bit
    // stereo gives 44100 / 10 = 4410 bytes, or 1102.5 frames, and 4414 bytes hold the 1102 that
    // deliver_file() asks for.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        const WAVEFORMATEX& format = m_source->format().Format;
        request->cBuffers = std::max(request->cBuffers, kBufferCount);
        request->cbBuffer = std::max<long>(request->cbBuffer, static_cast<long>(format.nAvgBytesPerSec / kBuffersPerSecond +
                                                                                format.nBlockAlign));
        if (request->cbAlign == 0) request->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual = {};
        HRESULT hr = allocator->SetProperties(request, &actual);
        if (FAILED(hr)) return hr;
        // The allocator may grant less than was asked. Smaller buffers only mean shorter samples,
        // but one below a whole frame would give deliver_file() a capacity of 0.
        return actual.cbBuffer < static_cast<long>(format.nBlockAlign) ? E_FAIL : S_OK;
    }
    // The base class commits the allocator first; a thread started earlier could find no buffers
    // to get.
    HRESULT Active() override {
        HRESULT hr = CBaseOutputPin::Active();
        if (SUCCEEDED(hr)) m_source->start_thread();
        return hr;
    }
    HRESULT Inactive() override {
        // Set before the decommit, so that the thread takes its failed buffer request for a stop
        // and does not record it as a delivery failure.
        m_source->m_cancel = true;
        // Decommitting wakes a thread waiting for a buffer.
        HRESULT hr = CBaseOutputPin::Inactive();
        m_source->stop_thread();
        return hr;
    }
    HRESULT get_buffer(IMediaSample** sample) { return GetDeliveryBuffer(sample, nullptr, nullptr, 0); }

private:
    // Holds no reference: the filter owns this pin through m_pin and so outlives it.
    WavPushSource* m_source;
};

WavPushSource* WavPushSource::open(const std::string& path, REFERENCE_TIME first_start, std::string* error) {
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*file) {
        *error = "cannot open " + path;
        return nullptr;
    }
    auto reader = std::make_unique<WavReader>(*file);
    if (reader->read_header() != WavError::None) {
        *error = path + ": " + reader->error_message();
        return nullptr;
    }
    auto* source = new WavPushSource(std::move(file), std::move(reader), first_start);
    // A base class object starts with a count of zero; this is the caller's reference.
    source->NonDelegatingAddRef();
    return source;
}

// The reader was made on *file, which stays at the same address when the pointers move. m_file is
// declared before m_reader, so the stream is also destroyed after it.
WavPushSource::WavPushSource(std::unique_ptr<std::ifstream> file, std::unique_ptr<WavReader> reader,
                             REFERENCE_TIME first_start)
    : CBaseFilter(NAME("WavPushSource"), nullptr, &m_lock, kWavPushSourceClass),
      m_file(std::move(file)),
      m_reader(std::move(reader)),
      m_first_start(first_start) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<Pin>(this, &hr);
}

WavPushSource::~WavPushSource() { stop_thread(); }

CBasePin* WavPushSource::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

// Joins the thread of an earlier run first, because assigning to a joinable std::thread ends the
// process. m_cancel is cleared only after that, or the old thread could miss its stop.
void WavPushSource::start_thread() {
    stop_thread();
    m_cancel = false;
    m_thread = std::thread([this] { deliver_file(); });
}

// Only waits. To end a delivery early, set m_cancel and decommit first, as Inactive() does.
void WavPushSource::stop_thread() {
    if (m_thread.joinable()) m_thread.join();
}

void WavPushSource::deliver_file() {
    const WAVEFORMATEX& format = m_reader->format().Format;
    const uint32_t rate = format.nSamplesPerSec;
    uint64_t frames_done = 0;
    while (!m_delivered && !m_cancel) {
        IMediaSample* sample = nullptr;
        HRESULT hr = m_pin->get_buffer(&sample);
        if (FAILED(hr)) {
            if (!m_cancel) m_delivery_result = hr;
            return;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const size_t capacity = static_cast<size_t>(sample->GetSize()) / format.nBlockAlign;
        // Zero frames means the end of the file, after which m_delivered keeps later runs out of
        // this loop.
        const size_t frames = m_reader->read_frames(data, std::min<size_t>(capacity, rate / kBuffersPerSecond));
        if (frames == 0) {
            sample->Release();
            m_delivered = true;
            break;
        }
        // Times from whole frames, so no rounding error accumulates over the file.
        REFERENCE_TIME start = m_first_start + static_cast<REFERENCE_TIME>(frames_done * 10000000 / rate);
        // The stop time comes from the same formula as the next start, so samples meet without gap
        // or overlap: 1102 frames at 11025 Hz end at 999546 units, where the next sample begins.
        frames_done += frames;
        REFERENCE_TIME stop = m_first_start + static_cast<REFERENCE_TIME>(frames_done * 10000000 / rate);
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetActualDataLength(static_cast<long>(frames * format.nBlockAlign));
        hr = m_pin->Deliver(sample);
        sample->Release();
        // A success code other than S_OK also ends the run, but is not recorded as a failure.
        // Neither case sends end of stream.
        if (hr != S_OK) {
            if (FAILED(hr) && !m_cancel) m_delivery_result = hr;
            return;
        }
    }
    if (!m_cancel) m_pin->DeliverEndOfStream();
}
