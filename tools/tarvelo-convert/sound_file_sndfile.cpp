// The sound file types through libsndfile. Samples cross as 32-bit integers, left-justified
// (the library's own scale, exact for every integer width), or as floats for float data:
// either way no value changes.
#include "tools/tarvelo-convert/sound_file.h"

#include "convert/wave_format.h"

#include <sndfile.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// How the library's sample subtypes reach our encodings. Decoded G.711 and ALAC values fit
// their widths exactly; decoded Vorbis, Opus and MPEG are the decoder's floats.
struct SubtypeEncoding {
    int subtype;
    // Width of the samples handed to the engine, which can be wider than what the file stores:
    // 20-bit ALAC is passed on as 24-bit.
    int32_t bits;
    bool is_float;
};
// SoundFileReader::open looks the file's subtype up here, and a subtype without a row is refused.
// Adding a row promises that the stated encoding holds every value of that subtype exactly.
constexpr SubtypeEncoding kReadable[] = {
    {SF_FORMAT_PCM_U8, 8, false},   {SF_FORMAT_PCM_S8, 8, false},   {SF_FORMAT_PCM_16, 16, false},
    {SF_FORMAT_PCM_24, 24, false},  {SF_FORMAT_PCM_32, 32, false},  {SF_FORMAT_FLOAT, 32, true},
    {SF_FORMAT_ULAW, 16, false},    {SF_FORMAT_ALAW, 16, false},    {SF_FORMAT_ALAC_16, 16, false},
    {SF_FORMAT_ALAC_20, 24, false}, {SF_FORMAT_ALAC_24, 24, false}, {SF_FORMAT_ALAC_32, 32, false},
    {SF_FORMAT_VORBIS, 32, true},   {SF_FORMAT_OPUS, 32, true},     {SF_FORMAT_MPEG_LAYER_I, 32, true},
    {SF_FORMAT_MPEG_LAYER_II, 32, true}, {SF_FORMAT_MPEG_LAYER_III, 32, true},
};

// The container of each type we write through the library.
struct TypeContainer {
    FileType type;
    int major;
    int lossy_subtype;  // the codec of a lossy type, 0 for the lossless ones
    bool streams;       // writable to a pipe: nothing in the header waits for the end
    // format_word picks this for 8-bit samples. It is 0 for the lossy types, where format_word
    // returns before reading it.
    int eight_bit;      // the container's own 8-bit samples: the same values either way
    bool positions;     // the library writes any speaker mask into it
};
constexpr TypeContainer kContainers[] = {
    {FileType::wav, SF_FORMAT_WAV, 0, false, SF_FORMAT_PCM_U8, true},
    {FileType::flac, SF_FORMAT_FLAC, 0, true, SF_FORMAT_PCM_S8, false},
    {FileType::aiff, SF_FORMAT_AIFF, 0, false, SF_FORMAT_PCM_S8, false},
    {FileType::w64, SF_FORMAT_W64, 0, false, SF_FORMAT_PCM_U8, false},
    {FileType::rf64, SF_FORMAT_RF64, 0, false, SF_FORMAT_PCM_U8, true},
    {FileType::caf, SF_FORMAT_CAF, 0, false, SF_FORMAT_PCM_S8, false},
    {FileType::vorbis, SF_FORMAT_OGG, SF_FORMAT_VORBIS, true, 0, false},
    {FileType::opus, SF_FORMAT_OGG, SF_FORMAT_OPUS, true, 0, false},
};

// The rates the Opus codec runs at.
constexpr int32_t kOpusRates[] = {8000, 12000, 16000, 24000, 48000};

// Speaker-mask bits and the library's channel positions, bit 0 first.
constexpr int kChannelPositions[] = {
    SF_CHANNEL_MAP_LEFT,           SF_CHANNEL_MAP_RIGHT,           SF_CHANNEL_MAP_CENTER,
    SF_CHANNEL_MAP_LFE,            SF_CHANNEL_MAP_REAR_LEFT,       SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,      SF_CHANNEL_MAP_SIDE_RIGHT,      SF_CHANNEL_MAP_TOP_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_CENTER, SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
    SF_CHANNEL_MAP_TOP_REAR_LEFT,  SF_CHANNEL_MAP_TOP_REAR_CENTER, SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};
// Also bounds the shifts of 1u in this file: with 18 positions, each bit index stays well inside
// 32 bits.
constexpr int kPositionCount = static_cast<int>(sizeof kChannelPositions / sizeof kChannelPositions[0]);

