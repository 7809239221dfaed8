// The filter's media type checks under arbitrary types: the input picks an input and an output
// type (GUIDs from a table of real and wrong ones or raw bytes, a claimed block length and the
// block's bytes) and runs the input check, the transform check on the pair and the stream
// configuration's parsing of each. Each block is allocated at exactly its claimed length, so
// any read past it is an AddressSanitizer report. Besides what the sanitizers catch:
//   - every verdict equals the one worked out here from the bytes, check by check (a block
//     shorter than 18 bytes, or tagged extensible and shorter than 40, is never usable;
//     an accepted input has supported values and nBlockAlign == nChannels x wBitsPerSample / 8);
//   - the record a configuration becomes is well formed (the extensible form with consistent
//     sizes, the proposal's values, kind and mask), is accepted again by the input and
//     transform checks and parses back to itself;
//   - every verdict is the same when asked twice.
//
// Input layout (missing bytes read as 0), per type, input type first:
//   [0] major type, [1] subtype, [2] format type: index % 10 into kGuids below; 9 reads the
//       GUID's 16 raw bytes next (after [5], in this order)
//   [3] flags: bit 0 leaves the block pointer null (whatever length is claimed)
//   [4] claimed length of the block (% 97: 0 to 96 bytes)
//   [5] bytes of the block present in the input (% 97); a claimed length beyond them is
//       filled with 0xA5, bytes beyond the claimed length are not part of the block
//   then the raw GUIDs, then the block's bytes.
#include "convert/wave_format.h"
#include "dsfilter/media_type_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "media_type_fuzz: %s\n", what);
    std::abort();
}

void require(bool condition, const char* what) {
    if (!condition) violated(what);
}

