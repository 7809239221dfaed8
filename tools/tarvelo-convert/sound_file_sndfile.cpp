// The sound file types through libsndfile. Samples cross as 32-bit integers, left-justified
// (the library's own scale, exact for every integer width), or as floats for float data:
// either way no value changes.
#include "tools/tarvelo-convert/sound_file.h"

#include "convert/wave_format.h"
#include "tools/tarvelo-convert/audio_amount.h"
#include "tools/tarvelo-convert/sndfile_formats.h"
#include "tools/tarvelo-convert/sound_file_header.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// The library's string field of each of our tag fields; 0 where it has none.
int library_string_id(TagField field) {
    switch (field) {
    case TagField::title: return SF_STR_TITLE;
    case TagField::artist: return SF_STR_ARTIST;
    case TagField::album: return SF_STR_ALBUM;
    case TagField::comment: return SF_STR_COMMENT;
    case TagField::date: return SF_STR_DATE;
    case TagField::genre: return SF_STR_GENRE;
    case TagField::track_number: return SF_STR_TRACKNUMBER;
    case TagField::copyright: return SF_STR_COPYRIGHT;
    case TagField::software: return SF_STR_SOFTWARE;
    case TagField::license: return SF_STR_LICENSE;
    }
    return 0;
}

// The value of the Vorbis comment `name` (matched in any case); empty when there is none.
std::string vorbis_comment_value(const std::vector<std::string>& comments, const char* name) {
    const size_t length = std::strlen(name);
    for (const std::string& comment : comments)
        if (comment.size() > length && comment[length] == '=' && strncasecmp(comment.c_str(), name, length) == 0)
            return comment.substr(length + 1);
    return "";
}

// The fields the file defines: the library answers nothing for the others, and the Vorbis
// comments it has no name for fill what it left empty.
SoundTags tags_of(SNDFILE* file, const std::vector<std::string>& vorbis_comments) {
    SoundTags tags;
    for (const TagFieldInfo& info : kTagFields) {
        const char* text = sf_get_string(file, library_string_id(info.field));
        std::string value = text != nullptr ? text : "";
        if (value.empty() && info.vorbis_comment != nullptr) value = vorbis_comment_value(vorbis_comments, info.vorbis_comment);
        if (!value.empty()) tags.emplace_back(info.field, value);
    }
    return tags;
}

using sndfile_formats::CodecLayout;
using sndfile_formats::SubtypeEncoding;
using sndfile_formats::TypeContainer;
using sndfile_formats::codec_layout;
using sndfile_formats::container_of;

// The rates the Opus codec runs at.
constexpr int32_t kOpusRates[] = {8000, 12000, 16000, 24000, 48000};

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

// One stretch of a file shown to the library as a whole file (a link of an Ogg chain, or all of
// it), with the header patches laid over the bytes it reads.
class VirtualFile {
public:
    VirtualFile(int descriptor, uint64_t start, uint64_t length, const std::vector<HeaderPatch>& patches)
        : m_descriptor(descriptor), m_start(start), m_length(length), m_patches(patches) {}

