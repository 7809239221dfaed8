#include "convert/quality_converter.h"

#include "convert/rate_ratio.h"
#include "convert/sample_codec.h"
#include "convert/wave_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

using tarvelo::Quality;

namespace {


// The integer encodings: their range and whether they take the dither.
struct OutU8 {
    static constexpr int32_t kBytes = 1;
    static constexpr QualityRounding kRange = {128.0, -128.0, 127.0};
    static constexpr bool kDithered = true;
    // Moves the signed value to offset binary: -128 is stored as 0, silence as 128 and 127 as 255.
    static void put(int32_t v, uint8_t* p) { p[0] = static_cast<uint8_t>(v + 128); }
};
struct OutS16 {
    static constexpr int32_t kBytes = 2;
    static constexpr QualityRounding kRange = {32768.0, -32768.0, 32767.0};
    static constexpr bool kDithered = true;
    static void put(int32_t v, uint8_t* p) {
        // Little-endian like every target (OutS32 stores its bytes alike): one 16-bit store.
        const int16_t u = static_cast<int16_t>(v);
        std::memcpy(p, &u, 2);
    }
};
struct OutS24 {
    static constexpr int32_t kBytes = 3;
    static constexpr QualityRounding kRange = {8388608.0, -8388608.0, 8388607.0};
    static constexpr bool kDithered = false;
    static void put(int32_t v, uint8_t* p) { codec_detail::put_le24(v, p); }
};
struct OutS32 {
    static constexpr int32_t kBytes = 4;
    static constexpr QualityRounding kRange = {2147483648.0, -2147483648.0, 2147483647.0};
    static constexpr bool kDithered = false;
    static void put(int32_t v, uint8_t* p) { std::memcpy(p, &v, 4); }
};

// Frames of one channel each output block covers, rounded into a local array first: the
// rounding loop runs on vectors, the byte stores after it.
constexpr int32_t kEncodeChunk = 256;

// Invariant: interleaved sample n of the stream (frame by frame, channel by channel, counted
// since the stream began) takes the dither of position n, so the bytes depend neither on the
// block sizes nor on the order of the loops; the kernel set's rounding loops compute
// one rule sample by sample (quality_kernels.cpp's round_one).
template <class Out>
void encode_integer(const double* const* planes, int32_t channels, int32_t frames, uint8_t* out,
                    QualityConverter::Encoder& encoder) {
    const bool dither = Out::kDithered && encoder.dither;
    const QualityRound round = dither ? encoder.kernels->round_dithered : encoder.kernels->round;
    const uint32_t step = static_cast<uint32_t>(channels);
    int32_t rounded[MonoBuffer::kSlots][kEncodeChunk];
    for (int32_t start = 0; start < frames; start += kEncodeChunk) {
        const int32_t n = std::min(kEncodeChunk, frames - start);
        for (int32_t c = 0; c < channels; ++c) {
            const uint32_t position =
                static_cast<uint32_t>(encoder.position + static_cast<uint64_t>(start) * channels + c);
            encoder.clipped += round(Out::kRange, planes[c] + start, position, step, n, rounded[c]);
        }
        // Channel by channel, each a run of stores one frame apart: a loop over the channels
        // inside one over the frames spent more on its own steps than on the stores.
        uint8_t* block = out + static_cast<size_t>(start) * channels * Out::kBytes;
        const size_t frame_bytes = static_cast<size_t>(channels) * Out::kBytes;
        for (int32_t c = 0; c < channels; ++c) {
            uint8_t* p = block + static_cast<size_t>(c) * Out::kBytes;
            const int32_t* from = rounded[c];
            for (int32_t f = 0; f < n; ++f, p += frame_bytes) Out::put(from[f], p);
        }
    }
    if (dither) encoder.position += static_cast<uint64_t>(frames) * channels;
}

// Float holds every value: rounded to the nearest float, nothing clamped.
void encode_float(const double* const* planes, int32_t channels, int32_t frames, uint8_t* out,
                  QualityConverter::Encoder&) {
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < channels; ++c, out += 4) {
            const float v = static_cast<float>(planes[c][f]);
            std::memcpy(out, &v, 4);
        }
}

// Keeps the encode function and its description in one row, so that what describe_filter() reports
// matches what runs. Bits alone do not identify a row, since 32 appears as both integer and float.
struct EncoderEntry {
    int32_t bits;
    bool is_float;
    QualityConverter::Encode encode;
    const char* rounding;  // for describe()
};
constexpr EncoderEntry kEncoders[] = {
    {8, false, &encode_integer<OutU8>, "u8, rounded"},
    {16, false, &encode_integer<OutS16>, "s16, rounded"},
    {24, false, &encode_integer<OutS24>, "s24, rounded"},
    {32, false, &encode_integer<OutS32>, "s32, rounded"},
    {32, true, &encode_float, "f32, unclamped"},
};

