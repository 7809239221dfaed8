// The tool's renderer: one input pin that takes any wave format, writes every sample's bytes
// to a WAV file in the format of its connection, and signals end of stream.
#pragma once

#include "baseclasses/streams.h"
#include "wav/wav_writer.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>

class WavFileSink : public CBaseFilter {
public:
    // Creates the output file now; null with *error set when it cannot be created. The
    // filter is returned with one reference for the caller.
    static WavFileSink* create(const std::string& path, std::string* error);

    // CBaseFilter
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    // Waits for end of stream; false on timeout.
    bool wait_for_end_of_stream(DWORD timeout_ms);
    // Completes the file (sizes in the header); false with *error set on a write failure or
    // when nothing was connected.
    bool finish(std::string* error);
    uint64_t data_bytes();
    // The connection's record (valid once connected).
    const WAVEFORMATEXTENSIBLE& format() const { return m_format; }

private:
    class Pin;
    WavFileSink(std::unique_ptr<std::ofstream> file, const std::string& path);
    ~WavFileSink() override;

    HRESULT on_connect(const WAVEFORMATEXTENSIBLE& format);
    HRESULT on_sample(IMediaSample* sample);
    void on_end_of_stream();
    bool start_writer();  // caller holds m_mutex

    CCritSec m_lock;
    std::unique_ptr<Pin> m_pin;
    std::string m_path;
    std::unique_ptr<std::ofstream> m_file;
    WAVEFORMATEXTENSIBLE m_format{};
    std::mutex m_mutex;  // guards the writer and the error
    bool m_connected = false;
    std::unique_ptr<WavWriter> m_writer;  // made with the first sample
    std::string m_error;
    HANDLE m_end_of_stream = nullptr;  // manual-reset event
};
