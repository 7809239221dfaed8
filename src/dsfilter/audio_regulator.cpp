#include "dsfilter/audio_regulator.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "trace/trace.h"

namespace {

constexpr int32_t kSeam = AudioRegulator::kSeamFrames;
constexpr int32_t kMaxGapFrames = 2147483647;
constexpr int64_t kUnitsPerSecond = 10000000;  // REFERENCE_TIME counts 100 ns

// Time stamps come from upstream and may be absurd; the time line wraps modulo 2^64 instead of
// overflowing, so a stream near the ends of the range still measures small gaps correctly.
int64_t wrapping_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapping_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// One seam frame: every sample is outgoing x w + incoming x (1 - w). A convex combination of two
// in-range values stays in range up to a rounding far below one step, so truncation never leaves
// the sample's range.
using BlendFrame = void (*)(const uint8_t* outgoing, const uint8_t* incoming, uint8_t* dst,
                            int32_t samples, float w);

// 8-bit samples blend as unsigned 0..255 in single precision, truncated.
void blend_u8(const uint8_t* outgoing, const uint8_t* incoming, uint8_t* dst, int32_t samples,
              float w) {
    const float rest = 1.0f - w;
    for (int32_t s = 0; s < samples; ++s) {
        const float mixed = static_cast<float>(outgoing[s]) * w + static_cast<float>(incoming[s]) * rest;
        dst[s] = static_cast<uint8_t>(static_cast<int32_t>(mixed));
    }
}

// 16-bit signed samples in single precision, truncated toward zero.
void blend_s16(const uint8_t* outgoing, const uint8_t* incoming, uint8_t* dst, int32_t samples,
               float w) {
    const float rest = 1.0f - w;
    for (int32_t s = 0; s < samples; ++s) {
        int16_t out_value, in_value;
        std::memcpy(&out_value, outgoing + 2 * s, 2);
        std::memcpy(&in_value, incoming + 2 * s, 2);
        const float mixed = static_cast<float>(out_value) * w + static_cast<float>(in_value) * rest;
        const int16_t result = static_cast<int16_t>(mixed);
        std::memcpy(dst + 2 * s, &result, 2);
    }
}

int32_t load_s24(const uint8_t* p) {
    const int32_t raw = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    return (raw & 0x800000) ? raw - 0x1000000 : raw;
}

void store_s24(uint8_t* p, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(bits);
    p[1] = static_cast<uint8_t>(bits >> 8);
    p[2] = static_cast<uint8_t>(bits >> 16);
}

// 24-bit packed signed samples in double precision (w widened), truncated toward zero.
void blend_s24(const uint8_t* outgoing, const uint8_t* incoming, uint8_t* dst, int32_t samples,
               float w) {
    const double weight = w;
    const double rest = 1.0 - weight;
    for (int32_t s = 0; s < samples; ++s) {
        const double mixed = static_cast<double>(load_s24(outgoing + 3 * s)) * weight +
                             static_cast<double>(load_s24(incoming + 3 * s)) * rest;
        store_s24(dst + 3 * s, static_cast<int32_t>(mixed));
    }
}

// 32-bit signed samples in double precision (w widened), truncated toward zero.
void blend_s32(const uint8_t* outgoing, const uint8_t* incoming, uint8_t* dst, int32_t samples,
               float w) {
    const double weight = w;
    const double rest = 1.0 - weight;
    for (int32_t s = 0; s < samples; ++s) {
        int32_t out_value, in_value;
        std::memcpy(&out_value, outgoing + 4 * s, 4);
        std::memcpy(&in_value, incoming + 4 * s, 4);
        const double mixed = static_cast<double>(out_value) * weight + static_cast<double>(in_value) * rest;
        const int32_t result = static_cast<int32_t>(mixed);
        std::memcpy(dst + 4 * s, &result, 4);
    }
}

// 32-bit float samples in single precision, not truncated.
void blend_f32(const uint8_t* outgoing, const uint8_t* incoming, uint8_t* dst, int32_t samples,
               float w) {
    const float rest = 1.0f - w;
    for (int32_t s = 0; s < samples; ++s) {
        float out_value, in_value;
        std::memcpy(&out_value, outgoing + 4 * s, 4);
        std::memcpy(&in_value, incoming + 4 * s, 4);
        const float result = out_value * w + in_value * rest;
        std::memcpy(dst + 4 * s, &result, 4);
    }
}

BlendFrame blend_for(int32_t bits_per_sample, bool is_float) {
    switch (bits_per_sample) {
        case 8: return blend_u8;
        case 16: return blend_s16;
        case 24: return blend_s24;
        default: return is_float ? blend_f32 : blend_s32;
    }
}

std::unique_ptr<uint8_t[]> allocate_nothrow(std::size_t bytes) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

// Frames in a 64-bit distance: single-precision quotient truncated toward zero, held within
// +-2147483647 so an absurd time stamp cannot overflow the count.
int32_t gap_in_frames(int64_t gap, float frame_duration) {
    const float frames = static_cast<float>(gap) / frame_duration;
    if (frames >= 2147483648.0f) return kMaxGapFrames;
    if (frames <= -2147483648.0f) return -kMaxGapFrames;
    return static_cast<int32_t>(frames);
}

}  // namespace