// The mask of a file's channel map; nothing unless every channel has its own known place.
uint32_t mask_of_map(const std::vector<int>& map) {
    uint32_t mask = 0;
    for (int position : map) {
        // A mono file's single channel counts as the centre speaker, bit 2, so its mask is 4.
        if (position == SF_CHANNEL_MAP_MONO) position = SF_CHANNEL_MAP_CENTER;
        int bit = 0;
        while (bit < kPositionCount && kChannelPositions[bit] != position) ++bit;
        // An unknown position leaves bit at kPositionCount, which has to be tested before the
        // shift. A position seen twice also gives 0, because a mask can name each speaker only
        // once. For example, {LEFT, RIGHT} gives 1 | 2 = 3, while {LEFT, LEFT} gives 0.
        if (bit == kPositionCount || (mask & (1u << bit)) != 0) return 0;
        mask |= 1u << bit;
    }
    return mask;
}

// The command needs no open file, hence the null handle. The fallback word is chosen to fit the
// refusal in open, which then reads "with these samples".
const char* subtype_name(int subtype) {
    SF_FORMAT_INFO info{};
    info.format = subtype;
    return sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name ? info.name : "these";
}

std::string encoding_words(int32_t bits, bool is_float) {
    return is_float ? "32-bit float" : std::to_string(bits) + "-bit integer";
}

// The library's message as a clause of ours: no "Error : " before it, no full stop after.
std::string library_sentence(const char* text) {
    std::string sentence = text ? text : "unknown error";
    // The prefix is exactly eight characters long. "Error : Bad file." becomes "Bad file".
    if (sentence.compare(0, 8, "Error : ") == 0) sentence.erase(0, 8);
    while (!sentence.empty() && (sentence.back() == '.' || sentence.back() == ' ')) sentence.pop_back();
    return sentence;
}

// What the last failure left: the system's reason where there is one.
std::string failure_reason(SNDFILE* file) {
    // Callers set errno to 0 before the library call; otherwise an old value from an unrelated
    // call would be reported as the reason.
    return errno != 0 ? std::string(std::strerror(errno)) : library_sentence(sf_strerror(file));
}

// Returns null for a type without a row in kContainers, which callers use to tell that the library
// does not write it. The pointer refers to static data and stays valid.
const TypeContainer* container_of(FileType type) {
    for (const TypeContainer& c : kContainers)
        if (c.type == type) return &c;
    return nullptr;
}

// The library's format word for our samples in the type, or 0 when it has none.
int format_word(const TypeContainer& c, const WAVEFORMATEXTENSIBLE& format) {
    const int32_t bits = format.Format.wBitsPerSample;
    const bool is_float = is_float_format(format);
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.Format.nSamplesPerSec);
    info.channels = format.Format.nChannels;
    // A lossy codec has its own sample representation, so the width of our samples plays no part;
    // only the channel count and rate can make the check fail.
    if (c.lossy_subtype != 0) {
        info.format = c.major | c.lossy_subtype;
        return sf_format_check(&info) ? info.format : 0;
    }
    // Widths other than 8, 16 and 24 fall through to 32-bit PCM. The library then judges the whole
    // combination, so 32-bit integers in FLAC end as 0 here.
    info.format = c.major | (is_float     ? SF_FORMAT_FLOAT
                             : bits == 8  ? c.eight_bit
                             : bits == 16 ? SF_FORMAT_PCM_16
                             : bits == 24 ? SF_FORMAT_PCM_24
                                          : SF_FORMAT_PCM_32);
    return sf_format_check(&info) ? info.format : 0;
}

// "8-, 16- and 24-bit integers": what a lossless type holds of our encodings.
std::string held_encodings(const TypeContainer& c, const WAVEFORMATEXTENSIBLE& format) {
    // Asks format_word about each candidate with the user's own channel count and rate, so the
    // list names only encodings that work for this very output. The mask is 0 because format_word
    // does not look at it.
    const auto holds = [&](int32_t bits, bool is_float) {
        return format_word(c, make_extensible_format(is_float, format.Format.nChannels, bits,
                                                     static_cast<int32_t>(format.Format.nSamplesPerSec), 0)) != 0;
    };
    std::vector<std::string> widths;
    for (int32_t bits : {8, 16, 24, 32})
        if (holds(bits, false)) widths.push_back(std::to_string(bits));
    std::string text;
    // Every width but the last gets a hyphen, as the last one takes its hyphen from "-bit
    // integers". Widths 16 and 24 give "16- and 24-bit integers"; a single 24 gives "24-bit
    // integers".
    for (size_t i = 0; i < widths.size(); ++i)
        text += (i == 0 ? "" : i + 1 == widths.size() ? " and " : ", ") + widths[i] + (i + 1 == widths.size() ? "" : "-");
    if (!text.empty()) text += "-bit integers";
    if (holds(32, true)) text += text.empty() ? "32-bit float" : " and 32-bit float";
    return text.empty() ? "none of the engine's encodings" : text;
}

