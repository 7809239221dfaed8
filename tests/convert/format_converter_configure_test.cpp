// The converter's one call that takes both records and the level: what each level takes, the
// problems it answers with, and that it builds the same state as the step-by-step setters.
#include "convert/format_converter.h"
#include "convert/format_problem.h"
#include "convert/wave_format.h"
#include "format_by_name.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using tarvelo::Quality;

namespace {

// Frames of a deterministic pattern of the record's sample width, every byte in use.
std::vector<uint8_t> pattern_frames(const WAVEFORMATEXTENSIBLE& f, int32_t frames) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * f.Format.nBlockAlign);
    uint32_t state = 777;
    for (uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    if (is_float_format(f))  // finite floats within full scale
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            const float v = static_cast<float>(static_cast<int32_t>(i * 2654435761u)) / 4294967296.0f;
            std::memcpy(&bytes[i], &v, 4);
        }
    return bytes;
}

// The whole stream through one converter in calls of `block` frames, then its tail.
std::vector<uint8_t> run(FormatConverter& converter, const std::vector<uint8_t>& input, int32_t block) {
    const int32_t in_frame = converter.input_format().Format.nBlockAlign;
    const int32_t out_frame = converter.output_format().Format.nBlockAlign;
    std::vector<uint8_t> out, buffer(static_cast<size_t>(converter.max_output_frames(block) * out_frame));
    for (size_t offset = 0; offset < input.size(); offset += static_cast<size_t>(block) * in_frame) {
        const int32_t bytes = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block) * in_frame, input.size() - offset));
        const int32_t written = converter.convert(input.data() + offset, bytes, buffer.data());
        out.insert(out.end(), buffer.begin(), buffer.begin() + written);
    }
    const int32_t tail = converter.flush(buffer.data());
    out.insert(out.end(), buffer.begin(), buffer.begin() + tail);
    return out;
}

