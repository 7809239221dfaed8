// Test WAV files whose data chunk holds its own byte offsets: every 4-byte little-endian
// word is the offset of its first byte within the data. A sink that records the bytes can
// then tell order, loss, repetition and the target of a seek exactly.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace graph_support {

struct WaveLayout {
    WORD channels;
    DWORD sample_rate;  // frames per second
    WORD bits_per_sample;
    bool is_float;      // WAVE_FORMAT_IEEE_FLOAT (32 bits) instead of PCM
    bool extensible;    // a 40-byte WAVE_FORMAT_EXTENSIBLE fmt chunk
    DWORD channel_mask; // written only when extensible

    WORD block_align() const { return static_cast<WORD>(channels * bits_per_sample / 8); }
    DWORD bytes_per_second() const { return block_align() * sample_rate; }
};

// The format record of the layout: 18 bytes plain, 40 bytes extensible.
std::vector<BYTE> wave_format_bytes(const WaveLayout& layout);

// bytes of the pattern starting at data offset `offset` (any alignment).
std::vector<BYTE> offset_pattern(uint64_t offset, size_t bytes);

// Where the pattern breaks: the index of the first byte of `data` that is not the pattern
// from `offset`, or data.size() when all of it is.
size_t first_pattern_mismatch(const std::vector<BYTE>& data, uint64_t offset);

// Writes a RIFF/WAVE file with a fmt chunk of the layout and a data chunk of data_bytes
// bytes of the offset pattern (a pad byte follows an odd length). False, with nothing
// left behind, when the file cannot be written.
bool write_offset_wav(const std::wstring& path, const WaveLayout& layout, uint32_t data_bytes);

// A file name in the temporary folder that no other test process uses.
std::wstring temporary_wav_path(const wchar_t* stem);

}  // namespace graph_support
