// Audio in the containers of the sound file library (FLAC, AIFF, W64, RF64, CAF, Ogg Vorbis,
// Opus), handed to and taken from the engine as packed little-endian frames of our encodings.
// Samples are never changed on the way, the Ogg codecs' channel order included: a file whose samples no encoding of ours holds as
// they are (64-bit float, ADPCM) is refused with a sentence, and so is an output whose type
// cannot hold the engine's samples (32-bit integers in FLAC). The lossy types are written
// only when the user names them.
//
// Builds without the library (Windows) refuse every such type with one sentence; WAV and
// headerless PCM never come here.
#pragma once

#include "convert/wave_types.h"
#include "tools/tarvelo-convert/file_types.h"
#include "tools/tarvelo-convert/sound_tags.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// This build reads and writes the library's types.
bool sound_library_available();

class SoundFileReader {
public:
    virtual ~SoundFileReader() = default;
    // Opens a named file of any type the library knows by its content. Nothing, with the
    // reason in `error`, when it cannot or when its samples would change; `recognised` says
    // whether the library knew the content at all.
    static std::unique_ptr<SoundFileReader> open(const std::string& path, std::string& error, bool& recognised);

    virtual const WAVEFORMATEXTENSIBLE& format() const = 0;  // our encoding of its samples
    virtual std::optional<uint64_t> frames() const = 0;       // when the file says
    virtual std::string title() const = 0;                    // "FLAC, 24-bit"
    // Whole frames into dst; 0 at the end or on an error (then failed() holds: the system
    // could not read the file). A damaged file is not a failure: see missing_audio().
    virtual size_t read_frames(uint8_t* dst, size_t max_frames) = 0;
    virtual bool failed() const = 0;
    virtual std::string failure_reason() const = 0;  // the system's, as strerror says it
    // Once read to the end: what of the audio the header promises did not come, as the clause
    // of a warning after the input's name ("ends after 20480 of the 44100 frames its header
    // promises: ..."), or the decoding error that ended it; empty when the file was whole.
    virtual std::string missing_audio() const = 0;
    // The text fields the file defines (title, artist, ...), as the library reads them.
    virtual SoundTags tags() const { return {}; }
};

class SoundFileWriter {
public:
    virtual ~SoundFileWriter() = default;
    // Creates `path`, or writes to `descriptor` when it is not negative, as `type` holding
    // `format`'s samples. Nothing, with the reason, when the type cannot hold them unchanged.
    static std::unique_ptr<SoundFileWriter> create(const std::string& path, int descriptor, FileType type,
                                                   const WAVEFORMATEXTENSIBLE& format, std::string& error);
    // The refusal `create` would give for the type and format, without touching any file;
    // empty when they go together.
    static std::string check(FileType type, const WAVEFORMATEXTENSIBLE& format);

    // The type stores a speaker mask other than the default layout of its channel count.
    static bool keeps_speaker_positions(FileType type);

    // Before the first write: the text fields to store, where the type holds them.
    virtual void set_tags(const SoundTags& tags) { static_cast<void>(tags); }
    // Before the first write: FLAC's compression level (0 to 8) or the quality of Vorbis and
    // Opus (0 to 10, higher is better); false with the reason in error() where the type has
    // no such setting.
    virtual bool set_compression(int level) {
        static_cast<void>(level);
        return false;
    }

    // Whole frames of the format; false with the reason in error() on a failure.
    virtual bool write(const uint8_t* data, size_t frames) = 0;
    // Completes the file (sizes, seek tables); false with the reason on a failure.
    virtual bool finish() = 0;
    virtual const std::string& error() const = 0;
};
