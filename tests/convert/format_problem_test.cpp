// The engine's one list of format problems: which record gives which problem, in which order,
// the sentence and message of each, and the setters that report them.
#include "convert/format_converter.h"
#include "convert/format_problem.h"
#include "convert/wave_format.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The header that comes back agrees with itself: 2 channels of 16 bits get a block align of 4, so
// a case built from this alone can fail only for the values passed in.
WAVEFORMATEXTENSIBLE record(bool is_float, int channels, int bits, int rate) {
    return make_extensible_format(is_float, channels, bits, rate, 0);
}

// The record is taken by value, so the caller's copy keeps its block align. The other fields stay
// as they were, which leaves the frame size as the single fault: 2 channels of 16 bits need 4
// bytes, so 6 and 0 both disagree.
WAVEFORMATEXTENSIBLE with_align(WAVEFORMATEXTENSIBLE r, int align) {
    r.Format.nBlockAlign = static_cast<uint16_t>(align);
    return r;
}

// One record with the first problem expected of it. The message is compared as exact text,
// supported values included, so a change to a supported list must be repeated here; it is empty
// when there is no problem.
struct ProblemCase {
    const char* name;
    WAVEFORMATEXTENSIBLE format;
    FormatProblem problem;
    const char* message;
};
// GoogleTest finds this overload through the argument's namespace and shows the case by its name
// instead of dumping the struct's bytes.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class Problems : public ::testing::TestWithParam<ProblemCase> {};

// Each record goes through the free check first, then through two separate converters, so a
// refusal on the input side cannot influence what the output side reports.
TEST_P(Problems, TheCheckNamesTheFirstProblemWithItsValues) {
    const ProblemCase& c = GetParam();
    EXPECT_EQ(check_wave_format(c.format), c.problem);
    EXPECT_EQ(format_problem_message(c.problem, c.format), c.message);
    // The converter refuses what the check refuses, as input and as output, and says why.
    FormatConverter input_side;
    // Two booleans are compared, so the setter must succeed for a good record and must not return
    // S_OK for a bad one.
    EXPECT_EQ(input_side.set_input_format(c.format) == S_OK, c.problem == FormatProblem::none);
    EXPECT_EQ(input_side.problem(), c.problem);
    FormatConverter output_side;
    // An output needs an accepted input before it. With this step failed, the checks below would
    // see no_input_format instead of the problem under test, hence the assert.
    ASSERT_EQ(output_side.set_input_format(record(false, 2, 16, 44100)), S_OK);
    // The output's frame size is recomputed by the converter: only the values count.
    const FormatProblem expected = c.problem == FormatProblem::inconsistent_frame_size ? FormatProblem::none : c.problem;
    // The "align" record, with 6 bytes per frame, is refused as input above but accepted here, and
    // the converter then has its state.
    EXPECT_EQ(output_side.set_output_format(c.format), expected);
    EXPECT_EQ(output_side.has_state(), expected == FormatProblem::none);
}

