#include "tools/tarvelo-convert/wav_source.h"

#include "convert/wave_format.h"
#include "tools/tarvelo-convert/audio_amount.h"
#include "tools/tarvelo-convert/wav_info_tags.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

WavSource::WavSource(std::istream& in, std::unique_ptr<std::istream> owned, std::optional<uint64_t> file_bytes)
    : m_owned(std::move(owned)), m_in(in), m_reader(in), m_file_bytes(file_bytes) {}

namespace {

// What a pipe's chunks after its data may take to be read for their tags: a list of a user's
// fields is far smaller; beyond it, or at the first bytes that are no chunk, the rest is left.
constexpr uint64_t kMostBytesAfterTheData = 1 << 20;

bool chunk_id(const char* p) {
    for (int i = 0; i < 4; ++i)
        if (static_cast<unsigned char>(p[i]) < 0x20 || static_cast<unsigned char>(p[i]) > 0x7E) return false;
    return true;
}

}  // namespace

void WavSource::take_tags_from_the_stream(const std::string& recorded) {
    m_tags = wav_info_tags_in(recorded.substr(0, size_t(std::min<uint64_t>(recorded.size(), m_reader.header_bytes()))), 12);
    m_tags_after_the_data = true;
}

void WavSource::read_chunks_after_the_data() {
    m_tags_after_the_data = false;
    // A streamed data chunk runs to the end, and one cut short has nothing after it.
    if (!m_reader.data_size() || m_reader.ended_before_data_size() || m_reader.read_failed()) return;
    if (*m_reader.data_size() & 1) m_in.ignore(1);  // the pad byte
    std::string chunks;
    uint64_t taken = 0;
    char header[8];
    while (m_in.read(header, 8) && chunk_id(header)) {
        const uint64_t size = uint64_t(uint8_t(header[4])) | uint64_t(uint8_t(header[5])) << 8 |
                              uint64_t(uint8_t(header[6])) << 16 | uint64_t(uint8_t(header[7])) << 24;
        const uint64_t body = size + (size & 1);
        taken += 8 + body;
        if (taken > kMostBytesAfterTheData) break;
        if (std::memcmp(header, "LIST", 4) != 0) {
            m_in.ignore(std::streamsize(body));
            continue;
        }
        std::string list(header, 8);
        list.resize(size_t(8 + body));
        m_in.read(&list[8], std::streamsize(body));
        list.resize(size_t(8 + m_in.gcount()));
        chunks += list;
    }
    m_tags = wav_info_tags_in(chunks, 0, m_tags);
}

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
    if (read == 0 && m_tags_after_the_data) read_chunks_after_the_data();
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