AudioRegulator::AudioRegulator(SavedBlockAllocator allocator)
    : m_allocator(allocator ? allocator : allocate_nothrow),
      m_frame_duration(static_cast<float>(1.0 / 48000) * 10000000.0f) {
    for (int32_t i = 0; i < kSeam; ++i) {
        m_seam_weights[i] = static_cast<float>(kSeam - i) / 6.0f;
    }
}

AudioRegulator::~AudioRegulator() = default;

HRESULT AudioRegulator::Init(int32_t sampleRate, int32_t channels, int32_t bitsPerSample, bool isFloat) {
    TRACE_SCOPE("AudioRegulator::Init");
    const bool known_width = bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 ||
                             bitsPerSample == 32;
    const bool positive = sampleRate > 0 && channels > 0;
    const int64_t frame_size = positive ? static_cast<int64_t>(channels) * bitsPerSample / 8 : 0;
    const int64_t bytes_per_second = frame_size * (positive ? sampleRate : 0);
    if (!positive || !known_width || (isFloat && bitsPerSample != 32) || bytes_per_second > INT32_MAX) {
        TRACE("(): refused rate %d, channels %d, bits %d, float %d\n", sampleRate, channels,
              bitsPerSample, isFloat ? 1 : 0);
        return E_FAIL;
    }
    m_sample_rate = sampleRate;
    m_channels = channels;
    m_bits_per_sample = bitsPerSample;
    m_is_float = isFloat;
    m_frame_size = static_cast<int32_t>(frame_size);
    m_bytes_per_second = static_cast<int32_t>(bytes_per_second);
    m_frame_duration = static_cast<float>(1.0 / sampleRate) * 10000000.0f;
    m_small_threshold = static_cast<int32_t>((bytes_per_second * 30 / 1000) / frame_size);
    m_large_threshold = static_cast<int32_t>((bytes_per_second * 50 / 1000) / frame_size);
    // Owed audio was measured and saved in the old format; the next block's measurement
    // accounts for it anew.
    m_nAddSample = 0;
    return S_OK;
}

void AudioRegulator::Reset() {
    m_first = 1;
    m_last_input_size = -1;
    m_regulated_start = 0;
    m_advance = 0;
    m_fraction = 0.0;
    m_measured_gap = 0;
    m_confirmation_count = 0;
    // What was owed belongs to the time line just given up.
    m_nAddSample = 0;
}