// Records with a single fault pin each problem, and those with two faults pin the order: 9
// channels, 12 bits and 44000 Hz must report the bits alone.
INSTANTIATE_TEST_SUITE_P(
    Records, Problems,
    ::testing::Values(
        ProblemCase{"good", record(false, 2, 16, 44100), FormatProblem::none, ""},
        ProblemCase{"good_float", record(true, 8, 32, 192000), FormatProblem::none, ""},
        ProblemCase{"bits", record(false, 2, 12, 44100), FormatProblem::unsupported_bits,
                    "unsupported bits per sample 12 (supported: 8, 16, 24, 32)"},
        ProblemCase{"rate", record(false, 2, 16, 44000), FormatProblem::unsupported_rate,
                    "unsupported sample rate 44000 Hz (supported: 8000, 11025, 16000, 22050, 24000, 32000, 44100, "
                    "48000, 88200, 96000, 176400, 192000)"},
        ProblemCase{"channels", record(false, 9, 16, 44100), FormatProblem::unsupported_channels,
                    "unsupported channel count 9 (supported: 1, 2, 3, 4, 5, 6, 7, 8)"},
        ProblemCase{"no_channels", record(false, 0, 16, 44100), FormatProblem::unsupported_channels,
                    "unsupported channel count 0 (supported: 1, 2, 3, 4, 5, 6, 7, 8)"},
        // Bits come before the rate, the rate before the channels: the filter's trace order.
        ProblemCase{"bits_and_rate", record(false, 9, 12, 44000), FormatProblem::unsupported_bits,
                    "unsupported bits per sample 12 (supported: 8, 16, 24, 32)"},
        ProblemCase{"rate_and_channels", record(false, 9, 16, 44000), FormatProblem::unsupported_rate,
                    "unsupported sample rate 44000 Hz (supported: 8000, 11025, 16000, 22050, 24000, 32000, 44100, "
                    "48000, 88200, 96000, 176400, 192000)"},
        ProblemCase{"align", with_align(record(false, 2, 16, 44100), 6), FormatProblem::inconsistent_frame_size,
                    "block align 6 does not match 2 channels of 16 bits"},
        ProblemCase{"no_align", with_align(record(false, 2, 16, 44100), 0), FormatProblem::inconsistent_frame_size,
                    "block align 0 does not match 2 channels of 16 bits"}));

// The record is built as valid 32-bit float and then patched to 16 bits. Block align (2 channels *
// 2 bytes = 4) and byte rate are patched along with it, so the frame size still matches and the
// float rule is what refuses it.
TEST(FormatProblems, FloatExistsOnlyAtThirtyTwoBits) {
    WAVEFORMATEXTENSIBLE half = record(true, 2, 32, 48000);
    half.Format.wBitsPerSample = 16;
    half.Format.nBlockAlign = 4;
    half.Format.nAvgBytesPerSec = 4 * 48000;
    EXPECT_EQ(check_wave_format(half), FormatProblem::float_not_32_bits);
    EXPECT_EQ(format_problem_message(FormatProblem::float_not_32_bits, half), "float samples exist only at 32 bits, not 16");
    // The plain header alone says nothing of float data.
    EXPECT_EQ(check_wave_format(half.Format), FormatProblem::none);
}

// A refused input does not count as an input: after the 12-bit record is rejected, a valid output
// still gets no_input_format, not the input's own problem.
TEST(FormatProblems, AnOutputBeforeAnyInputHasNoInputToConvertFrom) {
    FormatConverter converter;
    EXPECT_EQ(converter.problem(), FormatProblem::no_input_format);
    EXPECT_EQ(converter.set_output_format(record(false, 2, 16, 48000)), FormatProblem::no_input_format);
    EXPECT_FALSE(converter.has_state());
    EXPECT_EQ(converter.set_input_format(record(false, 2, 12, 44100)), E_INVALIDARG);
    EXPECT_EQ(converter.set_output_format(record(false, 2, 16, 48000)), FormatProblem::no_input_format);
}

// The list is written by hand, so a new enumerator is tested only once it is added here. It
// includes none, which needs a sentence even though its message is empty.
TEST(FormatProblems, EveryProblemHasASentenceOfItsOwn) {
    std::set<std::string> sentences;
    for (FormatProblem p : {FormatProblem::none, FormatProblem::unsupported_bits, FormatProblem::unsupported_rate,
                            FormatProblem::unsupported_channels, FormatProblem::float_not_32_bits,
                            FormatProblem::inconsistent_frame_size, FormatProblem::no_input_format}) {
        const std::string sentence = format_problem_sentence(p);
        EXPECT_NE(sentence, "unknown format problem");
        // The second member is false when the text is already in the set, so two problems sharing
        // a sentence fail here.
        EXPECT_TRUE(sentences.insert(sentence).second) << sentence;
    }
}

}  // namespace
