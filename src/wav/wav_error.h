// Everything that can go wrong reading or writing a WAV file, one sentence each.
#pragma once

#include <string>

enum class WavError {
    None,
    ReadFailed,         // the stream reported an I/O error
    WriteFailed,
    NotRiff,            // the first four bytes are not "RIFF"
    NotWave,            // a RIFF file of another form type
    TruncatedHeader,    // the file ends inside the RIFF header or a chunk before the data
    MissingFmt,         // no fmt chunk before the end of the file
    DataBeforeFmt,      // the data chunk comes first: its samples cannot be interpreted
    FmtTooShort,        // fmt chunk smaller than its format tag needs
    UnsupportedTag,     // a compressed or unknown wFormatTag
    UnsupportedFloat,   // IEEE float of another width than 32 bits
    UnsupportedSubFormat,  // EXTENSIBLE with a SubFormat that is neither PCM nor IEEE float
    BadBlockAlign,      // nBlockAlign of 0 or nChannels of 0
    BadValidBits,       // EXTENSIBLE claims more valid bits than its samples hold
    MissingData,        // fmt found, but the file ends before a data chunk
    TooLarge,           // the output would pass the 4 GiB limit of a RIFF file
};

// The fixed sentence for an error (no trailing period), e.g. "not a RIFF file".
const char* wav_error_sentence(WavError error);

// The sentence followed by ": " and a detail when the detail is not empty.
std::string wav_error_message(WavError error, const std::string& detail);