struct PairCase {
    const char* name;
    Fmt in;
    Fmt out;
    Quality level;
    FormatProblem problem;
    const char* message;  // conversion_problem_message at the level; "" for none
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class ConfigurePairs : public ::testing::TestWithParam<PairCase> {};

// configure() answers with the problem and its sentence, and holds a state exactly when there
// is none; the converter's records are the ones given.
TEST_P(ConfigurePairs, AnswersWithTheProblemOfThePairAtItsLevel) {
    const PairCase& c = GetParam();
    const WAVEFORMATEXTENSIBLE in = record(c.in), out = record(c.out);
    EXPECT_EQ(check_conversion(in, out, c.level), c.problem);
    EXPECT_EQ(conversion_problem_message(c.problem, in, out, c.level), c.message);
    FormatConverter converter;
    EXPECT_EQ(converter.configure(in, out, {c.level, true}), c.problem);
    EXPECT_EQ(converter.problem(), c.problem);
    EXPECT_EQ(converter.has_state(), c.problem == FormatProblem::none);
    if (c.problem != FormatProblem::none) {
        std::vector<uint8_t> buffer(4096, 0xA5);
        const std::vector<uint8_t> input = pattern_frames(in, 16);
        EXPECT_EQ(converter.convert(input.data(), static_cast<int32_t>(input.size()), buffer.data()), 0);
        EXPECT_EQ(converter.max_output_frames(1000), 0);
        return;
    }
    EXPECT_EQ(converter.quality(), c.level);
    EXPECT_EQ(converter.input_format().Format.nSamplesPerSec, in.Format.nSamplesPerSec);
    EXPECT_EQ(converter.output_format().Format.nChannels, out.Format.nChannels);
    // N frames give round(N x out / in) frames at the high levels, with at most
    // max_output_frames in any call.
    const int32_t frames = 2000;
    const std::vector<uint8_t> bytes = run(converter, pattern_frames(in, frames), 333);
    if (c.level != Quality::exact) {
        const int64_t expected = (2 * int64_t{frames} * c.out.rate + c.in.rate) / (2 * int64_t{c.in.rate});
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), expected * out.Format.nBlockAlign);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ConfigurePairs,
    ::testing::Values(
        PairCase{"exact_common", {"s16", 2, 44100}, {"s16", 2, 48000}, Quality::exact, FormatProblem::none, ""},
        PairCase{"exact_refuses_a_thirteenth_rate", {"s16", 2, 44100}, {"s16", 2, 47999}, Quality::exact,
                 FormatProblem::unsupported_rate,
                 "unsupported sample rate 47999 Hz (supported: 8000, 11025, 16000, 22050, 24000, 32000, 44100, "
                 "48000, 88200, 96000, 176400, 192000)"},
        PairCase{"exact_refuses_hi_res_input", {"s24", 2, 352800}, {"s24", 2, 48000}, Quality::exact,
                 FormatProblem::unsupported_rate,
                 "unsupported sample rate 352800 Hz (supported: 8000, 11025, 16000, 22050, 24000, 32000, 44100, "
                 "48000, 88200, 96000, 176400, 192000)"},
        PairCase{"exact_refuses_ten_channels", {"s16", 10, 48000}, {"s16", 10, 48000}, Quality::exact,
                 FormatProblem::unsupported_channels,
                 "unsupported channel count 10 (supported: 1, 2, 3, 4, 5, 6, 7, 8)"},
        PairCase{"high_hi_res_to_common", {"s24", 2, 352800}, {"s16", 2, 48000}, Quality::high, FormatProblem::none, ""},
        PairCase{"high_irreducible", {"s16", 2, 44100}, {"s16", 2, 47999}, Quality::high, FormatProblem::none, ""},
        PairCase{"very_high_irreducible", {"f32", 1, 48000}, {"s24", 1, 44101}, Quality::very_high,
                 FormatProblem::none, ""},
        PairCase{"high_ends_of_the_range", {"s16", 1, 1000}, {"f32", 1, 768000}, Quality::high, FormatProblem::none, ""},
        PairCase{"high_ten_channels_kept", {"s16", 10, 44100}, {"s24", 10, 48000}, Quality::high, FormatProblem::none,
                 ""},
        PairCase{"high_thirty_two_channels_kept", {"f32", 32, 96000}, {"s16", 32, 44100}, Quality::high,
                 FormatProblem::none, ""},
        PairCase{"high_below_the_range", {"s16", 2, 999}, {"s16", 2, 48000}, Quality::high,
                 FormatProblem::unsupported_rate,
                 "unsupported sample rate 999 Hz (supported at high: 1000 to 768000 Hz; the exact level takes 8000, "
                 "11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000)"},
        PairCase{"very_high_above_the_range", {"s16", 2, 48000}, {"s16", 2, 768001}, Quality::very_high,
                 FormatProblem::unsupported_rate,
                 "unsupported sample rate 768001 Hz (supported at very-high: 1000 to 768000 Hz; the exact level "
                 "takes 8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000)"},
        PairCase{"high_thirty_three_channels", {"s16", 33, 48000}, {"s16", 33, 48000}, Quality::high,
                 FormatProblem::unsupported_channels,
                 "unsupported channel count 33 (supported at high: 1 to 32; the exact level takes 1 to 8)"},
        PairCase{"high_ten_to_two_refused", {"s16", 10, 48000}, {"s16", 2, 48000}, Quality::high,
                 FormatProblem::channels_cannot_change,
                 "cannot mix 10 channels to 2: a count above 8 channels converts only to the same count (the "
                 "mixing rules take 1 to 8 channels)"},
        PairCase{"high_two_to_ten_refused", {"s16", 2, 48000}, {"s16", 10, 48000}, Quality::high,
                 FormatProblem::channels_cannot_change,
                 "cannot mix 2 channels to 10: a count above 8 channels converts only to the same count (the "
                 "mixing rules take 1 to 8 channels)"},
        PairCase{"high_mixes_within_eight", {"s16", 6, 37800}, {"s16", 2, 44100}, Quality::high, FormatProblem::none,
                 ""},
        PairCase{"unknown_level", {"s16", 2, 44100}, {"s16", 2, 48000}, static_cast<Quality>(7),
                 FormatProblem::unknown_level, "unknown conversion level"}));

