// FormatConverter on an arbitrary format pair and an arbitrary split of one stream. Besides what
// the sanitizers catch: every call stays within the documented output bound (the output buffer
// is exactly that large), a refused record converts nothing, and for whole-frame splits the
// stream converted piece by piece equals the stream converted in one call.
//
// Input layout (missing bytes read as 0):
//   [0..2]  input format: channels (1 + byte % 8), width (byte % 5: 8, 16, 24, 32 bit, float),
//           rate (index byte % 12 into the supported rates)
//   [3..5]  output format, the same way
//   [6]     bit 0: damage the input record, bit 1: damage the output record (field and value
//           from [7]), bit 2: pieces may end inside a frame, bit 3: SSE3 summation order
//   [7]     damage: field byte % 6, value byte / 6
//   [8..9]  stream length in input frames (% 6000)
//   then    piece lengths in frames, 1 byte each (0 means 256); the audio is the input itself,
//           repeated
#include "convert/format_converter.h"
#include "convert/wave_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "format_converter_fuzz: %s\n", what);
    std::abort();
}

WAVEFORMATEXTENSIBLE decode_format(uint8_t channels, uint8_t width, uint8_t rate) {
    const bool is_float = width % 5 == 4;
    const int32_t bits = is_float ? 32 : 8 * (1 + width % 5);
    return make_extensible_format(is_float, 1 + channels % 8, bits, kSupportedRates[rate % 12],
                                  default_channel_mask(1 + channels % 8));
}

// A record as a careless upstream might send it: one field off.
void damage(WAVEFORMATEXTENSIBLE& record, uint8_t how) {
    const uint16_t value = how / 6;
    switch (how % 6) {
        case 0: record.Format.nChannels = value % 12; break;
        case 1: record.Format.wBitsPerSample = value; break;
        case 2: record.Format.nSamplesPerSec = value * 1000u; break;
        case 3: record.Format.nBlockAlign = value; break;
        case 4: record.Format.wFormatTag = value; break;
        default: record.SubFormat.Data1 = value; break;
    }
}

// Equal bytes, except that in float output any NaN equals any NaN: a sum that meets NaN input
// yields NaN whatever the split, but which operand's payload and sign it carries depends on
// the order the machine code adds them in, which is not part of the result.
bool same_audio(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool float_samples) {
    if (!float_samples || a.size() != b.size() || a.size() % 4 != 0) return a == b;
    for (size_t i = 0; i < a.size(); i += 4) {
        float x, y;
        std::memcpy(&x, &a[i], 4);
        std::memcpy(&y, &b[i], 4);
        if (std::memcmp(&x, &y, 4) != 0 && !(std::isnan(x) && std::isnan(y))) return false;
    }
    return true;
}

bool convertible(const WAVEFORMATEXTENSIBLE& r) {
    const int32_t channels = r.Format.nChannels, bits = r.Format.wBitsPerSample;
    return is_supported_channel_count(channels) && is_supported_bits(bits) &&
           is_supported_rate(static_cast<int32_t>(r.Format.nSamplesPerSec)) &&
           (!is_float_format(r) || bits == 32) && r.Format.nBlockAlign == channels * bits / 8;
}

// Bytes one call may write for `bytes` of input: ceil(F x output rate / input rate) frames,
// plus a trailing partial frame, which a plain copy passes on.
int64_t output_bound(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out, int64_t bytes) {
    const int64_t in_align = in.Format.nBlockAlign;
    const int64_t frames = bytes / in_align;
    const int64_t in_rate = in.Format.nSamplesPerSec, out_rate = out.Format.nSamplesPerSec;
    const int64_t out_frames = (frames * out_rate + in_rate - 1) / in_rate;
    const int64_t out_align = int64_t{out.Format.nChannels} * out.Format.wBitsPerSample / 8;
    return out_frames * out_align + bytes % in_align;
}

// Converts `pieces` of `audio` one call each; returns the concatenated output. Every piece and
// every output buffer is a fresh allocation of exactly its size, so the address sanitizer sees
// a read past the piece or a write past the documented bound.
std::vector<uint8_t> convert_pieces(FormatConverter& converter, const std::vector<uint8_t>& audio,
                                    const std::vector<int64_t>& pieces) {
    std::vector<uint8_t> all;
    int64_t position = 0;
    for (const int64_t piece : pieces) {
        const int64_t bound = output_bound(converter.input_format(), converter.output_format(), piece);
        const std::unique_ptr<uint8_t[]> in(new uint8_t[static_cast<size_t>(piece)]);
        const std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(bound)]());
        std::copy(audio.begin() + position, audio.begin() + position + piece, in.get());
        const int32_t written = converter.convert(in.get(), static_cast<int32_t>(piece), out.get());
        if (written < 0 || written > bound) violated("output beyond the documented bound");
        all.insert(all.end(), out.get(), out.get() + written);
        position += piece;
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    WAVEFORMATEXTENSIBLE in = decode_format(data[0], data[1], data[2]);
    WAVEFORMATEXTENSIBLE out = decode_format(data[3], data[4], data[5]);
    const uint8_t flags = data[6];
    if (flags & 1) damage(in, data[7]);
    if (flags & 2) damage(out, data[7]);
    const bool partial_pieces = (flags & 4) != 0;
    CpuFeatures cpu;
    cpu.sse3 = (flags & 8) != 0;

    const int64_t in_align = std::max<int64_t>(1, in.Format.nBlockAlign);
    const int64_t frames = (data[8] | (data[9] << 8)) % 6000;
    std::vector<uint8_t> audio(static_cast<size_t>(frames * in_align));
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = data[i % size];

    std::vector<int64_t> pieces;
    int64_t left = static_cast<int64_t>(audio.size());
    for (size_t i = 10; i < size && left > 0; ++i) {
        int64_t piece = (data[i] == 0 ? 256 : data[i]) * in_align;
        if (partial_pieces) piece += data[i] % in_align - in_align / 2;
        piece = std::clamp<int64_t>(piece, 1, left);
        pieces.push_back(piece);
        left -= piece;
    }
    if (left > 0) pieces.push_back(left);

    // The output record is stored with nBlockAlign recomputed from channels and bits.
    WAVEFORMATEXTENSIBLE stored_out = out;
    stored_out.Format.nBlockAlign = static_cast<uint16_t>(out.Format.nChannels * (out.Format.wBitsPerSample / 8));
    const bool pair_ok = convertible(in) && convertible(stored_out);

    try {
        FormatConverter split(cpu);
        const HRESULT input_result = split.set_input_format(in);
        if (SUCCEEDED(input_result) != convertible(in)) violated("input record check disagrees");
        split.set_output_format(out);
        if (split.has_state() != pair_ok) violated("a state for a pair that cannot be converted, or none for one that can");
        if (!pair_ok) {
            uint8_t sentinel[1] = {0x5A};
            if (split.convert(audio.empty() ? data : audio.data(), static_cast<int32_t>(audio.size()), sentinel) != 0 ||
                sentinel[0] != 0x5A) {
                violated("converted without a state");
            }
            return 0;
        }
        const std::vector<uint8_t> pieced = convert_pieces(split, audio, pieces);
        if (partial_pieces || audio.empty()) return 0;

        FormatConverter whole(cpu);
        whole.set_input_format(in);
        whole.set_output_format(out);
        if (!same_audio(convert_pieces(whole, audio, {static_cast<int64_t>(audio.size())}), pieced,
                        is_float_format(stored_out))) {
            violated("a split of the stream changed the output");
        }
    } catch (const std::bad_alloc&) {
        // Out of memory is the caller's to report (the filter turns it into a failed start).
    }
    return 0;
}
