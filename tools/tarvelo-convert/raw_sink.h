// Headerless PCM as a frame sink: the engine's bytes as they are.
#pragma once

#include "tools/tarvelo-convert/byte_output.h"
#include "tools/tarvelo-convert/frame_sink.h"

class RawSink : public FrameSink {
public:
    explicit RawSink(std::unique_ptr<ByteOutput> output) : m_output(std::move(output)) {}

    bool write(const uint8_t* data, size_t bytes) override;
    bool finish() override { return m_output->finish(m_error); }
    const std::string& error() const override { return m_error; }

private:
    std::unique_ptr<ByteOutput> m_output;
    std::string m_error;
};
