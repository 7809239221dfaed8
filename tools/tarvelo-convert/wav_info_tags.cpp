#include "tools/tarvelo-convert/wav_info_tags.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

namespace {

uint32_t u32_of(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}

void put_u32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
}

// A text of INFO is bounded by its chunk: a terminating zero ends it earlier.
std::string text_of(const std::string& body) { return body.substr(0, body.find('\0')); }

// INFO texts longer than this are no tag a user typed (a 1 MiB comment is data).
constexpr uint32_t kMaxTextBytes = 1 << 20;

// Adds the field of one INFO item (its id and its text's bytes) unless the field is there.
void add_info_item(const char* id, const std::string& body, SoundTags& tags) {
    const std::string text = text_of(body);
    for (const TagFieldInfo& field : kTagFields) {
        const bool known = field.wav_info != nullptr && std::memcmp(id, field.wav_info, 4) == 0;
        const bool kept = [&] {
            for (const auto& tag : tags)
                if (tag.first == field.field) return true;
            return false;
        }();
        if (known && !kept && !text.empty()) tags.emplace_back(field.field, text);
    }
}

}  // namespace

SoundTags wav_info_tags_in(const std::string& chunks, size_t first_chunk, SoundTags tags) {
    // Offsets are 64-bit: a chunk's size plus its offset passes 32 bits.
    const uint64_t bytes = chunks.size();
    for (uint64_t at = first_chunk; at + 8 <= bytes;) {
        const uint64_t size = u32_of(&chunks[size_t(at) + 4]);
        const uint64_t end = std::min<uint64_t>(at + 8 + size, bytes);
        if (chunks.compare(size_t(at), 4, "LIST") == 0 && size >= 4 && at + 12 <= bytes &&
            chunks.compare(size_t(at) + 8, 4, "INFO") == 0) {
            for (uint64_t item = at + 12; item + 8 <= end;) {
                const uint32_t item_size = u32_of(&chunks[size_t(item) + 4]);
                if (item + 8 + item_size > end || item_size > kMaxTextBytes) break;
                add_info_item(&chunks[size_t(item)], chunks.substr(size_t(item) + 8, item_size), tags);
                item += 8 + uint64_t(item_size) + (item_size & 1);
            }
        }
        if (size == 0xFFFFFFFFu) break;
        at += 8 + size + (size & 1);
    }
    return tags;
}

SoundTags read_wav_info_tags(const std::string& path) {
    SoundTags tags;
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return tags;
    in.seekg(0, std::ios::end);
    const uint64_t file_bytes = uint64_t(in.tellg());
    uint64_t at = 12;
    while (at + 8 <= file_bytes) {
        char header[8];
        in.seekg(std::streamoff(at));
        if (!in.read(header, 8)) break;
        const uint64_t size = u32_of(header + 4);
        const uint64_t end = std::min<uint64_t>(at + 8 + size, file_bytes);
        if (std::memcmp(header, "LIST", 4) == 0 && size >= 4) {
            char form[4];
            if (in.read(form, 4) && std::memcmp(form, "INFO", 4) == 0) {
                for (uint64_t item = at + 12; item + 8 <= end;) {
                    char item_header[8];
                    in.seekg(std::streamoff(item));
                    if (!in.read(item_header, 8)) break;
                    const uint32_t item_size = u32_of(item_header + 4);
                    if (item + 8 + item_size > end || item_size > kMaxTextBytes) break;
                    std::string body(item_size, '\0');
                    if (!in.read(body.data(), item_size)) break;
                    add_info_item(item_header, body, tags);
                    item += 8 + item_size + (item_size & 1);
                }
            }
        }
        // The data chunk of a streamed file runs to the end: nothing after it to find.
        if (size == 0xFFFFFFFFu) break;
        at += 8 + size + (size & 1);
    }
    return tags;
}

bool append_wav_info_tags(std::iostream& out, const SoundTags& tags) {
    std::string list = "LIST";
    std::string body = "INFO";
    for (const TagFieldInfo& field : kTagFields) {
        if (field.wav_info == nullptr) continue;
        for (const auto& tag : tags) {
            if (tag.first != field.field) continue;
            const std::string text = tag.second + '\0';
            body += field.wav_info;
            put_u32(body, uint32_t(text.size()));
            body += text;
            if (text.size() & 1) body.push_back('\0');
        }
    }
    if (body.size() == 4) return true;
    put_u32(list, uint32_t(body.size()));
    list += body;
    out.seekg(0);
    char riff[8];
    if (!out.read(riff, 8) || std::memcmp(riff, "RIFF", 4) != 0) {
        out.clear();
        return true;  // RF64 or streamed: no place for a size that grows
    }
    const uint64_t riff_size = uint64_t(u32_of(riff + 4)) + list.size();
    if (riff_size > 0xFFFFFFF0u) return true;
    out.seekp(0, std::ios::end);
    out.write(list.data(), std::streamsize(list.size()));
    std::string size;
    put_u32(size, uint32_t(riff_size));
    out.seekp(4);
    out.write(size.data(), 4);
    out.seekp(0, std::ios::end);
    out.flush();
    return bool(out);
}
