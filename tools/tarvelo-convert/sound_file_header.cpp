#include "tools/tarvelo-convert/sound_file_header.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The engine converts 1 to 8 channels; every other count is named before the library sees it.
constexpr uint32_t kMostChannels = 8;

// Reads at absolute offsets of one file, bounded by its size: a short or failed read gives
// false and the caller stops at what it knows.
class HeaderBytes {
public:
    HeaderBytes(int descriptor, uint64_t size) : m_descriptor(descriptor), m_size(size) {}
    uint64_t size() const { return m_size; }
    bool read(uint64_t offset, void* dst, size_t bytes) const {
        if (offset > m_size || bytes > m_size - offset) return false;
        auto* out = static_cast<uint8_t*>(dst);
        while (bytes > 0) {
            const ssize_t got = pread(m_descriptor, out, bytes, off_t(offset));
            if (got <= 0) return false;
            out += got;
            offset += uint64_t(got);
            bytes -= size_t(got);
        }
        return true;
    }

private:
    int m_descriptor;
    uint64_t m_size;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p + 4)) << 32 | le32(p); }

std::string number_text(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The clause naming a rate no reader can take, or empty.
std::string rate_problem(double rate) {
    if (std::isnan(rate)) return "sample rate NaN";
    if (!(rate > 0)) return "sample rate " + number_text(rate) + " Hz";
    if (rate > 2147483647.0) return "sample rate " + number_text(rate) + " Hz is beyond any rate";
    if (rate != std::floor(rate)) return number_text(rate) + " Hz is not an integer rate";
    return "";
}

std::string channels_problem(uint64_t channels) {
    if (channels >= 1 && channels <= kMostChannels) return "";
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels") + " (the engine converts 1 to 8)";
}

// The 80-bit IEEE extended rate of an AIFF COMM chunk.
double extended_rate(const uint8_t* p) {
    const int exponent = ((p[0] & 0x7F) << 8 | p[1]);
    const uint64_t mantissa = be64(p + 2);
    if (exponent == 0x7FFF) return mantissa << 1 ? NAN : INFINITY;
    if (exponent == 0 && mantissa == 0) return 0;
    const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -value : value;
}

void read_aiff(const HeaderBytes& file, ContainerHeader& header) {
    header.container = "AIFF";
    uint64_t at = 12;
    bool comm_seen = false;
    uint32_t channels = 0;
    uint8_t chunk[8];
    while (file.read(at, chunk, 8)) {
        const uint32_t size = be32(chunk + 4);
        const uint64_t body = at + 8;
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            uint8_t comm[18];
            if (size < 18 || !file.read(body, comm, sizeof comm)) return;
            comm_seen = true;
            channels = be16(comm);
            header.promised_frames = be32(comm + 2);
            header.refusal = channels_problem(channels);
            if (header.refusal.empty()) header.refusal = rate_problem(extended_rate(comm + 8));
        } else if (std::memcmp(chunk, "CHAN", 4) == 0) {
            // The library reads CHAN before COMM with no channel count yet and keeps a map
            // sized by the smaller of the two.
            uint8_t tag[4];
            if (comm_seen && size >= 4 && file.read(body, tag, 4)) header.channel_map_sized = (be32(tag) & 0xFFFF) >= channels;
        } else if (std::memcmp(chunk, "SSND", 4) == 0) {
            uint8_t offsets[8];
            if (size < 8 || !file.read(body, offsets, 8)) return;
            const uint32_t skip = be32(offsets);
            header.data_offset = body + 8 + skip;
            header.claimed_data_bytes = size >= 8 + uint64_t(skip) ? size - 8 - uint64_t(skip) : 0;
        }
        at = body + size + (size & 1);
    }
}