const EncoderEntry& encoder_entry(const WAVEFORMATEXTENSIBLE& output) {
    for (const EncoderEntry& entry : kEncoders)
        if (entry.bits == bits_of(output) && entry.is_float == is_float_format(output)) return entry;
    return kEncoders[1];  // unreachable: the records are convertible
}

}  // namespace

void QualityConverter::Encoder::reseed() { position = 0; }

double QualityConverter::Encoder::tpdf(uint32_t n) { return quality_dither(n); }

QualityConverter::QualityConverter(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output,
                                   const Options& options)
    : m_input(input),
      m_output(output),
      m_rate_channels(std::min(channels_of(input), channels_of(output))),
      m_upmix(upmix_rule(channels_of(input), channels_of(output))),
      m_downmix(downmix_rule(channels_of(input), channels_of(output))),
      m_downmix_gain(options.normalize_downmix ? downmix_normalizing_gain(m_downmix) : 1.0f),
      m_resampler(options.level, rate_of(input), rate_of(output), m_rate_channels, options.isa) {
    m_in_planes.resize(m_resampler.block_frames());
    m_out_capacity = static_cast<int32_t>(max_output_frames(m_resampler.block_frames()));
    // Planes for the output's channels only (32 channels at a large ratio are megabytes), all
    // the mixing rules' eight where the count changes (their moves use every slot).
    m_out_planes = channels_of(input) == channels_of(output) ? channels_of(output) : kMaxChannels;
    m_out_storage.assign(static_cast<size_t>(m_out_capacity) * m_out_planes, 0.0);
    m_encode = encoder_entry(output).encode;
    m_encoder.dither = options.dither;
    m_encoder.kernels = &m_resampler.kernels();
    m_encoder.reseed();
}

QualityConverter::~QualityConverter() = default;

// Takes the larger of the two bounds, not their sum: a buffer of this many frames is meant for the
// output of one call, either convert() or flush().
int64_t QualityConverter::max_output_frames(int64_t input_frames) const {
    return std::max<int64_t>(m_resampler.max_output_frames(input_frames), m_resampler.max_flush_frames());
}

QualityConverter::Planes QualityConverter::output_planes() {
    Planes planes{};
    for (int32_t c = 0; c < m_out_planes; ++c)
        planes[static_cast<size_t>(c)] = m_out_storage.data() + static_cast<size_t>(c) * m_out_capacity;
    return planes;
}

int32_t QualityConverter::finish(int32_t frames, uint8_t* out) {
    Planes planes = output_planes();
    if (channels_of(m_output) > channels_of(m_input))
        apply_upmix(
            m_upmix, [&](int32_t slot) { std::fill_n(planes[slot], frames, 0.0); },
            [&](int32_t from, int32_t to) { std::copy_n(planes[from], frames, planes[to]); },
            [&](int32_t a, int32_t b) { std::swap(planes[a], planes[b]); });
    m_encode(planes.data(), channels_of(m_output), frames, out, m_encoder);
    return frames * m_output.Format.nBlockAlign;
}

int32_t QualityConverter::convert(const uint8_t* in, int32_t bytes, uint8_t* out) {
    const int32_t frame_bytes = m_input.Format.nBlockAlign;
    const int32_t frames = bytes / frame_bytes;
    Planes resampled = output_planes();
    std::array<const float*, MonoBuffer::kSlots> planes{};
    int32_t written = 0;
    const int32_t block_frames = m_resampler.block_frames();
    for (int32_t offset = 0; offset < frames; offset += block_frames) {
        const int32_t block = std::min(block_frames, frames - offset);
        m_in_planes.deinterleave_float(in + static_cast<size_t>(offset) * frame_bytes, channels_of(m_input),
                                       bits_of(m_input), block, is_float_format(m_input));
        if (channels_of(m_output) < channels_of(m_input)) {
            downmix(m_downmix, m_in_planes, block);
            if (m_downmix_gain != 1.0f)
                for (int32_t c = 0; c < m_rate_channels; ++c) {
                    float* plane = m_in_planes.channel(c);
                    for (int32_t k = 0; k < block; ++k) plane[k] *= m_downmix_gain;
                }
        }
        for (int32_t c = 0; c < m_rate_channels; ++c) planes[static_cast<size_t>(c)] = m_in_planes.channel(c);
        const int32_t produced = m_resampler.process(planes.data(), block, resampled.data());
        written += finish(produced, out + written);
    }
    return written;
}

