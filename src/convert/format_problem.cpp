#include "convert/format_problem.h"

#include "convert/wave_format.h"

namespace {

struct ProblemSentence {
    FormatProblem problem;
    const char* sentence;
};
constexpr ProblemSentence kSentences[] = {
    {FormatProblem::none, "no problem"},
    {FormatProblem::unsupported_bits, "unsupported bits per sample"},
    {FormatProblem::unsupported_rate, "unsupported sample rate"},
    {FormatProblem::unsupported_channels, "unsupported channel count"},
    {FormatProblem::float_not_32_bits, "float samples exist only at 32 bits"},
    {FormatProblem::inconsistent_frame_size, "the block align does not match the channels and bits"},
    {FormatProblem::no_input_format, "no input format to convert from"},
    {FormatProblem::channels_cannot_change, "a count above 8 channels converts only to the same count"},
    {FormatProblem::unknown_level, "unknown conversion level"},
    {FormatProblem::out_of_memory, "not enough memory for the conversion"},
};

}  // namespace

const char* format_problem_sentence(FormatProblem problem) {
    for (const ProblemSentence& entry : kSentences)
        if (entry.problem == problem) return entry.sentence;
    return "unknown format problem";
}

std::string format_problem_message(FormatProblem problem, const WAVEFORMATEXTENSIBLE& record) {
    return format_problem_message(problem, record, tarvelo::Quality::exact);
}

std::string format_problem_message(FormatProblem problem, const WAVEFORMATEXTENSIBLE& record, tarvelo::Quality level) {
    const WAVEFORMATEX& f = record.Format;
    const std::string sentence = format_problem_sentence(problem);
    const bool exact = level == tarvelo::Quality::exact || !is_known_quality(level);
    switch (problem) {
    case FormatProblem::none: return "";
    case FormatProblem::unsupported_bits:
        return sentence + " " + std::to_string(f.wBitsPerSample) + " (supported: " + supported_list(kSupportedBits) + ")";
    case FormatProblem::unsupported_rate:
        if (exact)
            return sentence + " " + std::to_string(f.nSamplesPerSec) + " Hz (supported: " + supported_list(kSupportedRates) +
                   ")";
        return sentence + " " + std::to_string(f.nSamplesPerSec) + " Hz (supported at " + quality_name(level) + ": " +
               std::to_string(kLowestAnyRate) + " to " + std::to_string(kHighestAnyRate) +
               " Hz; the exact level takes " + supported_list(kSupportedRates) + ")";
    case FormatProblem::unsupported_channels:
        if (exact)
            return sentence + " " + std::to_string(f.nChannels) + " (supported: " + supported_list(kSupportedChannels) + ")";
        return sentence + " " + std::to_string(f.nChannels) + " (supported at " + quality_name(level) + ": 1 to " +
               std::to_string(kMaxQualityChannels) + "; the exact level takes 1 to " +
               std::to_string(kSupportedChannels.back()) + ")";
    case FormatProblem::float_not_32_bits:
        return sentence + ", not " + std::to_string(f.wBitsPerSample);
    case FormatProblem::inconsistent_frame_size:
        return "block align " + std::to_string(f.nBlockAlign) + " does not match " + std::to_string(f.nChannels) +
               " channels of " + std::to_string(f.wBitsPerSample) + " bits";
    case FormatProblem::no_input_format:
    case FormatProblem::channels_cannot_change:
    case FormatProblem::unknown_level:
    case FormatProblem::out_of_memory: return sentence;
    }
    return sentence;
}

std::string conversion_problem_message(FormatProblem problem, const WAVEFORMATEXTENSIBLE& input,
                                       const WAVEFORMATEXTENSIBLE& output, tarvelo::Quality level) {
    if (problem != FormatProblem::channels_cannot_change)
        return format_problem_message(problem, check_wave_format(input, level) != FormatProblem::none ? input : output,
                                      level);
    return "cannot mix " + std::to_string(input.Format.nChannels) + " channels to " +
           std::to_string(output.Format.nChannels) + ": " + format_problem_sentence(problem) +
           " (the mixing rules take 1 to " + std::to_string(kSupportedChannels.back()) + " channels)";
}

FormatProblem check_wave_format(const WAVEFORMATEX& f, bool check_frame_size) {
    return check_wave_format(f, tarvelo::Quality::exact, check_frame_size);
}

FormatProblem check_wave_format(const WAVEFORMATEX& f, tarvelo::Quality level, bool check_frame_size) {
    if (!is_supported_bits(f.wBitsPerSample)) return FormatProblem::unsupported_bits;
    if (f.nSamplesPerSec > 0x7FFFFFFFu || !is_supported_rate(static_cast<int32_t>(f.nSamplesPerSec), level))
        return FormatProblem::unsupported_rate;
    if (!is_supported_channel_count(f.nChannels, level)) return FormatProblem::unsupported_channels;
    // The stages cut and size everything by the frame size: one that disagrees with the
    // format would misplace every frame.
    if (check_frame_size && (f.nBlockAlign == 0 || f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8))
        return FormatProblem::inconsistent_frame_size;
    return FormatProblem::none;
}

FormatProblem check_wave_format(const WAVEFORMATEXTENSIBLE& record, bool check_frame_size) {
    return check_wave_format(record, tarvelo::Quality::exact, check_frame_size);
}

FormatProblem check_wave_format(const WAVEFORMATEXTENSIBLE& record, tarvelo::Quality level, bool check_frame_size) {
    const FormatProblem problem = check_wave_format(record.Format, level, false);
    if (problem != FormatProblem::none) return problem;
    if (is_float_format(record) && record.Format.wBitsPerSample != 32) return FormatProblem::float_not_32_bits;
    return check_frame_size ? check_wave_format(record.Format, level, true) : FormatProblem::none;
}

FormatProblem check_conversion(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output,
                               tarvelo::Quality level) {
    if (!is_known_quality(level)) return FormatProblem::unknown_level;
    FormatProblem problem = check_wave_format(input, level);
    if (problem == FormatProblem::none) problem = check_wave_format(output, level, false);
    if (problem == FormatProblem::none && !channels_can_change(input.Format.nChannels, output.Format.nChannels))
        problem = FormatProblem::channels_cannot_change;
    return problem;
}