// Four printable characters, as every chunk type is.
bool chunk_type(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

// What a CAF of ALAC says of its samples' width in two places: the desc chunk's format flags
// (1 to 4 for 16, 20, 24 and 32 bits, the library's only source for the width) and the
// decoder's own settings in the kuki chunk (what the decoder really produces).
struct CafAlac {
    bool present = false;             // the desc chunk names ALAC
    uint64_t flags_offset = 0;        // of the desc chunk's format flags
    uint32_t flags = 0;
    std::optional<uint32_t> kuki_bits;  // the ALACSpecificConfig's bit depth
};

// The ALACSpecificConfig in a kuki chunk, bare or inside 'frma' and 'alac' atoms as MP4 has it.
std::optional<uint32_t> alac_bit_depth(const HeaderBytes& file, uint64_t body, int64_t size) {
    uint8_t cookie[48];
    const size_t bytes = size_t(std::min<int64_t>(size, int64_t(sizeof cookie)));
    if (size < 24 || !file.read(body, cookie, bytes)) return std::nullopt;
    size_t at = 0;
    if (bytes >= at + 12 && std::memcmp(cookie + at + 4, "frma", 4) == 0) at += 12;
    if (bytes >= at + 12 && std::memcmp(cookie + at + 4, "alac", 4) == 0) at += 12;
    if (bytes < at + 24) return std::nullopt;
    return cookie[at + 5];
}

void walk_caf(const HeaderBytes& file, ContainerHeader& header, CafAlac& alac) {
    uint64_t at = 8;
    uint32_t channels = 0;
    uint8_t chunk[12];
    while (file.read(at, chunk, 12)) {
        const int64_t size = int64_t(be64(chunk + 4));
        const uint64_t body = at + 12;
        if (std::memcmp(chunk, "desc", 4) == 0) {
            uint8_t desc[32];
            if (size < 32 || !file.read(body, desc, sizeof desc)) return;
            double rate;
            const uint64_t bits = be64(desc);
            std::memcpy(&rate, &bits, sizeof rate);
            channels = be32(desc + 24);
            header.refusal = rate_problem(rate);
            if (header.refusal.empty()) header.refusal = channels_problem(channels);
            alac.present = std::memcmp(desc + 8, "alac", 4) == 0;
            alac.flags_offset = body + 12;
            alac.flags = be32(desc + 12);
        } else if (std::memcmp(chunk, "kuki", 4) == 0) {
            alac.kuki_bits = alac_bit_depth(file, body, size);
        } else if (std::memcmp(chunk, "chan", 4) == 0) {
            uint8_t tag[4];
            if (size >= 4 && file.read(body, tag, 4)) header.channel_map_sized = (be32(tag) & 0xFFFF) >= channels;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // An edit count, then the audio. Size -1 is a recorder's "to the end of the file"
            // (it could not come back to write the size): the library is shown the size there is.
            header.data_offset = body + 4;
            if (size == -1) {
                const uint64_t to_end = file.size() - body;
                HeaderPatch patch{at + 4, std::vector<uint8_t>(8)};
                for (int i = 0; i < 8; ++i) patch.bytes[size_t(i)] = uint8_t(to_end >> (56 - 8 * i));
                header.patches.push_back(patch);
                header.claimed_data_bytes = to_end - 4;
                return;
            }
            if (size < 4) return;
            header.claimed_data_bytes = uint64_t(size) - 4;
            // The data chunk is normally the last: what follows it is a chunk or nothing. Other
            // bytes may be audio its size leaves out.
            const uint64_t end = body + uint64_t(size);
            uint8_t next[12];
            // The library itself pads an odd-sized data chunk (ALAC's) with one zero byte.
            if (end + 1 == file.size() && (size & 1) && file.read(end, next, 1) && next[0] == 0) return;
            if (end < file.size() && (!file.read(end, next, 12) || !chunk_type(next) ||
                                      (int64_t(be64(next + 4)) != -1 && be64(next + 4) > file.size() - end - 12)))
                header.damage = "holds " + std::to_string(file.size() - end) + " bytes after its data chunk that are no chunk";
        }
        if (size < 0) return;
        at = body + uint64_t(size);
    }
}

void read_caf(const HeaderBytes& file, ContainerHeader& header) {
    header.container = "CAF";
    CafAlac alac;
    walk_caf(file, header, alac);
    if (!alac.present || !header.refusal.empty()) return;
    // Other writers (ffmpeg among them) leave the flags 0 and give the width in the kuki chunk
    // alone: the library is shown the flags the decoder's settings imply.
    const uint32_t flags = !alac.kuki_bits           ? 0
                           : *alac.kuki_bits == 16 ? 1
                           : *alac.kuki_bits == 20 ? 2
                           : *alac.kuki_bits == 24 ? 3
                           : *alac.kuki_bits == 32 ? 4
                                                    : 0;
    if (!alac.kuki_bits) {
        header.refusal = "ALAC whose decoder settings (its kuki chunk) are missing or cut short, so no reader can decode it";
    } else if (flags == 0) {
        header.refusal = "ALAC of " + std::to_string(*alac.kuki_bits) +
                         "-bit samples, which the sound file library does not decode (it takes 16, 20, 24 and 32 "
                         "bits): decode it first, for example `ffmpeg -i in.caf -f wav - | tarvelo-convert - OUTPUT`";
    } else if (flags != alac.flags) {
        header.patches.push_back({alac.flags_offset, {0, 0, 0, uint8_t(flags)}});
    }
}

// The fmt record shared by the RIFF-like containers.
void read_wave_format(const uint8_t* fmt, uint64_t size, ContainerHeader& header) {
    if (size < 16) return;
    const uint16_t tag = le16(fmt);
    header.refusal = channels_problem(le16(fmt + 2));
    if (header.refusal.empty()) header.refusal = rate_problem(le32(fmt + 4));
    header.extensible_float = tag == 3 || (tag == 0xFFFE && size >= 26 && le16(fmt + 24) == 3);
    header.channel_map_sized = true;  // built by the library from the mask, one entry a channel
}

void read_w64(const HeaderBytes& file, ContainerHeader& header) {
    header.container = "W64";
    uint64_t at = 40;
    uint8_t chunk[24];
    while (file.read(at, chunk, 24)) {
        const uint64_t size = le64(chunk + 16);  // the chunk's header included
        if (size < 24) return;
        const uint64_t body = at + 24;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t fmt[40] = {};
            const uint64_t bytes = std::min<uint64_t>(size - 24, sizeof fmt);
            if (!file.read(body, fmt, size_t(bytes))) return;
            read_wave_format(fmt, bytes, header);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            header.data_offset = body;
            header.claimed_data_bytes = size - 24;
            return;
        }
        at += (size + 7) & ~uint64_t{7};
    }
}

