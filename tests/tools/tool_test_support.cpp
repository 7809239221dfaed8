/*
 * Builds the inputs, reference results and tool runs that conversion tests compare. A test can
 * synthesise samples with test_audio, wrap them with wav_file and write them into a ScratchFolder,
 * then convert them through run_tool_as, either by a direct call or in a child process.
 * engine_bytes drives FormatConverter directly on the same raw samples, giving the bytes to hold
 * the tool's output against. Helpers that prepare data throw std::runtime_error when a step they
 * check fails, so a broken setup does not pass for a conversion result.
 */
#include "tool_test_support.h"

#include "convert/format_converter.h"
#include "tools/tarvelo-convert/conversion_job.h"
#include "wav/wav_writer.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#else
#include "child_process.h"
#include <unistd.h>
#endif

namespace tool_test {

namespace fs = std::filesystem;
constexpr double kPi = 3.14159265358979323846;

ScratchFolder::ScratchFolder() {
    // Shared by all instances and atomic, so folders made on different threads still get different
    // numbers: the first name in a process ends in -0, the next in -1.
    static std::atomic<int> counter{0};
    // ctest runs many test programs at once: the folder is the process's own.
#ifdef _WIN32
    const std::string owner = "w" + std::to_string(_getpid());
#else
    const std::string owner = std::to_string(getpid());
#endif
    m_root = fs::temp_directory_path() / ("tarvelo-tool-test-" + owner + "-" + std::to_string(counter++));
    // Process ids get reused, so a run that was killed may have left a folder of this very name;
    // clearing it makes each test start empty.
    fs::remove_all(m_root);
    fs::create_directories(m_root);
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

std::string test_audio(const WAVEFORMATEXTENSIBLE& format, size_t frames) {
    const int channels = format.Format.nChannels;
    const int bits = format.Format.wBitsPerSample;
    // Width alone does not decide: 32-bit samples may also be integers, so the tag, or the
    // subformat of an extensible header, has to say float.
    const bool is_float = bits == 32 && (format.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                                         (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
                                          tarvelo::same_guid(format.SubFormat, tarvelo::kSubFormatIeeeFloat)));
    const double rate = format.Format.nSamplesPerSec;
    std::string data;
    data.reserve(frames * format.Format.nBlockAlign);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        for (int c = 0; c < channels; ++c) {
            // A sweep from 100 Hz upwards plus a tone, at 0.45 + 0.45 of full scale.
            const double sweep = std::sin(2 * kPi * (100.0 * t + 2000.0 * t * t) + c);
            const double tone = std::sin(2 * kPi * (440.0 * (c + 1)) * t);
            const double v = 0.45 * sweep + 0.45 * tone;
            if (is_float) {
                const float f = float(v);
                data.append(reinterpret_cast<const char*>(&f), 4);  // little-endian hosts only
                continue;
            }
            // The largest positive sample, 32767 for 16 bits. The peak of 0.9 then lands at 29490,
            // so the signal itself never clips.
            const int64_t full = (int64_t{1} << (bits - 1)) - 1;
            int64_t s = int64_t(std::floor(v * double(full)));
            // 8-bit WAV samples are unsigned with silence at 128, so the range here becomes 13 to
            // 242.
            if (bits == 8) s += 128;
            // Writes the low bytes first, whatever the host's order; the unsigned cast keeps the
            // two's complement pattern of negative samples.
            for (int b = 0; b < bits / 8; ++b) data.push_back(char(uint8_t(uint64_t(s) >> (8 * b))));
        }
    }
    return data;
}

namespace {

void put_u32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
}

// The size field holds the length without the pad byte, as RIFF demands: a 3-byte body is stored
// with size 3 but takes 12 bytes in all. The id must have at least four characters.
std::string chunk(const char* id, const std::string& body) {
    std::string s(id, 4);
    put_u32(s, uint32_t(body.size()));
    s += body;
    if (body.size() & 1) s.push_back('\0');
    return s;
}

}  // namespace

