// Our own WAV writer as a frame sink: plain or EXTENSIBLE headers, sizes patched at the end
// where the output can seek.
#pragma once

#include "tools/tarvelo-convert/byte_output.h"
#include "tools/tarvelo-convert/frame_sink.h"
#include "wav/wav_writer.h"

class WavSink : public FrameSink {
public:
    WavSink(std::unique_ptr<ByteOutput> output, const SinkRequest& request);
    // Writes the header: false with the reason in error().
    bool begin();

    void keep_tags(const SoundTags& tags) override { m_tags = tags; }
    bool keep_tags_found_at_the_end(const SoundTags& tags) override {
        m_tags = tags;
        return true;
    }
    bool write(const uint8_t* data, size_t bytes) override;
    bool finish() override;
    const std::string& error() const override { return m_error; }

private:
    bool fail_with_writer();

    std::unique_ptr<ByteOutput> m_output;
    WavWriter m_writer;
    std::string m_error;
    SoundTags m_tags;  // written after the data of a named file, once it is complete
};
