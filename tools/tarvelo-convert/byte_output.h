// The bytes of a WAV or headerless output: standard output as it is, or a named file through
// OutputFile, so the file is in place only once it is complete.
#pragma once

#include "tools/tarvelo-convert/output_file.h"

#include <fstream>
#include <memory>
#include <ostream>
#include <string>

class ByteOutput {
public:
    // Standard output.
    explicit ByteOutput(std::ostream& standard_output) : m_stream(&standard_output) {}
    // A named file; check opened().
    ByteOutput(const std::string& path, bool no_clobber);

    // The file could be created, else the system's reason.
    bool opened() const { return m_stream != nullptr; }
    const std::string& open_error() const { return m_open_error; }
    std::ostream& stream() { return *m_stream; }
    // The named file as it is being written, to read back and add to; none for standard output.
    std::iostream* named_file() { return m_file ? &m_file_stream : nullptr; }
    // Flushes and, for a named file, closes it and puts it in place; false with the reason.
    bool finish(std::string& error);

private:
    std::unique_ptr<OutputFile> m_file;
    std::fstream m_file_stream;
    std::ostream* m_stream = nullptr;
    std::string m_open_error;
};

// The system's reason for the last failed call, or `fallback` when it left none.
std::string system_reason_or(const std::string& fallback);