// Packed little-endian samples of one encoding to and from the library's left-justified
// 32-bit integers (or the float bits themselves).
void unpack(const uint8_t* src, size_t samples, int32_t bits, int32_t* dst) {
    for (size_t i = 0; i < samples; ++i) {
        uint32_t v = 0;
        if (bits == 8) {
            // Our 8-bit samples are unsigned around 128. A byte of 200 becomes 72 and then
            // 0x48000000; the silent value 128 becomes 0.
            v = uint32_t(int32_t(src[i]) - 128) << 24;
        } else {
            const size_t bytes = size_t(bits / 8);
            const uint8_t* s = src + i * bytes;
            // The lowest byte is shifted just far enough for the highest one to land in the top
            // bits. For 16 bits the shifts are 16 and 24, so the bytes 34 12 (hex) become
            // 0x12340000. For 32 bits they run from 0 to 24, which keeps every bit in place.
            for (size_t b = 0; b < bytes; ++b) v |= uint32_t(s[b]) << (8 * (4 - bytes + b));
        }
        std::memcpy(&dst[i], &v, sizeof v);  // float data crosses as its bits
    }
}

// The inverse of unpack: it keeps the top bytes and drops the bits below them. Nothing is lost as
// long as `bits` is at least the width the samples really have, which kReadable has to guarantee.
void pack(const int32_t* src, size_t samples, int32_t bits, uint8_t* dst) {
    for (size_t i = 0; i < samples; ++i) {
        uint32_t v;
        std::memcpy(&v, &src[i], sizeof v);
        if (bits == 8) {
            // Flipping the top bit turns the signed value back into the unsigned one: 0x48 becomes
            // 0xC8, which is 200.
            dst[i] = static_cast<uint8_t>((v >> 24) ^ 0x80u);
        } else {
            const size_t bytes = size_t(bits / 8);
            uint8_t* d = dst + i * bytes;
            for (size_t b = 0; b < bytes; ++b) d[b] = static_cast<uint8_t>(v >> (8 * (4 - bytes + b)));
        }
    }
}

// Decodes through the library into m_scratch and packs from there into the caller's block. It owns
// the SNDFILE handle from construction on and closes it in the destructor, so whoever creates a
// reader must not close the handle as well.
class LibraryReader final : public SoundFileReader {
public:
    LibraryReader(SNDFILE* file, const SF_INFO& info, const SubtypeEncoding& encoding, const std::string& title)
        : m_file(file), m_info(info), m_encoding(encoding), m_title(title) {
        // The command fills one int per channel, so the buffer must have exactly that size.
        // Without a map, or with one that mask_of_map turns down, the mask stays 0 and the default
        // layout for the channel count is used.
        std::vector<int> map(size_t(info.channels));
        uint32_t mask = 0;
        if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))) == SF_TRUE)
            mask = mask_of_map(map);
        m_format = make_extensible_format(encoding.is_float, info.channels, encoding.bits, info.samplerate,
                                          mask != 0 ? mask : default_channel_mask(info.channels));
    }
    ~LibraryReader() override { sf_close(m_file); }

    const WAVEFORMATEXTENSIBLE& format() const override { return m_format; }
    std::optional<uint64_t> frames() const override {
        // A count of 0 and SF_COUNT_MAX both count as unknown. An empty file therefore reports no
        // length either, rather than a length of 0.
        return m_info.frames > 0 && m_info.frames != SF_COUNT_MAX ? std::optional<uint64_t>(uint64_t(m_info.frames))
                                                                   : std::nullopt;
    }
    std::string title() const override { return m_title; }
    bool failed() const override { return m_failed; }

    size_t read_frames(uint8_t* dst, size_t max_frames) override {
        // `dst` must have room for max_frames whole frames in the format that format() describes.
        const size_t samples = max_frames * size_t(m_info.channels);
        if (m_scratch.size() < samples) m_scratch.resize(samples);  // once: the caller's block is fixed
        sf_count_t got;
        if (m_encoding.is_float) {
            // The scratch buffer holds 32-bit slots that serve for floats too; pack then copies
            // their bits unchanged, since float encodings have a width of 32.
            got = sf_readf_float(m_file, reinterpret_cast<float*>(m_scratch.data()), sf_count_t(max_frames));
        } else {
            got = sf_readf_int(m_file, m_scratch.data(), sf_count_t(max_frames));
        }
        if (got <= 0) {
            // A return of 0 alone does not tell the end of the file from a decoding error, so the
            // library's error state is kept for failed().
            m_failed = sf_error(m_file) != SF_ERR_NO_ERROR;
            return 0;
        }
        pack(m_scratch.data(), size_t(got) * size_t(m_info.channels), m_encoding.bits, dst);
        return size_t(got);
    }

