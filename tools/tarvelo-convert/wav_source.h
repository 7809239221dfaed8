// Our own WAV reader as a frame source: plain and EXTENSIBLE WAV, byte for byte.
#pragma once

#include "tools/tarvelo-convert/frame_source.h"
#include "wav/wav_reader.h"

#include <fstream>
#include <memory>

class WavSource : public FrameSource {
public:
    // Reads from `in` (kept alive by the caller, or by `owned_file` when given). `file_bytes`
    // is the size of a regular file, which bounds what its data chunk claims.
    WavSource(std::istream& in, std::unique_ptr<std::istream> owned, std::optional<uint64_t> file_bytes);
    // WavError::None, else the reader's message in `error`.
    WavError open(std::string& error);

    const WAVEFORMATEXTENSIBLE& format() const override { return m_reader.format(); }
    std::optional<uint64_t> frames() const override { return m_frames; }
    std::string title() const override { return "WAV"; }
    size_t read_frames(uint8_t* dst, size_t max_frames) override;
    bool failed() const override { return m_reader.read_failed(); }
    std::string failure_reason() const override;
    std::vector<std::string> end_warnings(const std::string& name) const override;
    SoundTags tags() const override { return m_tags; }
    // The data chunk promised frames the file does not hold. A streamed WAV promises none.
    bool incomplete() const override { return missing_frames() > 0; }
    // The LIST/INFO fields, read apart from the stream (a named file's are found anywhere in it).
    void set_tags(SoundTags tags) { m_tags = std::move(tags); }
    // A pipe's: those of the chunks before the data, from the stream's first bytes as recorded
    // while the header was read; those after it once the data has been read (see tags()).
    void take_tags_from_the_stream(const std::string& recorded);

private:
    // Whole frames the data chunk's size promises beyond those read, once the input ended short.
    uint64_t missing_frames() const;
    // After the data of a pipe: its chunks, read to the end of the stream, for their tags.
    void read_chunks_after_the_data();

    std::unique_ptr<std::istream> m_owned;
    std::istream& m_in;
    WavReader m_reader;
    std::optional<uint64_t> m_file_bytes;
    std::optional<uint64_t> m_frames;
    uint64_t m_frames_read = 0;
    int m_read_errno = 0;  // what the system said when the stream failed; 0 when nothing
    SoundTags m_tags;
    bool m_tags_after_the_data = false;  // a pipe's are looked for once its data has been read
};
