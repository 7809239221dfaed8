// Reads whole PCM frames from a stream, optionally no further than a byte limit (a WAV data
// chunk), in constant memory: the caller owns the only buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

class PcmFrameReader {
public:
    // frame_bytes > 0. Without a limit the stream is read to its end. `prefix` holds bytes
    // already taken from the stream (a look ahead that was audio after all): they come first.
    PcmFrameReader(std::istream& in, uint32_t frame_bytes, std::optional<uint64_t> byte_limit,
                   std::string prefix = {});

    // Reads up to max_frames frames into dst; returns the frames read, 0 at the end. A partial
    // frame at the end is consumed and dropped (see dropped_bytes()).
    size_t read(uint8_t* dst, size_t max_frames);

    bool failed() const { return m_failed; }               // an I/O error, not an end of file
    uint64_t bytes_read() const { return m_bytes_read; }   // whole frames delivered, in bytes
    uint32_t dropped_bytes() const { return m_dropped_bytes; }  // of a trailing partial frame
    // True when a limit was given and the stream ended before it.
    bool ended_before_limit() const { return m_ended_before_limit; }

private:
    // The stream's next bytes into dst: what is left of the prefix first.
    uint64_t take(uint8_t* dst, uint64_t wanted);

    std::istream& m_in;
    uint32_t m_frame_bytes;
    std::string m_prefix;
    size_t m_prefix_used = 0;
    std::optional<uint64_t> m_remaining;  // bytes left under the limit
    uint64_t m_bytes_read = 0;
    uint32_t m_dropped_bytes = 0;
    bool m_ended = false;
    bool m_failed = false;
    bool m_ended_before_limit = false;
};