private:
    SNDFILE* m_file;
    SF_INFO m_info;
    SubtypeEncoding m_encoding;
    std::string m_title;
    WAVEFORMATEXTENSIBLE m_format{};
    std::vector<int32_t> m_scratch;
    bool m_failed = false;
};

// Unpacks the engine's frames into m_scratch and passes them to the library. It owns the handle:
// finish() closes it and reports the result, while the destructor closes it silently if finish()
// was not called. After finish() the handle is gone, so no write() may follow and finish() must
// not be called again.
class LibraryWriter final : public SoundFileWriter {
public:
    LibraryWriter(SNDFILE* file, const WAVEFORMATEXTENSIBLE& format)
        : m_file(file), m_format(format), m_float(is_float_format(format)) {}
    ~LibraryWriter() override {
        if (m_file) sf_close(m_file);
    }

    bool write(const uint8_t* data, size_t frames) override {
        const size_t samples = frames * m_format.Format.nChannels;
        if (m_scratch.size() < samples) m_scratch.resize(samples);
        unpack(data, samples, m_format.Format.wBitsPerSample, m_scratch.data());
        // Cleared right before the library call, so that failure_reason sees only an error raised
        // by this write.
        errno = 0;
        const sf_count_t put = m_float ? sf_writef_float(m_file, reinterpret_cast<const float*>(m_scratch.data()), sf_count_t(frames))
                                        : sf_writef_int(m_file, m_scratch.data(), sf_count_t(frames));
        // The library counts whole frames. A short count, for example from a full disk, is a
        // failure even if some frames were written.
        if (put != sf_count_t(frames)) {
            m_error = failure_reason(m_file);
            return false;
        }
        return true;
    }

    bool finish() override {
        errno = 0;
        SNDFILE* file = m_file;
        // Cleared before the close, so the destructor cannot close the same handle again even when
        // the close reports an error.
        m_file = nullptr;
        const int result = sf_close(file);
        if (result != 0) {
            // The handle no longer exists here, so the message comes from the returned error
            // number and not from sf_strerror on the file.
            m_error = errno != 0 ? std::string(std::strerror(errno)) : library_sentence(sf_error_number(result));
            return false;
        }
        return true;
    }

    const std::string& error() const override { return m_error; }

private:
    SNDFILE* m_file;
    WAVEFORMATEXTENSIBLE m_format;
    bool m_float;  // the samples cross as float bits
    std::vector<int32_t> m_scratch;
    std::string m_error;
};

}  // namespace

bool sound_library_available() { return true; }

std::unique_ptr<SoundFileReader> SoundFileReader::open(const std::string& path, std::string& error, bool& recognised) {
    // The library requires the format field to be 0 when it opens a file for reading, apart from
    // headerless data; it fills the structure in itself.
    SF_INFO info{};
    errno = 0;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // Only the "unrecognised format" error makes this false. A file that cannot be opened or is
    // damaged also counts as recognised, so the flag alone does not mean that a reader was
    // returned.
    recognised = file != nullptr || sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
    if (file == nullptr) {
        error = std::string("not a WAV, and the sound file library cannot read it: ") + library_sentence(sf_strerror(nullptr));
        return nullptr;
    }
    // The format word combines container, subtype and byte order; the masks take out one part
    // each.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    SF_FORMAT_INFO major{};
    major.format = info.format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
    // "FLAC (Free Lossless Audio Codec)" is said as "FLAC".
    std::string container = major.name ? major.name : "this file";
    // Without " (" in the name, find returns npos and substr keeps the whole name.
    container = container.substr(0, container.find(" ("));
    for (const SubtypeEncoding& encoding : kReadable) {
        if (encoding.subtype != subtype) continue;
        const std::string title = container + ", " + subtype_name(subtype);
        // From here the reader owns the handle.
        return std::make_unique<LibraryReader>(file, info, encoding, title);
    }
    // No row matched, so no reader has taken the handle and it must be closed here.
    sf_close(file);
    error = std::string(container) + " with " + subtype_name(subtype) +
            " samples: the engine takes 8-, 16-, 24- and 32-bit integers and 32-bit float, and would have to "
            "change these samples";
    return nullptr;
}

