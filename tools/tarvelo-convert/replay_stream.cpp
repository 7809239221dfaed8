#include "tools/tarvelo-convert/replay_stream.h"

#include <algorithm>
#include <cstring>
#include <ios>

ReplayStreamBuf::ReplayStreamBuf(std::string taken, std::istream& rest)
    : m_taken(std::move(taken)), m_rest(rest) {
    if (!m_taken.empty()) setg(m_taken.data(), m_taken.data(), m_taken.data() + m_taken.size());
}

void ReplayStreamBuf::keep(const char* bytes, std::streamsize count) {
    if (!m_recording || count <= 0) return;
    const size_t room = m_record_limit > m_taken.size() + m_record.size() ? m_record_limit - m_taken.size() - m_record.size() : 0;
    m_record.append(bytes, std::min(room, size_t(count)));
}

std::string ReplayStreamBuf::recorded() {
    m_recording = false;
    std::string bytes = m_taken + m_record;
    m_record.clear();
    m_record.shrink_to_fit();
    return bytes;
}

ReplayStreamBuf::int_type ReplayStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const int_type next = m_rest.get();
    // The istream reading this buffer turns the throw into its own badbit: a read error of
    // the rest stays a read error, not an end.
    if (m_rest.bad()) throw std::ios_base::failure("read error");
    if (traits_type::eq_int_type(next, traits_type::eof())) {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    m_byte = traits_type::to_char_type(next);
    keep(&m_byte, 1);
    setg(&m_byte, &m_byte, &m_byte + 1);
    return next;
}

std::streamsize ReplayStreamBuf::xsgetn(char* dst, std::streamsize count) {
    std::streamsize done = 0;
    // What is buffered first (the taken bytes, or the one byte underflow read).
    const std::streamsize buffered = std::min<std::streamsize>(count, egptr() - gptr());
    if (buffered > 0) {
        std::memcpy(dst, gptr(), size_t(buffered));
        gbump(int(buffered));
        done = buffered;
    }
    if (done < count) {
        setg(nullptr, nullptr, nullptr);
        m_rest.read(dst + done, count - done);
        keep(dst + done, m_rest.gcount());
        done += m_rest.gcount();
        if (m_rest.bad()) throw std::ios_base::failure("read error");
    }
    return done;
}

std::string take_first_bytes(std::istream& in, size_t count) {
    std::string bytes(count, '\0');
    in.read(bytes.data(), std::streamsize(count));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}
