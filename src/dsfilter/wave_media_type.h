// Wave format records as DirectShow media types: publishing a record as a media type, and
// the one checked way to read a media type's format block as a record.
#pragma once

#include "baseclasses/streams.h"
#include "convert/wave_types.h"

// Major type Audio, subtype PCM or IEEE float from the record's SubFormat (left as it was for
// any other SubFormat), format type WaveFormatEx, fixed samples of nBlockAlign bytes, and the
// 40-byte record as the format block. False when the block cannot be allocated.
bool fill_media_type(const WAVEFORMATEXTENSIBLE& record, CMediaType* type);

// The type's format block as a wave format record, or null when the type has no usable one:
// format type not WaveFormatEx, a block shorter than WAVEFORMATEX, or tagged extensible and
// shorter than WAVEFORMATEXTENSIBLE. Nothing is read before its length is checked.
const WAVEFORMATEX* wave_format_of(const AM_MEDIA_TYPE* type);

// The extensible record of a block wave_format_of accepted: null unless it is tagged
// extensible (and so at least 40 bytes long).
const WAVEFORMATEXTENSIBLE* extensible_format_of(const WAVEFORMATEX* format);

// Whether the record describes float samples (tag 3, or extensible with the float SubFormat),
// for a block wave_format_of accepted.
bool is_float_wave_format(const WAVEFORMATEX& format);

// Audio of PCM or IEEE float samples as the filter reads and writes them: major type Audio,
// subtype PCM or IEEE float, and a usable wave format block tagged 1, 3 or 0xFFFE.
bool is_pcm_audio_type(const AM_MEDIA_TYPE& type);

// The frame size the record states agrees with its channels and bits, and is not zero.
bool has_consistent_frame_size(const WAVEFORMATEX& format);

// The 40-byte record of a block wave_format_of accepted: an extensible block as it stands,
// a plain one widened without a speaker mask.
WAVEFORMATEXTENSIBLE widened_record(const WAVEFORMATEX& format);