struct SameCase {
    Fmt in;
    Fmt out;
    Quality level;
};

class ConfigureMatchesTheSetters : public ::testing::TestWithParam<SameCase> {};

// One call gives the bytes that the level, the input and the output set one by one give:
// the front door changes no conversion, at the exact level least of all.
TEST_P(ConfigureMatchesTheSetters, SameBytes) {
    const SameCase& c = GetParam();
    const WAVEFORMATEXTENSIBLE in = record(c.in), out = record(c.out);
    FormatConverter stepwise;
    ASSERT_EQ(stepwise.set_quality(c.level, true), S_OK);
    ASSERT_EQ(stepwise.set_input_format(in), S_OK);
    ASSERT_EQ(stepwise.set_output_format(out), FormatProblem::none);
    FormatConverter front;
    // A state of another pair and level before: nothing of it may remain.
    ASSERT_EQ(front.configure(record({"f32", 1, 8000}), record({"s16", 1, 192000}), {Quality::very_high, false}),
              FormatProblem::none);
    ASSERT_EQ(front.configure(in, out, {c.level, true}), FormatProblem::none);
    EXPECT_EQ(front.describe(), stepwise.describe());
    const std::vector<uint8_t> input = pattern_frames(in, 3001);
    EXPECT_EQ(run(front, input, 512), run(stepwise, input, 512));
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConfigureMatchesTheSetters,
                         ::testing::Values(SameCase{{"s16", 2, 44100}, {"s16", 2, 48000}, Quality::exact},
                                           SameCase{{"s24", 6, 96000}, {"s16", 2, 44100}, Quality::exact},
                                           SameCase{{"u8", 1, 8000}, {"f32", 4, 22050}, Quality::exact},
                                           SameCase{{"s16", 2, 44100}, {"s16", 2, 48000}, Quality::high},
                                           SameCase{{"s24", 2, 352800}, {"s16", 2, 48000}, Quality::high},
                                           SameCase{{"f32", 10, 44100}, {"s24", 10, 47999}, Quality::very_high}));

// Identical records the exact states do not take pass as they are: every byte of 32 channels
// of 32-bit integers (which a float path would round) and of 16-bit ones (which dither would
// move), whole frames only.
TEST(ConfigureCopies, IdenticalWideRecordsPassByteForByte) {
    for (const Fmt f : {Fmt{"s32", 32, 48000}, Fmt{"s16", 12, 352800}, Fmt{"s24", 2, 47999}}) {
        FormatConverter converter;
        ASSERT_EQ(converter.configure(record(f), record(f), {Quality::high, true}), FormatProblem::none);
        const std::vector<uint8_t> input = pattern_frames(record(f), 100);
        std::vector<uint8_t> out(input.size(), 0);
        // One byte more than whole frames: the partial frame is not written.
        EXPECT_EQ(converter.convert(input.data(), static_cast<int32_t>(input.size()) - 1, out.data()),
                  static_cast<int32_t>(input.size()) - record(f).Format.nBlockAlign);
        EXPECT_TRUE(std::equal(input.begin(), input.end() - record(f).Format.nBlockAlign, out.begin())) << f.channels;
        EXPECT_EQ(converter.max_output_frames(100), 100);
    }
}

