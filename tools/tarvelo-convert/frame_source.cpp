#include "tools/tarvelo-convert/frame_source.h"

#include "tools/tarvelo-convert/raw_source.h"
#include "tools/tarvelo-convert/replay_stream.h"
#include "tools/tarvelo-convert/sndfile_source.h"
#include "tools/tarvelo-convert/sound_file.h"
#include "tools/tarvelo-convert/wav_source.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// Enough for every signature below and for telling text from audio.
constexpr size_t kSniffBytes = 512;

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

}  // namespace

std::string describe_foreign_content(const std::string& first_bytes, bool standard_input) {
    for (const Signature& signature : kSignatures) {
        if (!starts_with_at(first_bytes, signature.offset, signature.bytes)) continue;
        // Read from a named file where the library is built in: not foreign there.
        if (signature.library_reads && sound_library_available() && !standard_input) return "";
        const std::string example = std::string("for example `ffmpeg -i in.") + signature.extension +
                                    " -f wav - | tarvelo-convert - OUTPUT`";
        if (signature.library_reads && sound_library_available())
            return std::string(signature.title) + " is read from a named file, not from a pipe: save it first, or " +
                   "decode it, " + example;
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
    if (rereadable) {
        in->clear();
        in->seekg(0);
    } else {
        auto replay = std::make_unique<ReplayStream>(first, *in, std::move(owned));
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
    if (!is_riff_wave(first)) {
        const std::string foreign = describe_foreign_content(first, standard_input);
        if (!foreign.empty()) {
            error = "input " + request.name + ": " + foreign;
            return nullptr;
        }
    }
    auto source = std::make_unique<WavSource>(*in, std::move(owned), file_bytes);
    std::string wav_error;
    const WavError status = source->open(wav_error);
    if (status == WavError::None) return source;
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
