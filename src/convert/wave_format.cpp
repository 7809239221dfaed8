#include "convert/wave_format.h"

#include <cstring>

WAVEFORMATEXTENSIBLE make_extensible_format(bool float_flag, int32_t channels, int32_t bits,
                                            int32_t rate, uint32_t channel_mask) {
    WAVEFORMATEXTENSIBLE record;
    std::memset(&record, 0, sizeof record);
    record.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    record.Format.nChannels = static_cast<uint16_t>(channels);
    record.Format.nSamplesPerSec = static_cast<uint32_t>(rate);
    // Six channels at 24 bits give 144 / 8 = 18 bytes per frame, and at 48000 Hz the next line
    // gives 864000 bytes per second.
    record.Format.nBlockAlign = static_cast<uint16_t>((channels * bits) / 8);
    record.Format.nAvgBytesPerSec = record.Format.nBlockAlign * static_cast<uint32_t>(rate);
    record.Format.wBitsPerSample = static_cast<uint16_t>(bits);
    record.Format.cbSize = kExtensibleExtraBytes;
    record.Samples.wValidBitsPerSample = static_cast<uint16_t>(bits);
    record.dwChannelMask = channel_mask;
    record.SubFormat = (bits == 32 && float_flag) ? tarvelo::kSubFormatIeeeFloat : tarvelo::kSubFormatPcm;
    return record;
}

bool is_float_format(const WAVEFORMATEXTENSIBLE& record) {
    switch (record.Format.wFormatTag) {
    case WAVE_FORMAT_IEEE_FLOAT:
        return true;
    case WAVE_FORMAT_EXTENSIBLE:
        // The extended tag leaves the encoding open, so SubFormat decides.
        return tarvelo::same_guid(record.SubFormat, tarvelo::kSubFormatIeeeFloat);
    default:
        return false;
    }
}

const char* encoding_name(int32_t bits, bool is_float) {
    switch (bits) {
    case 8: return "u8";
    case 16: return "s16";
    case 24: return "s24";
    case 32: return is_float ? "f32" : "s32";
    default: return "?";
    }
}

WAVEFORMATEXTENSIBLE to_extensible(const WAVEFORMATEXTENSIBLE& record) {
    if (record.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) return record;
    // Block align and byte rate are recomputed here; the source record's own values are not
    // carried over.
    return make_extensible_format(record.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT,
                                  record.Format.nChannels, record.Format.wBitsPerSample,
                                  static_cast<int32_t>(record.Format.nSamplesPerSec), 0);
}

std::optional<WAVEFORMATEXTENSIBLE> to_extensible(const void* block, std::size_t bytes) {
    if (block == nullptr || bytes < kPlainFormatBytes) return std::nullopt;
    // Only the plain header is known to be there until its tag says otherwise.
    WAVEFORMATEXTENSIBLE record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record.Format, block, kPlainFormatBytes);
    if (record.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (bytes < kExtensibleFormatBytes) return std::nullopt;
        // Copies again from the block's start; bytes past the 40th are ignored.
        std::memcpy(&record, block, kExtensibleFormatBytes);
        return record;
    }
    return to_extensible(record);
}
