/*
 * Serialises a wave format and an offset pattern byte by byte and writes them out as a RIFF/WAVE
 * file. The put helpers append little-endian fields to a byte vector, from which the format record
 * and the file header are built. One function defines the pattern for both the generator and the
 * mismatch check, so the two cannot drift apart. The writer works out every chunk size before it
 * opens the file, then generates the data block by block, so a large file needs little memory.
 */
#include "graph_support/offset_wav.h"

#include <cstdio>
#include <cstring>

namespace graph_support {

namespace {

// Keeps the low 16 bits and drops the rest, which put_u32 relies on for its upper half.
void put_u16(std::vector<BYTE>& out, uint32_t value) {
    out.push_back(static_cast<BYTE>(value));
    out.push_back(static_cast<BYTE>(value >> 8));
}

// Low half first: 0x12345678 becomes 78 56 34 12.
void put_u32(std::vector<BYTE>& out, uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

// The tag must have at least four characters; its terminator is not written.
void put_tag(std::vector<BYTE>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000X-0000-0010-8000-00AA00389B71}.
void put_subformat(std::vector<BYTE>& out, bool is_float) {
    static const BYTE tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    put_u32(out, is_float ? 3 : 1);
    out.insert(out.end(), tail, tail + 12);
}

// Position 0x1235 lies in the word 0x1234 at byte 1, so the result is 0x12. The word is cut to 32
// bits, so the pattern repeats after 4 GiB.
BYTE pattern_byte(uint64_t position) {
    const uint32_t word = static_cast<uint32_t>(position & ~uint64_t{3});
    return static_cast<BYTE>(word >> (8 * (position & 3)));
}

}  // namespace

std::vector<BYTE> wave_format_bytes(const WaveLayout& layout) {
    std::vector<BYTE> out;
    const WORD tag = layout.extensible ? WAVE_FORMAT_EXTENSIBLE
                                       : (layout.is_float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
    put_u16(out, tag);
    put_u16(out, layout.channels);
    put_u32(out, layout.sample_rate);
    put_u32(out, layout.bytes_per_second());
    put_u16(out, layout.block_align());
    put_u16(out, layout.bits_per_sample);
    // The size of the extension is written even when it is 0, which makes the plain record 18
    // bytes. The 22 bytes are 2 + 4 + 16 from the three calls below.
    put_u16(out, layout.extensible ? 22 : 0);
    if (layout.extensible) {
        put_u16(out, layout.bits_per_sample);
        put_u32(out, layout.channel_mask);
        put_subformat(out, layout.is_float);
    }
    return out;
}

std::vector<BYTE> offset_pattern(uint64_t offset, size_t bytes) {
    std::vector<BYTE> out(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = pattern_byte(offset + i);
    }
    return out;
}

size_t first_pattern_mismatch(const std::vector<BYTE>& data, uint64_t offset) {
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != pattern_byte(offset + i)) {
            return i;
        }
    }
    return data.size();
}

bool write_offset_wav(const std::wstring& path, const WaveLayout& layout, uint32_t data_bytes) {
    const std::vector<BYTE> format = wave_format_bytes(layout);
    const uint32_t pad = data_bytes & 1;
    std::vector<BYTE> head;
    put_tag(head, "RIFF");
    // The RIFF size leaves out its own 8-byte header but counts the pad. With an 18-byte format
    // and 5 data bytes it is 4 + 8 + 18 + 8 + 5 + 1 = 44, in a file of 52 bytes.
    put_u32(head, 4 + 8 + static_cast<uint32_t>(format.size()) + 8 + data_bytes + pad);
    put_tag(head, "WAVE");
    put_tag(head, "fmt ");
    put_u32(head, static_cast<uint32_t>(format.size()));
    head.insert(head.end(), format.begin(), format.end());
    put_tag(head, "data");
    put_u32(head, data_bytes);

    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size();
    constexpr size_t kChunk = 65536;
    // The 64-bit counter can step past data_bytes without wrapping, even close to 4 GiB.
    for (uint64_t written = 0; ok && written < data_bytes; written += kChunk) {
        const size_t n = static_cast<size_t>(data_bytes - written < kChunk ? data_bytes - written : kChunk);
        const std::vector<BYTE> block = offset_pattern(written, n);
        ok = std::fwrite(block.data(), 1, n, file) == n;
    }
    if (ok && pad != 0) {
        ok = std::fputc(0, file) != EOF;
    }
    // fclose stands first so that the file is closed even after a failed write, and an error while
    // flushing counts as a failure. The removal below needs the file closed.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        _wremove(path.c_str());
    }
    return ok;
}

// The process id separates processes only: the same stem twice in one process gives the same path.
std::wstring temporary_wav_path(const wchar_t* stem) {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    std::wstring path = length > 0 ? std::wstring(folder, length) : std::wstring(L".\\");
    path += stem;
    path += L"-";
    path += std::to_wstring(GetCurrentProcessId());
    path += L".wav";
    return path;
}

}  // namespace graph_support
