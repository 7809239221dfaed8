// What the tarvelo-convert tests share: a scratch folder, deterministic test audio, the
// engine's own bytes for a conversion (computed here, independently of the tool), and the
// two ways to run the tool: in-process (every tree) and as the built binary (native).
#pragma once

#include "convert/cpu_features.h"
#include "convert/quality.h"
#include "convert/wave_types.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace tool_test {

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    std::string path(const std::string& name) const { return (m_root / name).string(); }

private:
    std::filesystem::path m_root;
};

// `frames` frames of a sweep with a second tone in the format's encoding, different in every
// channel, covering most of the range.
std::string test_audio(const WAVEFORMATEXTENSIBLE& format, size_t frames);

// A WAV file of the format and data; with extra chunks, JUNK (odd-sized, padded) and LIST
// before fmt, fact between fmt and data, and a LIST after the data.
std::string wav_file(const WAVEFORMATEXTENSIBLE& format, const std::string& data, bool extra_chunks);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// What FormatConverter writes for `input` at the level, fed `block_frames` frames per call,
// with the tail of its flush.
std::string engine_bytes(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out,
                         const std::string& input, size_t block_frames, const CpuFeatures& cpu,
                         tarvelo::Quality level = tarvelo::Quality::exact, bool dither = true);

struct ToolRun {
    int status = -1;
    std::string standard_output;
    std::string standard_error;
};

enum class Runner { in_process, binary };
// The runners this tree can use: the binary only natively.
std::vector<Runner> available_runners();
const char* runner_name(Runner runner);
inline void PrintTo(Runner runner, std::ostream* os) { *os << runner_name(runner); }
ToolRun run_tool_as(Runner runner, const std::vector<std::string>& args, const std::string& standard_input = "");

}  // namespace tool_test