    static SF_VIRTUAL_IO* io() {
        static SF_VIRTUAL_IO callbacks = {&VirtualFile::length_of, &VirtualFile::seek, &VirtualFile::read,
                                          &VirtualFile::write, &VirtualFile::tell};
        return &callbacks;
    }
    int read_errno() const { return m_read_errno; }  // a system read error, 0 when none

private:
    static VirtualFile& of(void* user) { return *static_cast<VirtualFile*>(user); }
    static sf_count_t length_of(void* user) { return sf_count_t(of(user).m_length); }
    static sf_count_t tell(void* user) { return sf_count_t(of(user).m_position); }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        VirtualFile& file = of(user);
        const sf_count_t base = whence == SEEK_CUR ? sf_count_t(file.m_position)
                                : whence == SEEK_END ? sf_count_t(file.m_length)
                                                     : 0;
        if (offset < -base) return -1;
        file.m_position = uint64_t(base + offset);
        return sf_count_t(file.m_position);
    }
    static sf_count_t read(void* dst, sf_count_t count, void* user) {
        VirtualFile& file = of(user);
        if (count <= 0 || file.m_position >= file.m_length) return 0;
        const uint64_t wanted = std::min<uint64_t>(uint64_t(count), file.m_length - file.m_position);
        auto* out = static_cast<uint8_t*>(dst);
        uint64_t got = 0;
        while (got < wanted) {
            const ssize_t n = pread(file.m_descriptor, out + got, size_t(wanted - got), off_t(file.m_start + file.m_position + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) file.m_read_errno = errno;
            if (n <= 0) break;
            got += uint64_t(n);
        }
        const uint64_t from = file.m_start + file.m_position;
        for (const HeaderPatch& patch : file.m_patches) {
            for (size_t i = 0; i < patch.bytes.size(); ++i) {
                const uint64_t at = patch.offset + i;
                if (at >= from && at < from + got) out[at - from] = patch.bytes[i];
            }
        }
        file.m_position += got;
        return sf_count_t(got);
    }

    int m_descriptor;
    uint64_t m_start;
    uint64_t m_length;
    uint64_t m_position = 0;
    std::vector<HeaderPatch> m_patches;  // at offsets of the whole file
    int m_read_errno = 0;
};

// A library handle that closes itself, whatever path leaves the reader.
struct LibraryFile {
    std::unique_ptr<VirtualFile> bytes;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    LibraryFile() = default;
    LibraryFile(const LibraryFile&) = delete;
    LibraryFile& operator=(const LibraryFile&) = delete;
    ~LibraryFile() { close(); }
    void close() {
        if (file) sf_close(file);
        file = nullptr;
    }
};

bool open_library_file(LibraryFile& link, int descriptor, uint64_t start, uint64_t length,
                       const std::vector<HeaderPatch>& patches) {
    link.bytes = std::make_unique<VirtualFile>(descriptor, start, length, patches);
    link.info = SF_INFO{};
    link.file = sf_open_virtual(VirtualFile::io(), SFM_READ, &link.info, link.bytes.get());
    return link.file != nullptr;
}

// A stretch of the file read as one stream: an Ogg link, or the whole file.
struct ReadLink {
    uint64_t start;
    uint64_t length;
    std::optional<uint64_t> frames;  // where the library would have stopped, when reading past it
};

// Frames a decoder may give past a stream's last position and still be the encoder's padding
// of the last packet: the longest Vorbis block (Opus pads at most 120 ms, 5760).
constexpr uint64_t kMostPaddingFrames = 8192;

// Bytes a frame takes in an uncompressed data chunk of the subtype; 0 when the samples are
// coded, so no frame count follows from the chunk's size.
uint64_t stored_frame_bytes(int subtype, int channels) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return uint64_t(channels);
    case SF_FORMAT_PCM_16: return 2 * uint64_t(channels);
    case SF_FORMAT_PCM_24: return 3 * uint64_t(channels);
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4 * uint64_t(channels);
    case SF_FORMAT_DOUBLE: return 8 * uint64_t(channels);
    default: return 0;
    }
}

class LibraryReader final : public SoundFileReader {
public:
    // `links` are the stretches of the file read one after another; the first is open.
    LibraryReader(int descriptor, std::vector<ReadLink> links, std::vector<HeaderPatch> patches,
                  std::unique_ptr<LibraryFile> first, const SubtypeEncoding& encoding, bool float_bits,
                  const CodecLayout* layout, uint32_t mask, std::optional<uint64_t> promised,
                  std::string structure_damage, const std::string& title, const std::vector<std::string>& comments)
        : m_descriptor(descriptor), m_links(std::move(links)), m_patches(std::move(patches)), m_link(std::move(first)),
          m_encoding(encoding), m_float_bits(float_bits), m_channels(m_link->info.channels),
          m_rate(m_link->info.samplerate), m_layout(layout), m_promised(promised),
          m_structure_damage(std::move(structure_damage)), m_title(title) {
        m_format = make_extensible_format(encoding.is_float, m_channels, encoding.bits, m_rate,
                                          mask != 0 ? mask : default_channel_mask(m_channels));
        m_tags = tags_of(m_link->file, comments);
    }
    ~LibraryReader() override {
        m_link.reset();
        ::close(m_descriptor);
    }

