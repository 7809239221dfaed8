// The tool's own source filter: reads a WAV file and, each time the filter leaves the stopped
// state, delivers its frames from a thread of its own in buffers of 100 ms, stamped
// continuously from a chosen start time, then end of stream.
#pragma once

#include "baseclasses/streams.h"
#include "wav/wav_reader.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

class WavPushSource : public CBaseFilter {
public:
    // Opens and checks the file; null with *error set when it cannot be read. The filter is
    // returned with one reference for the caller.
    static WavPushSource* open(const std::string& path, REFERENCE_TIME first_start, std::string* error);

    // CBaseFilter
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    const WAVEFORMATEXTENSIBLE& format() const { return m_reader->format(); }
    // The first failure met while delivering (S_OK when none).
    HRESULT delivery_result() const { return m_delivery_result; }

private:
    class Pin;
    WavPushSource(std::unique_ptr<std::ifstream> file, std::unique_ptr<WavReader> reader, REFERENCE_TIME first_start);
    ~WavPushSource() override;

    void start_thread();
    void stop_thread();
    void deliver_file();

    CCritSec m_lock;
    std::unique_ptr<std::ifstream> m_file;
    std::unique_ptr<WavReader> m_reader;
    std::unique_ptr<Pin> m_pin;
    const REFERENCE_TIME m_first_start;  // 100-ns units
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    bool m_delivered = false;  // the file is read once; a second run sends end of stream only
    std::atomic<HRESULT> m_delivery_result{S_OK};
};
