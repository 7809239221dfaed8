// Our own look at the headers of the containers the sound file library reads, taken before the
// library opens them: what the header promises (frames, data bytes), fields no reader can take,
// and where the library would believe a lie or read past what it holds. The library smooths
// over all three (it clamps sizes to the file, rounds rates, sizes its channel map from a
// chunk it has not checked), so the promise has to be read beside it to tell complete from
// cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Bytes the library is shown instead of the file's own at `offset`.
struct HeaderPatch {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

struct ContainerHeader {
    std::string container;  // "AIFF", "CAF", "W64", "RF64", "FLAC", "Ogg"; empty when unknown
    // A field no reader can take, as the clause of a refusal ("sample rate 0 Hz"); empty when none.
    std::string refusal;
    std::optional<uint64_t> promised_frames;     // the header's frame count, when it has one
    std::optional<uint64_t> data_offset;         // first byte of uncompressed audio
    std::optional<uint64_t> claimed_data_bytes;  // the data chunk's size as written
    bool extensible_float = false;               // a WAVE_FORMAT_EXTENSIBLE record of float samples
    // The library sizes its channel map from the file's layout; asking for `channels` entries is
    // safe only when the layout it read covers every channel.
    bool channel_map_sized = false;
    // Where each link of an Ogg chain (streams one after another, as recorders write them) begins.
    std::vector<uint64_t> link_starts;
    std::vector<HeaderPatch> patches;
    // Shown only to the handle that reads the audio: lengths the library would stop at
    // (FLAC's total, an Ogg link's last position) made unknown or endless, so it reads all
    // there is and the promise is held against what came.
    std::vector<HeaderPatch> length_patches;
    // The Vorbis comments ("TITLE=...", as the file spells them) of a FLAC file or of an Ogg
    // file's first stream: the library drops the fields it has no name for (DESCRIPTION,
    // which ffmpeg writes a comment as, among them).
    std::vector<std::string> vorbis_comments;
    // What the file's structure shows is lost whatever the library reads (an Ogg page whose
    // checksum fails, a stream without its end, bytes after the data no chunk explains), as the
    // clause of a warning; empty when nothing is.
    std::string damage;
};

// Reads the header of the file open on `descriptor` (of `file_bytes` bytes) with pread; never
// moves the descriptor's offset.
ContainerHeader read_container_header(int descriptor, uint64_t file_bytes);