    const WAVEFORMATEXTENSIBLE& format() const override { return m_format; }
    std::optional<uint64_t> frames() const override { return m_promised; }
    std::string title() const override { return m_title; }
    bool failed() const override { return m_read_errno != 0; }
    std::string failure_reason() const override { return m_read_errno != 0 ? std::strerror(m_read_errno) : ""; }
    SoundTags tags() const override { return m_tags; }

    std::string missing_audio() const override {
        const std::string& reason = m_damage.empty() ? m_structure_damage : m_damage;
        if (m_promised && m_read < *m_promised) {
            const uint64_t missing = *m_promised - m_read;
            return "ends after " + std::to_string(m_read) + " of the " + frames_text(*m_promised) +
                   " its header promises: " + frames_text(missing) + " (" + seconds_text(missing, m_rate) +
                   ") of audio missing" + (reason.empty() ? "" : "; " + reason);
        }
        if (!m_damage.empty())
            return "is damaged after " + frames_text(m_read) + " (" + seconds_text(m_read, m_rate) + "): " + m_damage +
                   "; the rest is not read";
        if (!m_structure_damage.empty())
            return "is damaged: it " + m_structure_damage + "; " + frames_text(m_read) + " (" +
                   seconds_text(m_read, m_rate) + ") read, audio is missing";
        return "";
    }

    size_t read_frames(uint8_t* dst, size_t max_frames) override {
        const size_t samples = max_frames * size_t(m_channels);
        if (m_scratch.size() < samples) m_scratch.resize(samples);  // once: the caller's block is fixed
        while (m_link) {
            const std::optional<uint64_t>& limit = m_links[m_link_index].frames;
            size_t wanted = max_frames;
            if (limit) {
                if (m_link_read >= *limit) {
                    look_past_the_end();
                    next_link();
                    continue;
                }
                wanted = size_t(std::min<uint64_t>(wanted, *limit - m_link_read));
            }
            const sf_count_t got = read_library(wanted);
            if (got > 0) {
                if (m_layout) from_codec_order(size_t(got));
                pack(m_scratch.data(), size_t(got) * size_t(m_channels), m_encoding.bits, dst);
                m_read += uint64_t(got);
                m_link_read += uint64_t(got);
                return size_t(got);
            }
            if (m_link->bytes->read_errno() != 0) {
                m_read_errno = m_link->bytes->read_errno();
                m_link.reset();
                return 0;
            }
            if (sf_error(m_link->file) != SF_ERR_NO_ERROR && m_damage.empty())
                m_damage = library_sentence(sf_strerror(m_link->file));
            next_link();
        }
        return 0;
    }

private:
    SoundTags m_tags;  // of the first stream, read at the start
    sf_count_t read_library(size_t frames) {
        errno = 0;
        return m_encoding.is_float && !m_float_bits
                   ? sf_readf_float(m_link->file, reinterpret_cast<float*>(m_scratch.data()), sf_count_t(frames))
                   : sf_readf_int(m_link->file, m_scratch.data(), sf_count_t(frames));
    }

    // At a link's last position: more decoded audio than the last packet's padding means the
    // position ends the stream early.
    void look_past_the_end() {
        uint64_t beyond = 0;
        const size_t step = m_scratch.size() / size_t(m_channels);
        while (beyond <= kMostPaddingFrames) {
            const sf_count_t got = read_library(step);
            if (got <= 0) break;
            beyond += uint64_t(got);
        }
        if (beyond > kMostPaddingFrames && m_damage.empty())
            m_damage = "at least " + frames_text(beyond) + " follow the position its last Ogg page gives";
    }

