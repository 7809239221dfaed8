/*
 * Gives each error code a fixed sentence and joins it with a detail supplied by the caller.
 */
#include "wav/wav_error.h"

const char* wav_error_sentence(WavError error) {
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // new error that has no sentence. The return after the switch covers values outside the
    // enumeration.
    switch (error) {
    case WavError::None: return "no error";
    case WavError::ReadFailed: return "read error";
    case WavError::WriteFailed: return "write error";
    case WavError::NotRiff: return "not a RIFF file";
    case WavError::NotWave: return "not a WAVE file";
    case WavError::TruncatedHeader: return "truncated header";
    case WavError::MissingFmt: return "no fmt chunk";
    case WavError::DataBeforeFmt: return "data chunk before the fmt chunk";
    case WavError::FmtTooShort: return "fmt chunk too short";
    case WavError::UnsupportedTag: return "unsupported format tag";
    case WavError::UnsupportedFloat: return "unsupported float format";
    case WavError::UnsupportedSubFormat: return "unsupported EXTENSIBLE SubFormat";
    case WavError::BadBlockAlign: return "invalid fmt chunk";
    case WavError::BadValidBits: return "more valid bits than the samples hold";
    case WavError::MissingData: return "no data chunk";
    case WavError::TooLarge: return "output too large for a WAV file";
    }
    return "unknown error";
}

std::string wav_error_message(WavError error, const std::string& detail) {
    std::string message = wav_error_sentence(error);
    // NotWave with the detail "RIFF form type 'AVI '" becomes "not a WAVE file: RIFF form type
    // 'AVI '"; an empty detail adds no colon.
    if (!detail.empty()) {
        message += ": ";
        message += detail;
    }
    return message;
}
