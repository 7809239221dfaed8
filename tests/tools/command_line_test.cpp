#include "tools/tarvelo-convert/command_line.h"
#include "tools/tarvelo-convert/sound_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits at spaces only and knows no quoting, so a case cannot hold an empty argument or one with
// a space in it. The space added to the line flushes the last word, and runs of spaces yield no
// empty words. "-r 48k a" gives three arguments and "" gives none, which is how the first rejected
// case comes to have no files.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> args;
    std::string word;
    for (char c : line + " ") {
        if (c == ' ') {
            if (!word.empty()) args.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return args;
}

struct GoodCase {
    const char* line;
    ConvertOptions expected;
};
// GoogleTest finds this overload by argument type and prints the command line for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.line; }


// Everything but the two names keeps its default, so each case also checks that options absent
// from its line are left alone.
ConvertOptions files(const char* in, const char* out) {
    ConvertOptions o;
    o.input = in;
    o.output = out;
    return o;
}

// The options come in by value, so the edit works on a copy. A plain function pointer is enough
// because the lambdas in the table capture nothing.
ConvertOptions with(ConvertOptions o, void (*edit)(ConvertOptions&)) {
    edit(o);
    return o;
}

void expect_same(const ConvertOptions& a, const ConvertOptions& b) {
    EXPECT_EQ(a.input, b.input);
    EXPECT_EQ(a.output, b.output);
    EXPECT_EQ(a.rate, b.rate);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.encoding, b.encoding);
    // ASSERT stops this helper when only one side has a raw format, so the block below can read
    // both optionals after testing just one. The caller carries on, but the fields further down
    // are then not compared.
    ASSERT_EQ(a.raw_input.has_value(), b.raw_input.has_value());
    if (a.raw_input) {
        EXPECT_EQ(a.raw_input->encoding, b.raw_input->encoding);
        EXPECT_EQ(a.raw_input->channels, b.raw_input->channels);
        EXPECT_EQ(a.raw_input->rate, b.raw_input->rate);
    }
    EXPECT_EQ(a.output_type, b.output_type);
    EXPECT_EQ(a.quality, b.quality);
    EXPECT_EQ(a.dither, b.dither);
    EXPECT_EQ(a.block_frames, b.block_frames);
    EXPECT_EQ(a.no_sse3, b.no_sse3);
    EXPECT_EQ(a.verbose, b.verbose);
    EXPECT_EQ(a.quiet, b.quiet);
    EXPECT_EQ(a.bits, b.bits);
    EXPECT_EQ(a.progress, b.progress);
    EXPECT_EQ(a.inputs, b.inputs);
    EXPECT_EQ(a.directory, b.directory);
    EXPECT_EQ(a.jobs, b.jobs);
}

class CommandLineAccepts : public ::testing::TestWithParam<GoodCase> {};