void read_rf64(const HeaderBytes& file, ContainerHeader& header) {
    header.container = "RF64";
    uint64_t at = 12;
    std::optional<uint64_t> ds64_data;
    uint8_t chunk[8];
    while (file.read(at, chunk, 8)) {
        const uint32_t size = le32(chunk + 4);
        const uint64_t body = at + 8;
        if (std::memcmp(chunk, "ds64", 4) == 0) {
            uint8_t ds64[24];
            if (size >= 24 && file.read(body, ds64, sizeof ds64)) {
                ds64_data = le64(ds64 + 8);
                header.promised_frames = le64(ds64 + 16);
            }
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t fmt[40] = {};
            const uint64_t bytes = std::min<uint64_t>(size, sizeof fmt);
            if (!file.read(body, fmt, size_t(bytes))) return;
            read_wave_format(fmt, bytes, header);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            header.data_offset = body;
            header.claimed_data_bytes = size == 0xFFFFFFFFu && ds64_data ? *ds64_data : size;
            // The sample count of a ds64 chunk is optional (0: not given) for PCM.
            if (header.promised_frames && *header.promised_frames == 0) header.promised_frames.reset();
            return;
        }
        if (size == 0xFFFFFFFFu) return;
        at = body + size + (size & 1);
    }
}

// A Vorbis comment list (FLAC's VORBIS_COMMENT block, the Ogg codecs' comment packet after its
// signature): the vendor string, a count, then each comment; sizes are little-endian and
// checked against the bytes there are, so a damaged list gives what is whole.
std::vector<std::string> vorbis_comments_of(const uint8_t* bytes, size_t size) {
    std::vector<std::string> comments;
    if (size < 8) return comments;
    const uint64_t vendor = le32(bytes);
    if (vendor > size - 8) return comments;
    uint64_t at = 4 + vendor;
    const uint32_t count = le32(bytes + at);
    at += 4;
    for (uint32_t i = 0; i < count && at + 4 <= size; ++i) {
        const uint64_t length = le32(bytes + at);
        at += 4;
        if (length > size - at) break;
        comments.emplace_back(reinterpret_cast<const char*>(bytes + at), size_t(length));
        at += length;
    }
    return comments;
}

