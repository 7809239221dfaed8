// A stream that gives back the bytes already taken from another one (to learn its kind) and
// then goes on with the rest of it: how a pipe is looked at without losing its start.
#pragma once

#include <istream>
#include <memory>
#include <streambuf>
#include <string>

class ReplayStreamBuf : public std::streambuf {
public:
    ReplayStreamBuf(std::string taken, std::istream& rest);
    // From now on keeps a copy of the bytes taken from the rest, up to `most` with the given
    // back ones: what a reader that never seeks walked past (a WAV's chunks before its data).
    void record(size_t most) {
        m_recording = true;
        m_record_limit = most;
    }
    // The stream's bytes from its start, as far as recorded; recording stops.
    std::string recorded();

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* dst, std::streamsize count) override;

private:
    void keep(const char* bytes, std::streamsize count);

    std::string m_taken;
    std::istream& m_rest;
    char m_byte = 0;   // the rest's current byte, for underflow
    bool m_recording = false;
    size_t m_record_limit = 0;  // bytes, the given back ones included
    std::string m_record;       // taken from the rest while recording
};

// `owned_rest`, when given, is the stream `rest` refers to, kept alive with this one.
class ReplayStream : public std::istream {
public:
    ReplayStream(std::string taken, std::istream& rest, std::unique_ptr<std::istream> owned_rest = nullptr)
        : std::istream(nullptr), m_owned_rest(std::move(owned_rest)), m_buffer(std::move(taken), rest) {
        rdbuf(&m_buffer);
    }
    void record(size_t most) { m_buffer.record(most); }
    std::string recorded() { return m_buffer.recorded(); }

private:
    std::unique_ptr<std::istream> m_owned_rest;
    ReplayStreamBuf m_buffer;
};

// Up to `count` first bytes of `in`, taken.
std::string take_first_bytes(std::istream& in, size_t count);
