// The command line of tarvelo-convert: one option table drives both parsing and --help.
// Parsing never exits: it returns what to do, or the error for main to print with status 2.
#pragma once

#include "tools/options/option_table.h"

#include "convert/quality.h"
#include "tools/options/sample_options.h"
#include "tools/tarvelo-convert/file_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Headerless input: ENC:CH:HZ.
struct RawFormat {
    SampleEncoding encoding = SampleEncoding::s16;
    int32_t channels = 2;
    int32_t rate = 44100;
};

struct ConvertOptions {
    std::string input;   // path, or "-" for standard input
    std::string output;  // path, or "-" for standard output
    // A batch (-d DIR): every input converted into DIR under its own name; input and output
    // are then empty.
    std::vector<std::string> inputs;
    std::string directory;
    std::optional<int32_t> jobs;  // conversions at once; default one per processor
    std::optional<int32_t> rate;      // output; default the input's
    std::optional<int32_t> channels;  // output; default the input's
    std::optional<SampleEncoding> encoding;  // output; default the input's
    // -e gave sox's word for a kind (signed-integer, float, ...) without -b: a signed-integer
    // then keeps the input's width (at least 16 bits). With -b the word is resolved into
    // `encoding` and this is empty.
    std::optional<SampleKind> encoding_kind;
    std::optional<int32_t> bits;      // output bits (-b); 32 keeps the input's float-ness
    std::optional<RawFormat> raw_input;
    bool raw_output = false;                 // --out-raw: headerless whatever the name
    std::optional<int32_t> compression;      // -C: FLAC's level 0-8, Vorbis' and Opus' quality 0-10
    std::optional<FileType> requested_type;  // -t: the output's type, and a batch's extension
    FileType output_type = FileType::wav;    // decided from the above and OUTPUT's extension
    std::optional<int32_t> block_frames;  // default kDefaultBlockFrames
    // A converter's user expects good quality: high unless exact (the filter's bytes) is asked.
    tarvelo::Quality quality = tarvelo::Quality::high;
    bool dither = true;  // high and very high, 8- and 16-bit outputs
    bool normalize_downmix = true;  // high and very high: no down-mixed output passes full scale
    bool no_sse3 = false;
    bool verbose = false;
    bool progress = false;  // progress and summary on a standard error that is no terminal
    bool quiet = false;
    // --ignore-length: a damaged or cut-short input converts as far as it goes with status 0
    // (the warning stays); else the conversion keeps what it read and ends with status 1.
    bool accept_damaged = false;
    bool no_clobber = false;     // -n: an existing output is refused (a batch skips it)
    bool skip_existing = false;  // set by a batch for its files: skipped, not refused
    std::optional<uint64_t> riff_limit_for_test;  // tests: where a WAV becomes too large for RIFF
};

enum class CommandAction { convert, help, version, usage_error };

using ParsedCommandLine = ParsedCommand<CommandAction, ConvertOptions>;

// Frames per convert call unless --block says: the fastest whole-process size measured (fewer
// calls than 10 ms blocks, and still in the processor's caches); the bytes do not depend on it.
inline constexpr int32_t kDefaultBlockFrames = 8192;

// Most conversions a batch runs at once (-j): each holds one output file open.
inline constexpr int32_t kMaxJobs = 1024;

// Most frames one convert call takes: keeps the buffers of the largest up-conversion
// (8 kHz to 192 kHz, 8 channels of 32 bits: 65536 x 24 x 32 bytes) near 50 MB.
inline constexpr int32_t kMaxBlockFrames = 65536;

// args excludes the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// The output's type (output_type) from -t, --out-raw or else its extension, and the input's
// kind: an empty string, or the usage error.
std::string decide_output_kind(ConvertOptions& options);
std::string check_input_kind(const ConvertOptions& options);

// The --help text, built from the option table.
std::string help_text();
// The option table itself, for the man page and the completion generated from it.
OptionTable command_line_options();
std::string version_text();
