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

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* dst, std::streamsize count) override;

private:
    std::string m_taken;
    std::istream& m_rest;
    char m_byte = 0;   // the rest's current byte, for underflow
};

// `owned_rest`, when given, is the stream `rest` refers to, kept alive with this one.
class ReplayStream : public std::istream {
public:
    ReplayStream(std::string taken, std::istream& rest, std::unique_ptr<std::istream> owned_rest = nullptr)
        : std::istream(nullptr), m_owned_rest(std::move(owned_rest)), m_buffer(std::move(taken), rest) {
        rdbuf(&m_buffer);
    }

private:
    std::unique_ptr<std::istream> m_owned_rest;
    ReplayStreamBuf m_buffer;
};

// Up to `count` first bytes of `in`, taken.
std::string take_first_bytes(std::istream& in, size_t count);
