#include "tools/tarvelo-convert/raw_source.h"

#include "convert/wave_format.h"

#include <cerrno>
#include <cstring>

namespace {

WAVEFORMATEXTENSIBLE raw_record(const RawFormat& raw) {
    const EncodingInfo& info = encoding_info(raw.encoding);
    return make_extensible_format(info.is_float, raw.channels, info.bits, raw.rate, 0);
}

}  // namespace

RawSource::RawSource(std::istream& in, std::unique_ptr<std::istream> owned, const RawFormat& raw,
                     std::optional<uint64_t> file_bytes)
    : m_owned(std::move(owned)), m_format(raw_record(raw)), m_reader(in, m_format.Format.nBlockAlign, std::nullopt) {
    if (file_bytes) m_frames = *file_bytes / m_format.Format.nBlockAlign;
}

std::vector<std::string> RawSource::end_warnings(const std::string& name) const {
    std::vector<std::string> warnings;
    if (const uint32_t dropped = m_reader.dropped_bytes(); dropped > 0)
        warnings.push_back("input " + name + " ends inside a frame: the last " +
                           (dropped == 1 ? std::string("byte is") : std::to_string(dropped) + " bytes are") + " dropped");
    return warnings;
}

size_t RawSource::read_frames(uint8_t* dst, size_t max_frames) {
    // The stream keeps only its failure, not why: the system's errno is taken as it fails.
    errno = 0;
    const size_t read = m_reader.read(dst, max_frames);
    if (read == 0 && m_reader.failed() && m_read_errno == 0) m_read_errno = errno;
    return read;
}

std::string RawSource::failure_reason() const { return m_read_errno != 0 ? std::strerror(m_read_errno) : ""; }
