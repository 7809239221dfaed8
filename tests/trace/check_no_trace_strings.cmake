# Fails when a built binary holds a trace line: with tracing off none may reach the binaries.
file(STRINGS "${BINARY}" found REGEX "\\[Audio Resampler\\]|constrained, %i-byte|Effect Manager|m_output_buffer_size = |current: %i bytes")
if(found)
    message(FATAL_ERROR "trace strings in ${BINARY}: ${found}")
endif()
