// Reads a RIFF/WAVE stream: walks the chunks up to the data chunk (skipping LIST, fact and any
// other chunk with its pad byte), checks the fmt chunk, then hands out whole frames in constant
// memory. Works on pipes: it never seeks.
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

    // The fmt chunk as the file has it: plain records keep their tag (1 or 3) and cbSize 0,
    // EXTENSIBLE records all 40 bytes.
    const WAVEFORMATEXTENSIBLE& format() const { return m_format; }
    // The data chunk's declared size; empty when it is 0 or 0xFFFFFFFF (a streamed WAV), in
    // which case the frames run to the end of the stream.
    std::optional<uint32_t> data_size() const { return m_data_size; }

    // Whole frames of format(); 0 at the end of the data.
    size_t read_frames(uint8_t* dst, size_t max_frames);
    // After the last frame: how the data ended (see PcmFrameReader).
    bool read_failed() const { return m_frames && m_frames->failed(); }
    uint32_t dropped_bytes() const { return m_frames ? m_frames->dropped_bytes() : 0; }
    bool ended_before_data_size() const { return m_frames && m_frames->ended_before_limit(); }

private:
    WavError fail(WavError error, const std::string& detail);
    WavError parse_fmt(const uint8_t* body, uint32_t size);

    std::istream& m_in;
    WAVEFORMATEXTENSIBLE m_format{};
    std::optional<uint32_t> m_data_size;
    std::optional<PcmFrameReader> m_frames;  // set once the data chunk is reached
    std::string m_error_message;
};
