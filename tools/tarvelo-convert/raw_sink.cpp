#include "tools/tarvelo-convert/raw_sink.h"

#include "wav/wav_error.h"

#include <cerrno>

bool RawSink::write(const uint8_t* data, size_t bytes) {
    errno = 0;
    std::ostream& out = m_output->stream();
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    if (out) return true;
    m_error = system_reason_or(wav_error_sentence(WavError::WriteFailed));
    return false;
}
