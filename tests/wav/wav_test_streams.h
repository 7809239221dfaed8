// Streams that behave like a pipe (no seeking) or a failing device, for the WAV tests.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace wav_test {

// Collects what is written and refuses every seek, as a pipe does.
class PipeBuffer : public std::streambuf {
public:
    std::string bytes;

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) bytes.push_back(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        bytes.append(s, static_cast<size_t>(n));
        return n;
    }
};

// Accepts `capacity` bytes, then fails every write, as a full disk does.
class FullDiskBuffer : public std::streambuf {
public:
    explicit FullDiskBuffer(size_t capacity) : m_capacity(capacity) {}

protected:
    int_type overflow(int_type c) override {
        if (m_written >= m_capacity) return traits_type::eof();
        ++m_written;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        const size_t room = m_capacity - m_written;
        const size_t taken = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        m_written += taken;
        return static_cast<std::streamsize>(taken);
    }

private:
    size_t m_capacity;
    size_t m_written = 0;
};

// Delivers `good` bytes of the source, then fails like a device error.
class FailingSourceBuffer : public std::streambuf {
public:
    FailingSourceBuffer(std::string source, size_t good) : m_source(std::move(source)), m_good(good) {}

protected:
    int_type underflow() override {
        if (m_pos >= m_good) throw std::runtime_error("device error");
        m_byte = m_source[m_pos++];
        setg(&m_byte, &m_byte, &m_byte + 1);
        return traits_type::to_int_type(m_byte);
    }

private:
    std::string m_source;
    size_t m_good;
    size_t m_pos = 0;
    char m_byte = 0;
};

}  // namespace wav_test
