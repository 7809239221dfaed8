// The high levels' down-mix level beside a second opinion: ffmpeg's -ac on the same samples
// (ffmpeg is one of the packages scripts/setup installs). Both are measured as RMS over the
// whole output; ours must keep within 0.5 dB of it and clip nothing.
#include "convert/format_converter.h"

#include "format_by_name.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

using tarvelo::Quality;

namespace {

using Samples = std::vector<int16_t>;

constexpr double kPi = 3.14159265358979323846;

// A directory of its own under TMPDIR, removed with what it holds.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/downmix-peer-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) m_path = name.data();
    }
    ~ScratchDirectory() {
        for (const std::string& file : m_files) std::remove(file.c_str());
        if (!m_path.empty()) rmdir(m_path.c_str());
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    bool ok() const { return !m_path.empty(); }
    std::string file(const std::string& name) {
        m_files.push_back(m_path + "/" + name);
        return m_files.back();
    }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

// Runs the program with its arguments as they are (no shell); its exit status, or -1.
int run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool write_raw(const std::string& path, const Samples& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    return static_cast<bool>(out);
}

Samples read_raw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Samples samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

double rms_db(const Samples& samples) {
    double square = 0.0;
    for (int16_t s : samples) square += (s / 32768.0) * (s / 32768.0);
    return 10.0 * std::log10(square / static_cast<double>(samples.size()));
}

int64_t at_limits(const Samples& samples) {
    int64_t count = 0;
    for (int16_t s : samples) count += s == 32767 || s == -32768;
    return count;
}

Samples convert(const Fmt& in, const Fmt& out, Quality level, const Samples& input) {
    FormatConverter converter;
    EXPECT_EQ(converter.set_quality(level), S_OK);
    EXPECT_EQ(converter.set_input_format(record(in)), S_OK);
    EXPECT_EQ(converter.set_output_format(record(out)), FormatProblem::none);
    const int32_t frames = static_cast<int32_t>(input.size()) / in.channels;
    Samples output(static_cast<size_t>(converter.max_output_frames(frames) + converter.max_output_frames(0)) *
                   out.channels);
    auto* bytes = reinterpret_cast<uint8_t*>(output.data());
    int32_t written = converter.convert(reinterpret_cast<const uint8_t*>(input.data()),
                                        static_cast<int32_t>(input.size() * 2), bytes);
    written += converter.flush(bytes + written);
    output.resize(static_cast<size_t>(written) / 2);
    EXPECT_EQ(converter.clipped_samples(), 0) << quality_name(level);
    return output;
}

struct PeerCase {
    int32_t in_channels;
    int32_t out_channels;
    int32_t rate;
    double peak_dbfs;
};

class DownmixPeerTest : public ::testing::TestWithParam<PeerCase> {};

// The same sine in every channel, two seconds: the loud case the plain coefficients clip.
TEST_P(DownmixPeerTest, RmsWithinHalfADecibelOfFfmpegWithoutClipping) {
    const PeerCase& c = GetParam();
    const int32_t frames = 2 * c.rate;
    const double amplitude = std::pow(10.0, c.peak_dbfs / 20.0);
    Samples input;
    for (int32_t k = 0; k < frames; ++k) {
        const auto s = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * kPi * 997.0 * k / c.rate)));
        for (int32_t ch = 0; ch < c.in_channels; ++ch) input.push_back(s);
    }
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string in_path = scratch.file("in.raw"), out_path = scratch.file("out.raw");
    ASSERT_TRUE(write_raw(in_path, input));
    const std::string rate = std::to_string(c.rate);
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", rate, "-ac",
                   std::to_string(c.in_channels), "-i", in_path, "-ac", std::to_string(c.out_channels), "-f", "s16le",
                   out_path}),
              0)
        << "ffmpeg";
    const Samples peer = read_raw(out_path);
    ASSERT_EQ(peer.size(), static_cast<size_t>(frames) * c.out_channels);
    EXPECT_EQ(at_limits(peer), 0) << "ffmpeg keeps the level";

    const Fmt in{"s16", c.in_channels, c.rate}, out{"s16", c.out_channels, c.rate};
    for (Quality level : {Quality::high, Quality::very_high}) {
        const Samples ours = convert(in, out, level, input);
        ASSERT_EQ(ours.size(), peer.size()) << quality_name(level);
        EXPECT_EQ(at_limits(ours), 0) << quality_name(level);
        EXPECT_NEAR(rms_db(ours), rms_db(peer), 0.5) << quality_name(level);
        // The figures, in the test's XML report.
        RecordProperty(std::string(quality_name(level)) + "_rms_db", std::to_string(rms_db(ours)));
    }
    RecordProperty("ffmpeg_rms_db", std::to_string(rms_db(peer)));
}

INSTANTIATE_TEST_SUITE_P(Layouts, DownmixPeerTest,
                         ::testing::Values(PeerCase{2, 1, 44100, -1.0}, PeerCase{6, 2, 48000, -6.0}));

}  // namespace
