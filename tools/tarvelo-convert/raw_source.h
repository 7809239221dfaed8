// Headerless PCM of the format --in-raw gives, as a frame source.
#pragma once

#include "tools/tarvelo-convert/frame_source.h"
#include "wav/pcm_frame_reader.h"

#include <memory>

class RawSource : public FrameSource {
public:
    // `file_bytes`: the size of a regular file, which gives the frame count.
    RawSource(std::istream& in, std::unique_ptr<std::istream> owned, const RawFormat& raw,
              std::optional<uint64_t> file_bytes);

    const WAVEFORMATEXTENSIBLE& format() const override { return m_format; }
    std::optional<uint64_t> frames() const override { return m_frames; }
    std::string title() const override { return "raw"; }
    size_t read_frames(uint8_t* dst, size_t max_frames) override;
    bool failed() const override { return m_reader.failed(); }
    std::string failure_reason() const override;
    std::vector<std::string> end_warnings(const std::string& name) const override;

private:
    std::unique_ptr<std::istream> m_owned;
    WAVEFORMATEXTENSIBLE m_format;
    PcmFrameReader m_reader;
    std::optional<uint64_t> m_frames;
    int m_read_errno = 0;  // what the system said when the stream failed; 0 when nothing
};
