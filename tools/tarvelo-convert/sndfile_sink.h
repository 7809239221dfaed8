// A type the sound file library writes as a frame sink: an adapter over SoundFileWriter,
// which keeps the library's details. A named file is written under its temporary name and
// put in place when the library has completed it.
#pragma once

#include "tools/tarvelo-convert/frame_sink.h"
#include "tools/tarvelo-convert/output_file.h"
#include "tools/tarvelo-convert/sound_file.h"

class SndfileSink : public FrameSink {
public:
    SndfileSink(std::unique_ptr<SoundFileWriter> writer, std::unique_ptr<OutputFile> file, size_t frame_bytes)
        : m_file(std::move(file)), m_writer(std::move(writer)), m_frame_bytes(frame_bytes) {}

    void keep_tags(const SoundTags& tags) override { m_writer->set_tags(tags); }
    bool write(const uint8_t* data, size_t bytes) override;
    bool finish() override;
    const std::string& error() const override { return m_error; }

private:
    // The file outlives the writer: the library closes it before an unfinished one goes.
    std::unique_ptr<OutputFile> m_file;  // none for standard output
    std::unique_ptr<SoundFileWriter> m_writer;
    size_t m_frame_bytes;
    std::string m_error;
};