// A level never converts what it does not take: the exact level refused while the converter
// holds a 352.8 kHz or 10-channel state, which stays as it was; a common pair changes.
TEST(ConfigureLevels, TheExactLevelIsRefusedForRecordsItDoesNotTake) {
    for (const Fmt f : {Fmt{"s24", 2, 352800}, Fmt{"s16", 10, 48000}}) {
        FormatConverter converter;
        ASSERT_EQ(converter.configure(record(f), record({"s16", f.channels, 48000}), {Quality::high, true}),
                  FormatProblem::none);
        const std::string before = converter.describe();
        EXPECT_EQ(converter.set_quality(Quality::exact), E_INVALIDARG);
        EXPECT_EQ(converter.quality(), Quality::high);
        EXPECT_TRUE(converter.has_state());
        EXPECT_EQ(converter.describe(), before);
        EXPECT_EQ(converter.set_quality(Quality::very_high), S_OK);
    }
    FormatConverter common;
    ASSERT_EQ(common.configure(record({"s16", 2, 44100}), record({"s16", 2, 48000}), {Quality::high, true}),
              FormatProblem::none);
    EXPECT_EQ(common.set_quality(Quality::exact), S_OK);
    EXPECT_EQ(common.quality(), Quality::exact);
}

// The step-by-step setters follow the level too: at high a 12 kHz input and a 10-channel
// count kept are taken, a 10-channel input mixed to 2 is not.
TEST(ConfigureLevels, TheSettersCheckAtTheCurrentLevel) {
    FormatConverter converter;
    EXPECT_EQ(converter.set_input_format(record({"s16", 2, 12000})), E_INVALIDARG);
    EXPECT_EQ(converter.problem(), FormatProblem::unsupported_rate);
    ASSERT_EQ(converter.set_quality(Quality::high), S_OK);
    EXPECT_EQ(converter.set_input_format(record({"s16", 2, 12000})), S_OK);
    EXPECT_EQ(converter.set_output_format(record({"s16", 2, 44100})), FormatProblem::none);
    ASSERT_EQ(converter.set_input_format(record({"s16", 10, 48000})), S_OK);
    EXPECT_EQ(converter.set_output_format(record({"s16", 2, 48000})), FormatProblem::channels_cannot_change);
    EXPECT_FALSE(converter.has_state());
    EXPECT_EQ(converter.set_output_format(record({"s16", 10, 44100})), FormatProblem::none);
    EXPECT_TRUE(converter.has_state());
}

// ---------------------------------------------------------------------------------------------
// No order contract: the level may come before or after the records.