constexpr GUID kGuids[] = {
    tarvelo::kMediaTypeAudio,
    tarvelo::kMediaSubtypePcm,
    tarvelo::kMediaSubtypeIeeeFloat,
    tarvelo::kFormatWaveFormatEx,
    {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},  // MEDIATYPE_Video
    {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}},  // FORMAT_VideoInfo
    {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},                                              // GUID_NULL
    {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x72}},  // Audio, last byte off
    {0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},  // MPEG-1 audio payload
};
constexpr int kGuidChoices = static_cast<int>(sizeof kGuids / sizeof kGuids[0]) + 1;  // + raw bytes
constexpr int kLengthChoices = 97;  // 0 to 96 bytes: past both record sizes and their edges

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    void bytes(void* out, std::size_t count) {
        uint8_t* target = static_cast<uint8_t*>(out);
        for (std::size_t i = 0; i < count; ++i) target[i] = byte();
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// A media type whose block is a heap allocation of exactly the claimed length.
struct FuzzType {
    std::unique_ptr<uint8_t[]> block;
    MediaTypeView view;
};

FuzzType read_type(Input& input) {
    const int choices[3] = {input.byte() % kGuidChoices, input.byte() % kGuidChoices, input.byte() % kGuidChoices};
    const bool null_block = (input.byte() & 1) != 0;
    const std::size_t claimed = input.byte() % kLengthChoices;
    const std::size_t present = input.byte() % kLengthChoices;
    GUID guids[3];
    for (int i = 0; i < 3; ++i) {
        if (choices[i] < kGuidChoices - 1) {
            guids[i] = kGuids[choices[i]];
        } else {
            input.bytes(&guids[i], sizeof(GUID));
        }
    }
    FuzzType type;
    type.block.reset(new uint8_t[claimed]);
    std::memset(type.block.get(), 0xA5, claimed);
    for (std::size_t i = 0; i < present; ++i) {
        const uint8_t value = input.byte();
        if (i < claimed) type.block[i] = value;
    }
    type.view = {guids[0], guids[1], guids[2], null_block ? nullptr : type.block.get(), claimed};
    return type;
}

// The checks worked out independently of the module, from the bytes.

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

bool reference_usable(const MediaTypeView& type, WAVEFORMATEX* header) {
    if (!same(type.format_type, tarvelo::kFormatWaveFormatEx) || type.format == nullptr || type.format_bytes < 18) {
        return false;
    }
    std::memcpy(header, type.format, 18);
    return header->wFormatTag != 0xFFFE || type.format_bytes >= 40;
}

bool pcm_subtype(const GUID& subtype) {
    return same(subtype, tarvelo::kMediaSubtypePcm) || same(subtype, tarvelo::kMediaSubtypeIeeeFloat);
}

bool pcm_tag(uint16_t tag) { return tag == 1 || tag == 3 || tag == 0xFFFE; }

bool in_table(int64_t value, const int32_t* table, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (table[i] == value) return true;
    return false;
}

bool supported_bits(const WAVEFORMATEX& f) {
    return in_table(f.wBitsPerSample, kSupportedBits.data(), kSupportedBits.size());
}
bool supported_rate(const WAVEFORMATEX& f) {
    return in_table(static_cast<int32_t>(f.nSamplesPerSec), kSupportedRates.data(), kSupportedRates.size());
}
bool supported_channels(const WAVEFORMATEX& f) { return f.nChannels >= 1 && f.nChannels <= 8; }
bool whole_frames(const WAVEFORMATEX& f) {
    return f.nBlockAlign != 0 && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

TypeVerdict reference_values(const WAVEFORMATEX& f) {
    if (!supported_bits(f)) return TypeVerdict::unsupported_bits;
    if (!supported_rate(f)) return TypeVerdict::unsupported_rate;
    if (!supported_channels(f)) return TypeVerdict::unsupported_channels;
    if (!whole_frames(f)) return TypeVerdict::inconsistent_frame_size;
    return TypeVerdict::accepted;
}

TypeVerdict reference_input_verdict(const MediaTypeView& type) {
    WAVEFORMATEX f;
    if (!same(type.major_type, tarvelo::kMediaTypeAudio) || !pcm_subtype(type.subtype) || !reference_usable(type, &f)) {
        return TypeVerdict::wrong_type;
    }
    if (!pcm_tag(f.wFormatTag)) return TypeVerdict::no_pcm_format;
    return reference_values(f);
}

TypeVerdict reference_transform_verdict(const MediaTypeView& input, const MediaTypeView& output) {
    WAVEFORMATEX in, out;
    if (!reference_usable(output, &out)) return TypeVerdict::no_output_format;
    if (!reference_usable(input, &in)) return TypeVerdict::no_input_format;
    if (!same(output.major_type, tarvelo::kMediaTypeAudio) || !pcm_subtype(output.subtype) || !pcm_tag(out.wFormatTag)) {
        return TypeVerdict::output_not_pcm_audio;
    }
    return reference_values(out);
}

void check_usable(const MediaTypeView& type) {
    WAVEFORMATEX header;
    const bool usable = reference_usable(type, &header);
    const WAVEFORMATEX* format = usable_wave_format(type);
    require((format != nullptr) == usable, "usable_wave_format disagrees with the block's length and tag");
    if (format != nullptr) require(static_cast<const void*>(format) == type.format, "record is not the block itself");
}

void check_input(const MediaTypeView& type) {
    const InputTypeCheck first = check_input_type(type);
    const InputTypeCheck second = check_input_type(type);
    require(first.verdict == second.verdict && first.format == second.format, "input verdict not deterministic");
    require(first.verdict == reference_input_verdict(type), "input verdict differs from the reference");
    if (first.verdict == TypeVerdict::accepted) {
        require(type.format_bytes >= 18, "accepted an input block shorter than 18 bytes");
        require(first.format->wFormatTag != 0xFFFE || type.format_bytes >= 40,
                "accepted an extensible input block shorter than 40 bytes");
        require(whole_frames(*first.format), "accepted an input whose nBlockAlign disagrees");
    }
}

void check_transform(const MediaTypeView& input, const MediaTypeView& output) {
    const TransformCheck first = check_transform_types(input, output);
    const TransformCheck second = check_transform_types(input, output);
    require(first.verdict == second.verdict && first.input_format == second.input_format &&
                first.output_format == second.output_format,
            "transform verdict not deterministic");
    require(first.verdict == reference_transform_verdict(input, output), "transform verdict differs from the reference");
}

// The record SetFormat would store for the proposal, and what it means downstream.
void check_config(const MediaTypeView& proposal, const MediaTypeView& some_input) {
    const std::optional<WAVEFORMATEXTENSIBLE> first = stream_config_record(proposal);
    const std::optional<WAVEFORMATEXTENSIBLE> second = stream_config_record(proposal);
    require(first.has_value() == second.has_value() &&
                (!first || std::memcmp(&*first, &*second, sizeof *first) == 0),
            "configuration record not deterministic");
    WAVEFORMATEX f;
    const bool expected = reference_usable(proposal, &f) && supported_bits(f) && supported_rate(f) &&
                          supported_channels(f);
    require(first.has_value() == expected, "configuration accepted or refused against the reference");
    if (!first) return;

    const WAVEFORMATEXTENSIBLE& r = *first;
    const bool extensible = f.wFormatTag == 0xFFFE;
    WAVEFORMATEXTENSIBLE source;
    std::memcpy(&source, proposal.format, extensible ? 40 : 18);
    const bool source_float =
        f.wFormatTag == 3 || (extensible && same(source.SubFormat, tarvelo::kSubFormatIeeeFloat));
    require(r.Format.wFormatTag == 0xFFFE && r.Format.cbSize == 22, "record is not in the extensible form");
    require(r.Format.nChannels == f.nChannels && r.Format.wBitsPerSample == f.wBitsPerSample &&
                r.Format.nSamplesPerSec == f.nSamplesPerSec,
            "record changed the proposal's values");
    require(r.Format.nBlockAlign == r.Format.nChannels * r.Format.wBitsPerSample / 8 &&
                r.Format.nAvgBytesPerSec == uint32_t{r.Format.nBlockAlign} * r.Format.nSamplesPerSec,
            "record sizes inconsistent");
    require(r.Samples.wValidBitsPerSample == r.Format.wBitsPerSample, "record valid bits differ");
    require(r.dwChannelMask == (extensible ? source.dwChannelMask : 0u), "record speaker mask not the proposal's");
    const bool record_float = same(r.SubFormat, tarvelo::kSubFormatIeeeFloat);
    require(record_float || same(r.SubFormat, tarvelo::kSubFormatPcm), "record SubFormat neither PCM nor float");
    require(record_float == (source_float && f.wBitsPerSample == 32), "record kind not the proposal's");

    // Stored, the record is offered as a 40-byte type with the subtype of its SubFormat.
    std::unique_ptr<uint8_t[]> block(new uint8_t[sizeof r]);
    std::memcpy(block.get(), &r, sizeof r);
    const MediaTypeView stored = {tarvelo::kMediaTypeAudio, r.SubFormat, tarvelo::kFormatWaveFormatEx, block.get(),
                                  sizeof r};
    require(check_input_type(stored).verdict == TypeVerdict::accepted, "stored record refused as an input");
    require(check_transform_types(stored, stored).verdict == TypeVerdict::accepted, "stored record refused as an output");
    if (usable_wave_format(some_input) != nullptr) {
        require(check_transform_types(some_input, stored).verdict == TypeVerdict::accepted,
                "stored record refused as the output of a readable input");
    }
    const std::optional<WAVEFORMATEXTENSIBLE> again = stream_config_record(stored);
    require(again && std::memcmp(&*again, &r, sizeof r) == 0, "stored record does not parse back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Input input(data, size);
    const FuzzType in = read_type(input);
    const FuzzType out = read_type(input);
    check_usable(in.view);
    check_usable(out.view);
    check_input(in.view);
    check_input(out.view);
    check_transform(in.view, out.view);
    check_transform(out.view, in.view);
    check_config(out.view, in.view);
    check_config(in.view, out.view);
    return 0;
}
