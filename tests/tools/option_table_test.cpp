// The option grammar all three tools share, on a small table of its own.
#include "tools/options/option_table.h"
#include "tools/options/sample_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests the shared option parser and help printer on a four-row table, then the rate and encoding
// checks the tools use for their values. The parser calls a handler for each option it meets and
// collects the other words as positional arguments; an error text from the handler becomes the
// error of the whole line. The ids count from 0 and appear as numbers in the expected strings, so
// "0=3;" means level with the value 3, and reordering them breaks those strings.
enum Id { kLevel, kName, kQuiet, kVerbose };

// A letter of 0 means that there is no short form, and a null value name marks a flag that takes
// no value.
constexpr OptionSpec kTable[] = {
    {kLevel, 'l', "level", "N", "a level"},
    {kName, 0, "name", "TEXT", "a name, long form only"},
    {kQuiet, 'q', "quiet", nullptr, "a flag"},
    {kVerbose, 'v', "verbose", nullptr, "another flag"},
};

struct GrammarCase {
    std::vector<std::string> args;
    std::string seen;        // "id=value" for every option handled, in order
    std::string positional;  // joined by '|'
    std::string error;       // empty when the line parses
};
// Shows the command line itself when a case fails.
void PrintTo(const GrammarCase& c, std::ostream* os) {
    for (const std::string& arg : c.args) *os << arg << ' ';
}

class Grammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(Grammar, HandsOptionsAndFilesOverInOrder) {
    const GrammarCase& c = GetParam();
    std::string seen;
    const ParsedArguments parsed = parse_arguments(kTable, c.args, [&seen](const OptionSpec& option, const std::string& value) {
        seen += std::to_string(option.id) + "=" + value + ";";
        // An empty string accepts the option. The word "bad" stands in for a value that a tool
        // would refuse.
        return value == "bad" ? std::string("bad value") : std::string();
    });
    EXPECT_EQ(parsed.error, c.error);
    // What was handled before an error is not compared, so failing cases leave seen and positional
    // empty.
    if (!c.error.empty()) return;
    EXPECT_EQ(seen, c.seen);
    std::string positional;
    for (size_t i = 0; i < parsed.positional.size(); ++i) positional += (i == 0 ? "" : "|") + parsed.positional[i];
    EXPECT_EQ(positional, c.positional);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Grammar,
    ::testing::Values(
        GrammarCase{{"a", "--level", "3", "b"}, "0=3;", "a|b", ""},
        GrammarCase{{"--level=4", "--name=x=y"}, "0=4;1=x=y;", "", ""},
        GrammarCase{{"-l5", "-qv", "-ql", "6"}, "0=5;2=;3=;2=;0=6;", "", ""},
        GrammarCase{{"-vl7", "-"}, "3=;0=7;", "-", ""},
        GrammarCase{{"--", "-q", "--level"}, "", "-q|--level", ""},
        GrammarCase{{"", "x"}, "", "|x", ""},
        GrammarCase{{"--levels", "1"}, "", "", "unknown option '--levels' (did you mean '--level'?)"},
        // An unambiguous prefix is the option; an ambiguous one names the candidates.
        GrammarCase{{"--lev", "2", "--na=z"}, "0=2;1=z;", "", ""},
        GrammarCase{{"--zzzzzz"}, "", "", "unknown option '--zzzzzz'"},
        GrammarCase{{"-qx"}, "", "", "unknown option '-x'"},
        GrammarCase{{"a", "-l"}, "", "", "option --level needs a value (N)"},
        GrammarCase{{"--quiet=1"}, "", "", "option --quiet takes no value"},
        GrammarCase{{"--level", "bad", "--level", "1"}, "", "", "bad value"}));

TEST(OptionHelp, ListsShortAndLongFormsWithTheValueAtOneColumn) {
    // The width of 20 is where the descriptions start: "  -l, --level N" takes 15 characters and
    // gets 5 spaces.
    const std::string help = option_help_lines(kTable, 20);
    EXPECT_EQ(help,
              "  -l, --level N     a level\n"
              "      --name TEXT   a name, long form only\n"
              "  -q, --quiet       a flag\n"
              "  -v, --verbose     another flag\n");
}

// The values every tool takes, with the error each gives.
struct RateCase {
    const char* text;
    int32_t rate;  // 0: refused
    const char* error_part;
};

// A k or K multiplies by 1000, so 44.1k is 44100. Without it 44.1 is no whole number of hertz, and
// neither is 1.0005k, which would be 1000.5. 44000 is well formed but not a supported rate, hence
// its different message.
TEST(SampleOptions, RatesInHertzOrKilohertz) {
    for (const RateCase& c : {RateCase{"48000", 48000, ""}, RateCase{"48k", 48000, ""}, RateCase{"44.1k", 44100, ""},
                              RateCase{"11.025K", 11025, ""}, RateCase{"44000", 0, "unsupported sample rate 44000 Hz"},
                              RateCase{"44.1", 0, "invalid sample rate '44.1'"}, RateCase{"fast", 0, "invalid sample rate"},
                              RateCase{"1.0005k", 0, "invalid sample rate"}}) {
        int32_t rate = 0;
        const std::string error = check_rate(c.text, rate);
        if (c.rate != 0) {
            EXPECT_EQ(error, "") << c.text;
            EXPECT_EQ(rate, c.rate) << c.text;
        } else {
            EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << ": " << error;
        }
    }
}

TEST(SampleOptions, EveryEncodingByItsNameAndBack) {
    for (const EncodingInfo& info : kEncodings) {
        SampleEncoding encoding{};
        EXPECT_EQ(check_encoding(info.name, encoding), "");
        EXPECT_EQ(encoding, info.encoding);
        EXPECT_EQ(encoding_of(info.bits, info.is_float), info.encoding);
    }
    SampleEncoding encoding{};
    EXPECT_EQ(check_encoding("s20", encoding), "unknown encoding 's20' (supported: u8, s16, s24, s32, f32) (did you mean 's24'?)");
    EXPECT_EQ(check_encoding("f64", encoding), "unknown encoding 'f64' (supported: u8, s16, s24, s32, f32)");
    EXPECT_FALSE(encoding_of(12, false).has_value());
}

}  // namespace
