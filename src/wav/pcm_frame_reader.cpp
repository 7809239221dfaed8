/*
 * Delivers whole frames from the saved prefix followed by the stream. read works out how many
 * bytes it may ask for, take gathers them, and read then rounds down to frames and records how the
 * data ended. The end is final: once m_ended is set, later calls return 0 without touching the
 * stream.
 */
#include "wav/pcm_frame_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

PcmFrameReader::PcmFrameReader(std::istream& in, uint32_t frame_bytes,
                               std::optional<uint64_t> byte_limit, std::string prefix)
    : m_in(in), m_frame_bytes(frame_bytes), m_prefix(std::move(prefix)), m_remaining(byte_limit) {}

uint64_t PcmFrameReader::take(uint8_t* dst, uint64_t wanted) {
    const uint64_t from_prefix = std::min<uint64_t>(wanted, m_prefix.size() - m_prefix_used);
    std::memcpy(dst, m_prefix.data() + m_prefix_used, static_cast<size_t>(from_prefix));
    m_prefix_used += static_cast<size_t>(from_prefix);
    if (from_prefix == wanted) return wanted;
    m_in.read(reinterpret_cast<char*>(dst + from_prefix), static_cast<std::streamsize>(wanted - from_prefix));
    return from_prefix + static_cast<uint64_t>(m_in.gcount());
}

size_t PcmFrameReader::read(uint8_t* dst, size_t max_frames) {
    if (m_ended || max_frames == 0) return 0;
    uint64_t wanted = static_cast<uint64_t>(max_frames) * m_frame_bytes;
    if (m_remaining) wanted = std::min(wanted, *m_remaining);
    if (wanted == 0) {
        m_ended = true;
        return 0;
    }
    const uint64_t got = take(dst, wanted);
    if (m_remaining) *m_remaining -= got;
    if (got < wanted) {
        // istream::read stops short only at the end of the stream or on an error.
        m_ended = true;
        m_failed = m_in.bad();
        m_ended_before_limit = m_remaining.has_value() && *m_remaining > 0;
    }
    // A remainder arises only at the limit or the stream's end, since other requests are multiples
    // of the frame size. With 6-byte frames, 20 bytes give 18 delivered and 2 dropped.
    const uint64_t whole = got - got % m_frame_bytes;
    m_dropped_bytes += static_cast<uint32_t>(got - whole);
    m_bytes_read += whole;
    if (whole == 0) m_ended = true;
    return static_cast<size_t>(whole / m_frame_bytes);
}