bool AudioRegulator::Run(const uint8_t* src, int32_t lInSize, uint8_t* dst, int32_t* plOutSize,
                         REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    TRACE_SCOPE("AudioRegulator::Run");
    if (!plOutSize) return false;
    const int32_t capacity = *plOutSize;
    // Only whole frames that fit the destination are audio; an empty block changes nothing.
    const int32_t usable = std::min(lInSize, capacity);
    const int32_t frames = usable > 0 ? usable / m_frame_size : 0;
    if (!src || !dst || !start || !stop || frames == 0) {
        *plOutSize = 0;
        return false;
    }

    m_silence_mode = 0;
    // The owner fetches owed audio before the next block; whatever it left is given up, and the
    // measurement below sees the time line where the delivered audio really ends.
    m_nAddSample = 0;
    if (m_last_input_size != -1) {
        const int64_t gap = wrapping_sub(*start, wrapping_add(m_regulated_start, m_advance));
        m_measured_gap = gap_in_frames(gap, m_frame_duration);
    }
    m_last_input_size = lInSize;

    const int32_t gap = m_measured_gap;
    const int32_t magnitude = gap < 0 ? -gap : gap;
    if (magnitude > m_large_threshold) {
        m_confirmation_count = 2;
    } else if (magnitude > m_small_threshold) {
        m_confirmation_count = std::min(m_confirmation_count + 1, 2);
    } else {
        m_confirmation_count = 0;
    }
    TRACE("(): gap %d frames, confirmation %d\n", gap, m_confirmation_count);

    const bool confirmed = magnitude > m_small_threshold && m_confirmation_count >= 2;
    if (confirmed && gap > 0) {
        AddSamples(src, frames, dst, plOutSize);
    } else if (confirmed) {
        DropSamples(src, frames, dst, plOutSize);
        if (*plOutSize == 0) return false;
    } else {
        std::memmove(dst, src, static_cast<std::size_t>(frames) * m_frame_size);
        *plOutSize = frames * m_frame_size;
    }
    update_time_line(*plOutSize, m_first != 0, *start, start, stop);
    return m_nAddSample > 0;
}

bool AudioRegulator::RunPending(uint8_t* dst, int32_t* plOutSize, REFERENCE_TIME* start,
                                REFERENCE_TIME* stop) {
    TRACE_SCOPE("AudioRegulator::RunPending");
    if (!plOutSize) return false;
    const int64_t capacity_frames = std::max(*plOutSize, 0) / m_frame_size;
    int64_t frames = std::min<int64_t>(m_nAddSample, capacity_frames);
    if (!dst || !start || !stop || frames <= 0) {
        *plOutSize = 0;
        return false;
    }
    if (m_silence_mode) {
        write_silence(dst, frames);
    } else {
        frames = write_repeats(dst, frames);
    }
    m_nAddSample -= static_cast<int32_t>(frames);
    *plOutSize = static_cast<int32_t>(frames * m_frame_size);
    TRACE("(): %d bytes, %d frames still owed\n", *plOutSize, m_nAddSample);
    update_time_line(*plOutSize, false, 0, start, stop);
    return m_nAddSample > 0;
}

void AudioRegulator::AddSamples(const uint8_t* src, int32_t frames, uint8_t* dst, int32_t* plOutSize) {
    TRACE_SCOPE("AudioRegulator::AddSamples");
    const std::size_t bytes = static_cast<std::size_t>(frames) * m_frame_size;
    *plOutSize = frames * m_frame_size;
    if (!SetTmpBufSize(frames * m_frame_size)) {
        // Without the saved block nothing can be added: the block goes out as it came, nothing
        // is owed, and the next block measures the gap again.
        TRACE("(): no memory for the saved block, %d frames not added\n", m_measured_gap);
        std::memmove(dst, src, bytes);
        return;
    }
    std::memcpy(tmpBuf.get(), src, bytes);
    m_saved_size = frames * m_frame_size;
    m_repeat_frame = kSeam;
    m_nAddSample = m_measured_gap;

    // Repeats need room for a seam at each end of the loop: at least twice the seam.
    if (m_measured_gap <= m_large_threshold && frames >= 2 * kSeam) {
        const std::size_t seam_offset = static_cast<std::size_t>(frames - kSeam) * m_frame_size;
        std::memmove(dst, src, seam_offset);
        CrossFade(tmpBuf.get() + seam_offset, tmpBuf.get(), dst + seam_offset);
    } else {
        m_silence_mode = 1;
        std::memmove(dst, src, bytes);
    }
}

void AudioRegulator::DropSamples(const uint8_t* src, int32_t frames, uint8_t* dst, int32_t* plOutSize) {
    TRACE_SCOPE("AudioRegulator::DropSamples");
    const int32_t kept = frames + m_measured_gap;
    if (kept <= kSeam) {
        *plOutSize = 0;
        return;
    }
    // The block keeps its own last 5 frames, blended into the frames that now precede them.
    const std::size_t seam_offset = static_cast<std::size_t>(kept - kSeam) * m_frame_size;
    const std::size_t tail_offset = static_cast<std::size_t>(frames - kSeam) * m_frame_size;
    std::memmove(dst, src, seam_offset);
    CrossFade(src + seam_offset, src + tail_offset, dst + seam_offset);
    *plOutSize = kept * m_frame_size;
}

