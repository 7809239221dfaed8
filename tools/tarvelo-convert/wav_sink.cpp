#include "tools/tarvelo-convert/wav_sink.h"

#include "tools/tarvelo-convert/wav_info_tags.h"

#include <cerrno>

WavSink::WavSink(std::unique_ptr<ByteOutput> output, const SinkRequest& request)
    : m_output(std::move(output)), m_writer(m_output->stream(), request.format) {
    if (request.riff_limit_for_test) m_writer.set_limit_for_test(*request.riff_limit_for_test);
    if (request.begin_as_rf64) m_writer.begin_as_rf64();
    // The header is patched where it was written: an appending output would get it at its end.
    if (request.appends) m_writer.never_patch();
}

bool WavSink::fail_with_writer() {
    // A failed write says the system's reason; the writer's own errors say theirs.
    m_error = m_writer.error() == WavError::WriteFailed ? system_reason_or(wav_error_sentence(WavError::WriteFailed))
                                                         : m_writer.error_message();
    return false;
}

bool WavSink::begin() {
    errno = 0;
    return m_writer.write_header() == WavError::None || fail_with_writer();
}

bool WavSink::write(const uint8_t* data, size_t bytes) {
    errno = 0;
    return m_writer.write(data, bytes) == WavError::None || fail_with_writer();
}

bool WavSink::finish() {
    errno = 0;
    if (m_writer.finish() != WavError::None) return fail_with_writer();
    // A streamed WAV has no place for them: what follows its data would be read as audio.
    if (std::iostream* file = m_output->named_file(); file != nullptr && !append_wav_info_tags(*file, m_tags)) {
        m_error = system_reason_or(wav_error_sentence(WavError::WriteFailed));
        return false;
    }
    return m_output->finish(m_error);
}
