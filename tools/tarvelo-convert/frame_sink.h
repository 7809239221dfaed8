// Where a conversion's frames go: one interface in front of every kind of output (our WAV
// writer, headerless PCM, the sound file library's types). A named file is replaced whole
// (see output_file.h): destroying a sink that was not finished leaves the old file as it was.
#pragma once

#include "convert/wave_types.h"
#include "tools/tarvelo-convert/file_types.h"
#include "tools/tarvelo-convert/sound_tags.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Before the first write: the input's text fields, kept where the kind holds them.
    virtual void keep_tags(const SoundTags& tags) { static_cast<void>(tags); }
    // After the last write, before finish(): the input's fields once it was read to its end (a
    // pipe's chunks after its data), kept by the kinds that write them after the audio; false
    // where they came too late (the kind holds them before its audio).
    virtual bool keep_tags_found_at_the_end(const SoundTags& tags) {
        static_cast<void>(tags);
        return false;
    }
    // Whole frames of the output's format; false with the reason in error() on a failure.
    virtual bool write(const uint8_t* data, size_t bytes) = 0;
    // Completes the file (sizes, seek tables), flushes it and puts it in place; false with
    // the reason on a failure, and then the old file stays.
    virtual bool finish() = 0;
    virtual const std::string& error() const = 0;
};

// What a sink is created for.
struct SinkRequest {
    FileType type;                      // as it is written (a WAV too large for RIFF is RF64)
    const WAVEFORMATEXTENSIBLE& format;
    const std::string& path;            // "-" for standard output
    std::string name;                   // as messages quote it
    std::ostream& standard_output;
    int output_descriptor;              // behind standard output; -1 in-process
    bool appends;                       // standard output goes to the end of its file
    bool no_clobber;                    // -n: an existing file is never replaced
    std::optional<uint64_t> riff_limit_for_test;
    std::optional<int32_t> compression;  // FLAC's level or the quality of Vorbis and Opus
    bool begin_as_rf64 = false;  // a WAV begun as RF64, a RIFF again if what is written fits
};

// Nothing, with the whole message (naming the output), when it cannot be created.
std::unique_ptr<FrameSink> create_frame_sink(const SinkRequest& request, std::string& error);