// Comment lists longer than this hold pictures, not text a user typed.
constexpr uint64_t kMostCommentBytes = 1 << 20;

void read_flac_comments(const HeaderBytes& file, uint64_t at, ContainerHeader& header) {
    // The metadata blocks after "fLaC": a flag for the last, the type, a 24-bit size.
    at += 4;
    uint8_t block[4];
    for (int blocks = 0; blocks < 1024 && file.read(at, block, 4); ++blocks) {
        const uint32_t size = be32(block) & 0xFFFFFF;
        if ((block[0] & 0x7F) == 4 && size <= kMostCommentBytes) {
            std::vector<uint8_t> body(size);
            if (file.read(at + 4, body.data(), size)) header.vorbis_comments = vorbis_comments_of(body.data(), size);
            return;
        }
        if (block[0] & 0x80) return;
        at += 4 + uint64_t(size);
    }
}

void read_flac(const HeaderBytes& file, uint64_t at, ContainerHeader& header) {
    header.container = "FLAC";
    uint8_t block[4];
    if (!file.read(at + 4, block, 4) || (block[0] & 0x7F) != 0) return;
    uint8_t info[34];
    if ((be32(block) & 0xFFFFFF) < sizeof info || !file.read(at + 8, info, sizeof info)) return;
    const uint32_t rate = uint32_t(info[10]) << 12 | uint32_t(info[11]) << 4 | info[12] >> 4;
    const uint64_t total = uint64_t(info[13] & 0x0F) << 32 | be32(info + 14);
    header.refusal = rate_problem(rate);
    if (total != 0) header.promised_frames = total;
    // The library stops at the promised count: shown "unknown", it reads every frame there is,
    // and the promise is checked against what came.
    HeaderPatch patch{at + 8 + 13, {uint8_t(info[13] & 0xF0), 0, 0, 0, 0}};
    header.length_patches.push_back(patch);
    read_flac_comments(file, at, header);
}

// The comment packet of an Ogg stream: the one after its first, which Vorbis and Opus begin on
// the stream's second page. Gathered from the segments of the stream's pages as they come.
class OggCommentPacket {
public:
    // A page of the file: the first one seen picks the stream.
    void add_page(const uint8_t* page) {
        const uint32_t serial = le32(page + 14);
        if (m_pages == 0) m_serial = serial;
        if (serial != m_serial || m_done) return;
        if (m_pages++ == 0) return;  // the identification packet
        const uint8_t segments = page[26];
        const uint8_t* data = page + 27 + segments;
        for (int i = 0; i < segments && !m_done; ++i) {
            const uint8_t length = page[27 + i];
            if (m_packet.size() + length > kMostCommentBytes) {
                m_done = true;
                m_packet.clear();
                break;
            }
            m_packet.insert(m_packet.end(), data, data + length);
            data += length;
            m_done = length < 255;
        }
    }
    bool done() const { return m_done; }
    std::vector<std::string> comments() const {
        if (!m_done) return {};
        for (const std::string signature : {std::string("\x03vorbis", 7), std::string("OpusTags")})
            if (m_packet.size() >= signature.size() && std::memcmp(m_packet.data(), signature.data(), signature.size()) == 0)
                return vorbis_comments_of(m_packet.data() + signature.size(), m_packet.size() - signature.size());
        return {};
    }

private:
    uint32_t m_serial = 0;
    unsigned m_pages = 0;  // of the stream, seen
    bool m_done = false;
    std::vector<uint8_t> m_packet;
};

