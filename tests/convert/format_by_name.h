// Formats written as the command line writes them (u8, s16, s24, s32, f32 with channels and
// rate), for the converter tests' tables.
#pragma once

#include "convert/wave_format.h"

#include <cstdint>
#include <string>

struct Fmt {
    const char* encoding;  // u8, s16, s24, s32, f32
    int32_t channels;
    int32_t rate;
};

inline int32_t bits_of(const char* encoding) {
    const std::string e = encoding;
    return e == "u8" ? 8 : e == "s16" ? 16 : e == "s24" ? 24 : 32;
}
inline bool float_of(const char* encoding) { return std::string(encoding) == "f32"; }

inline WAVEFORMATEXTENSIBLE record(const Fmt& f) {
    return make_extensible_format(float_of(f.encoding), f.channels, bits_of(f.encoding), f.rate,
                                  default_channel_mask(f.channels));
}
