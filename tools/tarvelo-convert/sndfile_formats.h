// How the sound file library's formats map onto our encodings and speakers: one row per
// library subtype, one per container we write, and the channel order of the Ogg codecs.
// Read by the reader, the writer and their tests, so what we read, write and promise cannot
// drift apart.
#pragma once

#include "tools/tarvelo-convert/file_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sndfile_formats {

// How a library subtype reaches our encodings. Decoded G.711 and ALAC values fit their widths
// exactly; decoded Vorbis, Opus and MPEG are the decoder's floats.
struct SubtypeEncoding {
    int subtype;
    int32_t bits;
    bool is_float;
};
const SubtypeEncoding* encoding_of_subtype(int subtype);
// Every row, for the tests that write one file per row.
const std::vector<SubtypeEncoding>& readable_subtypes();

// The container of each type we write through the library.
struct TypeContainer {
    FileType type;
    int major;
    int lossy_subtype;  // the codec of a lossy type, 0 for the lossless ones
    bool streams;       // writable to a pipe: nothing in the header waits for the end
    int eight_bit;      // the container's own 8-bit samples: the same values either way
    bool positions;     // the library writes any speaker mask into it
    bool codec_order;   // the channels travel in the Vorbis I order, not WAV's
};
const TypeContainer* container_of(FileType type);
const TypeContainer* container_of_major(int major);

// Speaker-mask bits and the library's channel positions, bit 0 first.
uint32_t mask_of_map(const std::vector<int>& map);       // 0 unless every channel has its own place
std::vector<int> map_of_mask(uint32_t mask);             // one position per set bit

// The Vorbis I channel order (which Opus's mapping family 1 shares) for 1 to 8 channels:
// slot i of the stream carries channel order[i] of the WAV-ordered frame, and the layout's
// speaker mask. Counts beyond 8 have no defined order and keep WAV's.
struct CodecLayout {
    uint32_t mask;
    std::array<uint8_t, 8> order;
};
const CodecLayout* codec_layout(int channels);

// ALAC's fixed order for 1 to 8 channels (C L R first, as Apple's decoder gives them), in the
// same terms; the library hands its samples out in it.
bool is_alac(int subtype);
const CodecLayout* alac_layout(int channels);

}  // namespace sndfile_formats
