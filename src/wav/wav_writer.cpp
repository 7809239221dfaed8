#include "wav/wav_writer.h"

#include "convert/wave_format.h"
#include "wav/little_endian.h"

#include <cstring>

using wav_bytes::store_u16;
using wav_bytes::store_u32;

namespace {

constexpr uint32_t kPlainFmtBytes = 16;
constexpr uint32_t kExtensibleFmtBytes = 40;
constexpr uint32_t kStreamedSize = 0xFFFFFFFFu;
// "WAVE", the fmt chunk header and the data chunk header, counted in the RIFF size.
constexpr uint32_t kRiffOverhead = 4 + 8 + 8;
// The ds64 chunk (RIFF and data sizes, sample count, an empty table) and its header; a JUNK
// chunk of the same size when the file stays RIFF.
constexpr uint32_t kDs64Bytes = 28;
constexpr uint32_t kDs64ChunkBytes = 8 + kDs64Bytes;

void store_u64(uint8_t* p, uint64_t value) {
    store_u32(p, static_cast<uint32_t>(value));
    store_u32(p + 4, static_cast<uint32_t>(value >> 32));
}

uint32_t fmt_bytes(const WAVEFORMATEXTENSIBLE& format) {
    return WavWriter::uses_plain_fmt(format) ? kPlainFmtBytes : kExtensibleFmtBytes;
}

}  // namespace

WavWriter::WavWriter(std::ostream& out, const WAVEFORMATEXTENSIBLE& format)
    : m_out(out), m_format(format), m_max_data_bytes(max_data_bytes(format)) {}

bool WavWriter::uses_plain_fmt(const WAVEFORMATEXTENSIBLE& format) {
    // 16-bit stereo gets the plain 16-byte chunk; 24-bit samples, float samples or six channels
    // need the extensible one.
    return !is_float_format(format) && format.Format.nChannels <= 2 && format.Format.wBitsPerSample <= 16;
}

// With a plain fmt chunk this is 4294967295 - 1 - 20 - 16 - 1 = 4294967257 bytes, with an
// extensible one 4294967233.
uint64_t WavWriter::max_data_bytes(const WAVEFORMATEXTENSIBLE& format) {
    // RIFF size = overhead + fmt + data + pad must stay below 0xFFFFFFFF; one byte is kept
    // for the pad of odd data.
    return uint64_t{kStreamedSize} - 1 - kRiffOverhead - fmt_bytes(format) - 1;
}

uint32_t WavWriter::header_bytes(const WAVEFORMATEXTENSIBLE& format) {
    // 44 bytes with a plain fmt chunk, 68 with an extensible one.
    return 12 + 8 + fmt_bytes(format) + 8;
}

WavError WavWriter::fail(WavError error, const std::string& detail) {
    m_error = error;
    m_error_message = wav_error_message(error, detail);
    return error;
}

WavError WavWriter::write_header() {
    const WAVEFORMATEX& f = m_format.Format;
    const uint32_t fmt_size = fmt_bytes(m_format);
    uint8_t header[12 + kDs64ChunkBytes + 8 + kExtensibleFmtBytes + 8] = {};
    uint8_t* p = header;
    std::memcpy(p, m_rf64 ? "RF64" : "RIFF", 4);
    store_u32(p + 4, kStreamedSize);
    std::memcpy(p + 8, "WAVE", 4);
    uint8_t* chunks = p + 12;
    if (m_rf64) {
        // Sizes stay 0 until the end: a reader of a cut-short file takes it as streamed.
        std::memcpy(chunks, "ds64", 4);
        store_u32(chunks + 4, kDs64Bytes);
        chunks += kDs64ChunkBytes;
    }
    std::memcpy(chunks, "fmt ", 4);
    store_u32(chunks + 4, fmt_size);
    uint8_t* fmt = chunks + 8;
    const uint16_t block_align = static_cast<uint16_t>(f.nChannels * (f.wBitsPerSample / 8));
    store_u16(fmt + 0, uses_plain_fmt(m_format) ? WAVE_FORMAT_PCM : WAVE_FORMAT_EXTENSIBLE);
    store_u16(fmt + 2, f.nChannels);
    store_u32(fmt + 4, f.nSamplesPerSec);
    store_u32(fmt + 8, block_align * f.nSamplesPerSec);
    store_u16(fmt + 12, block_align);
    store_u16(fmt + 14, f.wBitsPerSample);
    if (!uses_plain_fmt(m_format)) {
        const GUID& sub = is_float_format(m_format) ? tarvelo::kSubFormatIeeeFloat : tarvelo::kSubFormatPcm;
        store_u16(fmt + 16, kExtensibleExtraBytes);
        store_u16(fmt + 18, f.wBitsPerSample);
        store_u32(fmt + 20, m_format.dwChannelMask);
        store_u32(fmt + 24, sub.Data1);
        store_u16(fmt + 28, sub.Data2);
        store_u16(fmt + 30, sub.Data3);
        std::memcpy(fmt + 32, sub.Data4, 8);
    }
    uint8_t* data = fmt + fmt_size;
    std::memcpy(data, "data", 4);
    store_u32(data + 4, kStreamedSize);

    m_start = static_cast<std::streamoff>(m_out.tellp());
    m_seekable = m_may_patch && m_start >= 0;
    if (m_start < 0) m_out.clear();
    m_out.write(reinterpret_cast<const char*>(header), header_bytes(m_format) + (m_rf64 ? kDs64ChunkBytes : 0));
    if (!m_out) return fail(WavError::WriteFailed, "");
    return WavError::None;
}

