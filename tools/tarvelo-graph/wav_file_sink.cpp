/*
 * Receives audio from a DirectShow graph and writes it to a WAV file. The pin accepts a connection
 * and passes its format, each sample and the end of the stream to the filter, which opens the WAV
 * writer when the first sample comes. Samples arrive on the graph's streaming thread while the
 * tool's thread waits and asks for the byte count, so writer, format and error text are used under
 * m_mutex. Once the graph has stopped, finish must be called to complete the file.
 */
#include "tools/tarvelo-graph/wav_file_sink.h"

#include "convert/wave_format.h"

namespace {

// {7C0D2E95-4A18-4B63-A1F7-58E2903B6DC4}: the class id our sink reports for itself.
const CLSID kWavFileSinkClass = {0x7C0D2E95, 0x4A18, 0x4B63, {0xA1, 0xF7, 0x58, 0xE2, 0x90, 0x3B, 0x6D, 0xC4}};

// Gives no value unless the type is audio with a wave format block that to_extensible can read.
std::optional<WAVEFORMATEXTENSIBLE> record_of(const AM_MEDIA_TYPE* type) {
    if (type == nullptr || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx)) {
        return std::nullopt;
    }
    return to_extensible(type->pbFormat, type->cbFormat);
}

}  // namespace

class WavFileSink::Pin : public CBaseInputPin {
public:
    Pin(WavFileSink* sink, HRESULT* phr)
        : CBaseInputPin(NAME("WavFileSink pin"), sink, &sink->m_lock, phr, L"In"), m_sink(sink) {}

    HRESULT CheckMediaType(const CMediaType* type) override {
        return record_of(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CompleteConnect(IPin* receive_pin) override {
        HRESULT hr = CBaseInputPin::CompleteConnect(receive_pin);
        if (FAILED(hr)) return hr;
        // The dereference relies on CheckMediaType, which has already accepted this same type
        // through record_of.
        return m_sink->on_connect(*record_of(&m_mt));
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        HRESULT hr = CBaseInputPin::Receive(sample);
        // While flushing, the base class answers S_FALSE; returning it here keeps such samples out
        // of the file.
        if (hr != S_OK) return hr;
        return m_sink->on_sample(sample);
    }
    STDMETHODIMP EndOfStream() override {
        m_sink->on_end_of_stream();
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return CBaseInputPin::BeginFlush(); }
    STDMETHODIMP EndFlush() override { return CBaseInputPin::EndFlush(); }

private:
    WavFileSink* m_sink;
};

WavFileSink* WavFileSink::create(const std::string& path, std::string* error) {
    auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    if (!*file) {
        *error = "cannot create " + path;
        return nullptr;
    }
    auto* sink = new WavFileSink(std::move(file), path);
    // The object starts with a count of zero, so this creates the caller's reference.
    sink->NonDelegatingAddRef();
    return sink;
}

WavFileSink::WavFileSink(std::unique_ptr<std::ofstream> file, const std::string& path)
    : CBaseFilter(NAME("WavFileSink"), nullptr, &m_lock, kWavFileSinkClass), m_path(path), m_file(std::move(file)) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<Pin>(this, &hr);
    // Manual reset and initially unset: once the stream has ended, every later wait returns at
    // once.
    m_end_of_stream = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

WavFileSink::~WavFileSink() {
    if (m_end_of_stream != nullptr) CloseHandle(m_end_of_stream);
}

CBasePin* WavFileSink::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

HRESULT WavFileSink::on_connect(const WAVEFORMATEXTENSIBLE& format) {
    // The header is written with the first sample: the graph may still reconnect this pin
    // with another format before it runs.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_format = format;
    m_connected = true;
    return S_OK;
}

// Does its work once; from then on the format is fixed in the header. It also returns true after a
// failed header, as m_writer is set by then, so callers must test m_error first.
bool WavFileSink::start_writer() {
    if (m_writer != nullptr) return true;
    m_writer = std::make_unique<WavWriter>(*m_file, m_format);
    if (m_writer->write_header() != WavError::None) {
        m_error = m_path + ": " + m_writer->error_message();
        return false;
    }
    return true;
}

HRESULT WavFileSink::on_sample(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first error sticks: later samples are refused without touching the file, and finish
    // reports the stored text.
    if (!m_error.empty() || !start_writer()) return E_FAIL;
    if (m_writer->write(data, static_cast<size_t>(sample->GetActualDataLength())) != WavError::None) {
        m_error = m_path + ": " + m_writer->error_message();
        return E_FAIL;
    }
    return S_OK;
}

// The event wakes the tool's own wait; EC_COMPLETE tells the graph manager that this renderer is
// done.
void WavFileSink::on_end_of_stream() {
    SetEvent(m_end_of_stream);
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

bool WavFileSink::wait_for_end_of_stream(DWORD timeout_ms) {
    return WaitForSingleObject(m_end_of_stream, timeout_ms) == WAIT_OBJECT_0;
}

uint64_t WavFileSink::data_bytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writer != nullptr ? m_writer->data_bytes() : 0;
}

bool WavFileSink::finish(std::string* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_error.empty()) {
        *error = m_error;
        return false;
    }
    if (!m_connected) {
        *error = m_path + ": nothing was connected to the writer";
        return false;
    }
    // A stream that ended without a single sample still gets its header here, giving a valid file
    // with no audio.
    if (!start_writer()) {
        *error = m_error;
        return false;
    }
    if (m_writer->finish() != WavError::None) {
        *error = m_path + ": " + m_writer->error_message();
        return false;
    }
    // Buffered bytes may fail to reach the disk only now, so the stream state is tested after the
    // flush.
    m_file->flush();
    if (!*m_file) {
        *error = "cannot write " + m_path;
        return false;
    }
    return true;
}