struct OrderCase {
    const char* name;
    Fmt in;
    Fmt out;
    Quality level;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class StepwiseOrders : public ::testing::TestWithParam<OrderCase> {};

// Every order of the three calls (an input resets the output to itself, so it comes before the
// output) ends in the state configure builds: the same line and the same bytes. A refused
// record is kept, and the level that takes it builds its state afterwards.
TEST_P(StepwiseOrders, EndInTheStateConfigureBuilds) {
    const OrderCase& c = GetParam();
    const WAVEFORMATEXTENSIBLE in = record(c.in), out = record(c.out);
    FormatConverter front;
    ASSERT_EQ(front.configure(in, out, {c.level, true}), FormatProblem::none);
    const std::vector<uint8_t> input = pattern_frames(in, 2500);
    const std::vector<uint8_t> expected = run(front, input, 700);
    const std::function<void(FormatConverter&)> level = [&](FormatConverter& f) { f.set_quality(c.level, true); };
    const std::function<void(FormatConverter&)> input_record = [&](FormatConverter& f) { f.set_input_format(in); };
    const std::function<void(FormatConverter&)> output_record = [&](FormatConverter& f) { f.set_output_format(out); };
    const std::vector<std::vector<std::function<void(FormatConverter&)>>> orders = {
        {level, input_record, output_record}, {input_record, level, output_record}, {input_record, output_record, level}};
    for (size_t order = 0; order < orders.size(); ++order) {
        FormatConverter stepwise;
        for (const auto& call : orders[order]) call(stepwise);
        EXPECT_EQ(stepwise.problem(), FormatProblem::none) << "order " << order;
        EXPECT_EQ(stepwise.quality(), c.level) << "order " << order;
        EXPECT_EQ(stepwise.describe(), front.describe()) << "order " << order;
        EXPECT_EQ(run(stepwise, input, 700), expected) << "order " << order;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, StepwiseOrders,
    ::testing::Values(OrderCase{"exact_common", {"s16", 2, 44100}, {"s24", 6, 48000}, Quality::exact},
                      OrderCase{"high_hi_res", {"s24", 2, 352800}, {"s16", 2, 48000}, Quality::high},
                      OrderCase{"very_high_ten_channels", {"f32", 10, 44100}, {"s16", 10, 47999}, Quality::very_high},
                      OrderCase{"high_downmix", {"s16", 6, 37800}, {"u8", 2, 44100}, Quality::high}),
    [](const auto& info) { return std::string(info.param.name); });

// The level set after the records takes what the old level refused: a 12 kHz input refused
// at exact converts once the level is high, with no second call for the records.
TEST(StepwiseOrders, ALevelSetAfterTheRecordsTakesWhatTheOldOneRefused) {
    FormatConverter converter;
    EXPECT_EQ(converter.set_input_format(record({"s16", 2, 12000})), E_INVALIDARG);
    EXPECT_EQ(converter.set_output_format(record({"s16", 2, 44100})), FormatProblem::no_input_format);
    EXPECT_FALSE(converter.has_state());
    EXPECT_EQ(converter.set_quality(Quality::high), S_OK);
    EXPECT_TRUE(converter.has_state());
    EXPECT_EQ(converter.problem(), FormatProblem::none);
    FormatConverter front;
    ASSERT_EQ(front.configure(record({"s16", 2, 12000}), record({"s16", 2, 44100}), {Quality::high, true}),
              FormatProblem::none);
    const std::vector<uint8_t> input = pattern_frames(record({"s16", 2, 12000}), 1200);
    EXPECT_EQ(run(converter, input, 256), run(front, input, 256));
}

// A held state of another level has no say in configure: after a 352.8 kHz conversion at
// high, the exact level cannot be set alone (it refuses the held records), but one configure
// call with the new pair and the exact level builds the exact state. The filter's streaming
// start therefore configures in one call.
TEST(StepwiseOrders, ConfigureIsFreeOfTheHeldState) {
    FormatConverter converter;
    ASSERT_EQ(converter.configure(record({"s24", 2, 352800}), record({"s16", 2, 48000}), {Quality::high, true}),
              FormatProblem::none);
    EXPECT_EQ(converter.set_quality(Quality::exact), E_INVALIDARG);
    const WAVEFORMATEXTENSIBLE in = record({"s16", 2, 44100}), out = record({"s16", 2, 48000});
    ASSERT_EQ(converter.configure(in, out, {Quality::exact, true}), FormatProblem::none);
    FormatConverter fresh;
    ASSERT_EQ(fresh.set_input_format(in), S_OK);
    ASSERT_EQ(fresh.set_output_format(out), FormatProblem::none);
    EXPECT_EQ(converter.describe(), fresh.describe());
    const std::vector<uint8_t> input = pattern_frames(in, 3000);
    EXPECT_EQ(run(converter, input, 441), run(fresh, input, 441));
}

// set_input_format alone owes a pass-through and builds it only when it converts: the
// filter's streaming start, which gives the output at once, builds one state, not two.
TEST(StepwiseOrders, AnInputAloneBuildsNoStateUntilItConverts) {
    const WAVEFORMATEXTENSIBLE f = record({"s24", 3, 22050});
    FormatConverter converter;
    {
        test_support::AllocationCounter allocations;
        ASSERT_EQ(converter.set_input_format(f), S_OK);
        EXPECT_EQ(allocations.count(), 0u) << "a pass-through was built before it was needed";
    }
    EXPECT_TRUE(converter.has_state());
    const std::vector<uint8_t> input = pattern_frames(f, 64);
    std::vector<uint8_t> out(input.size());
    EXPECT_EQ(converter.convert(input.data(), static_cast<int32_t>(input.size()), out.data()),
              static_cast<int32_t>(input.size()));
    EXPECT_EQ(out, input);
}

// ---------------------------------------------------------------------------------------------
// Out of memory: every allocation of a state, one after the other, fails once.

struct MemoryCase {
    const char* name;
    Fmt in;
    Fmt out;
    Quality level;
};
void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class OutOfMemory : public ::testing::TestWithParam<MemoryCase> {};

// Whichever allocation fails, each door answers with its named code and leaves no state that
// converts; with the memory back, the next call builds the state a fresh converter builds.
TEST_P(OutOfMemory, EveryDoorAnswersWithItsCodeAndLeavesNoState) {
    const MemoryCase& c = GetParam();
    const WAVEFORMATEXTENSIBLE in = record(c.in), out = record(c.out);
    const std::vector<uint8_t> input = pattern_frames(in, 1500);
    FormatConverter reference;
    ASSERT_EQ(reference.configure(in, out, {c.level, true}), FormatProblem::none);
    const std::vector<uint8_t> expected = run(reference, input, 500);
    std::vector<uint8_t> buffer(static_cast<size_t>(reference.max_output_frames(1500) * out.Format.nBlockAlign) + 64);
    int64_t failures = 0;
    for (int64_t nth = 1;; ++nth) {
        FormatConverter converter;
        FormatProblem problem;
        bool failed;
        {
            test_support::FailingAllocation failing(nth);
            problem = converter.configure(in, out, {c.level, true});
            failed = failing.happened();
        }
        if (!failed) {
            EXPECT_EQ(problem, FormatProblem::none);
            break;
        }
        ++failures;
        EXPECT_EQ(problem, FormatProblem::out_of_memory) << "allocation " << nth;
        EXPECT_FALSE(converter.has_state()) << "allocation " << nth;
        EXPECT_EQ(converter.convert(input.data(), static_cast<int32_t>(input.size()), buffer.data()), 0);
        EXPECT_EQ(converter.max_output_frames(100), 0);
        ASSERT_EQ(converter.configure(in, out, {c.level, true}), FormatProblem::none);
        EXPECT_EQ(run(converter, input, 500), expected) << "allocation " << nth;
    }
    EXPECT_GT(failures, 0) << "no allocation was made: the failures were never tried";

    // The step-by-step doors: set_output_format and set_quality build the state too.
    FormatConverter stepwise;
    ASSERT_EQ(stepwise.set_quality(c.level), S_OK);
    ASSERT_EQ(stepwise.set_input_format(in), S_OK);
    {
        test_support::FailingAllocation failing(1);
        EXPECT_EQ(stepwise.set_output_format(out), FormatProblem::out_of_memory);
    }
    EXPECT_FALSE(stepwise.has_state());
    ASSERT_EQ(stepwise.set_output_format(out), FormatProblem::none);
    {
        test_support::FailingAllocation failing(1);
        EXPECT_EQ(stepwise.set_quality(c.level), E_OUTOFMEMORY);
    }
    EXPECT_FALSE(stepwise.has_state());
    EXPECT_EQ(stepwise.problem(), FormatProblem::out_of_memory);
    EXPECT_EQ(stepwise.set_quality(c.level), S_OK);
    EXPECT_EQ(run(stepwise, input, 500), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, OutOfMemory,
    ::testing::Values(MemoryCase{"exact_upmix", {"s16", 2, 44100}, {"f32", 6, 48000}, Quality::exact},
                      MemoryCase{"exact_downmix", {"s24", 6, 96000}, {"s16", 2, 44100}, Quality::exact},
                      MemoryCase{"high_common", {"s16", 2, 44100}, {"s16", 2, 48000}, Quality::high},
                      MemoryCase{"very_high_ten_channels", {"f32", 10, 352800}, {"s24", 10, 48000},
                                 Quality::very_high}),
    [](const auto& info) { return std::string(info.param.name); });

// The tests' hook fails the next state whichever door builds it (the filter's streaming start
// configures in one call); the call after it builds again.
TEST(OutOfMemory, TheHookFailsTheNextStateOfEveryDoor) {
    const WAVEFORMATEXTENSIBLE in = record({"s16", 2, 44100}), out = record({"s16", 2, 48000});
    FormatConverter converter;
    converter.fail_next_input_state_for_testing();
    EXPECT_EQ(converter.configure(in, out, {Quality::exact, true}), FormatProblem::out_of_memory);
    EXPECT_FALSE(converter.has_state());
    EXPECT_EQ(converter.configure(in, out, {Quality::exact, true}), FormatProblem::none);
    converter.fail_next_input_state_for_testing();
    EXPECT_EQ(converter.set_input_format(in), E_OUTOFMEMORY);
    EXPECT_FALSE(converter.has_state());
    EXPECT_EQ(converter.set_output_format(out), FormatProblem::none);
    EXPECT_TRUE(converter.has_state());
}

// The exact level builds its state anew on reset: failing, it leaves none and says why.
TEST(OutOfMemory, AResetThatCannotRebuildLeavesNoState) {
    FormatConverter converter;
    ASSERT_EQ(converter.configure(record({"s16", 2, 44100}), record({"s16", 2, 48000}), {Quality::exact, true}),
              FormatProblem::none);
    {
        test_support::FailingAllocation failing(1);
        converter.reset();
        EXPECT_TRUE(failing.happened());
    }
    EXPECT_FALSE(converter.has_state());
    EXPECT_EQ(converter.problem(), FormatProblem::out_of_memory);
    std::vector<uint8_t> buffer(4096);
    const std::vector<uint8_t> input = pattern_frames(record({"s16", 2, 44100}), 100);
    EXPECT_EQ(converter.convert(input.data(), static_cast<int32_t>(input.size()), buffer.data()), 0);
}

// The pass-through an input alone owes is built on its first use; failing, it converts
// nothing and names the problem.
TEST(OutOfMemory, APassThroughThatCannotBeBuiltConvertsNothing) {
    const WAVEFORMATEXTENSIBLE f = record({"s16", 2, 48000});
    FormatConverter converter;
    ASSERT_EQ(converter.set_input_format(f), S_OK);
    const std::vector<uint8_t> input = pattern_frames(f, 100);
    std::vector<uint8_t> buffer(input.size());
    {
        test_support::FailingAllocation failing(1);
        EXPECT_EQ(converter.convert(input.data(), static_cast<int32_t>(input.size()), buffer.data()), 0);
    }
    EXPECT_FALSE(converter.has_state());
    EXPECT_EQ(converter.problem(), FormatProblem::out_of_memory);
}

#ifdef TARVELO_CONVERT_DIR
// The README shows the contract as conversion_state.h declares it: every operation, word for
// word (the header's comments aside), and no other.
TEST(FrontDoor, TheReadmeShowsTheContract) {
    const auto text_of = [](const std::string& name) {
        std::ifstream file(std::string(TARVELO_CONVERT_DIR) + "/" + name);
        EXPECT_TRUE(file) << name;
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    const std::string header = text_of("conversion_state.h"), readme = text_of("README.md");
    size_t operations = 0;
    for (size_t at = header.find("    virtual "); at != std::string::npos; at = header.find("    virtual ", at + 1)) {
        const std::string line = header.substr(at, header.find('\n', at) - at);
        if (line.find("~ConversionState") != std::string::npos) continue;
        ++operations;
        EXPECT_NE(readme.find(line.substr(0, line.find(" = 0;") + 5)), std::string::npos) << "README lacks: " << line;
    }
    EXPECT_EQ(operations, 7u) << "convert, flush, reset, max_output_frames, clipped_samples, describe, summarize";
    size_t shown = 0;
    for (size_t at = readme.find("    virtual "); at != std::string::npos; at = readme.find("    virtual ", at + 1)) ++shown;
    EXPECT_EQ(shown, operations);
}
#endif

}  // namespace
