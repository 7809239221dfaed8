#include "tools/tarvelo-convert/byte_output.h"

#include <cerrno>
#include <cstring>

ByteOutput::ByteOutput(const std::string& path, bool no_clobber) {
    m_file = OutputFile::begin(path, no_clobber, m_open_error);
    if (!m_file) return;
    errno = 0;
    m_file_stream.open(m_file->write_path(), std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    if (!m_file_stream) {
        m_open_error = system_reason_or("cannot open the file");
        m_file.reset();
        return;
    }
    m_stream = &m_file_stream;
}

bool ByteOutput::finish(std::string& error) {
    errno = 0;
    m_stream->flush();
    if (!*m_stream) {
        error = system_reason_or("write failed");
        return false;
    }
    if (!m_file) return true;
    m_file_stream.close();
    if (m_file_stream.fail()) {
        error = system_reason_or("write failed");
        return false;
    }
    return m_file->commit(error);
}

std::string system_reason_or(const std::string& fallback) {
    return errno != 0 ? std::string(std::strerror(errno)) : fallback;
}
