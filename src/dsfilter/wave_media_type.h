// Wave format records as DirectShow media types: publishing a record as a media type, and
// the one checked way to read a media type's format block as a record (the reading itself is
// the platform-free media_type_checks, seen through a view of the type).
#pragma once

#include "baseclasses/streams.h"
#include "convert/wave_types.h"
#include "dsfilter/media_type_checks.h"

// Major type Audio, subtype PCM or IEEE float from the record's SubFormat (left as it was for
// any other SubFormat), format type WaveFormatEx, fixed samples of nBlockAlign bytes, and the
// 40-byte record as the format block. False when the block cannot be allocated.
bool fill_media_type(const WAVEFORMATEXTENSIBLE& record, CMediaType* type);

// What the platform-free checks read of the type: its GUIDs, block and claimed length.
MediaTypeView media_type_view(const AM_MEDIA_TYPE& type);

// The type's format block as a wave format record, or null when the type has no usable one:
// format type not WaveFormatEx, a block shorter than WAVEFORMATEX, or tagged extensible and
// shorter than WAVEFORMATEXTENSIBLE. Nothing is read before its length is checked.
const WAVEFORMATEX* wave_format_of(const AM_MEDIA_TYPE* type);

// Audio of PCM or IEEE float samples as the filter reads and writes them: major type Audio,
// subtype PCM or IEEE float, and a usable wave format block tagged 1, 3 or 0xFFFE.
bool is_pcm_audio_type(const AM_MEDIA_TYPE& type);