TEST_P(CommandLineAccepts, EveryFormOfEveryOption) {
    const ParsedCommandLine parsed = parse_command_line(split(GetParam().line));
    // The options are worth comparing only after a successful parse; otherwise the parser's own
    // message is shown and the test ends here.
    ASSERT_EQ(parsed.action, CommandAction::convert) << parsed.error;
    expect_same(parsed.options, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineAccepts,
    ::testing::Values(
        GoodCase{"in.wav out.wav", files("in.wav", "out.wav")},
        GoodCase{"- -", files("-", "-")},
        GoodCase{"-r 48000 a b", with(files("a", "b"), [](ConvertOptions& o) { o.rate = 48000; })},
        GoodCase{"a --rate=8000 b", with(files("a", "b"), [](ConvertOptions& o) { o.rate = 8000; })},
        GoodCase{"-r192000 a b", with(files("a", "b"), [](ConvertOptions& o) { o.rate = 192000; })},
        GoodCase{"--channels 6 -e s24 a b", with(files("a", "b"), [](ConvertOptions& o) {
                     o.channels = 6;
                     o.encoding = SampleEncoding::s24;
                 })},
        GoodCase{"-c 1 --encoding f32 a b", with(files("a", "b"), [](ConvertOptions& o) {
                     o.channels = 1;
                     o.encoding = SampleEncoding::f32;
                 })},
        GoodCase{"--in-raw u8:3:11025 --out-raw a b", with(files("a", "b"), [](ConvertOptions& o) {
                     o.raw_input = RawFormat{SampleEncoding::u8, 3, 11025};
                     o.output_type = FileType::raw;
                 })},
        GoodCase{"-i s32:8:96000 a.pcm b.raw", with(files("a.pcm", "b.raw"), [](ConvertOptions& o) {
                     o.raw_input = RawFormat{SampleEncoding::s32, 8, 96000};
                     o.output_type = FileType::raw;  // by its extension
                 })},
        GoodCase{"--in-raw s16:2:44100 in.RAW out.Wav", with(files("in.RAW", "out.Wav"), [](ConvertOptions& o) {
                     o.raw_input = RawFormat{SampleEncoding::s16, 2, 44100};
                 })},
        GoodCase{"--out-raw a.wav b.wav", with(files("a.wav", "b.wav"), [](ConvertOptions& o) { o.output_type = FileType::raw; })},
        GoodCase{"-r 48k a b", with(files("a", "b"), [](ConvertOptions& o) { o.rate = 48000; })},
        GoodCase{"--quality very-high -D a b", with(files("a", "b"), [](ConvertOptions& o) {
                     o.quality = tarvelo::Quality::very_high;
                     o.dither = false;
                 })},
        GoodCase{"--quality=exact --no-dither a b", with(files("a", "b"), [](ConvertOptions& o) {
                     o.quality = tarvelo::Quality::exact;
                     o.dither = false;
                 })},
        GoodCase{"-d out -j 3 a.wav b.raw", with(ConvertOptions{}, [](ConvertOptions& o) {
                     o.directory = "out";
                     o.jobs = 3;
                     o.inputs = {"a.wav", "b.raw"};  // kinds are decided per file in the batch
                 })},
        GoodCase{"-r 44.1k a b", with(files("a", "b"), [](ConvertOptions& o) { o.rate = 44100; })},
        GoodCase{"--rate=11.025k a b", with(files("a", "b"), [](ConvertOptions& o) { o.rate = 11025; })},
        GoodCase{"-qv a b", with(files("a", "b"), [](ConvertOptions& o) {
                     o.quiet = true;
                     o.verbose = true;
                 })},
        GoodCase{"-qr22.05k -c2 a b", with(files("a", "b"), [](ConvertOptions& o) {
                     o.quiet = true;
                     o.rate = 22050;
                     o.channels = 2;
                 })},
        GoodCase{"--block 1 --no-sse3 -v -q a b", with(files("a", "b"), [](ConvertOptions& o) {
                     o.block_frames = 1;
                     o.no_sse3 = true;
                     o.verbose = true;
                     o.quiet = true;
                 })},
        GoodCase{"-b 24 -p --verbose --progress a b", with(files("a", "b"), [](ConvertOptions& o) {
                     o.bits = 24;
                     o.no_sse3 = true;
                     o.verbose = true;
                     o.progress = true;
                 })},
        GoodCase{"-r 8000 -- -r -c", with(files("-r", "-c"), [](ConvertOptions& o) { o.rate = 8000; })},
        // The high levels (the default) take any rate from 1 kHz to 768 kHz and up to 32 channels.
        GoodCase{"-r 47999 a b", with(files("a", "b"), [](ConvertOptions& o) { o.rate = 47999; })},
        GoodCase{"-r 352.8k a b", with(files("a", "b"), [](ConvertOptions& o) { o.rate = 352800; })},
        GoodCase{"--quality very-high -r 1000 a b", with(files("a", "b"), [](ConvertOptions& o) {
                     o.quality = tarvelo::Quality::very_high;
                     o.rate = 1000;
                 })},
        GoodCase{"-c 32 -r 768k a b", with(files("a", "b"), [](ConvertOptions& o) {
                     o.channels = 32;
                     o.rate = 768000;
                 })},
        GoodCase{"-i s24:10:37800 a.raw b.wav", with(files("a.raw", "b.wav"), [](ConvertOptions& o) {
                     o.raw_input = RawFormat{SampleEncoding::s24, 10, 37800};
                 })}));

// message_part needs to be only a piece of the error, so a case can pin the telling words and
// leave the rest of the message free.
struct BadCase {
    const char* line;
    const char* message_part;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.line; }


class CommandLineRejects : public ::testing::TestWithParam<BadCase> {};

TEST_P(CommandLineRejects, WithAMessageNamingTheProblem) {
    const ParsedCommandLine parsed = parse_command_line(split(GetParam().line));
    // Both checks are EXPECT, so a line that is wrongly accepted also shows what error text it
    // produced, if there was one.
    EXPECT_EQ(parsed.action, CommandAction::usage_error);
    EXPECT_NE(parsed.error.find(GetParam().message_part), std::string::npos) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineRejects,
    ::testing::Values(
        BadCase{"", "missing INPUT and OUTPUT"},
        BadCase{"in.wav", "missing OUTPUT"},
        BadCase{"a b c", "unexpected argument 'c' (several inputs need -d DIR)"},
        BadCase{"--quality best a b", "unknown quality 'best' (known: exact|high|very-high)"},
        BadCase{"-j 4 a b", "--jobs is for batches (-d DIR)"},
        BadCase{"-d out", "a batch needs at least one file"},
        BadCase{"-d out a.wav -", "standard input cannot be one of them"},
        BadCase{"-d out -j 0 a.wav", "invalid jobs '0'"},
        BadCase{"--frobnicate a b", "unknown option '--frobnicate'"},
        BadCase{"-x a b", "unknown option '-x'"},
        BadCase{"a b -r", "option --rate needs a value (HZ)"},
        BadCase{"--quality exact -r 12345 a b", "unsupported sample rate 12345 Hz (supported: 8000, 11025, 16000, "
                                                "22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000); "
                                                "the exact level takes these twelve rates"},
        // The level after the rate: checked once every option is read.
        BadCase{"-r 12345 --quality=exact a b", "unsupported sample rate 12345 Hz (supported: 8000, "},
        BadCase{"-r 999 a b", "unsupported sample rate 999 Hz (supported: 1000 to 768000 Hz at --quality high and "
                              "very-high; 8000, 11025,"},
        BadCase{"--quality very-high -r 768.001k a b", "unsupported sample rate 768001 Hz (supported: 1000 to 768000"},
        BadCase{"-c 33 a b", "unsupported channel count '33' (supported: 1 to 32 at --quality high and very-high"},
        BadCase{"-r fast a b", "invalid sample rate 'fast'"},
        BadCase{"-r -48000 a b", "invalid sample rate '-48000'"},
        BadCase{"-r 99999999999 a b", "invalid sample rate"},
        BadCase{"--quality exact -c 9 a b", "unsupported channel count '9' (supported: 1, 2, 3, 4, 5, 6, 7, 8)"},
        BadCase{"-c 0 a b", "unsupported channel count '0'"},
        BadCase{"-e f64 a b", "unknown encoding 'f64' (supported: u8, s16, s24, s32, f32)"},
        BadCase{"--in-raw s16:2 a b", "expected ENC:CH:HZ"},
        BadCase{"--in-raw s16:2:44100:1 a b", "expected ENC:CH:HZ"},
        BadCase{"--in-raw s12:2:44100 a b", "unknown encoding 's12'"},
        BadCase{"--quality exact --in-raw s16:10:44100 a b", "unsupported channel count '10'"},
        BadCase{"--in-raw s16:2:44000 --quality exact a b", "unsupported sample rate 44000 Hz"},
        BadCase{"--in-raw s16:40:44100 a b", "unsupported channel count '40'"},
        BadCase{"--block 0 a b", "invalid block '0': expected 1 to 65536 frames"},
        BadCase{"--block 65537 a b", "invalid block '65537'"},
        BadCase{"--quiet=yes a b", "option --quiet takes no value"},
        BadCase{"-o out.wav in.wav", "unknown option '-o'"},
        BadCase{"-b 20 a b", "unsupported bits '20' (supported: 8, 16, 24, 32)"},
        BadCase{"-b 16 -e s24 a b", "not both"},
        BadCase{"-r 44.1 a b", "invalid sample rate '44.1'"},
        BadCase{"--quality exact -r 44.15k a b", "unsupported sample rate 44150 Hz"},
        BadCase{"-r 1.2345k a b", "invalid sample rate"},
        BadCase{"-qx a b", "unknown option '-x'"},
        BadCase{"a.wav b.mp3", "unknown output extension '.mp3' (known: .wav, .raw, .pcm"},
        BadCase{"in.raw out.wav", "input 'in.raw' is headerless PCM: give its format with --in-raw"}));

TEST(CommandLine, HelpAndVersionWinOverMissingFiles) {
    EXPECT_EQ(parse_command_line({"--help"}).action, CommandAction::help);
    // Help is the answer here although --version follows it.
    EXPECT_EQ(parse_command_line({"-h", "--version"}).action, CommandAction::help);
    EXPECT_EQ(parse_command_line({"--version"}).action, CommandAction::version);
    // A single file would otherwise be reported as a missing OUTPUT.
    EXPECT_EQ(parse_command_line({"-V", "a"}).action, CommandAction::version);
}

// The help is built from the option table: every option shows with both forms.
TEST(CommandLine, HelpListsEveryOptionAndTheSupportedValues) {
    const std::string help = help_text();
    // Options without a short form are expected with four spaces in front, the width of "-r, ",
    // which keeps the long names in one column. The entries without a dash pin the usage line and
    // the lists of extensions, rates and encodings.
    for (const char* form : {"-r, --rate HZ", "-c, --channels N", "-e, --encoding ENC", "-b, --bits BITS",
                             "-i, --in-raw ENC:CH:HZ", "    --out-raw", "    --block FRAMES", "    --progress",
                             "-p, --no-sse3", "-v, --verbose", ".wav, .raw, .pcm",
                             "-q, --quiet", "-h, --help", "-V, --version", "INPUT OUTPUT", "176400, 192000",
                             "u8, s16, s24, s32, f32"}) {
        // EXPECT lets the loop go on, so one run reports all the forms that are missing.
        EXPECT_NE(help.find(form), std::string::npos) << form;
    }
}

TEST(CommandLine, EncodingsMapBothWays) {
    // Goes through the table itself, so a new encoding is tested without a change here. The float
    // flag is part of the lookup because the number of bits alone cannot tell s32 from f32.
    for (const EncodingInfo& info : kEncodings) {
        EXPECT_EQ(encoding_of(info.bits, info.is_float), info.encoding) << info.name;
        EXPECT_EQ(encoding_info(info.encoding).name, info.name);
    }
    // A known width with the wrong kind and an unknown width both give an empty result, not the
    // nearest encoding.
    EXPECT_FALSE(encoding_of(16, true).has_value());
    EXPECT_FALSE(encoding_of(12, false).has_value());
}

}  // namespace

