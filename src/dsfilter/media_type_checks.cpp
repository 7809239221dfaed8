#include "dsfilter/media_type_checks.h"

#include "convert/format_problem.h"
#include "convert/wave_format.h"

namespace {

bool is_audio_subtype(const GUID& subtype) {
    return tarvelo::same_guid(subtype, tarvelo::kMediaSubtypePcm) ||
           tarvelo::same_guid(subtype, tarvelo::kMediaSubtypeIeeeFloat);
}

// An extensible tag passes whatever its SubFormat says, since the tag alone is tested here.
bool is_pcm_or_float_tag(uint16_t tag) {
    return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_EXTENSIBLE;
}

// The engine's problem with a record, as the filter's verdict (the engine checks in the order
// the filter reports them).
struct ProblemVerdict {
    FormatProblem problem;
    TypeVerdict verdict;
};
// A FormatProblem without a row here still compiles but comes out as wrong_type, so a new problem
// from the check needs its own row.
constexpr ProblemVerdict kProblemVerdicts[] = {
    {FormatProblem::none, TypeVerdict::accepted},
    {FormatProblem::unsupported_bits, TypeVerdict::unsupported_bits},
    {FormatProblem::unsupported_rate, TypeVerdict::unsupported_rate},
    {FormatProblem::unsupported_channels, TypeVerdict::unsupported_channels},
    {FormatProblem::inconsistent_frame_size, TypeVerdict::inconsistent_frame_size},
};

TypeVerdict check_record_values(const WAVEFORMATEX& format, tarvelo::Quality level) {
    const FormatProblem problem = check_wave_format(format, level);
    for (const ProblemVerdict& entry : kProblemVerdicts)
        if (entry.problem == problem) return entry.verdict;
    return TypeVerdict::wrong_type;  // the plain record's check names no other problem
}

}  // namespace

const WAVEFORMATEX* usable_wave_format(const MediaTypeView& type) {
    if (!tarvelo::same_guid(type.format_type, tarvelo::kFormatWaveFormatEx) || type.format == nullptr ||
        type.format_bytes < kPlainFormatBytes) {
        return nullptr;
    }
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(type.format);
    // The tag may be read only because the plain length was checked above. A block tagged
    // extensible but claiming just the plain record's length is refused here, so later casts to
    // the longer record stay inside it.
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && type.format_bytes < kExtensibleFormatBytes) {
        return nullptr;
    }
    return format;
}

const WAVEFORMATEXTENSIBLE* extensible_format_of(const WAVEFORMATEX* format) {
    if (format == nullptr || format->wFormatTag != WAVE_FORMAT_EXTENSIBLE) return nullptr;
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
}

WAVEFORMATEXTENSIBLE widened_record(const WAVEFORMATEX& format) {
    // A reference carries no length, so the size is inferred from the tag; this holds only for a
    // record that usable_wave_format has accepted.
    const std::size_t bytes =
        format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? kExtensibleFormatBytes : kPlainFormatBytes;
    return *to_extensible(&format, bytes);
}

bool is_float_wave_format(const WAVEFORMATEX& format) {
    // Widening first lets one test serve both plain and extensible records.
    return is_float_format(widened_record(format));
}

bool is_pcm_audio_type(const MediaTypeView& type) {
    const WAVEFORMATEX* format = usable_wave_format(type);
    return tarvelo::same_guid(type.major_type, tarvelo::kMediaTypeAudio) && is_audio_subtype(type.subtype) &&
           format != nullptr && is_pcm_or_float_tag(format->wFormatTag);
}

bool has_consistent_frame_size(const WAVEFORMATEX& format) {
    // The division drops fractions: 2 channels of 16 bits give 4 bytes, while zero channels or
    // bits give 0, which the next line rejects even if nBlockAlign is also 0.
    const int frame_bytes = format.nChannels * format.wBitsPerSample / 8;
    return frame_bytes > 0 && format.nBlockAlign == frame_bytes;
}

InputTypeCheck check_input_type(const MediaTypeView& type, tarvelo::Quality level) {
    const WAVEFORMATEX* format = usable_wave_format(type);
    if (!tarvelo::same_guid(type.major_type, tarvelo::kMediaTypeAudio) || !is_audio_subtype(type.subtype) ||
        format == nullptr) {
        return {TypeVerdict::wrong_type, format};
    }
    if (!is_pcm_or_float_tag(format->wFormatTag)) return {TypeVerdict::no_pcm_format, format};
    return {check_record_values(*format, level), format};
}

TransformCheck check_transform_types(const MediaTypeView& input, const MediaTypeView& output,
                                     tarvelo::Quality level) {
    const WAVEFORMATEX* in_format = usable_wave_format(input);
    const WAVEFORMATEX* out_format = usable_wave_format(output);
    if (out_format == nullptr) return {TypeVerdict::no_output_format, in_format, out_format};
    if (in_format == nullptr) return {TypeVerdict::no_input_format, in_format, out_format};
    // The conversion writes PCM or float samples of the block's kind: a type announcing any
    // other encoding would hand the downstream filter samples it reads as something else.
    if (!is_pcm_audio_type(output)) return {TypeVerdict::output_not_pcm_audio, in_format, out_format};
    const TypeVerdict verdict = check_record_values(*out_format, level);
    // A count above 8 has no rule to become another; at the exact level the input pin has
    // already refused such a count, and its verdicts stay as they always were.
    if (verdict == TypeVerdict::accepted && level != tarvelo::Quality::exact &&
        !channels_can_change(in_format->nChannels, out_format->nChannels))
        return {TypeVerdict::unsupported_channels, in_format, out_format};
    return {verdict, in_format, out_format};
}

std::optional<WAVEFORMATEXTENSIBLE> stream_config_record(const MediaTypeView& type, tarvelo::Quality level) {
    const WAVEFORMATEX* format = usable_wave_format(type);
    // The record is rebuilt from its values: its own frame size does not count.
    if (format == nullptr || check_wave_format(*format, level, false) != FormatProblem::none) return std::nullopt;
    const WAVEFORMATEXTENSIBLE* extensible = extensible_format_of(format);
    return make_extensible_format(is_float_wave_format(*format), format->nChannels, format->wBitsPerSample,
                                  static_cast<int32_t>(format->nSamplesPerSec),
                                  extensible != nullptr ? extensible->dwChannelMask : 0);
}
