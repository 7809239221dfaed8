#include "tools/tarvelo-convert/wav_source.h"

#include "convert/wave_format.h"
#include "tools/tarvelo-convert/audio_amount.h"

#include <cerrno>
#include <cstring>

WavSource::WavSource(std::istream& in, std::unique_ptr<std::istream> owned, std::optional<uint64_t> file_bytes)
    : m_owned(std::move(owned)), m_reader(in), m_file_bytes(file_bytes) {}

WavError WavSource::open(std::string& error) {
    if (m_reader.read_header() != WavError::None) {
        error = m_reader.error_message();
        return m_reader.error();
    }
    const uint32_t align = to_extensible(m_reader.format()).Format.nBlockAlign;
    // What the file holds after its header bounds what its data chunk claims: a small file
    // claiming 4 GiB is small.
    std::optional<uint64_t> present;
    if (m_file_bytes && *m_file_bytes >= m_reader.header_bytes()) present = *m_file_bytes - m_reader.header_bytes();
    std::optional<uint64_t> bytes = m_reader.data_size();
    if (!bytes || (present && *present < *bytes)) bytes = present;
    if (bytes && align > 0) m_frames = *bytes / align;
    return WavError::None;
}

std::vector<std::string> WavSource::end_warnings(const std::string& name) const {
    std::vector<std::string> warnings;
    if (const uint32_t dropped = m_reader.dropped_bytes(); dropped > 0)
        warnings.push_back("input " + name + " ends inside a frame: the last " +
                           (dropped == 1 ? std::string("byte is") : std::to_string(dropped) + " bytes are") + " dropped");
    if (m_reader.ended_before_data_size()) {
        std::string warning = "input " + name + " ends before its data chunk's " +
                              std::to_string(*m_reader.data_size()) + " bytes";
        if (const uint64_t missing = missing_frames(); missing > 0)
            warning += ": " + std::to_string(m_frames_read) + " of the " + frames_text(m_frames_read + missing) +
                       " read, " + frames_text(missing) + " (" +
                       seconds_text(missing, m_reader.format().Format.nSamplesPerSec) + ") of audio missing";
        warnings.push_back(warning);
    }
    return warnings;
}

size_t WavSource::read_frames(uint8_t* dst, size_t max_frames) {
    // The stream keeps only its failure, not why: the system's errno is taken as it fails.
    errno = 0;
    const size_t read = m_reader.read_frames(dst, max_frames);
    if (read == 0 && m_reader.read_failed() && m_read_errno == 0) m_read_errno = errno;
    m_frames_read += read;
    return read;
}

std::string WavSource::failure_reason() const { return m_read_errno != 0 ? std::strerror(m_read_errno) : ""; }

uint64_t WavSource::missing_frames() const {
    if (!m_reader.ended_before_data_size() || !m_reader.data_size()) return 0;
    const uint32_t align = m_reader.format().Format.nBlockAlign;
    // A trailing part of a frame the size allows for is no frame: it would be dropped anyway.
    const uint64_t promised = align > 0 ? *m_reader.data_size() / align : 0;
    return promised > m_frames_read ? promised - m_frames_read : 0;
}
