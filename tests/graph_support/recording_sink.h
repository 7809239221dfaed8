// A renderer for graph tests: one input pin that accepts the media types it is given and
// records, in arrival order, every sample (bytes, times, flags, carried media type, the
// filter state at arrival) and every NewSegment, BeginFlush, EndFlush and EndOfStream. It
// reports itself as a renderer (IAMFilterMiscFlags), passes IMediaSeeking upstream, and
// posts EC_COMPLETE at end of stream (at once while running, else when it next runs).
// Built on our base classes (CBaseFilter, CBaseInputPin).
#pragma once

#include "baseclasses/streams.h"
#include "graph_support/com_ptr.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace graph_support {

enum class StreamEvent { Sample, NewSegment, BeginFlush, EndFlush, EndOfStream };

struct RecordedSample {
    std::vector<BYTE> bytes;
    HRESULT time_result = E_FAIL;  // what GetTime answered
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool sync_point = false;
    bool discontinuity = false;
    bool preroll = false;
    HRESULT media_time_result = E_FAIL;
    LONGLONG media_start = 0;
    LONGLONG media_stop = 0;
    DWORD type_specific_flags = 0;
    DWORD stream_id = AM_STREAM_MEDIA;
    std::optional<CMediaType> type;  // the media type the sample carried
    FILTER_STATE state = State_Stopped;
};

struct RecordedEvent {
    StreamEvent kind;
    size_t sample_index = 0;  // into samples(), for StreamEvent::Sample
    REFERENCE_TIME segment_start = 0;
    REFERENCE_TIME segment_stop = 0;
    double segment_rate = 0;
};

class RecordingSink : public CBaseFilter, public IAMFilterMiscFlags {
public:
    // The new sink with one reference for the caller. An empty accept list accepts every
    // type; otherwise a type must equal one of the list (or match a partial entry), and the
    // pin proposes the list's entries in order.
    static ComPtr<IBaseFilter> create(std::vector<CMediaType> accept, RecordingSink** self = nullptr);

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown: adds IAMFilterMiscFlags and IMediaSeeking.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // IAMFilterMiscFlags
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // CBaseFilter
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Replaces the accept list (connect-time and per-sample checks).
    void set_accept(std::vector<CMediaType> accept);
    // When false, the pin proposes no types (it still accepts its list), so a connection
    // tries the upstream pin's proposals alone.
    void set_propose(bool propose);
    // When false, the pin offers no allocator and the upstream pin must bring its own.
    void set_offer_allocator(bool offer);
    // Counting only: samples and bytes are counted, nothing is stored and nothing is
    // allocated per sample (for tests that count allocations).
    void set_count_only(bool count_only);
    size_t counted_samples();
    uint64_t counted_bytes();
    // After `count` more samples, Receive holds the streaming thread until a flush, a stop
    // or release_gate(); a count past the stream's end never holds.
    void hold_after(size_t count);
    void release_gate();
    // True once a Receive is being held by the gate; false on timeout.
    bool wait_until_held(DWORD timeout_ms);

    std::vector<RecordedSample> samples();
    std::vector<RecordedEvent> events();
    // All recorded sample bytes, concatenated in arrival order.
    std::vector<BYTE> all_bytes();
    // Bytes of the samples recorded after the last EndFlush (all when there was none).
    std::vector<BYTE> bytes_since_last_flush();
    size_t end_of_stream_count();
    void clear();
    // Waits until `count` end-of-stream notifications have arrived since creation or the
    // last clear(); false on timeout.
    bool wait_for_end_of_stream(size_t count, DWORD timeout_ms);
    // The pin's connection type (empty while unconnected).
    CMediaType connection_type();
    // The upstream peer of the input pin, without a reference; null while unconnected.
    IPin* input_peer();

private:
    class Pin;
    friend class Pin;
    explicit RecordingSink(std::vector<CMediaType> accept);
    ~RecordingSink() override;

    bool accepts(const CMediaType& type);
    void record_event(const RecordedEvent& event);
    void on_sample(IMediaSample* sample);
    void on_end_of_stream();

    CCritSec m_lock;
    std::unique_ptr<Pin> m_pin;
    std::unique_ptr<CSeekingPassThru> m_seeking;

    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_changed;
    std::vector<CMediaType> m_accept;
    bool m_offer_allocator = true;
    bool m_propose = true;
    bool m_count_only = false;
    size_t m_counted_samples = 0;
    uint64_t m_counted_bytes = 0;
    std::vector<RecordedSample> m_samples;
    std::vector<RecordedEvent> m_events;
    size_t m_end_of_stream = 0;
    bool m_complete_pending = false;  // end of stream arrived while not running
    bool m_gate_armed = false;
    size_t m_gate_remaining = 0;
    bool m_held = false;
};

}  // namespace graph_support