std::string wav_file(const WAVEFORMATEXTENSIBLE& format, const std::string& data, bool extra_chunks) {
    std::stringstream out;
    WavWriter writer(out, format);
    if (writer.write_header() != WavError::None ||
        writer.write(reinterpret_cast<const uint8_t*>(data.data()), data.size()) != WavError::None ||
        writer.finish() != WavError::None)
        throw std::runtime_error("cannot build a test WAV");
    const std::string plain = out.str();
    if (!extra_chunks) return plain;

    // The header length includes the 8-byte data chunk header at its end. With a 44-byte header,
    // fmt is bytes 12 to 35 and the data chunk starts at 36.
    const size_t header = WavWriter::header_bytes(format);
    const std::string fmt = plain.substr(12, header - 8 - 12);    // fmt chunk with its header
    const std::string data_chunk = plain.substr(header - 8);       // data header, samples, pad
    std::string fact_body;
    // The fact chunk counts frames, not bytes: 400 bytes at a block align of 4 give 100.
    put_u32(fact_body, uint32_t(data.size() / format.Format.nBlockAlign));
    // Chunks stand before fmt, between fmt and data, and after data, so a reader must walk the
    // chunk sizes instead of relying on fixed offsets.
    const std::string body = chunk("JUNK", "odd") + chunk("LIST", "INFOISFT\x06\0\0\0tools\0") + fmt +
                             chunk("fact", fact_body) + data_chunk + chunk("LIST", "INFOICMT\x03\0\0\0end\0");
    std::string file = "RIFF";
    // The RIFF size covers the WAVE tag's 4 bytes and the chunks, but not its own 8-byte header.
    put_u32(file, uint32_t(4 + body.size()));
    return file + "WAVE" + body;
}

// A file that cannot be opened reads as an empty string; file_exists tells the two cases apart.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
    // With an error_code, a path that cannot be queried counts as absent instead of throwing.
    std::error_code ec;
    return fs::exists(path, ec);
}

// block_frames must be above zero, or the loop would never advance. The block size sets how the
// input is cut up, letting a test check whether the result depends on it.
std::string engine_bytes(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out,
                         const std::string& input, size_t block_frames, const CpuFeatures& cpu, tarvelo::Quality level,
                         bool dither) {
    FormatConverter converter(cpu);
    if (converter.set_quality(level, dither) != S_OK) throw std::runtime_error("engine refuses the level");
    if (converter.set_input_format(in) != S_OK) throw std::runtime_error("engine refuses the input");
    converter.set_output_format(out);
    const size_t in_frame = in.Format.nBlockAlign;
    // Generous: the output frame of either channel count at the largest ratio, plus slack.
    const size_t out_frame = 8 * 4;
    std::vector<uint8_t> buffer((block_frames * 24 + 2) * out_frame);
    std::string result;
    // Stops when less than a whole frame is left, so stray trailing bytes are dropped. Ten frames
    // in blocks of four go in as 4, 4 and 2.
    for (size_t offset = 0; offset + in_frame <= input.size(); offset += block_frames * in_frame) {
        const size_t frames = std::min(block_frames, (input.size() - offset) / in_frame);
        const int32_t written = converter.convert(reinterpret_cast<const uint8_t*>(input.data() + offset),
                                                  int32_t(frames * in_frame), buffer.data());
        result.append(reinterpret_cast<const char*>(buffer.data()), size_t(written));
    }
    // Frames the converter still holds back come out only here, so this must follow the last block
    // and its bytes belong at the end.
    const int32_t tail = converter.flush(buffer.data());
    result.append(reinterpret_cast<const char*>(buffer.data()), size_t(tail));
    return result;
}

std::vector<Runner> available_runners() {
#ifdef _WIN32
    // The child-process branch of run_tool_as is not compiled on Windows, so only the direct call
    // is offered there.
    return {Runner::in_process};
#else
    return {Runner::in_process, Runner::binary};
#endif
}

const char* runner_name(Runner runner) { return runner == Runner::in_process ? "InProcess" : "Binary"; }

ToolRun run_tool_as(Runner runner, const std::vector<std::string>& args, const std::string& standard_input) {
    ToolRun run;
    if (runner == Runner::in_process) {
        std::istringstream in(standard_input);
        std::ostringstream out, err;
        const ToolStreams streams{in, out, err, false};
        run.status = static_cast<int>(run_tool(args, streams));
        run.standard_output = out.str();
        run.standard_error = err.str();
        return run;
    }
#ifndef _WIN32
    test_support::ChildOptions options;
    // Empty input leaves the child's input option at its default rather than passing an empty
    // source.
    if (!standard_input.empty()) options.input = test_support::bytes_input(standard_input);
    const test_support::ChildResult child = test_support::run_child(TARVELO_CONVERT_BINARY, args, options);
    run.status = child.exit_status;
    run.standard_output = child.standard_output;
    run.standard_error = child.standard_error;
#endif
    return run;
}

}  // namespace tool_test
