#include "tools/tarvelo-convert/sndfile_sink.h"

bool SndfileSink::write(const uint8_t* data, size_t bytes) {
    if (m_writer->write(data, bytes / m_frame_bytes)) return true;
    m_error = m_writer->error();
    return false;
}

bool SndfileSink::finish() {
    if (!m_writer->finish()) {
        m_error = m_writer->error();
        return false;
    }
    m_writer.reset();  // the library lets go of the file before it is moved into place
    return !m_file || m_file->commit(m_error);
}
