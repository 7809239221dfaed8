// Writes a RIFF/WAVE stream: a plain fmt chunk for integer PCM of 1 or 2 channels up to 16
// bits, the 40-byte EXTENSIBLE record otherwise (as the filter publishes formats). The sizes
// are written as 0xFFFFFFFF (streamed) and patched at the end when the stream can seek, so a
// pipe gets a valid streamed WAV and a file gets exact sizes. A result that may pass 4 GiB
// begins as RF64 and keeps that form only if the data written passes RIFF's limit.
#pragma once

#include "convert/wave_types.h"
#include "wav/wav_error.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

class WavWriter {
public:
    // The record gives channels, bits, rate, float-ness and (for EXTENSIBLE) the speaker mask.
    explicit WavWriter(std::ostream& out, const WAVEFORMATEXTENSIBLE& format);

    // True when the record is written as a plain 16-byte fmt chunk.
    static bool uses_plain_fmt(const WAVEFORMATEXTENSIBLE& format);
    // The most data bytes a RIFF file with this fmt chunk can hold: every size field is 32
    // bits, and 0xFFFFFFFF itself means "streamed".
    static uint64_t max_data_bytes(const WAVEFORMATEXTENSIBLE& format);
    // Bytes before the first sample: 44 with a plain fmt chunk, 68 with EXTENSIBLE.
    static uint32_t header_bytes(const WAVEFORMATEXTENSIBLE& format);

    // The header stays as written, sizes "streamed", even on a seekable stream: one that
    // appends (O_APPEND) would put the patch at its end, not where the header is. Call before
    // write_header.
    void never_patch() { m_may_patch = false; }

    // The header is written as RF64 (ds64 chunk, sizes to come), for a result that may pass
    // RIFF's 4 GiB: at the end it stays RF64 only when the data written really does, and is
    // otherwise a RIFF file again whose ds64 became a JUNK chunk. Call before write_header.
    void begin_as_rf64() { m_rf64 = true; }
    bool written_as_rf64() const { return m_rf64 && m_seekable && m_data_bytes > m_max_data_bytes; }

    WavError write_header();
    // Refuses (TooLarge, nothing written) data that would pass max_data_bytes() on a seekable
    // stream; a pipe is streamed and has no declared size to overflow.
    WavError write(const uint8_t* data, size_t bytes);
    // When the stream can seek: the pad byte of odd data, then the sizes. The stream is left
    // at its end.
    WavError finish();

    uint64_t data_bytes() const { return m_data_bytes; }
    bool seekable() const { return m_seekable; }
    const std::string& error_message() const { return m_error_message; }
    WavError error() const { return m_error; }  // the last failure, None before any

    // Lowers the size limit so tests can reach it without gigabytes of output.
    void set_limit_for_test(uint64_t max_data) { m_max_data_bytes = max_data; }

private:
    WavError fail(WavError error, const std::string& detail);
    WavError finish_begun_as_rf64(uint32_t fmt_size, uint64_t pad);

    std::ostream& m_out;
    WAVEFORMATEXTENSIBLE m_format;
    uint64_t m_max_data_bytes;
    std::streamoff m_start = 0;  // stream position of "RIFF"
    bool m_seekable = false;     // the sizes are patched at the end
    bool m_may_patch = true;
    bool m_rf64 = false;         // begun as RF64: the ds64 chunk sits after "WAVE"
    WavError m_error = WavError::None;
    uint64_t m_data_bytes = 0;
    std::string m_error_message;
};
