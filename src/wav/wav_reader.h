// Reads a RIFF/WAVE stream: walks the chunks up to the data chunk (skipping LIST, fact and any
// other chunk with its pad byte), checks the fmt chunk, then hands out whole frames in constant
// memory. Works on pipes: it never seeks. A data chunk of size 0 is empty when a chunk or
// the end of the file follows it, else (a writer that could not go back) it runs to the end.
#pragma once

#include "convert/wave_types.h"
#include "wav/pcm_frame_reader.h"
#include "wav/wav_error.h"

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

class WavReader {
public:
    explicit WavReader(std::istream& in);

    // Reads everything before the first sample. On an error the reader delivers no frames.
    WavError read_header();
    // The error's message with the offending value, e.g. "unsupported format tag: 0x0055 ...".
    const std::string& error_message() const { return m_error_message; }
    WavError error() const { return m_error; }  // the failure of read_header, None before any

    // The fmt chunk as the file has it: plain records keep their tag (1 or 3) and cbSize 0,
    // EXTENSIBLE records all 40 bytes.
    const WAVEFORMATEXTENSIBLE& format() const { return m_format; }
    // The data chunk's declared size; empty for a streamed WAV (0xFFFFFFFF, or 0 followed by
    // audio), in which case the frames run to the end of the stream.
    std::optional<uint32_t> data_size() const { return m_data_size; }
    // Bytes of the stream taken by read_header, up to the first sample.
    uint64_t header_bytes() const { return m_header_bytes; }

    // Whole frames of format(); 0 at the end of the data.
    size_t read_frames(uint8_t* dst, size_t max_frames);
    // After the last frame: how the data ended (see PcmFrameReader).
    bool read_failed() const { return m_frames && m_frames->failed(); }
    uint32_t dropped_bytes() const { return m_frames ? m_frames->dropped_bytes() : 0; }
    bool ended_before_data_size() const { return m_frames && m_frames->ended_before_limit(); }

private:
    WavError fail(WavError error, const std::string& detail);
    WavError parse_fmt(const uint8_t* body, uint32_t size);
    // A data chunk of size 0: empty, or streamed audio, as the next bytes tell.
    WavError begin_zero_sized_data();

    std::istream& m_in;
    WAVEFORMATEXTENSIBLE m_format{};
    std::optional<uint32_t> m_data_size;
    std::optional<PcmFrameReader> m_frames;  // set once the data chunk is reached
    uint64_t m_header_bytes = 0;
    std::string m_error_message;
    WavError m_error = WavError::None;
};
