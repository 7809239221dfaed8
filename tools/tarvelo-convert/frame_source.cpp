#include "tools/tarvelo-convert/frame_source.h"

#include "tools/tarvelo-convert/raw_source.h"
#include "tools/tarvelo-convert/replay_stream.h"
#include "tools/tarvelo-convert/sndfile_source.h"
#include "tools/tarvelo-convert/sound_file.h"
#include "tools/tarvelo-convert/wav_info_tags.h"
#include "tools/tarvelo-convert/wav_source.h"

#include "tools/tarvelo-convert/signal_cleanup.h"
#include "wav/wav_error.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Enough for every signature below and for telling text from audio.
constexpr size_t kSniffBytes = 512;

// A piped WAV's header kept for its tags: a LIST of a user's fields before the data is far
// smaller; what lies beyond goes unrecorded.
constexpr size_t kMostHeaderBytes = 1 << 20;

// Kinds of content named by their first bytes when they cannot be read here.
struct Signature {
    size_t offset;
    const char* bytes;
    const char* title;
    const char* extension;  // for the example command
    bool library_reads;     // where the sound file library is built in, it reads them
};

constexpr Signature kSignatures[] = {
    {4, "ftyp", "MP4/M4A (AAC)", "m4a", false},
    {0, "ID3", "MP3", "mp3", false},
    {0, "\xFF\xFB", "MP3", "mp3", false},
    {0, "\x30\x26\xB2\x75", "WMA", "wma", false},
    {0, "MAC ", "Monkey's Audio", "ape", false},
    {0, "wvpk", "WavPack", "wv", false},
    {0, "#!AMR", "AMR", "amr", false},
    {0, "fLaC", "FLAC", "flac", true},
    {0, "OggS", "Ogg", "ogg", true},
    {0, "FORM", "AIFF", "aiff", true},
    {0, "caff", "CAF", "caf", true},
    {0, "RF64", "RF64", "rf64", true},
    {0, "riff", "W64", "w64", true},
    {0, ".snd", "AU", "au", true},
};

bool starts_with_at(const std::string& bytes, size_t offset, const char* signature) {
    const size_t length = std::strlen(signature);
    return bytes.size() >= offset + length && bytes.compare(offset, length, signature) == 0;
}

// Printable ASCII, line ends and tabs, or UTF-8's high bytes: what an editor writes.
bool looks_like_text(const std::string& bytes) {
    if (bytes.empty()) return false;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return false;
        if (byte == 0x7F) return false;
    }
    return true;
}

bool is_riff_wave(const std::string& bytes) { return starts_with_at(bytes, 0, "RIFF") && starts_with_at(bytes, 8, "WAVE"); }

bool library_signature(const std::string& bytes) {
    for (const Signature& signature : kSignatures)
        if (signature.library_reads && starts_with_at(bytes, signature.offset, signature.bytes)) return true;
    return false;
}

std::atomic<unsigned> g_spool_count{0};

// A pipe holding a type of the library, from its start (the sniffed bytes given back), kept
// in a temporary file the library then reads as a named one: it cannot read every type from
// a pipe, FLAC among them. The file is gone once the library holds it open, or on a signal.
std::unique_ptr<SoundFileReader> read_through_spool(std::istream& piped, const std::string& name, std::string& error) {
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    std::string path;
    std::ofstream spool;
    int slot = -1;
    for (int attempt = 0; attempt < 100 && !spool.is_open(); ++attempt) {
        path = (folder / ("tarvelo-convert-input-" + std::to_string(getpid()) + "-" + std::to_string(g_spool_count++))).string();
        if (fs::exists(fs::symlink_status(path, ec))) continue;
        slot = remove_on_signal(path, "");
        spool.open(path, std::ios::binary | std::ios::trunc);
        if (!spool.is_open()) keep_on_signal(slot);
    }
    if (!spool.is_open()) {
        error = "input " + name + ": cannot keep the piped audio in a temporary file in '" + folder.string() + "'";
        return nullptr;
    }
    const auto cleanup = [&]() {
        spool.close();
        fs::remove(path, ec);
        keep_on_signal(slot);
    };
    std::vector<char> block(1 << 16);
    while (spool && piped) {
        piped.read(block.data(), std::streamsize(block.size()));
        spool.write(block.data(), piped.gcount());
    }
    if (piped.bad() || !spool) {
        error = "input " + name + ": " + (piped.bad() ? std::string(wav_error_sentence(WavError::ReadFailed))
                                                     : "cannot keep the piped audio in a temporary file: " +
                                                           std::string(std::strerror(errno != 0 ? errno : EIO)));
        cleanup();
        return nullptr;
    }
    spool.close();
    bool recognised = false;
    std::string library_error;
    std::unique_ptr<SoundFileReader> reader = SoundFileReader::open(path, library_error, recognised);
    cleanup();
    if (!reader) error = "input " + name + ": " + library_error;
    return reader;
}

}  // namespace

