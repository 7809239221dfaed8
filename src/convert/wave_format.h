// The values the system supports and the small operations that build, widen and classify
// wave format records. Negotiation, the output pin, the property page and the command-line
// tool all read these tables, so what is registered, proposed and accepted cannot drift apart.
#pragma once

#include "convert/engine_limits.h"
#include "convert/quality.h"
#include "convert/wave_types.h"

#include <array>
#include <string>
#include <cstddef>
#include <cstdint>
#include <optional>

inline constexpr std::array<int32_t, 8> kSupportedChannels = {1, 2, 3, 4, 5, 6, 7, 8};
static_assert(kSupportedChannels.back() == kMaxChannels, "the exact level takes 1 to kMaxChannels channels");
inline constexpr std::array<int32_t, 4> kSupportedBits = {8, 16, 24, 32};
inline constexpr std::array<int32_t, 12> kSupportedRates = {
    8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

// Standard speaker-position bits of the default layout, indexed by channel count (entry 0
// and every count beyond the table leave the positions unspecified).
inline constexpr std::array<uint32_t, 9> kDefaultChannelMasks = {
    0x0,    // unspecified
    0x4,    // front centre
    0x3,    // front left, front right
    0xB,    // front left, front right, low frequency
    0x33,   // front left, front right, back left, back right
    0x37,   // front left, front right, front centre, back left, back right
    0x3F,   // front left, front right, front centre, low frequency, back left, back right
    0xF7,   // 5 channels as above plus front left and right of centre
    0x63F,  // 6 channels as above plus side left, side right
};

// Bytes of the plain header and of the extended record, as they travel in format blocks.
inline constexpr std::size_t kPlainFormatBytes = sizeof(WAVEFORMATEX);
inline constexpr std::size_t kExtensibleFormatBytes = sizeof(WAVEFORMATEXTENSIBLE);
// cbSize of the extended form: the bytes that follow the plain header.
inline constexpr uint16_t kExtensibleExtraBytes = kExtensibleFormatBytes - kPlainFormatBytes;

// "8000, 11025, ...": a supported-value table as messages and --help quote it.
template <std::size_t N>
std::string supported_list(const std::array<int32_t, N>& values) {
    std::string text;
    for (int32_t v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
    return text;
}

constexpr uint32_t default_channel_mask(int32_t channels) {
    return channels >= 0 && channels < static_cast<int32_t>(kDefaultChannelMasks.size())
               ? kDefaultChannelMasks[static_cast<std::size_t>(channels)]
               : 0;
}

constexpr bool is_supported_channel_count(int32_t channels) {
    for (int32_t value : kSupportedChannels)
        if (value == channels) return true;
    return false;
}
constexpr bool is_supported_bits(int32_t bits) {
    for (int32_t value : kSupportedBits)
        if (value == bits) return true;
    return false;
}
constexpr bool is_supported_rate(int32_t rate) {
    for (int32_t value : kSupportedRates)
        if (value == rate) return true;
    return false;
}

// The high levels take every whole rate in this range, in and out; the exact level only the
// twelve of kSupportedRates. 768 kHz is four times the highest common rate, 1 kHz is where a
// rate stops being audio.
inline constexpr int32_t kLowestAnyRate = 1000;
inline constexpr int32_t kHighestAnyRate = 768000;

constexpr bool is_supported_rate(int32_t rate, tarvelo::Quality level) {
    return level == tarvelo::Quality::exact ? is_supported_rate(rate) : rate >= kLowestAnyRate && rate <= kHighestAnyRate;
}
// 1 to 8 channels at the exact level, 1 to 32 at the high levels (which change counts of up
// to 8 only: channels_can_change).
constexpr bool is_supported_channel_count(int32_t channels, tarvelo::Quality level) {
    return level == tarvelo::Quality::exact ? is_supported_channel_count(channels)
                                            : channels >= 1 && channels <= kMaxQualityChannels;
}
// The mixing rules cover 1 to 8 channels on both sides; beyond, a count only stays.
constexpr bool channels_can_change(int32_t in, int32_t out) {
    return in == out || (is_supported_channel_count(in) && is_supported_channel_count(out));
}

// A zeroed extended record with the given values; the float flag only takes effect at 32 bits
// (float data exists only at that width). Inputs are not validated.
WAVEFORMATEXTENSIBLE make_extensible_format(bool float_flag, int32_t channels, int32_t bits,
                                            int32_t rate, uint32_t channel_mask);

// Tag 3, or the extended tag with the IEEE float SubFormat. Every other tag is integer PCM
// whatever the bit depth.
bool is_float_format(const WAVEFORMATEXTENSIBLE& record);

// The record's fields as the engine counts them, for every stage, the library and the tools.
inline int32_t channels_of(const WAVEFORMATEXTENSIBLE& record) { return record.Format.nChannels; }
inline int32_t bits_of(const WAVEFORMATEXTENSIBLE& record) { return record.Format.wBitsPerSample; }
inline int32_t rate_of(const WAVEFORMATEXTENSIBLE& record) { return static_cast<int32_t>(record.Format.nSamplesPerSec); }
// Bytes of one sample.
inline int32_t width_of(const WAVEFORMATEXTENSIBLE& record) { return record.Format.wBitsPerSample / 8; }

// "u8", "s16", "s24", "s32" or "f32", as the command line writes an encoding; "?" for bits
// outside the four widths.
const char* encoding_name(int32_t bits, bool is_float);

// The record held in 40 bytes: an extended record is returned unchanged, any other is widened
// from its first 18 bytes, with no speaker mask.
WAVEFORMATEXTENSIBLE to_extensible(const WAVEFORMATEXTENSIBLE& record);

// The checked form for a format block of `bytes` bytes met at a boundary: nothing when the
// block is null, shorter than the plain header, or tagged extended but shorter than 40 bytes.
std::optional<WAVEFORMATEXTENSIBLE> to_extensible(const void* block, std::size_t bytes);
