// A type the sound file library reads (FLAC, AIFF, W64, CAF, Ogg, ...) as a frame source: an
// adapter over SoundFileReader, which keeps the library's details.
#pragma once

#include "tools/tarvelo-convert/frame_source.h"
#include "tools/tarvelo-convert/sound_file.h"

class SndfileSource : public FrameSource {
public:
    explicit SndfileSource(std::unique_ptr<SoundFileReader> reader) : m_reader(std::move(reader)) {}

    const WAVEFORMATEXTENSIBLE& format() const override { return m_reader->format(); }
    std::optional<uint64_t> frames() const override { return m_reader->frames(); }
    std::string title() const override { return m_reader->title(); }
    size_t read_frames(uint8_t* dst, size_t max_frames) override { return m_reader->read_frames(dst, max_frames); }
    bool failed() const override { return m_reader->failed(); }
    std::string failure_reason() const override { return m_reader->failure_reason(); }
    SoundTags tags() const override { return m_reader->tags(); }
    std::vector<std::string> end_warnings(const std::string& name) const override {
        const std::string missing = m_reader->missing_audio();
        if (missing.empty()) return {};
        return {"input " + name + " " + missing};
    }
    bool incomplete() const override { return !m_reader->missing_audio().empty(); }

private:
    std::unique_ptr<SoundFileReader> m_reader;
};
