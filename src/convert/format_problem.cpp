/*
 * Finds the first problem in a wave format record and turns it into text. The checks return a
 * FormatProblem. One text function looks up its fixed sentence in a table, and the other takes the
 * record as well and adds the offending values. The message is only meaningful with the same
 * record that was checked, because the values are read from it again.
 */
#include "convert/format_problem.h"

#include "convert/wave_format.h"

namespace {

struct ProblemSentence {
    FormatProblem problem;
    const char* sentence;
};
// Searched by value, so the order of the rows does not matter; a problem with no row gets the
// fallback sentence.
constexpr ProblemSentence kSentences[] = {
    {FormatProblem::none, "no problem"},
    {FormatProblem::unsupported_bits, "unsupported bits per sample"},
    {FormatProblem::unsupported_rate, "unsupported sample rate"},
    {FormatProblem::unsupported_channels, "unsupported channel count"},
    {FormatProblem::float_not_32_bits, "float samples exist only at 32 bits"},
    {FormatProblem::inconsistent_frame_size, "the block align does not match the channels and bits"},
    {FormatProblem::no_input_format, "no input format to convert from"},
};

}  // namespace

const char* format_problem_sentence(FormatProblem problem) {
    for (const ProblemSentence& entry : kSentences)
        if (entry.problem == problem) return entry.sentence;
    return "unknown format problem";
}

std::string format_problem_message(FormatProblem problem, const WAVEFORMATEXTENSIBLE& record) {
    const WAVEFORMATEX& f = record.Format;
    const std::string sentence = format_problem_sentence(problem);
    switch (problem) {
    case FormatProblem::none: return "";
    case FormatProblem::unsupported_bits:
        return sentence + " " + std::to_string(f.wBitsPerSample) + " (supported: " + supported_list(kSupportedBits) + ")";
    case FormatProblem::unsupported_rate:
        return sentence + " " + std::to_string(f.nSamplesPerSec) + " Hz (supported: " + supported_list(kSupportedRates) + ")";
    case FormatProblem::unsupported_channels:
        return sentence + " " + std::to_string(f.nChannels) + " (supported: " + supported_list(kSupportedChannels) + ")";
    case FormatProblem::float_not_32_bits:
        return sentence + ", not " + std::to_string(f.wBitsPerSample);
    // The table's sentence is replaced here, because the three values sit inside the text: "block
    // align 4 does not match 2 channels of 24 bits".
    case FormatProblem::inconsistent_frame_size:
        return "block align " + std::to_string(f.nBlockAlign) + " does not match " + std::to_string(f.nChannels) +
               " channels of " + std::to_string(f.wBitsPerSample) + " bits";
    case FormatProblem::no_input_format: return sentence;
    }
    // Reached only by a value outside the enumeration, which gets the fallback sentence.
    return sentence;
}

// Tests the plain fields only; a float record of 16 bits passes here and is caught by the other
// overload.
FormatProblem check_wave_format(const WAVEFORMATEX& f, bool check_frame_size) {
    if (!is_supported_bits(f.wBitsPerSample)) return FormatProblem::unsupported_bits;
    // Rates above the int32_t maximum are rejected before the cast, which would otherwise make
    // them negative.
    if (f.nSamplesPerSec > 0x7FFFFFFFu || !is_supported_rate(static_cast<int32_t>(f.nSamplesPerSec)))
        return FormatProblem::unsupported_rate;
    if (!is_supported_channel_count(f.nChannels)) return FormatProblem::unsupported_channels;
    // The stages cut and size everything by the frame size: one that disagrees with the
    // format would misplace every frame.
    if (check_frame_size && (f.nBlockAlign == 0 || f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8))
        return FormatProblem::inconsistent_frame_size;
    return FormatProblem::none;
}

FormatProblem check_wave_format(const WAVEFORMATEXTENSIBLE& record, bool check_frame_size) {
    // The frame size is left out of this first pass so that the float width is reported ahead of
    // it: a 16-bit float record with a wrong nBlockAlign gives float_not_32_bits.
    const FormatProblem problem = check_wave_format(record.Format, false);
    if (problem != FormatProblem::none) return problem;
    if (is_float_format(record) && record.Format.wBitsPerSample != 32) return FormatProblem::float_not_32_bits;
    // The second pass repeats tests that have already passed, so only the frame size can still
    // fail: 6 channels of 24 bits need 6 x 24 / 8 = 18 bytes.
    return check_frame_size ? check_wave_format(record.Format, true) : FormatProblem::none;
}