bool SoundFileWriter::keeps_speaker_positions(FileType type) {
    const TypeContainer* c = container_of(type);
    return c != nullptr && c->positions;
}

std::string SoundFileWriter::check(FileType type, const WAVEFORMATEXTENSIBLE& format) {
    const TypeContainer* c = container_of(type);
    const FileTypeInfo& info = file_type_info(type);
    if (c == nullptr) return std::string(info.title) + " is not written through the sound file library";
    if (type == FileType::opus) {
        bool rate_ok = false;
        // Checked apart from format_word so that the message can list the rates to choose from.
        // 44100 Hz, for instance, is refused here.
        for (int32_t rate : kOpusRates) rate_ok = rate_ok || int32_t(format.Format.nSamplesPerSec) == rate;
        if (!rate_ok)
            return "Opus runs at 8000, 12000, 16000, 24000 or 48000 Hz, not " +
                   std::to_string(format.Format.nSamplesPerSec) + " Hz: choose one with -r";
    }
    if (format_word(*c, format) != 0) return "";
    // For a lossy type the sample width cannot be the cause, so the message names the channel
    // count and rate instead.
    if (c->lossy_subtype != 0)
        return std::string(info.title) + " cannot hold " + std::to_string(format.Format.nChannels) + " channels at " +
               std::to_string(format.Format.nSamplesPerSec) + " Hz";
    return std::string(info.title) + " cannot hold " +
           encoding_words(format.Format.wBitsPerSample, is_float_format(format)) +
           " samples unchanged (it holds " + held_encodings(*c, format) + "): choose them with -b or -e, or another type";
}

std::unique_ptr<SoundFileWriter> SoundFileWriter::create(const std::string& path, int descriptor, FileType type,
                                                         const WAVEFORMATEXTENSIBLE& format, std::string& error) {
    // Leaves `error` empty when the type and format go together, and runs before any file is
    // touched, so a refused format does not truncate an existing output.
    error = check(type, format);
    if (!error.empty()) return nullptr;
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.Format.nSamplesPerSec);
    info.channels = format.Format.nChannels;
    // container_of cannot return null here, because check() has already refused types without a
    // row.
    const TypeContainer& container = *container_of(type);
    info.format = format_word(container, format);
    // Refused before the library writes a header it could never complete.
    if (descriptor >= 0 && !container.streams && lseek(descriptor, 0, SEEK_CUR) < 0) {
        // lseek fails on a pipe but works on a regular file, so standard output redirected into a
        // file is still accepted for these types.
        error = std::string(file_type_info(type).title) +
                " cannot be written to a pipe (its header is completed at the end): name a file";
        return nullptr;
    }
    errno = 0;
    // SF_FALSE keeps the library from closing the descriptor with the handle; it remains the
    // caller's to close.
    SNDFILE* file = descriptor >= 0 ? sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE)
                                    : sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // There is no handle to ask after a failed open, so the null handle fetches the library's
        // last general error.
        error = errno != 0 ? std::string(std::strerror(errno)) : library_sentence(sf_strerror(nullptr));
        return nullptr;
    }
    // The speakers travel where the container has a place for them.
    const uint32_t mask = format.dwChannelMask;
    // Filled from the lowest bit up, which is the order in which channels are stored in a frame. A
    // mask of 3 gives {LEFT, RIGHT}.
    std::vector<int> map;
    for (int bit = 0; bit < kPositionCount; ++bit)
        if (mask & (1u << bit)) map.push_back(kChannelPositions[bit]);
    // The map needs one position per channel, so a mask of 0 or one with too few or too many
    // speakers is not passed on. The command's result is ignored: the file is written even if its
    // container does not take the map.
    if (int(map.size()) == info.channels)
        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int)));
    return std::make_unique<LibraryWriter>(file, format);
}
