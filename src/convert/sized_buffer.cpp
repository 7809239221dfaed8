#include "convert/sized_buffer.h"

#include "trace/trace.h"

void SizedBuffer::set_size(int32_t bytes) {
    if (bytes <= m_capacity) return;
    TRACE_SCOPE("SizedBuffer::set_size");
    TRACE("(%i): current: %i bytes\n", bytes, m_capacity);
    // The old array goes first: its contents are not wanted, and peak memory stays at one.
    m_data.reset();
    m_capacity = 0;
    m_data.reset(new uint8_t[static_cast<size_t>(bytes)]);
    m_capacity = bytes;
}
