// tarvelo-graph in-process: conversions through the graph whose WAV output must equal, byte for byte, what tarvelo-convert writes for the same input and
// options; and the errors a user can meet.
#include "resampler_test_support.h"

#include "convert/wave_format.h"
#include "tools/tarvelo-convert/conversion_job.h"
#include "tools/tarvelo-graph/graph_job.h"
#include "wav/wav_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

using namespace filter_test;

namespace {

// --- Runs ---------------------------------------------------------------------------------

std::string temp_path(const std::string& name) {
    // The buffer starts zeroed, so if GetTempPathA fails the name becomes a relative path. On
    // success the directory already ends in a backslash, which is why the prefix is appended
    // without a separator.
    char directory[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, directory);
    // ctest runs many test programs at once: every path is the process's own.
    return std::string(directory) + "tarvelo_graph_test_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// A file that cannot be opened gives an empty vector, not an error, so a caller comparing two
// files must first check that one of them has content.
std::vector<char> file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A WAV of `seconds` of a deterministic signal in the given format (plain fmt chunk where
// the writer uses one).
void write_wav(const std::string& path, const WAVEFORMATEXTENSIBLE& format, double seconds) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    WavWriter writer(file, format);
    // A failed ASSERT leaves only this helper, which has to return void for the macro to compile;
    // the calling test records the failure and carries on.
    ASSERT_EQ(writer.write_header(), WavError::None);
    // The product is cut to whole frames: 44100 Hz for 0.1 s gives 4410 frames, and at 4 bytes per
    // frame of 16-bit stereo that is 17640 bytes of data.
    const size_t frames = static_cast<size_t>(format.Format.nSamplesPerSec * seconds);
    std::vector<uint8_t> data = pattern_bytes(frames * format.Format.nBlockAlign, format.Format.nSamplesPerSec);
    // Any byte pattern is a valid integer sample, but read as floats the same bytes could be NaN,
    // infinite or huge, so float data is overwritten.
    if (is_float_format(format)) {
        // Floats within the nominal range: a slow ramp per channel.
        for (size_t i = 0; i < data.size() / 4; ++i) {
            // The index counts samples across all channels. The remainder runs from 0 to 2000, so
            // values go from -1000/1001 to 1000/1001 and never reach full scale. With 8 channels,
            // neighbouring channels differ by one step and each channel climbs 8 steps per frame
            // until the ramp wraps.
            const float value = static_cast<float>(static_cast<int>(i % 2001) - 1000) / 1001.0f;
            // The buffer holds bytes, so the value is copied in instead of being stored through a
            // float pointer, which would break the aliasing rules.
            std::memcpy(&data[i * 4], &value, 4);
        }
    }
    ASSERT_EQ(writer.write(data.data(), data.size()), WavError::None);
    ASSERT_EQ(writer.finish(), WavError::None);
}

// The name serves both as the GoogleTest parameter name and as part of the temporary file names,
// so it must be unique and hold only letters, digits and underscores.
struct ToolCase {
    const char* name;
    bool is_float;
    int channels;
    int bits;
    int rate;
    std::vector<std::string> options;  // the same for both tools
    std::vector<std::string> graph_only;  // tarvelo-graph's own options
};

class ToolConversions : public ::testing::TestWithParam<ToolCase> {};

// Both tools convert the same generated input, each to its own output file, and the two files are
// then compared. Every stage before that is an ASSERT, so a failed conversion shows the tool's own
// error text and not a byte mismatch.
TEST_P(ToolConversions, GraphOutputEqualsTheCommandLineConverters) {
    const ToolCase& c = GetParam();
    const std::string input = temp_path(std::string(c.name) + "_in.wav");
    const std::string native = temp_path(std::string(c.name) + "_convert.wav");
    const std::string graphed = temp_path(std::string(c.name) + "_graph.wav");
    write_wav(input, make_extensible_format(c.is_float, c.channels, c.bits, c.rate, default_channel_mask(c.channels)), 0.7);

    // The filter's default level unless the case names one (tarvelo-convert's default is high).
    std::vector<std::string> convert_args = {"--quality", "exact"};
    // The case's options follow the preset "--quality exact", so a case with its own "--quality
    // high" relies on the later value winning.
    convert_args.insert(convert_args.end(), c.options.begin(), c.options.end());
    convert_args.insert(convert_args.end(), {"-q", input, native});
    std::istringstream no_input;
    std::ostringstream convert_out;
    std::ostringstream convert_err;
    ASSERT_EQ(run_tool(convert_args, ToolStreams{no_input, convert_out, convert_err}), ExitStatus::success)
        << convert_err.str();

    // No quality is preset here: unless the case names one, the graph run tests the filter's own
    // default against an explicit "exact" on the other side.
    std::vector<std::string> graph_args = c.options;
    graph_args.insert(graph_args.end(), c.graph_only.begin(), c.graph_only.end());
    graph_args.insert(graph_args.end(), {input, graphed});
    const ParsedGraphCommandLine parsed = parse_graph_command_line(graph_args);
    ASSERT_EQ(parsed.action, GraphAction::convert) << parsed.error;
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(run_graph_job(parsed.options, out, err), 0) << err.str();

    const std::vector<char> expected = file_bytes(native);
    // Two missing files would both read as empty and compare equal, so the reference must have
    // real content before the comparison means anything.
    ASSERT_GT(expected.size(), 68u);
    EXPECT_EQ(file_bytes(graphed), expected);
    DeleteFileA(input.c_str());
    DeleteFileA(native.c_str());
    DeleteFileA(graphed.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, ToolConversions,
    ::testing::Values(
        ToolCase{"up_44100_to_48000", false, 2, 16, 44100, {"-r", "48000"}, {}},
        ToolCase{"down_48000_to_22050", false, 2, 16, 48000, {"-r", "22050"}, {}},
        ToolCase{"cubic_11025_to_32000_s24", false, 2, 16, 11025, {"-r", "32000", "-e", "s24"}, {}},
        ToolCase{"mono_8000_u8_to_8_channels_192000_f32", false, 1, 8, 8000, {"-r", "192000", "-c", "8", "-e", "f32"}, {}},
        ToolCase{"six_channels_96000_to_stereo_44100_s16", false, 6, 24, 96000, {"-r", "44100", "-c", "2", "-e", "s16"}, {}},
        // Wine's parser takes no plain 3-channel file: the tool's own source reads it.
        ToolCase{"three_channels_to_five_88200", false, 3, 16, 22050, {"-r", "88200", "-c", "5"}, {"-t", "1000"}},
        ToolCase{"float_192000_to_mono_8000_u8_regulated", true, 8, 32, 192000, {"-r", "8000", "-c", "1", "-e", "u8"},
                 {"-p", "-t", "2000"}},
        ToolCase{"integer_32_to_float_same_rate", false, 2, 32, 48000, {"-e", "f32"}, {"-p"}},
        // The high levels in the filter give tarvelo-convert's bytes, tail included.
        ToolCase{"high_44100_to_48000", false, 2, 16, 44100, {"--quality", "high", "-r", "48000"}, {}},
        ToolCase{"very_high_96000_to_44100_s24", false, 2, 24, 96000, {"--quality", "very-high", "-r", "44100"}, {}},
        ToolCase{"high_down_mix_to_mono_8_bit", false, 6, 16, 48000, {"--quality", "high", "-c", "1", "-e", "u8"}, {}},
        // Rates only the high levels take, in and out.
        ToolCase{"high_352800_to_48000", false, 2, 24, 352800, {"--quality", "high", "-r", "48000"}, {}},
        ToolCase{"very_high_44100_to_47999", false, 2, 16, 44100, {"--quality", "very-high", "-r", "47999"}, {}},
        ToolCase{"high_ten_channels_kept_to_352800", false, 10, 16, 48000, {"--quality", "high", "-r", "352.8k"},
                 {"-t", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments come from a function, not a stored list, so the files a case needs are written
// when its test runs and not while the suite is being registered. Lambdas without captures convert
// to this pointer type.
struct FailureCase {
    const char* name;
    std::vector<std::string> (*args)(const std::string& good_input);
    const char* message_part;
};

class ToolFailures : public ::testing::TestWithParam<FailureCase> {};

// These command lines are all well formed: parsing must succeed, and the error has to come from
// running the job, as return value 1 plus a message on the error stream.
TEST_P(ToolFailures, FailWithAClearMessage) {
    const std::string good = temp_path("failure_good_in.wav");
    // Mask 3 is front left plus front right. The file is written for every case, including those
    // that ignore it.
    write_wav(good, make_extensible_format(false, 2, 16, 44100, 3), 0.1);
    const ParsedGraphCommandLine parsed = parse_graph_command_line(GetParam().args(good));
    ASSERT_EQ(parsed.action, GraphAction::convert) << parsed.error;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_graph_job(parsed.options, out, err), 1);
    EXPECT_NE(err.str().find(GetParam().message_part), std::string::npos) << err.str();
    // Searching backwards from position 0 can match only at position 0, so this checks that the
    // message begins with the prefix.
    EXPECT_EQ(err.str().rfind("tarvelo-graph: error: ", 0), 0u) << err.str();
    DeleteFileA(good.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ToolFailures,
    ::testing::Values(
        FailureCase{"missing_input",
                    [](const std::string&) { return std::vector<std::string>{temp_path("none.wav"), temp_path("x.wav")}; },
                    "cannot open"},
        FailureCase{"unsupported_input_rate",
                    [](const std::string&) {
                        const std::string odd = temp_path("odd_rate.wav");
                        // Apart from the rate this is the same format as the good input, so the
                        // rate alone causes the rejection. The ASSERTs sit inside write_wav
                        // because this lambda returns a value and could not contain them.
                        write_wav(odd, make_extensible_format(false, 2, 16, 12000, 3), 0.1);
                        return std::vector<std::string>{odd, temp_path("x.wav")};
                    },
                    "unsupported input format 2 ch, 16-bit integer, 12000 Hz"},
        FailureCase{"not_a_wav",
                    [](const std::string&) {
                        const std::string text = temp_path("text.wav");
                        // The unnamed stream is destroyed at the end of this statement, which
                        // flushes and closes the file before the job opens it.
                        std::ofstream(text) << "this is not audio";
                        return std::vector<std::string>{text, temp_path("x.wav")};
                    },
                    "RIFF"},
        FailureCase{"missing_filter_module",
                    [](const std::string& good) {
                        // The input is valid, so the module path is the only thing that can fail.
                        return std::vector<std::string>{"-f", temp_path("no_such_filter.ax"), good, temp_path("x.wav")};
                    },
                    "ERROR_MOD_NOT_FOUND"},
        FailureCase{"output_directory_missing",
                    [](const std::string& good) {
                        // The directory is never created, so opening the output fails although the
                        // input is good.
                        return std::vector<std::string>{good, temp_path("no_such_dir\\x.wav")};
                    },
                    "cannot create"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
