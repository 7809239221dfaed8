/*
 * Writes a WAV header and the audio after it, then fills in the real sizes if the stream can seek.
 * The order is write_header, any number of write calls, then finish. write_header puts 0xFFFFFFFF
 * in both size fields, so output that cannot be patched already reads as a streamed file. It also
 * settles m_seekable, which decides whether write enforces the size limit and whether finish
 * patches the header.
 */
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
    uint8_t header[12 + 8 + kExtensibleFmtBytes + 8] = {};
    uint8_t* p = header;
    std::memcpy(p, "RIFF", 4);
    store_u32(p + 4, kStreamedSize);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    store_u32(p + 16, fmt_size);
    uint8_t* fmt = p + 20;
    // Block align and byte rate are computed from channels and sample width, not taken from
    // m_format, so they agree with each other. Two 16-bit channels give 4 bytes, at 48000 Hz
    // 192000 bytes per second.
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
        // The valid bits are written as the full sample width, whatever m_format holds in that
        // field.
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

    // tellp gives -1 when the stream has no position, as on a pipe. Otherwise the start is
    // remembered, because the WAV data need not begin at offset 0 of the stream.
    m_start = static_cast<std::streamoff>(m_out.tellp());
    m_seekable = m_may_patch && m_start >= 0;
    // Error flags are dropped here, or the header write below would be refused.
    if (m_start < 0) m_out.clear();
    m_out.write(reinterpret_cast<const char*>(header), header_bytes(m_format));
    if (!m_out) return fail(WavError::WriteFailed, "");
    return WavError::None;
}

WavError WavWriter::write(const uint8_t* data, size_t bytes) {
    // Checking before the write leaves the file and the count as they were, so finish can still
    // patch the sizes for the audio accepted so far. Streamed output records no size and has no
    // limit here.
    if (m_seekable && m_data_bytes + bytes > m_max_data_bytes) {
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
        uint8_t riff_size[4];
        uint8_t data_size[4];
        // The RIFF size includes the pad byte, the data size does not: 3 bytes of audio after a
        // plain fmt chunk give 20 + 16 + 3 + 1 = 40 and 3. The limit in write keeps both within 32
        // bits.
        store_u32(riff_size, static_cast<uint32_t>(kRiffOverhead + fmt_size + m_data_bytes + pad));
        store_u32(data_size, static_cast<uint32_t>(m_data_bytes));
        m_out.seekp(m_start + 4);
        m_out.write(reinterpret_cast<const char*>(riff_size), 4);
        // This is offset 40 from the start with a plain fmt chunk and 64 with an extensible one.
        m_out.seekp(m_start + 12 + 8 + fmt_size + 4);
        m_out.write(reinterpret_cast<const char*>(data_size), 4);
        m_out.seekp(0, std::ios_base::end);
    }
    m_out.flush();
    // One check is enough, since a failed write leaves its flag set through the later seeks and
    // writes.
    if (!m_out) return fail(WavError::WriteFailed, "");
    return WavError::None;
}