// The CRC of Ogg pages: polynomial 0x04C11DB7, no reflection, starting from 0.
uint32_t ogg_crc(uint32_t crc, const uint8_t* bytes, size_t count) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    for (size_t i = 0; i < count; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

constexpr uint64_t kNoPage = ~uint64_t{0};

// 255 packets of Vorbis's longest block, 8192 samples: no page ends further on than this.
constexpr uint64_t kMostSamplesInAPage = 255 * 8192;

void read_ogg(const HeaderBytes& file, ContainerHeader& header) {
    header.container = "Ogg";
    uint64_t at = 0;
    bool previous_was_start = false;
    bool ended = false;  // the last page seen closed its stream
    uint64_t damaged_pages = 0;
    std::vector<std::pair<uint32_t, uint64_t>> positions;  // each stream's last granule position
    std::string position_problem;
    std::vector<uint64_t> last_pages;  // of each link
    std::vector<uint64_t> first_audio_pages;  // of each link: its first page with a position
    std::vector<bool> opus_links;
    std::vector<uint8_t> page(27 + 255 + 255 * 255);
    OggCommentPacket comment_packet;
    while (at < file.size()) {
        if (!file.read(at, page.data(), 27) || std::memcmp(page.data(), "OggS", 4) != 0) break;
        const uint8_t segments = page[26];
        if (!file.read(at + 27, page.data() + 27, segments)) break;
        size_t body = 0;
        for (int i = 0; i < segments; ++i) body += page[27 + size_t(i)];
        const size_t bytes = 27 + segments + body;
        if (!file.read(at + 27 + segments, page.data() + 27 + segments, body)) break;
        if (header.link_starts.size() <= 1) comment_packet.add_page(page.data());
        uint8_t stored[4];
        std::memcpy(stored, &page[22], 4);
        std::memset(&page[22], 0, 4);
        const uint32_t crc = ogg_crc(0, page.data(), bytes);
        if (crc != (uint32_t(stored[0]) | uint32_t(stored[1]) << 8 | uint32_t(stored[2]) << 16 | uint32_t(stored[3]) << 24))
            ++damaged_pages;
        // A page that begins a stream after one that did not starts the next link of a chain;
        // several beginnings in a row are streams side by side in one link.
        const bool starts = (page[5] & 0x02) != 0;
        if (starts && !previous_was_start) {
            header.link_starts.push_back(at);
            last_pages.push_back(at);
            first_audio_pages.push_back(kNoPage);
            opus_links.push_back(false);
            positions.clear();  // a link may reuse the serial of an earlier one
        }
        if (!last_pages.empty()) {
            last_pages.back() = at;
            if (first_audio_pages.back() == kNoPage && le64(&page[6]) != 0 && le64(&page[6]) != ~uint64_t{0})
                first_audio_pages.back() = at;
        }
        previous_was_start = starts;
        ended = (page[5] & 0x04) != 0;
        // The library takes the stream's length from its last position: one that goes back,
        // jumps further than a page can hold, or is missing on the last page is a lie it
        // would believe.
        const uint64_t granule = le64(&page[6]);
        const uint32_t serial = le32(&page[14]);
        auto known = std::find_if(positions.begin(), positions.end(), [&](const auto& p) { return p.first == serial; });
        if (known == positions.end()) known = positions.insert(positions.end(), {serial, 0});
        if (granule != ~uint64_t{0}) {
            if (granule < known->second) position_problem = "has an Ogg page whose position goes back";
            else if (granule - known->second > kMostSamplesInAPage) position_problem = "has an Ogg page whose position jumps past what a page holds";
            known->second = granule;
        } else if (ended) {
            position_problem = "gives no position on its last Ogg page";
        }
        // Opus's "input rate" is the original's, 0 when unknown; the decoder runs at 48 kHz
        // whatever it says, but the library picks its rate from it.
        if (starts && body >= 16 && std::memcmp(&page[27 + segments], "OpusHead", 8) == 0) {
            if (!opus_links.empty()) opus_links.back() = true;
            const uint32_t input_rate = le32(&page[27 + segments + 12]);
            if (input_rate == 0 || input_rate > 0x7FFFFFFFu) {
                HeaderPatch patch{at, std::vector<uint8_t>(page.begin(), page.begin() + std::ptrdiff_t(bytes))};
                const uint32_t rate = 48000;
                for (int i = 0; i < 4; ++i) patch.bytes[27 + segments + 12 + size_t(i)] = uint8_t(rate >> (8 * i));
                const uint32_t sealed = ogg_crc(0, patch.bytes.data(), bytes);
                for (int i = 0; i < 4; ++i) patch.bytes[22 + size_t(i)] = uint8_t(sealed >> (8 * i));
                header.patches.push_back(std::move(patch));
            }
        }
        at += bytes;
    }
    if (header.link_starts.empty()) return;
    header.vorbis_comments = comment_packet.comments();
    for (size_t link = 0; link < last_pages.size(); ++link) {
        // The library measures an Opus stream's start from its first position: a link whose
        // audio is all on one page keeps the position it has.
        const uint64_t last = last_pages[link];
        if (opus_links[link] && (first_audio_pages[link] == kNoPage || first_audio_pages[link] == last)) continue;
        uint8_t head[27 + 255];
        if (!file.read(last, head, 27) || !file.read(last + 27, head + 27, head[26])) continue;
        size_t bytes = 27 + size_t(head[26]);
        for (int i = 0; i < head[26]; ++i) bytes += head[27 + i];
        HeaderPatch patch{last, std::vector<uint8_t>(bytes)};
        if (!file.read(last, patch.bytes.data(), bytes)) continue;
        const uint32_t stored = le32(&patch.bytes[22]);
        std::memset(&patch.bytes[22], 0, 4);
        if (ogg_crc(0, patch.bytes.data(), bytes) != stored) continue;  // damaged: left for the decoder to drop
        const uint64_t endless = uint64_t{1} << 62;
        for (int i = 0; i < 8; ++i) patch.bytes[6 + size_t(i)] = uint8_t(endless >> (8 * i));
        std::memset(&patch.bytes[22], 0, 4);
        const uint32_t sealed = ogg_crc(0, patch.bytes.data(), bytes);
        for (int i = 0; i < 4; ++i) patch.bytes[22 + size_t(i)] = uint8_t(sealed >> (8 * i));
        header.length_patches.push_back(std::move(patch));
    }
    if (!position_problem.empty()) header.damage = position_problem;
    if (!position_problem.empty() && damaged_pages == 0) return;
    if (damaged_pages > 0)
        header.damage = "has " + std::to_string(damaged_pages) +
                        (damaged_pages == 1 ? " Ogg page that fails its checksum" : " Ogg pages that fail their checksums");
    else if (at < file.size())
        header.damage = "holds " + std::to_string(file.size() - at) + " bytes after byte " + std::to_string(at) +
                        " that are no Ogg page";
    else if (!ended)
        header.damage = "stops before the end of its Ogg stream (cut short)";
}

}  // namespace

