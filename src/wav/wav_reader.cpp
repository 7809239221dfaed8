/*
 * Parses a RIFF/WAVE header chunk by chunk, then passes requests for frames on to a
 * PcmFrameReader. read_header loops until it meets the data chunk, and parse_fmt fills m_format
 * from the first fmt chunk on the way. Reaching the data creates m_frames, with nBlockAlign as the
 * frame size and the data size as the limit, or no limit for streamed audio. read_header must
 * succeed before read_frames can deliver anything, and failures go through fail, which keeps the
 * code and message for the accessors.
 */
#include "wav/wav_reader.h"

#include "wav/little_endian.h"

#include <cstdio>
#include <cstring>

using wav_bytes::load_u16;
using wav_bytes::load_u32;

namespace {

// A chunk id for messages: printable characters as they are, others as '?'.
std::string chunk_name(const uint8_t* id) {
    std::string name = "'";
    for (int i = 0; i < 4; ++i) name += (id[i] >= 0x20 && id[i] < 0x7F) ? char(id[i]) : '?';
    return name + "'";
}

std::string hex_tag(uint16_t tag) {
    // A 16-bit tag has at most four hex digits, so six characters and the terminator fit: 0x55
    // becomes "0x0055".
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", tag);
    return text;
}

// Data1 to Data3 are little-endian numbers in the file and are loaded one by one, so the result
// does not depend on the host's byte order. Data4 is a plain byte array and is copied as it
// stands.
GUID load_guid(const uint8_t* p) {
    GUID guid{};
    guid.Data1 = load_u32(p);
    guid.Data2 = load_u16(p + 4);
    guid.Data3 = load_u16(p + 6);
    std::memcpy(guid.Data4, p + 8, 8);
    return guid;
}

// Reads exactly n bytes; false at the end of the stream or on an error.
bool read_exact(std::istream& in, uint8_t* dst, size_t n) {
    in.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
    return static_cast<size_t>(in.gcount()) == n;
}

constexpr uint32_t kPlainFmtBytes = 16;       // tag up to wBitsPerSample
constexpr uint32_t kExtensibleFmtBytes = 40;  // 18-byte head + 22 bytes of cbSize
constexpr uint32_t kStreamedSize = 0xFFFFFFFFu;

// Eight bytes that read as a chunk header: four printable characters, the first a letter or
// digit ("LIST", "fact", "id3 "). The first samples of streamed audio do not look like this.
bool looks_like_chunk_header(const uint8_t* bytes) {
    // The ASCII ranges are spelled out so that the test does not depend on the locale.
    const auto alnum = [](uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!alnum(bytes[0])) return false;
    for (int i = 1; i < 4; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
    return true;
}

}  // namespace

WavReader::WavReader(std::istream& in) : m_in(in) {}

// Dropping m_frames keeps read_frames at 0 after a failure. The error is handed back so that
// callers can report and return in one statement.
WavError WavReader::fail(WavError error, const std::string& detail) {
    m_error = error;
    m_frames.reset();
    m_error_message = wav_error_message(error, detail);
    return error;
}

WavError WavReader::read_header() {
    uint8_t riff[12];
    m_in.read(reinterpret_cast<char*>(riff), sizeof riff);
    const size_t got = static_cast<size_t>(m_in.gcount());
    m_header_bytes = got;
    // Only bad() means an I/O error. A short read at the end of the file sets other flags and is
    // recognised below by its byte count.
    if (m_in.bad()) return fail(WavError::ReadFailed, "");
    // The signature is tested before the length, so a five-byte text file is reported as not RIFF
    // instead of truncated. With fewer than four bytes there is no full signature to judge, and
    // the length check reports it.
    if (got >= 4 && std::memcmp(riff, "RIFF", 4) != 0) {
        return fail(WavError::NotRiff, "the file starts with " + chunk_name(riff));
    }
    if (got < sizeof riff) {
        return fail(WavError::TruncatedHeader,
                    "the file ends after " + std::to_string(got) + " bytes of the 12-byte RIFF header");
    }
    if (std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return fail(WavError::NotWave, "RIFF form type " + chunk_name(riff + 8));
    }

    bool have_fmt = false;
    for (;;) {
        uint8_t header[8];
        m_in.read(reinterpret_cast<char*>(header), sizeof header);
        const size_t header_got = static_cast<size_t>(m_in.gcount());
        m_header_bytes += header_got;
        if (m_in.bad()) return fail(WavError::ReadFailed, "");
        // Ending exactly between two chunks is not a truncation; which chunk is reported missing
        // depends on whether fmt was seen.
        if (header_got == 0) {
            return have_fmt ? fail(WavError::MissingData, "the file ends before any audio")
                            : fail(WavError::MissingFmt, "the file ends before the format is given");
        }
        if (header_got < sizeof header) {
            return fail(WavError::TruncatedHeader, "the file ends inside a chunk header");
        }
        const uint32_t size = load_u32(header + 4);

        if (std::memcmp(header, "data", 4) == 0) {
            // Without a fmt chunk there is no nBlockAlign to cut the data into frames, and the
            // stream cannot be rewound to come back to it.
            if (!have_fmt) return fail(WavError::DataBeforeFmt, "");
            if (size == 0) return begin_zero_sized_data();
            if (size == kStreamedSize) {
                m_data_size.reset();
            } else {
                m_data_size = size;
            }
            // parse_fmt has already refused a zero nBlockAlign, which PcmFrameReader relies on
            // when it divides by the frame size.
            m_frames.emplace(m_in, m_format.Format.nBlockAlign,
                             m_data_size ? std::optional<uint64_t>(*m_data_size) : std::nullopt);
            return WavError::None;
        }

        if (std::memcmp(header, "fmt ", 4) == 0 && !have_fmt) {
            uint8_t body[kExtensibleFmtBytes] = {};
            // At most 40 bytes go into body, however large the chunk claims to be. parse_fmt still
            // gets the declared size, because its length checks need it.
            const uint32_t kept = size < kExtensibleFmtBytes ? size : kExtensibleFmtBytes;
            if (!read_exact(m_in, body, kept)) {
                if (m_in.bad()) return fail(WavError::ReadFailed, "");
                return fail(WavError::TruncatedHeader, "the file ends inside the fmt chunk");
            }
            m_header_bytes += kept;
            const WavError fmt_error = parse_fmt(body, size);
            if (fmt_error != WavError::None) return fmt_error;
            have_fmt = true;
            // The rest of a longer fmt chunk (and its pad byte) is skipped below.
            const uint64_t rest = static_cast<uint64_t>(size - kept) + (size & 1u);
            // A 41-byte chunk leaves 1 byte plus 1 pad byte to skip here, an 18-byte chunk
            // nothing. Without this the next chunk header would be read from the wrong place.
            m_in.ignore(static_cast<std::streamsize>(rest));
            m_header_bytes += static_cast<uint64_t>(m_in.gcount());
            if (static_cast<uint64_t>(m_in.gcount()) != rest) {
                if (m_in.bad()) return fail(WavError::ReadFailed, "");
                return fail(WavError::TruncatedHeader, "the file ends inside the fmt chunk");
            }
            continue;
        }

        // Any other chunk, and a repeated fmt chunk, is skipped with its pad byte.
        const uint64_t skip = static_cast<uint64_t>(size) + (size & 1u);
        // The pad byte is not part of the declared size: a 5-byte chunk takes 6 bytes, and a
        // missing pad byte counts as truncation too. The sum is 64-bit, so 0xFFFFFFFF plus its pad
        // does not wrap to 0.
        m_in.ignore(static_cast<std::streamsize>(skip));
        m_header_bytes += static_cast<uint64_t>(m_in.gcount());
        if (static_cast<uint64_t>(m_in.gcount()) != skip) {
            if (m_in.bad()) return fail(WavError::ReadFailed, "");
            return fail(WavError::TruncatedHeader, "the file ends inside the " + chunk_name(header) + " chunk");
        }
    }
}

WavError WavReader::begin_zero_sized_data() {
    // Eight bytes are what a following chunk header would take. They cannot be put back on a pipe,
    // so they are kept and passed on as the prefix if they prove to be audio. m_header_bytes
    // leaves them out, since it stops at the first sample.
    uint8_t next[8];
    m_in.read(reinterpret_cast<char*>(next), sizeof next);
    const size_t got = static_cast<size_t>(m_in.gcount());
    if (m_in.bad()) return fail(WavError::ReadFailed, "");
    // One to seven bytes cannot hold a chunk header, so they count as audio.
    if (got == 0 || (got == sizeof next && looks_like_chunk_header(next))) {
        // The end of the file, or another chunk: the data chunk is empty.
        m_data_size = 0;
        m_frames.emplace(m_in, m_format.Format.nBlockAlign, std::optional<uint64_t>(0));
        return WavError::None;
    }
    // Audio of a writer that could not patch the size: the bytes looked at come first.
    m_data_size.reset();
    // If fewer than eight bytes came, the stream is already at its end; the frame reader then
    // serves the prefix and finds nothing after it.
    m_frames.emplace(m_in, m_format.Format.nBlockAlign, std::nullopt,
                     std::string(reinterpret_cast<const char*>(next), got));
    return WavError::None;
}

// body has 40 readable bytes, zero beyond those the chunk supplied, while size is the chunk's
// declared length and may be larger. m_format is assigned only after the last check, so a refused
// chunk leaves it unchanged.
WavError WavReader::parse_fmt(const uint8_t* body, uint32_t size) {
    if (size < kPlainFmtBytes) {
        return fail(WavError::FmtTooShort, std::to_string(size) + " bytes, at least 16 needed");
    }
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = load_u16(body + 0);
    format.Format.nChannels = load_u16(body + 2);
    format.Format.nSamplesPerSec = load_u32(body + 4);
    format.Format.nAvgBytesPerSec = load_u32(body + 8);
    format.Format.nBlockAlign = load_u16(body + 12);
    format.Format.wBitsPerSample = load_u16(body + 14);
    const uint16_t tag = format.Format.wFormatTag;

    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        const uint16_t extra = size >= 18 ? load_u16(body + 16) : 0;
        if (size < kExtensibleFmtBytes) {
            return fail(WavError::FmtTooShort, "EXTENSIBLE needs a 40-byte fmt chunk, this one has " +
                                                   std::to_string(size) + " bytes");
        }
        if (extra < 22) {
            return fail(WavError::FmtTooShort, "EXTENSIBLE needs cbSize 22, the fmt chunk says " +
                                                   std::to_string(extra));
        }
        // The 22 bytes are the valid bits (2), the channel mask (4) and the SubFormat (16). A
        // larger cbSize is accepted but stored as 22, because nothing beyond those fields is kept.
        format.Format.cbSize = 22;
        format.Samples.wValidBitsPerSample = load_u16(body + 18);
        // 24 valid bits in 32-bit samples pass, 32 in 24-bit samples do not. A value of 0 passes
        // as well and is stored as read.
        if (format.Samples.wValidBitsPerSample > format.Format.wBitsPerSample) {
            return fail(WavError::BadValidBits,
                        std::to_string(format.Samples.wValidBitsPerSample) + " valid bits in " +
                            std::to_string(format.Format.wBitsPerSample) + "-bit samples");
        }
        format.dwChannelMask = load_u32(body + 20);
        format.SubFormat = load_guid(body + 24);
        const bool pcm = tarvelo::same_guid(format.SubFormat, tarvelo::kSubFormatPcm);
        const bool ieee = tarvelo::same_guid(format.SubFormat, tarvelo::kSubFormatIeeeFloat);
        if (!pcm && !ieee) {
            char text[64];
            const GUID& g = format.SubFormat;
            // The text takes 38 characters with its braces, well within the buffer.
            std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                          static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                          g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
            return fail(WavError::UnsupportedSubFormat,
                        std::string(text) + " (supported: PCM, IEEE float)");
        }
        if (ieee && format.Format.wBitsPerSample != 32) {
            return fail(WavError::UnsupportedFloat,
                        std::to_string(format.Format.wBitsPerSample) +
                            "-bit float (supported: 32-bit float)");
        }
    } else if (tag == WAVE_FORMAT_IEEE_FLOAT) {
        if (format.Format.wBitsPerSample != 32) {
            return fail(WavError::UnsupportedFloat,
                        std::to_string(format.Format.wBitsPerSample) +
                            "-bit float (supported: 32-bit float)");
        }
    } else if (tag != WAVE_FORMAT_PCM) {
        return fail(WavError::UnsupportedTag,
                    hex_tag(tag) + " (supported: 0x0001 PCM, 0x0003 IEEE float, 0xFFFE EXTENSIBLE)");
    }

    // This stands after the tag branches because it applies to plain and EXTENSIBLE records alike.
    if (format.Format.nChannels == 0 || format.Format.nBlockAlign == 0) {
        return fail(WavError::BadBlockAlign, std::to_string(format.Format.nChannels) +
                                                 " channels, block align " +
                                                 std::to_string(format.Format.nBlockAlign));
    }
    m_format = format;
    return WavError::None;
}

size_t WavReader::read_frames(uint8_t* dst, size_t max_frames) {
    // m_frames is empty before read_header and after a failure. dst must have room for max_frames
    // times nBlockAlign bytes.
    if (!m_frames) return 0;
    return m_frames->read(dst, max_frames);
}
