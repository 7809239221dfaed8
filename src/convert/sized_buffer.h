// A grow-only byte buffer: the pipeline's work and mix buffers. Growing discards the contents
// (every run writes before it reads), and nothing ever shrinks it, so once it has reached the
// largest block of a stream, streaming allocates nothing.
#pragma once

#include <cstdint>
#include <memory>

class SizedBuffer {
public:
    // When `bytes` exceeds the capacity, the array is replaced by one of exactly `bytes`
    // bytes, contents not carried over; otherwise nothing happens. A failed allocation
    // (std::bad_alloc) leaves the buffer empty.
    void set_size(int32_t bytes);

    uint8_t* data() { return m_data.get(); }
    const uint8_t* data() const { return m_data.get(); }
    int32_t capacity() const { return m_capacity; }

private:
    std::unique_ptr<uint8_t[]> m_data;  // null until the first growth
    int32_t m_capacity = 0;             // bytes, grows only
};