    // The next link of a chain, checked at open to match the first; nothing after the last.
    void next_link() {
        m_link.reset();
        m_link_read = 0;
        if (++m_link_index >= m_links.size()) return;
        auto link = std::make_unique<LibraryFile>();
        if (!open_library_file(*link, m_descriptor, m_links[m_link_index].start, m_links[m_link_index].length, m_patches)) {
            if (m_damage.empty()) m_damage = "stream " + std::to_string(m_link_index + 1) + " cannot be read";
            return;
        }
        m_link = std::move(link);
    }

    // The codecs' slots back to the WAV order of the layout's speakers.
    void from_codec_order(size_t frames) {
        int32_t slot[8];
        for (size_t f = 0; f < frames; ++f) {
            int32_t* frame = m_scratch.data() + f * size_t(m_channels);
            std::copy(frame, frame + m_channels, slot);
            for (int i = 0; i < m_channels; ++i) frame[m_layout->order[size_t(i)]] = slot[i];
        }
    }

    int m_descriptor;  // owned
    std::vector<ReadLink> m_links;
    std::vector<HeaderPatch> m_patches;  // the header's and the lengths' together
    uint64_t m_link_read = 0;            // frames of the current link handed out
    std::unique_ptr<LibraryFile> m_link;  // the stretch being read; empty after the last
    size_t m_link_index = 0;
    SubtypeEncoding m_encoding;
    bool m_float_bits;  // float samples the library takes for 32-bit integers: read as bits
    int m_channels;
    int m_rate;
    const CodecLayout* m_layout;  // set when the file carries a codec's own order
    std::optional<uint64_t> m_promised;     // frames the header promises
    std::string m_structure_damage;         // what the header's own reading found lost
    std::string m_title;
    WAVEFORMATEXTENSIBLE m_format{};
    std::vector<int32_t> m_scratch;
    uint64_t m_read = 0;   // frames handed out
    std::string m_damage;  // the library's first decoding error
    int m_read_errno = 0;
};

// Writes `value` big-endian at `offset`; false when the file refuses.
bool patch_be32(int descriptor, uint64_t offset, uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return pwrite(descriptor, bytes, 4, off_t(offset)) == 4;
}

// The library counts the pad byte of an odd-sized SSND chunk as audio (an odd count of 8-bit
// mono frames reads back one frame longer): the finished header is set to the frames written.
bool correct_aiff_sizes(int descriptor, uint64_t frames, uint64_t frame_bytes) {
    uint8_t chunk[8];
    uint64_t at = 12;
    bool done = true;
    while (pread(descriptor, chunk, 8, off_t(at)) == 8) {
        const uint32_t size = uint32_t(chunk[4]) << 24 | uint32_t(chunk[5]) << 16 | uint32_t(chunk[6]) << 8 | chunk[7];
        if (std::memcmp(chunk, "COMM", 4) == 0) done = done && patch_be32(descriptor, at + 8 + 2, uint32_t(frames));
        if (std::memcmp(chunk, "SSND", 4) == 0) {
            uint8_t offset[4];
            if (pread(descriptor, offset, 4, off_t(at + 8)) != 4) return false;
            const uint32_t skip = uint32_t(offset[0]) << 24 | uint32_t(offset[1]) << 16 | uint32_t(offset[2]) << 8 | offset[3];
            done = done && patch_be32(descriptor, at + 4, uint32_t(8 + skip + frames * frame_bytes));
        }
        at += 8 + uint64_t(size) + (size & 1);
    }
    return done;
}

class LibraryWriter final : public SoundFileWriter {
public:
    LibraryWriter(SNDFILE* file, const WAVEFORMATEXTENSIBLE& format, const TypeContainer& container,
                  const std::string& path, int descriptor)
        : m_file(file), m_format(format), m_float(is_float_format(format)), m_container(container),
          m_layout(container.codec_order ? codec_layout(format.Format.nChannels) : nullptr), m_path(path),
          m_descriptor(descriptor) {}
    ~LibraryWriter() override {
        if (m_file) sf_close(m_file);
    }

