// The filter's media type decisions without DirectShow: a media type seen as its three GUIDs
// and its format block, the one checked way to read that block as a wave format record, and
// the verdicts of the input check, of the format part of the transform check and of the
// stream configuration's parsing. The filter maps the verdicts to its codes and trace lines;
// the fuzz target and the native tests call exactly the same code.
#pragma once

#include "convert/quality.h"
#include "convert/wave_types.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarvelo {

// The DirectShow GUIDs the checks compare against. They equal the platform's MEDIATYPE_Audio,
// MEDIASUBTYPE_PCM, MEDIASUBTYPE_IEEE_FLOAT and FORMAT_WaveFormatEx (a Windows test holds them
// to mingw-w64's values); the two subtypes are the record's SubFormat GUIDs.
inline constexpr GUID kMediaTypeAudio = {0x73647561, 0x0000, 0x0010,
                                         {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID kMediaSubtypePcm = kSubFormatPcm;
inline constexpr GUID kMediaSubtypeIeeeFloat = kSubFormatIeeeFloat;
inline constexpr GUID kFormatWaveFormatEx = {0x05589F81, 0xC356, 0x11CE,
                                             {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

}  // namespace tarvelo

// What the checks read of a media type. The block is read only within format_bytes, whatever
// its own cbSize says.
struct MediaTypeView {
    GUID major_type;
    GUID subtype;
    GUID format_type;
    const uint8_t* format;     // the format block, or null
    std::size_t format_bytes;  // the length the type claims for it
};

// Why a type is refused, in the order each check tests (a later refusal implies the earlier
// tests passed, which the filter's trace lines follow).
enum class TypeVerdict {
    accepted,
    wrong_type,               // input: not Audio, not a PCM or float subtype, or no usable block
    no_pcm_format,            // input: the block's tag is not PCM, float or extensible
    no_output_format,         // transform: the output has no usable block
    no_input_format,          // transform: the input has no usable block
    output_not_pcm_audio,     // transform: the output is not PCM or float audio
    unsupported_bits,         // the checked record's bits are not in the supported table
    unsupported_rate,         // its rate is not one the level takes
    unsupported_channels,     // its channel count is not one the level takes, or may not change
    inconsistent_frame_size,  // its nBlockAlign is zero or not nChannels x wBitsPerSample / 8
};

// A verdict and the records it was reached on (null where the block was unusable).
struct InputTypeCheck {
    TypeVerdict verdict;
    const WAVEFORMATEX* format;
};
struct TransformCheck {
    TypeVerdict verdict;
    const WAVEFORMATEX* input_format;
    const WAVEFORMATEX* output_format;
};

// The type's format block as a wave format record, or null when the type has no usable one:
// format type not WaveFormatEx, no block, a block shorter than WAVEFORMATEX, or tagged
// extensible and shorter than WAVEFORMATEXTENSIBLE. Nothing is read before its length is checked.
const WAVEFORMATEX* usable_wave_format(const MediaTypeView& type);

// The extensible record of a block usable_wave_format accepted: null unless it is tagged
// extensible (and so at least 40 bytes long).
const WAVEFORMATEXTENSIBLE* extensible_format_of(const WAVEFORMATEX* format);

// Whether the record describes float samples (tag 3, or extensible with the float SubFormat),
// for a block usable_wave_format accepted.
bool is_float_wave_format(const WAVEFORMATEX& format);

// Audio of PCM or IEEE float samples as the filter reads and writes them: major type Audio,
// subtype PCM or IEEE float, and a usable wave format block tagged 1, 3 or 0xFFFE.
bool is_pcm_audio_type(const MediaTypeView& type);

// The frame size the record states agrees with its channels and bits, and is not zero.
bool has_consistent_frame_size(const WAVEFORMATEX& format);

// The 40-byte record of a block usable_wave_format accepted: an extensible block as it stands,
// a plain one widened without a speaker mask.
WAVEFORMATEXTENSIBLE widened_record(const WAVEFORMATEX& format);

// Whether the filter takes the type on its input pin at `level`: the exact level takes its
// twelve rates and 1 to 8 channels, the high levels any rate the engine converts and up to 32
// channels.
InputTypeCheck check_input_type(const MediaTypeView& type, tarvelo::Quality level = tarvelo::Quality::exact);

// Whether the filter converts the input type to the output type at `level`, as far as the two
// types themselves tell; whether a downstream filter takes a changed channel count is asked of
// it. Above 8 channels no mixing rule applies: the count may only stay.
TransformCheck check_transform_types(const MediaTypeView& input, const MediaTypeView& output,
                                     tarvelo::Quality level = tarvelo::Quality::exact);

// The record a stream configuration proposal becomes: the proposal's channels, bits, rate,
// kind and (when extensible) speaker mask in the extensible form. Nothing when the proposal
// has no usable block or its values are outside the supported tables, since a stored
// configuration is later proposed downstream. The tables are those of `level`.
std::optional<WAVEFORMATEXTENSIBLE> stream_config_record(const MediaTypeView& type,
                                                         tarvelo::Quality level = tarvelo::Quality::exact);