void AudioRegulator::CrossFade(const uint8_t* outgoing, const uint8_t* incoming, uint8_t* dst) const {
    const BlendFrame blend = blend_for(m_bits_per_sample, m_is_float);
    for (int32_t i = 0; i < kSeam; ++i) {
        const std::size_t offset = static_cast<std::size_t>(i) * m_frame_size;
        blend(outgoing + offset, incoming + offset, dst + offset, m_channels, m_seam_weights[i]);
    }
}

bool AudioRegulator::SetTmpBufSize(int32_t n) {
    if (n <= tmpBufSize) return true;
    const int64_t size = std::max<int64_t>(n, static_cast<int64_t>(kSeam) * m_frame_size);
    if (size > INT32_MAX) return false;
    // Contents are not kept: release first so the old and new blocks never coexist.
    tmpBuf.reset();
    tmpBufSize = 0;
    m_saved_size = 0;
    tmpBuf = m_allocator(static_cast<std::size_t>(size));
    if (!tmpBuf) return false;
    tmpBufSize = static_cast<int32_t>(size);
    return true;
}

void AudioRegulator::write_silence(uint8_t* dst, int64_t frames) const {
    // Unsigned 8-bit samples rest at 128; every other encoding's zero level is zero bytes.
    std::memset(dst, m_bits_per_sample == 8 ? 128 : 0, static_cast<std::size_t>(frames) * m_frame_size);
}

int64_t AudioRegulator::write_repeats(uint8_t* dst, int64_t frames) {
    // The repeat loop runs over saved frames 5 .. M-1; at each turn its last 5 frames are the
    // seam back into frames 0..4, and the turn that ends the addition keeps them as they were
    // (the next block follows them). One call writes at most up to the end of the turn, so a
    // destination that holds a whole turn gets exactly one turn per call.
    const int32_t f = m_frame_size;
    const int64_t saved_frames = m_saved_size / f;
    const int64_t seam_begin = saved_frames - kSeam;
    const int64_t begin = m_repeat_frame;
    const int64_t end = std::min(saved_frames, begin + frames);
    const bool last_turn = m_nAddSample <= saved_frames - begin;
    const int64_t raw_end = last_turn ? end : std::min(end, seam_begin);
    const uint8_t* saved = tmpBuf.get();
    if (raw_end > begin) {
        std::memcpy(dst, saved + begin * f, static_cast<std::size_t>(raw_end - begin) * f);
    }
    const BlendFrame blend = blend_for(m_bits_per_sample, m_is_float);
    for (int64_t k = std::max(raw_end, begin); k < end; ++k) {
        const int64_t i = k - seam_begin;
        blend(saved + k * f, saved + i * f, dst + (k - begin) * f, m_channels, m_seam_weights[i]);
    }
    m_repeat_frame = static_cast<int32_t>(end == saved_frames ? kSeam : end);
    return end - begin;
}

void AudioRegulator::update_time_line(int32_t bytes, bool anchor, REFERENCE_TIME incoming_start,
                                      REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    const double duration = static_cast<double>(bytes) * static_cast<double>(kUnitsPerSecond) /
                            static_cast<double>(m_bytes_per_second);
    const int64_t whole = static_cast<int64_t>(duration);
    m_fraction = m_fraction + (duration - static_cast<double>(whole));
    const REFERENCE_TIME new_start = anchor ? incoming_start : wrapping_add(m_regulated_start, m_advance);
    m_first = 0;
    m_regulated_start = new_start;
    // The carried unit lands between blocks: this block stops at start + whole, the next one
    // starts one unit later once the fractions add up to a whole unit.
    if (m_fraction >= 1.0) {
        const int64_t carried = static_cast<int64_t>(m_fraction);
        m_advance = whole + carried;
        m_fraction = m_fraction - static_cast<double>(carried);
    } else {
        m_advance = whole;
    }
    *start = new_start;
    *stop = wrapping_add(new_start, whole);
}