    void set_tags(const SoundTags& tags) override {
        for (const auto& [field, text] : tags)
            if (const int id = library_string_id(field); id != 0) sf_set_string(m_file, id, text.c_str());
    }

    bool set_compression(int level) override {
        const FileType type = m_container.type;
        // The library's 0 is the least compression and the best quality, 1 the opposite.
        double setting = 0.0;
        if (type == FileType::flac && level >= 0 && level <= 8) setting = level / 8.0;
        else if ((type == FileType::vorbis || type == FileType::opus) && level >= 0 && level <= 10) setting = 1.0 - level / 10.0;
        else {
            m_error = type == FileType::flac || type == FileType::vorbis || type == FileType::opus
                          ? std::string(file_type_info(type).title) + " takes --compression " +
                                (type == FileType::flac ? "0 to 8" : "0 to 10") + ", not " + std::to_string(level)
                          : std::string(file_type_info(type).title) + " has no compression setting";
            return false;
        }
        if (sf_command(m_file, SFC_SET_COMPRESSION_LEVEL, &setting, sizeof setting) != SF_TRUE) {
            m_error = std::string("the library took no compression setting for ") + file_type_info(type).title;
            return false;
        }
        return true;
    }

    bool write(const uint8_t* data, size_t frames) override {
        const size_t samples = frames * m_format.Format.nChannels;
        if (m_scratch.size() < samples) m_scratch.resize(samples);
        unpack(data, samples, m_format.Format.wBitsPerSample, m_scratch.data());
        if (m_layout) to_codec_order(frames);
        errno = 0;
        const sf_count_t put = m_float ? sf_writef_float(m_file, reinterpret_cast<const float*>(m_scratch.data()), sf_count_t(frames))
                                        : sf_writef_int(m_file, m_scratch.data(), sf_count_t(frames));
        if (put != sf_count_t(frames)) {
            m_error = failure_reason(m_file);
            return false;
        }
        m_frames += frames;
        return true;
    }

    bool finish() override {
        errno = 0;
        SNDFILE* file = m_file;
        m_file = nullptr;
        const int result = sf_close(file);
        if (result != 0) {
            m_error = errno != 0 ? std::string(std::strerror(errno)) : library_sentence(sf_error_number(result));
            return false;
        }
        const uint64_t frame_bytes = m_format.Format.nBlockAlign;
        if (m_container.type == FileType::aiff && (m_frames * frame_bytes) % 2 == 1) {
            const int descriptor = m_descriptor >= 0 ? m_descriptor : ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
            const bool patched = descriptor >= 0 && correct_aiff_sizes(descriptor, m_frames, frame_bytes);
            const int saved = errno;
            if (m_descriptor < 0 && descriptor >= 0) ::close(descriptor);
            if (!patched) {
                m_error = saved != 0 ? std::string(std::strerror(saved)) : "the AIFF header could not be completed";
                return false;
            }
        }
        return true;
    }

    const std::string& error() const override { return m_error; }

private:
    // WAV's order of the layout's speakers into the codecs' slots.
    void to_codec_order(size_t frames) {
        const int channels = m_format.Format.nChannels;
        int32_t frame_copy[8];
        for (size_t f = 0; f < frames; ++f) {
            int32_t* frame = m_scratch.data() + f * size_t(channels);
            std::copy(frame, frame + channels, frame_copy);
            for (int i = 0; i < channels; ++i) frame[i] = frame_copy[m_layout->order[size_t(i)]];
        }
    }

    SNDFILE* m_file;
    WAVEFORMATEXTENSIBLE m_format;
    bool m_float;  // the samples cross as float bits
    const TypeContainer& m_container;
    const CodecLayout* m_layout;  // set when the type carries the codecs' order
    std::string m_path;           // the file written, when no descriptor was given
    int m_descriptor;
    std::vector<int32_t> m_scratch;
    uint64_t m_frames = 0;  // written
    std::string m_error;
};