ContainerHeader read_container_header(int descriptor, uint64_t file_bytes) {
    ContainerHeader header;
    const HeaderBytes file(descriptor, file_bytes);
    uint8_t magic[16] = {};
    if (!file.read(0, magic, 12)) return header;
    if (std::memcmp(magic, "FORM", 4) == 0 && (std::memcmp(magic + 8, "AIFF", 4) == 0 || std::memcmp(magic + 8, "AIFC", 4) == 0)) {
        read_aiff(file, header);
    } else if (std::memcmp(magic, "caff", 4) == 0) {
        read_caf(file, header);
    } else if (std::memcmp(magic, "riff", 4) == 0) {
        read_w64(file, header);
    } else if (std::memcmp(magic, "RF64", 4) == 0 && std::memcmp(magic + 8, "WAVE", 4) == 0) {
        read_rf64(file, header);
    } else if (std::memcmp(magic, "OggS", 4) == 0) {
        read_ogg(file, header);
    } else {
        // FLAC, after an ID3v2 tag when one leads: its size is four 7-bit bytes.
        uint64_t at = 0;
        if (std::memcmp(magic, "ID3", 3) == 0 && file.read(0, magic, 10))
            at = 10 + (uint64_t(magic[6] & 0x7F) << 21 | uint64_t(magic[7] & 0x7F) << 14 |
                       uint64_t(magic[8] & 0x7F) << 7 | uint64_t(magic[9] & 0x7F));
        if (file.read(at, magic, 4) && std::memcmp(magic, "fLaC", 4) == 0) read_flac(file, at, header);
    }
    return header;
}
