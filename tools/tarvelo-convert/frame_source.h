// Where a conversion's frames come from: one interface in front of every kind of input (our
// WAV reader, headerless PCM, the sound file library's types), so the job streams from any
// of them alike and a new kind touches one file pair and the choice below.
#pragma once

#include "convert/wave_types.h"
#include "tools/tarvelo-convert/command_line.h"
#include "tools/tarvelo-convert/file_checks.h"
#include "tools/tarvelo-convert/sound_tags.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The samples' record as the input has it (the job checks it before widening).
    virtual const WAVEFORMATEXTENSIBLE& format() const = 0;
    virtual std::optional<uint64_t> frames() const = 0;  // when known in advance
    virtual std::string title() const = 0;                // "WAV", "raw", "FLAC, 24-bit"
    // Whole frames into dst; 0 at the end or on an error (then failed() holds).
    virtual size_t read_frames(uint8_t* dst, size_t max_frames) = 0;
    virtual bool failed() const = 0;
    // The system's reason for the failure ("Input/output error"); empty when it gave none.
    virtual std::string failure_reason() const { return ""; }
    // What the input's end left to say, once read to it: each a warning about `name`.
    virtual std::vector<std::string> end_warnings(const std::string& name) const = 0;
    // The text fields the input holds (title, artist, ...), for the output to keep.
    virtual SoundTags tags() const { return {}; }
    // The input ended short of what its header promises, or damaged: the conversion keeps what
    // came and ends with status 1 unless the user accepts damaged input.
    virtual bool incomplete() const { return false; }
};

// What a source is opened from.
struct SourceRequest {
    const ConvertOptions& options;
    std::istream& standard_input;
    const FileFacts& facts;  // of the input, asked before it was opened
    std::string name;        // as messages quote it: 'in.wav' or standard input
};

// The input's kind from --in-raw or else its content. Nothing, with the message (naming the
// input), when it cannot be read.
std::unique_ptr<FrameSource> open_frame_source(const SourceRequest& request, std::string& error);

// What the first bytes of an input that is no kind this build reads say it is, as a sentence;
// empty when they say nothing. The WAV reader's own message covers the rest.
std::string describe_foreign_content(const std::string& first_bytes);