int32_t QualityConverter::flush(uint8_t* out) {
    Planes resampled = output_planes();
    const int32_t written = finish(m_resampler.flush(resampled.data()), out);
    m_encoder.reseed();
    return written;
}

// Drops the stream without writing its tail, unlike flush().
void QualityConverter::reset() {
    m_resampler.reset();
    m_encoder.reseed();
}

std::string QualityConverter::describe_filter() const {
    const QualityDesign& d = design();
    const char* rounding = encoder_entry(m_output).rounding;
    const bool dithered = m_encoder.dither && (bits_of(m_output) == 8 || bits_of(m_output) == 16) &&
                          !is_float_format(m_output);
    char line[900];
    if (d.equal_rates()) {
        std::snprintf(line, sizeof line, "level: %s; rate: copy; output: %s%s", quality_name(d.level), rounding,
                      dithered ? ", TPDF dither" : "");
        return line;
    }
    // Each stage's taps and phases; the delay of all, in input frames and milliseconds.
    std::string stages;
    double delay_ms = 0.0;
    for (int32_t stage = 0; stage < m_resampler.stages(); ++stage) {
        const QualityDesign& s = m_resampler.design(stage);
        char phases[96];
        if (s.interpolated())
            std::snprintf(phases, sizeof phases, "%d phases interpolated from a table of %d intervals", s.up,
                          s.table_intervals);
        else
            std::snprintf(phases, sizeof phases, "%d phases", s.up);
        char part[224];
        if (m_resampler.stages() == 1)
            std::snprintf(part, sizeof part, "L %d / M %d, %d taps x %s", s.up, s.down, s.taps, phases);
        else
            std::snprintf(part, sizeof part, "%sstage %d: %d -> %d Hz, %d taps x %s, stopband from %.1f Hz",
                          stage > 0 ? "; " : "", stage + 1, s.in_rate, s.out_rate, s.taps, phases, s.stopband_hz);
        stages += part;
        delay_ms += s.delay_ms();
    }
    std::snprintf(line, sizeof line,
                  "level: %s; rate: linear-phase polyphase %s; passband 0-%.1f Hz (0.91 of the lower Nyquist "
                  "frequency), stopband from %.1f Hz at %.0f dB; delay %.1f input frames (%.3f ms), compensated; "
                  "%s sums, %s kernels; output: %s%s",
                  quality_name(d.level), stages.c_str(), d.passband_hz, d.stopband_hz, d.attenuation_db,
                  delay_ms * rate_of(m_input) / 1000.0, delay_ms, level_row(d.level).sums,
                  kernels().name, rounding, dithered ? ", TPDF dither" : "");
    return line;
}

std::string QualityConverter::describe() const {
    ConversionSummary s;
    summarize(s);
    const char* kind = conversion_kind_name(s.kind);
    char mixer[96];
    if (s.kind == ConversionKind::same)
        std::snprintf(mixer, sizeof mixer, "none");
    else if (s.kind == ConversionKind::downmix && m_downmix_gain != 1.0f)
        std::snprintf(mixer, sizeof mixer, "%s %d -> %d in float, normalized (x %.4f)", kind, channels_of(m_input),
                      channels_of(m_output), m_downmix_gain);
    else
        std::snprintf(mixer, sizeof mixer, "%s %d -> %d in float", kind, channels_of(m_input), channels_of(m_output));
    char line[1100];
    std::snprintf(line, sizeof line, "%s; state: %s; %d ch %s %d Hz -> %d ch %s %d Hz; mixer: %s",
                  describe_filter().c_str(), kind, channels_of(m_input),
                  encoding_name(bits_of(m_input), is_float_format(m_input)), rate_of(m_input), channels_of(m_output),
                  encoding_name(bits_of(m_output), is_float_format(m_output)), rate_of(m_output), mixer);
    return line;
}

void QualityConverter::summarize(ConversionSummary& summary) const {
    const RateRatio ratio = reduced_ratio(rate_of(m_input), rate_of(m_output));
    summary.kind = conversion_kind(channels_of(m_input), channels_of(m_output));
    summary.equal_rates = design().equal_rates();
    summary.constrained = !design().equal_rates();
    summary.up_factor = ratio.up;
    summary.down_factor = ratio.down;
    summary.prototype_taps = design().taps;
    summary.level = design().level;
}
