// tarvelo-graph's command line: the shared grammar and values, and what the tool adds.
#include "tools/tarvelo-graph/graph_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// --- Command line -------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    // The arguments as typed, without the program's name in front.
    std::vector<std::string> args;
    GraphAction action;
    // Only a part of the message, so a case can pin the wording that matters and leave the rest
    // free.
    const char* error_part;  // for usage errors
};

class GraphCommandLine : public ::testing::TestWithParam<ParseCase> {};

// Checks which action a line leads to and, for a refused line, that the message names the problem.
// The parsed values are not looked at here; EveryOptionReachesItsField does that.
TEST_P(GraphCommandLine, ParsesOrNamesTheProblem) {
    const ParseCase& c = GetParam();
    const ParsedGraphCommandLine parsed = parse_graph_command_line(c.args);
    EXPECT_EQ(parsed.action, c.action);
    // Accepted lines carry an empty error_part that is never compared.
    if (c.action == GraphAction::usage_error) {
        EXPECT_NE(parsed.error.find(c.error_part), std::string::npos) << parsed.error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Args, GraphCommandLine,
    ::testing::Values(
        ParseCase{"files_only", {"in.wav", "out.wav"}, GraphAction::convert, ""},
        ParseCase{"help", {"--help"}, GraphAction::help, ""}, ParseCase{"short_help", {"-h"}, GraphAction::help, ""},
        ParseCase{"version", {"--version"}, GraphAction::version, ""},
        ParseCase{"one_file", {"in.wav"}, GraphAction::usage_error, "expected INPUT.wav and OUTPUT.wav"},
        ParseCase{"three_files", {"a", "b", "c"}, GraphAction::usage_error, "too many"},
        ParseCase{"kilohertz", {"-r", "44.1k", "a", "b"}, GraphAction::convert, ""},
        ParseCase{"quality", {"--quality", "very-high", "--no-dither", "a", "b"}, GraphAction::convert, ""},
        ParseCase{"bad_quality", {"--quality=best", "a", "b"}, GraphAction::usage_error,
                  "unknown quality 'best' (known: exact|high|very-high)"},
        ParseCase{"bad_rate", {"-r", "12345", "a", "b"}, GraphAction::usage_error, "unsupported sample rate 12345 Hz"},
        ParseCase{"any_rate_at_high", {"-r", "47999", "--quality", "high", "a", "b"}, GraphAction::convert, ""},
        ParseCase{"hi_res_kilohertz_at_very_high", {"--quality=very-high", "-r", "352.8k", "a", "b"}, GraphAction::convert,
                  ""},
        ParseCase{"any_rate_without_a_level", {"-r", "47999", "a", "b"}, GraphAction::usage_error,
                  "the exact level takes these twelve rates"},
        ParseCase{"any_rate_at_exact", {"--quality", "exact", "-r", "384000", "a", "b"}, GraphAction::usage_error,
                  "unsupported sample rate 384000 Hz"},
        ParseCase{"beyond_the_high_range", {"--quality", "high", "-r", "768001", "a", "b"}, GraphAction::usage_error,
                  "unsupported sample rate 768001 Hz"},
        ParseCase{"ten_channels_at_high", {"--quality", "high", "-c", "10", "a", "b"}, GraphAction::convert, ""},
        ParseCase{"ten_channels_at_exact", {"-c", "10", "a", "b"}, GraphAction::usage_error,
                  "unsupported channel count '10'"},
        ParseCase{"rate_not_a_number", {"--rate=fast", "a", "b"}, GraphAction::usage_error, "invalid sample rate 'fast'"},
        ParseCase{"nine_channels", {"-c", "9", "a", "b"}, GraphAction::usage_error, "unsupported channel count '9'"},
        ParseCase{"bad_encoding", {"-e", "s20", "a", "b"}, GraphAction::usage_error, "unknown encoding 's20'"},
        ParseCase{"negative_offset", {"-t", "-5", "a", "b"}, GraphAction::usage_error, "invalid time offset '-5'"},
        ParseCase{"missing_value", {"a", "b", "-r"}, GraphAction::usage_error, "option --rate needs a value (HZ)"},
        ParseCase{"flag_with_value", {"--pts-regulation=1", "a", "b"}, GraphAction::usage_error, "takes no value"},
        ParseCase{"unknown_long", {"--fast", "a", "b"}, GraphAction::usage_error, "unknown option '--fast'"},
        ParseCase{"unknown_short", {"-x", "a", "b"}, GraphAction::usage_error, "unknown option '-x'"},
        ParseCase{"verbose_and_quiet", {"-v", "-q", "a", "b"}, GraphAction::usage_error, "exclude each other"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraphCommandLineValues, EveryOptionReachesItsField) {
    const ParsedGraphCommandLine parsed = parse_graph_command_line(
        {"-r", "96000", "--channels=6", "-ef32", "-p", "--time-offset", "2500", "-f", "my.ax", "-v", "in.wav", "out.wav"});
    ASSERT_EQ(parsed.action, GraphAction::convert) << parsed.error;
    const GraphOptions& o = parsed.options;
    EXPECT_EQ(o.input, "in.wav");
    EXPECT_EQ(o.output, "out.wav");
    EXPECT_EQ(o.rate, 96000);
    EXPECT_EQ(o.channels, 6);
    EXPECT_EQ(o.encoding, SampleEncoding::f32);
    EXPECT_TRUE(o.pts_regulation);
    EXPECT_EQ(o.time_offset_ms, 2500);
    EXPECT_EQ(o.filter_module, "my.ax");
    EXPECT_TRUE(o.verbose);
    EXPECT_FALSE(o.quality.has_value());
    EXPECT_FALSE(o.no_dither);
    const ParsedGraphCommandLine levels = parse_graph_command_line({"--quality", "high", "--no-dither", "a", "b"});
    EXPECT_EQ(levels.options.quality, 1);
    EXPECT_TRUE(levels.options.no_dither);
    const ParsedGraphCommandLine hi_res = parse_graph_command_line({"-r", "352.8k", "--quality", "high", "a", "b"});
    ASSERT_EQ(hi_res.action, GraphAction::convert) << hi_res.error;
    EXPECT_EQ(hi_res.options.rate, 352800);
}

TEST(GraphCommandLineValues, HelpListsEveryOptionBothWays) {
    const std::string help = graph_help_text();
    // Each entry has to appear exactly as written, short form, comma and long form together, so a
    // change to the help layout fails here too. --version has no short form.
    for (const char* option : {"-r, --rate", "-c, --channels", "-e, --encoding", "-p, --pts-regulation",
                               "-t, --time-offset", "-f, --filter", "-v, --verbose", "-q, --quiet", "-h, --help",
                               "--version"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

TEST(GraphCommandLineValues, HelpGivesBothLevelsRatesWithinEightyColumns) {
    const std::string full = graph_help_text();
    const std::size_t rates = full.find("Rates (Hz):");
    ASSERT_NE(rates, std::string::npos) << full;
    const std::string help = full.substr(rates);
    std::string joined;  // the wrapped lines as one sentence
    for (std::size_t i = 0; i < help.size(); ++i) {
        if (help[i] == '\n') {
            joined += ' ';
            while (i + 1 < help.size() && help[i + 1] == ' ') ++i;
        } else {
            joined += help[i];
        }
    }
    EXPECT_NE(joined.find("any rate from 1000 to 768000"), std::string::npos) << help;
    EXPECT_NE(joined.find("at exact only 8000, 11025"), std::string::npos) << help;
    EXPECT_NE(joined.find("up to 32 kept"), std::string::npos) << help;
    std::size_t start = 0;
    while (start < help.size()) {
        const std::size_t end = help.find('\n', start);
        const std::size_t length = (end == std::string::npos ? help.size() : end) - start;
        EXPECT_LE(length, 80u) << help.substr(start, length);
        start = end == std::string::npos ? help.size() : end + 1;
    }
}

}  // namespace