WavError WavWriter::write(const uint8_t* data, size_t bytes) {
    if (m_seekable && !m_rf64 && m_data_bytes + bytes > m_max_data_bytes) {
        return fail(WavError::TooLarge, "more than " + std::to_string(m_max_data_bytes) +
                                            " bytes of audio (a RIFF file ends at 4 GiB); "
                                            "write raw PCM instead");
    }
    m_out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    if (!m_out) return fail(WavError::WriteFailed, "");
    m_data_bytes += bytes;
    return WavError::None;
}

WavError WavWriter::finish() {
    if (m_seekable) {
        // The pad byte keeps chunks word-aligned. A streamed data chunk runs to the end of
        // the file, where a pad byte would be read as audio, so only a sized one gets it.
        if (m_data_bytes & 1u) {
            const char zero = 0;
            m_out.write(&zero, 1);
        }
        const uint32_t fmt_size = fmt_bytes(m_format);
        const uint64_t pad = m_data_bytes & 1u;
        if (m_rf64) return finish_begun_as_rf64(fmt_size, pad);
        uint8_t riff_size[4];
        uint8_t data_size[4];
        store_u32(riff_size, static_cast<uint32_t>(kRiffOverhead + fmt_size + m_data_bytes + pad));
        store_u32(data_size, static_cast<uint32_t>(m_data_bytes));
        m_out.seekp(m_start + 4);
        m_out.write(reinterpret_cast<const char*>(riff_size), 4);
        m_out.seekp(m_start + 12 + 8 + fmt_size + 4);
        m_out.write(reinterpret_cast<const char*>(data_size), 4);
        m_out.seekp(0, std::ios_base::end);
    }
    m_out.flush();
    if (!m_out) return fail(WavError::WriteFailed, "");
    return WavError::None;
}

WavError WavWriter::finish_begun_as_rf64(uint32_t fmt_size, uint64_t pad) {
    const uint64_t riff_bytes = uint64_t{kRiffOverhead} + kDs64ChunkBytes + fmt_size + m_data_bytes + pad;
    const bool stays_rf64 = written_as_rf64() || riff_bytes >= kStreamedSize;
    uint8_t sizes[8 + kDs64ChunkBytes] = {};
    if (stays_rf64) {
        std::memcpy(sizes, "RF64", 4);
        store_u32(sizes + 4, kStreamedSize);
        std::memcpy(sizes + 8, "ds64", 4);
        store_u32(sizes + 12, kDs64Bytes);
        store_u64(sizes + 16, riff_bytes);
        store_u64(sizes + 24, m_data_bytes);
        store_u64(sizes + 32, m_data_bytes / m_format.Format.nBlockAlign);
    } else {
        // The frames fit RIFF after all (the claim that chose RF64 was larger than the audio).
        std::memcpy(sizes, "RIFF", 4);
        store_u32(sizes + 4, static_cast<uint32_t>(riff_bytes));
        std::memcpy(sizes + 8, "JUNK", 4);
        store_u32(sizes + 12, kDs64Bytes);
    }
    uint8_t data_size[4];
    store_u32(data_size, stays_rf64 ? kStreamedSize : static_cast<uint32_t>(m_data_bytes));
    m_out.seekp(m_start);
    m_out.write(reinterpret_cast<const char*>(sizes), 4);
    m_out.write(reinterpret_cast<const char*>(sizes + 4), 4);
    m_out.seekp(m_start + 12);
    m_out.write(reinterpret_cast<const char*>(sizes + 8), kDs64ChunkBytes);
    m_out.seekp(m_start + 12 + kDs64ChunkBytes + 8 + fmt_size + 4);
    m_out.write(reinterpret_cast<const char*>(data_size), 4);
    m_out.seekp(0, std::ios_base::end);
    m_out.flush();
    if (!m_out) return fail(WavError::WriteFailed, "");
    return WavError::None;
}
