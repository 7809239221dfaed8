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
    WAVEFORMATEXTENSIBLE copy = record;
    return type->SetFormat(reinterpret_cast<BYTE*>(&copy), sizeof(copy)) != FALSE;
}

const WAVEFORMATEX* wave_format_of(const AM_MEDIA_TYPE* type) {
    if (type == nullptr || !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) ||
        type->pbFormat == nullptr || type->cbFormat < kPlainFormatBytes) {
        return nullptr;
    }
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && type->cbFormat < kExtensibleFormatBytes) {
        return nullptr;
    }
    return format;
}

const WAVEFORMATEXTENSIBLE* extensible_format_of(const WAVEFORMATEX* format) {
    if (format == nullptr || format->wFormatTag != WAVE_FORMAT_EXTENSIBLE) return nullptr;
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
}

WAVEFORMATEXTENSIBLE widened_record(const WAVEFORMATEX& format) {
    const std::size_t bytes =
        format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? kExtensibleFormatBytes : kPlainFormatBytes;
    return *to_extensible(&format, bytes);
}

bool is_float_wave_format(const WAVEFORMATEX& format) {
    return is_float_format(widened_record(format));
}

bool is_pcm_audio_type(const AM_MEDIA_TYPE& type) {
    const WAVEFORMATEX* format = wave_format_of(&type);
    return IsEqualGUID(type.majortype, MEDIATYPE_Audio) &&
           (IsEqualGUID(type.subtype, MEDIASUBTYPE_PCM) || IsEqualGUID(type.subtype, MEDIASUBTYPE_IEEE_FLOAT)) &&
           format != nullptr &&
           (format->wFormatTag == WAVE_FORMAT_PCM || format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
            format->wFormatTag == WAVE_FORMAT_EXTENSIBLE);
}

bool has_consistent_frame_size(const WAVEFORMATEX& format) {
    const int frame_bytes = format.nChannels * format.wBitsPerSample / 8;
    return frame_bytes > 0 && format.nBlockAlign == frame_bytes;
}