std::string describe_foreign_content(const std::string& first_bytes) {
    for (const Signature& signature : kSignatures) {
        if (!starts_with_at(first_bytes, signature.offset, signature.bytes)) continue;
        // Where the library is built in it reads these, from files and pipes alike.
        if (signature.library_reads && sound_library_available()) return "";
        const std::string example = std::string("for example `ffmpeg -i in.") + signature.extension +
                                    " -f wav - | tarvelo-convert - OUTPUT`";
        if (signature.library_reads)
            return std::string(signature.title) + " cannot be read by this build (WAV and headerless PCM only): " +
                   "decode it first, " + example;
        return std::string(signature.title) + " cannot be read: decode it first, " + example;
    }
    return "";
}

std::unique_ptr<FrameSource> open_frame_source(const SourceRequest& request, std::string& error) {
    const ConvertOptions& options = request.options;
    const bool standard_input = options.input == "-";
    std::unique_ptr<std::istream> owned;
    std::istream* in = &request.standard_input;
    if (!standard_input) {
        // A directory opens like a file and fails only when read: say so at once.
        if (request.facts.directory) {
            error = "input " + request.name + ": " + std::strerror(EISDIR);
            return nullptr;
        }
        auto file = std::make_unique<std::ifstream>(options.input, std::ios::binary);
        if (!*file) {
            error = "cannot open input " + request.name + ": " + std::strerror(errno);
            return nullptr;
        }
        in = file.get();
        owned = std::move(file);
    }
    const std::optional<uint64_t> file_bytes = request.facts.regular ? std::optional<uint64_t>(request.facts.size)
                                                                     : std::nullopt;
    if (options.raw_input) return std::make_unique<RawSource>(*in, std::move(owned), *options.raw_input, file_bytes);

    // The kind is read from the content. A regular file is read again from its start; a pipe
    // (standard input, a FIFO, process substitution) gets its first bytes given back.
    const std::string first = take_first_bytes(*in, kSniffBytes);
    if (in->bad()) {
        error = "input " + request.name + ": " + std::strerror(errno != 0 ? errno : EIO);
        return nullptr;
    }
    const bool rereadable = request.facts.regular && !standard_input;
    ReplayStream* replay_of_pipe = nullptr;
    if (rereadable) {
        in->clear();
        in->seekg(0);
    } else {
        auto replay = std::make_unique<ReplayStream>(first, *in, std::move(owned));
        replay_of_pipe = replay.get();
        in = replay.get();
        owned = std::move(replay);
    }

    // RIFF WAVE is ours, byte for byte; any other content named in a file goes to the sound
    // file library first.
    if (!is_riff_wave(first) && rereadable && sound_library_available()) {
        bool recognised = false;
        std::string library_error;
        std::unique_ptr<SoundFileReader> reader = SoundFileReader::open(options.input, library_error, recognised);
        if (reader) return std::make_unique<SndfileSource>(std::move(reader));
        if (recognised) {
            error = "input " + request.name + ": " + library_error;
            return nullptr;
        }
    }
    if (!is_riff_wave(first) && !rereadable && sound_library_available() && library_signature(first)) {
        std::unique_ptr<SoundFileReader> reader = read_through_spool(*in, request.name, error);
        if (!reader) return nullptr;
        return std::make_unique<SndfileSource>(std::move(reader));
    }
    if (!is_riff_wave(first)) {
        const std::string foreign = describe_foreign_content(first);
        if (!foreign.empty()) {
            error = "input " + request.name + ": " + foreign;
            return nullptr;
        }
    }
    // A pipe's chunks before the data pass once: the header's bytes are kept for their tags.
    if (replay_of_pipe) replay_of_pipe->record(kMostHeaderBytes);
    auto source = std::make_unique<WavSource>(*in, std::move(owned), file_bytes);
    std::string wav_error;
    const WavError status = source->open(wav_error);
    if (status == WavError::None) {
        if (rereadable) source->set_tags(read_wav_info_tags(options.input));
        if (replay_of_pipe) source->take_tags_from_the_stream(replay_of_pipe->recorded());
        return source;
    }
    std::string hint;
    if (status == WavError::NotRiff && looks_like_text(first))
        hint = " (it is text, not audio)";
    else if (status == WavError::NotRiff)
        hint = standard_input ? " (headerless PCM? give its format with --in-raw ENC:CH:HZ;"
                                " other types are read from a named file)"
                              : " (headerless PCM? give its format with --in-raw ENC:CH:HZ)";
    error = "input " + request.name + ": " + wav_error + hint;
    return nullptr;
}