namespace {

// ---- the neighbours' habits: what each gives, whole ----

struct HabitCase {
    const char* line;
    const char* error;  // the whole usage error; nullptr: accepted
};
void PrintTo(const HabitCase& c, std::ostream* os) { *os << c.line; }

class Habits : public ::testing::TestWithParam<HabitCase> {};

TEST_P(Habits, GetTheirOwnAnswer) {
    const ParsedCommandLine parsed = parse_command_line(split(GetParam().line));
    if (GetParam().error == nullptr) {
        EXPECT_EQ(parsed.action, CommandAction::convert) << parsed.error;
    } else {
        EXPECT_EQ(parsed.action, CommandAction::usage_error);
        EXPECT_EQ(parsed.error, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Habits,
    ::testing::Values(
        HabitCase{"--qual exact a.wav b.wav", nullptr}, HabitCase{"--no-cl a.wav b.wav", nullptr},
        HabitCase{"--q exact a.wav b.wav", "option '--q' is ambiguous (--quality, --quiet)"},
        HabitCase{"--qualty high a.wav b.wav", "unknown option '--qualty' (did you mean '--quality'?)"},
        HabitCase{"--no-ditehr a.wav b.wav", "unknown option '--no-ditehr' (did you mean '--no-dither'?)"},
        HabitCase{"--frobnicate a b", "unknown option '--frobnicate'"},
        HabitCase{"--quality very-hihg a b", "unknown quality 'very-hihg' (known: exact|high|very-high) (did you mean "
                                             "'very-high'?)"},
        HabitCase{"-e s61 a b", "unknown encoding 's61' (supported: u8, s16, s24, s32, f32) (did you mean 's16'?)"},
        HabitCase{"-e floatt a b", "unknown encoding 'floatt' (supported: u8, s16, s24, s32, f32) (did you mean "
                                   "'float'?)"},
        HabitCase{"-e signed-integer -b 8 a b", "no 8-bit signed integers here (encodings: u8, s16, s24, s32, f32)"},
        HabitCase{"-e unsigned-integer -b 16 a b", "no 16-bit unsigned integers here (encodings: u8, s16, s24, s32, f32)"},
        HabitCase{"-e floating-point -b 24 a b", "no 24-bit floating-point samples here (encodings: u8, s16, s24, s32, f32)"},
        HabitCase{"-i in.wav out.wav", "invalid raw format 'in.wav': expected ENC:CH:HZ, e.g. s16:2:44100 (-i is --in-raw "
                                       "here; name the input without it: tarvelo-convert in.wav OUTPUT)"},
        HabitCase{"in.wav out.wav rate 48k", "'rate 48k' is a sox effect: here it is an option before the files, -r 48k"},
        HabitCase{"in.wav out.wav channels 2", "'channels 2' is a sox effect: here it is an option before the files, -c 2"},
        HabitCase{"in.wav out.wav gain -3", "'gain' is a sox effect: tarvelo-convert changes rate, channels and encoding only"},
        HabitCase{"in.wav out.wav dither", "'dither' is a sox effect: here the high levels dither 8- and 16-bit outputs by "
                                           "default (-D turns it off)"},
        HabitCase{"a b c", "unexpected argument 'c' (several inputs need -d DIR)"}));

// sox's -e words: alone, each gives its kind; with -b the width too.
TEST(Habits, SoxEncodingWordsGiveTheirEncodings) {
    struct Word {
        const char* line;
        std::optional<SampleEncoding> encoding;
        std::optional<SampleKind> kind_left;  // for the job to resolve against the input
    };
    const Word words[] = {
        {"-e float a.wav b.wav", SampleEncoding::f32, SampleKind::floating_point},
        {"-e floating-point -b 32 a.wav b.wav", SampleEncoding::f32, std::nullopt},
        {"-e unsigned-integer a.wav b.wav", SampleEncoding::u8, SampleKind::unsigned_integer},
        {"-e signed-integer -b 24 a.wav b.wav", SampleEncoding::s24, std::nullopt},
        {"-e signed-integer -b 32 a.wav b.wav", SampleEncoding::s32, std::nullopt},
        {"-e signed-integer a.wav b.wav", SampleEncoding::s16, SampleKind::signed_integer},
        {"-e s24 a.wav b.wav", SampleEncoding::s24, std::nullopt},
    };
    for (const Word& word : words) {
        const ParsedCommandLine parsed = parse_command_line(split(word.line));
        ASSERT_EQ(parsed.action, CommandAction::convert) << word.line << ": " << parsed.error;
        EXPECT_EQ(parsed.options.encoding, word.encoding) << word.line;
        EXPECT_EQ(parsed.options.encoding_kind, word.kind_left) << word.line;
        EXPECT_FALSE(parsed.options.bits.has_value()) << word.line;
    }
    EXPECT_EQ(parse_command_line(split("-n --no-normalize a.wav b.wav")).options.normalize_downmix, false);
    EXPECT_EQ(parse_command_line(split("-n a.wav b.wav")).options.no_clobber, true);
}

// The types a build lists are the types it has: a suggestion only among them.
TEST(Habits, MisspeltTypeIsSuggestedAmongThisBuildsTypes) {
    const ParsedCommandLine parsed = parse_command_line(split("-t flca a b"));
    EXPECT_EQ(parsed.error, "unknown file type 'flca' (known: " + file_type_names() + ")" +
                                (sound_library_available() ? " (did you mean 'flac'?)" : ""));
    EXPECT_EQ(file_type_names().find("flac") != std::string::npos, sound_library_available());
    EXPECT_NE(help_text().find("Types: " + file_type_names() + ".\n"), std::string::npos) << help_text();
    EXPECT_NE(help_text().find("\n  .wav, .raw, .pcm"), std::string::npos) << help_text();
    EXPECT_EQ(help_text().find(".flac") != std::string::npos, sound_library_available());
    EXPECT_EQ(help_text().find("Converts WAV, FLAC") != std::string::npos, sound_library_available());
    EXPECT_EQ(parse_command_line(split("-t wva a b")).error,
              "unknown file type 'wva' (known: " + file_type_names() + ") (did you mean 'wav'?)");
}

// Every line of the help fits a terminal of 80 columns, and every option of the table is in it.
TEST(Help, FitsEightyColumns) {
    std::istringstream lines(help_text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 80u) << line;
        ++count;
    }
    EXPECT_GT(count, 30);
    for (const char* form : {"-n, --no-clobber", "    --no-normalize", "-t, --type TYPE"})
        EXPECT_NE(help_text().find(form), std::string::npos) << form;
}

TEST(Help, WrapsAtSpacesAndKeepsEveryWord) {
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    const std::string wrapped = wrap_text(text, 20, 4, 6);
    std::istringstream lines(wrapped);
    std::string line, words;
    bool first = true;
    while (std::getline(lines, line)) {
        EXPECT_LE((first ? 6 : 0) + line.size(), 20u) << line;
        if (!first) EXPECT_EQ(line.substr(0, 4), "    ") << line;
        words += (words.empty() ? "" : " ") + line.substr(first ? 0 : 4);
        first = false;
    }
    EXPECT_EQ(words, text);
}

}  // namespace