// What the library reads of the header, or the refusal that names the field.
std::string library_refusal() {
    return std::string("not a WAV, and the sound file library cannot read it: ") + library_sentence(sf_strerror(nullptr));
}

}  // namespace

bool sound_library_available() { return true; }

std::unique_ptr<SoundFileReader> SoundFileReader::open(const std::string& path, std::string& error, bool& recognised) {
    recognised = false;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat facts {};
    if (descriptor < 0 || fstat(descriptor, &facts) != 0) {
        error = std::strerror(errno);
        if (descriptor >= 0) ::close(descriptor);
        return nullptr;
    }
    // Closes the descriptor on every refusal; the reader takes it over.
    struct DescriptorGuard {
        int descriptor;
        ~DescriptorGuard() {
            if (descriptor >= 0) ::close(descriptor);
        }
    } owned{descriptor};
    const uint64_t file_bytes = uint64_t(facts.st_size);
    const ContainerHeader header = read_container_header(descriptor, file_bytes);
    if (!header.refusal.empty()) {
        recognised = true;
        error = header.container + " header: " + header.refusal;
        return nullptr;
    }
    std::vector<ReadLink> links;
    for (size_t i = 0; i < header.link_starts.size(); ++i) {
        const uint64_t end = i + 1 < header.link_starts.size() ? header.link_starts[i + 1] : file_bytes;
        links.push_back({header.link_starts[i], end - header.link_starts[i], std::nullopt});
    }
    if (links.empty()) links.push_back({0, file_bytes, std::nullopt});

    // Opened first as the header stands, for what it promises; read through a handle shown the
    // lengths as unknown.
    auto first = std::make_unique<LibraryFile>();
    if (!open_library_file(*first, descriptor, links[0].start, links[0].length, header.patches)) {
        recognised = sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
        error = library_refusal();
        return nullptr;
    }
    recognised = true;
    const SF_INFO info = first->info;  // a copy: the reading handle may replace `first`
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    SF_FORMAT_INFO major{};
    major.format = info.format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
    // "FLAC (Free Lossless Audio Codec)" is said as "FLAC".
    std::string container = major.name ? major.name : "this file";
    container = container.substr(0, container.find(" ("));
    const SubtypeEncoding* row = sndfile_formats::encoding_of_subtype(subtype);
    if (row == nullptr) {
        error = std::string(container) + " with " + subtype_name(subtype) +
                " samples: the engine takes 8-, 16-, 24- and 32-bit integers and 32-bit float, and would have to "
                "change these samples";
        return nullptr;
    }
    // The library takes float samples in an EXTENSIBLE record of some containers for 32-bit
    // integers; their bits are the floats.
    const bool float_bits = header.extensible_float && subtype == SF_FORMAT_PCM_32;
    SubtypeEncoding encoding = *row;
    if (float_bits) encoding = {SF_FORMAT_FLOAT, 32, true};

    // Every later link of a chain must go on as the first began: one rate and channel count.
    uint64_t chain_frames = 0;
    bool chain_frames_known = true;
    for (size_t i = 0; i < links.size(); ++i) {
        LibraryFile later;
        const SF_INFO* link_info = &info;
        if (i > 0) {
            if (!open_library_file(later, descriptor, links[i].start, links[i].length, header.patches)) {
                error = "stream " + std::to_string(i + 1) + " of the " + std::to_string(links.size()) +
                        " chained Ogg streams cannot be read: " + library_sentence(sf_strerror(nullptr));
                return nullptr;
            }
            link_info = &later.info;
            if (later.info.channels != info.channels || later.info.samplerate != info.samplerate) {
                const auto channels = [](int count) { return std::to_string(count) + (count == 1 ? " channel" : " channels"); };
                error = "the chained Ogg streams change from " + channels(info.channels) + " at " +
                        std::to_string(info.samplerate) + " Hz to " + channels(later.info.channels) + " at " +
                        std::to_string(later.info.samplerate) + " Hz in stream " + std::to_string(i + 1) + " of " +
                        std::to_string(links.size()) + ": convert each stream on its own";
                return nullptr;
            }
        }
        if (link_info->frames >= 0 && link_info->frames != SF_COUNT_MAX) chain_frames += uint64_t(link_info->frames);
        else chain_frames_known = false;
        if (header.container == "Ogg" && link_info->frames >= 0) links[i].frames = uint64_t(link_info->frames);
    }
    std::vector<HeaderPatch> reading_patches = header.patches;
    reading_patches.insert(reading_patches.end(), header.length_patches.begin(), header.length_patches.end());
    if (!header.length_patches.empty()) {
        first = std::make_unique<LibraryFile>();
        if (!open_library_file(*first, descriptor, links[0].start, links[0].length, reading_patches)) {
            error = library_refusal();
            return nullptr;
        }
    }

    // What the header promises: its own count, and the frames its data chunk's size holds.
    std::optional<uint64_t> promised = header.promised_frames;
    const uint64_t frame_bytes = stored_frame_bytes(subtype, info.channels);
    if (header.claimed_data_bytes && frame_bytes != 0)
        promised = std::max(promised.value_or(0), *header.claimed_data_bytes / frame_bytes);
    if (!promised && header.length_patches.empty() && chain_frames_known) promised = chain_frames;
    if (header.container == "Ogg" && chain_frames_known) promised = chain_frames;

    // The codecs with an order of their own (Vorbis, Opus, ALAC) come out of the library in
    // it; for the others, the channel map only when the library's copy covers every channel.
    uint32_t mask = 0;
    const TypeContainer* writable = sndfile_formats::container_of_major(major.format);
    const CodecLayout* layout = sndfile_formats::is_alac(subtype)       ? sndfile_formats::alac_layout(info.channels)
                                : writable && writable->codec_order ? codec_layout(info.channels)
                                                                    : nullptr;
    if (layout) {
        mask = layout->mask;
    } else if (header.channel_map_sized) {
        std::vector<int> map(size_t(info.channels));
        if (sf_command(first->file, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))) == SF_TRUE)
            mask = sndfile_formats::mask_of_map(map);
    }
    const std::string title = container + ", " + (float_bits ? "32 bit float" : subtype_name(subtype)) +
                              (links.size() > 1 ? ", " + std::to_string(links.size()) + " chained streams" : "");
    auto reader = std::make_unique<LibraryReader>(descriptor, std::move(links), reading_patches, std::move(first), encoding,
                                                  float_bits, layout, mask, promised, header.damage, title,
                                                  header.vorbis_comments);
    owned.descriptor = -1;
    return reader;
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
    error = check(type, format);
    if (!error.empty()) return nullptr;
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.Format.nSamplesPerSec);
    info.channels = format.Format.nChannels;
    const TypeContainer& container = *container_of(type);
    info.format = format_word(container, format);
    // Refused before the library writes a header it could never complete.
    if (descriptor >= 0 && !container.streams && lseek(descriptor, 0, SEEK_CUR) < 0) {
        error = std::string(file_type_info(type).title) +
                " cannot be written to a pipe (its header is completed at the end): name a file";
        return nullptr;
    }
    errno = 0;
    SNDFILE* file = descriptor >= 0 ? sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE)
                                    : sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        error = errno != 0 ? std::string(std::strerror(errno)) : library_sentence(sf_strerror(nullptr));
        return nullptr;
    }
    // The speakers travel where the container has a place for them; the Ogg codecs carry
    // them in their own order instead.
    const std::vector<int> map = sndfile_formats::map_of_mask(format.dwChannelMask);
    if (!container.codec_order && int(map.size()) == info.channels)
        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(map.data()), int(map.size() * sizeof(int)));
    return std::make_unique<LibraryWriter>(file, format, container, path, descriptor);
}
