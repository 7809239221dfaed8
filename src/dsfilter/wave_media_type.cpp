/*
 * Turns wave format records into DirectShow media types and finds the record in a given type. The
 * pointer from wave_format_of leads into the type's own format block, so it is valid only as long
 * as that block is.
 */
#include "dsfilter/wave_media_type.h"

#include "convert/wave_format.h"

bool fill_media_type(const WAVEFORMATEXTENSIBLE& record, CMediaType* type) {
    type->SetType(&MEDIATYPE_Audio);
    if (tarvelo::same_guid(record.SubFormat, tarvelo::kSubFormatPcm)) {
        type->SetSubtype(&MEDIASUBTYPE_PCM);
    } else if (tarvelo::same_guid(record.SubFormat, tarvelo::kSubFormatIeeeFloat)) {
        type->SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
    }
    type->SetFormatType(&FORMAT_WaveFormatEx);
    type->SetSampleSize(record.Format.nBlockAlign);
    // SetFormat is handed a pointer to non-const bytes; the local copy provides one without
    // casting away the const of record.
    WAVEFORMATEXTENSIBLE copy = record;
    return type->SetFormat(reinterpret_cast<BYTE*>(&copy), sizeof(copy)) != FALSE;
}

MediaTypeView media_type_view(const AM_MEDIA_TYPE& type) {
    return {type.majortype, type.subtype, type.formattype, type.pbFormat, type.cbFormat};
}

const WAVEFORMATEX* wave_format_of(const AM_MEDIA_TYPE* type) {
    return type != nullptr ? usable_wave_format(media_type_view(*type)) : nullptr;
}

bool is_pcm_audio_type(const AM_MEDIA_TYPE& type) {
    return is_pcm_audio_type(media_type_view(type));
}
