// A source filter for graph tests: one output pin that offers one media type and, each
// time the filter leaves the stopped state, delivers a fixed script of buffers from a
// thread of its own, each with the times, flags and media type the script gives, then end
// of stream. Built on our base classes (CBaseFilter, CBaseOutputPin).
#pragma once

#include "baseclasses/streams.h"
#include "graph_support/com_ptr.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace graph_support {

// One buffer of the script. Times and media times are set only when their flag says so.
struct PushBuffer {
    std::vector<BYTE> bytes;
    bool has_start = false;
    bool has_stop = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool sync_point = true;
    bool discontinuity = false;
    bool preroll = false;
    bool has_media_time = false;
    LONGLONG media_start = 0;
    LONGLONG media_stop = 0;
    DWORD type_specific_flags = 0;     // set through IMediaSample2 when non-zero
    DWORD stream_id = AM_STREAM_MEDIA; // set through IMediaSample2 when not media
    std::shared_ptr<CMediaType> type;  // carried by the sample when set
};

// A buffer of consecutive offset-pattern bytes stamped start..stop.
PushBuffer timed_pattern_buffer(uint64_t offset, size_t bytes, REFERENCE_TIME start, REFERENCE_TIME stop);

class PushSource : public CBaseFilter {
public:
    // The new filter with one reference for the caller. script may be changed until the
    // filter first leaves the stopped state.
    static ComPtr<IBaseFilter> create(const CMediaType& type, std::vector<PushBuffer> script,
                                      PushSource** self = nullptr);

    // CBaseFilter
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Sends NewSegment(start, stop, rate) before the first buffer of every run.
    void set_new_segment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // What Deliver answered for each buffer of the last run, in order.
    std::vector<HRESULT> delivery_results();
    // Waits until the delivery thread of the current run has finished; false on timeout.
    bool wait_until_done(DWORD timeout_ms);
    // Allocator requests the pin makes: buffer count and size (0: the script's largest).
    void set_buffers(LONG count, LONG size);

private:
    class Pin;
    PushSource(const CMediaType& type, std::vector<PushBuffer> script);
    ~PushSource() override;

    void start_thread();
    void stop_thread();
    void deliver_script();

    CCritSec m_lock;
    std::unique_ptr<Pin> m_pin;
    CMediaType m_type;
    std::vector<PushBuffer> m_script;
    bool m_segment = false;
    REFERENCE_TIME m_segment_start = 0;
    REFERENCE_TIME m_segment_stop = 0;
    double m_segment_rate = 1.0;
    LONG m_buffer_count = 4;
    LONG m_buffer_size = 0;

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_done_changed;
    bool m_done = true;
    bool m_cancel = false;
    std::vector<HRESULT> m_results;
};

}  // namespace graph_support
