#include "convert/mono_buffer.h"

#include "trace/trace.h"

#include <cstring>
#include <type_traits>

namespace {

using Planes = std::array<uint8_t*, MonoBuffer::kSlots>;

// How one sample moves between an interleaved frame and element k of its plane. Planes are
// addressed as bytes so that the packed 8- and 16-bit layouts need no cast of the float array.
struct Raw8 {
    // kBytes is the step on the interleaved side only. The step inside a plane is part of split
    // and join: 1 byte here, 2 for Raw16, 4 for Raw24 and Raw32.
    static constexpr int32_t kBytes = 1;
    static void split(const uint8_t* s, uint8_t* plane, int32_t k) { plane[k] = s[0]; }
    static void join(const uint8_t* plane, int32_t k, uint8_t* d) { d[0] = plane[k]; }
};
struct Raw16 {
    static constexpr int32_t kBytes = 2;
    static void split(const uint8_t* s, uint8_t* plane, int32_t k) { std::memcpy(plane + 2 * k, s, 2); }
    static void join(const uint8_t* plane, int32_t k, uint8_t* d) { std::memcpy(d, plane + 2 * k, 2); }
};
struct Raw24 {
    static constexpr int32_t kBytes = 3;
    static void split(const uint8_t* s, uint8_t* plane, int32_t k) {
        // The sample fills the upper three bytes and the lowest stays zero, so the element reads
        // as a 32-bit integer 256 times the sample. Bytes 56 34 12 (hex) become 0x12345600.
        const uint32_t element = (uint32_t{s[0]} << 8) | (uint32_t{s[1]} << 16) | (uint32_t{s[2]} << 24);
        std::memcpy(plane + 4 * k, &element, 4);
    }
    // The arithmetic shift right by 8 keeps the three upper bytes: they are the sample.
    static void join(const uint8_t* plane, int32_t k, uint8_t* d) {
        uint32_t element;
        std::memcpy(&element, plane + 4 * k, 4);
        d[0] = static_cast<uint8_t>(element >> 8);
        d[1] = static_cast<uint8_t>(element >> 16);
        d[2] = static_cast<uint8_t>(element >> 24);
    }
};
struct Raw32 {
    static constexpr int32_t kBytes = 4;
    // The four bytes move unchanged, so this serves integer and float samples alike.
    static void split(const uint8_t* s, uint8_t* plane, int32_t k) { std::memcpy(plane + 4 * k, s, 4); }
    static void join(const uint8_t* plane, int32_t k, uint8_t* d) { std::memcpy(d, plane + 4 * k, 4); }
};

void put_float(uint8_t* plane, int32_t k, float v) { std::memcpy(plane + 4 * k, &v, 4); }

struct FloatFrom8 {
    static constexpr int32_t kBytes = 1;
    static void split(const uint8_t* s, uint8_t* plane, int32_t k) {
        // 128 is the midpoint of unsigned 8-bit data: 0 gives -1.0, 128 gives 0.0 and 255 gives
        // 127 / 128 = 0.9921875.
        put_float(plane, k, static_cast<float>(int32_t{s[0]} - 128) / 128.0f);
    }
};
struct FloatFrom16 {
    static constexpr int32_t kBytes = 2;
    static void split(const uint8_t* s, uint8_t* plane, int32_t k) {
        // Built low byte first, then narrowed to 16 bits so that the top bit becomes the sign:
        // bytes 00 80 (hex) give -32768, hence -1.0.
        const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(s[0] | (s[1] << 8)));
        put_float(plane, k, static_cast<float>(v) / 32768.0f);
    }
};
struct FloatFrom24 {
    static constexpr int32_t kBytes = 3;
    static void split(const uint8_t* s, uint8_t* plane, int32_t k) {
        // Placing the sample in the upper three bytes puts its sign bit at bit 31, and the signed
        // shift below then extends it. Bytes FF FF FF give 0xFFFFFF00, which is -256, and shifted
        // right by 8 that is -1.
        const uint32_t u = (uint32_t{s[0]} << 8) | (uint32_t{s[1]} << 16) | (uint32_t{s[2]} << 24);
        put_float(plane, k, static_cast<float>(static_cast<int32_t>(u) >> 8) / 8388608.0f);
    }
};
struct FloatFrom32Integer {
    static constexpr int32_t kBytes = 4;
    static void split(const uint8_t* s, uint8_t* plane, int32_t k) {
        int32_t v;
        std::memcpy(&v, s, 4);
        // A float keeps 24 significant bits, so the largest inputs round up: 2147483647 becomes
        // exactly 1.0, which the narrower formats never reach.
        put_float(plane, k, static_cast<float>(v) / 2147483648.0f);
    }
};
using FloatFrom32Float = Raw32;

// Invariant: s points at sample c of frame k; samples are visited frame by frame, slot by slot.
// The channel count is a constant of each instance, so the compiler unrolls the moves; the
// interleaved side never overlaps the planes (they are this buffer's own), which restrict
// tells it.
template <class Sample, int32_t C>
void split_frames_of(const uint8_t* __restrict s, int32_t frames, const Planes& planes) {
    for (int32_t k = 0; k < frames; ++k)
        for (int32_t c = 0; c < C; ++c, s += Sample::kBytes) Sample::split(s, planes[c], k);
}

template <class Sample, int32_t C>
void join_frames_of(const Planes& planes, int32_t frames, uint8_t* __restrict d) {
    // Writes frames * C * kBytes bytes without gaps. d must not point into the planes, since
    // restrict promises the compiler that they do not overlap.
    for (int32_t k = 0; k < frames; ++k)
        for (int32_t c = 0; c < C; ++c, d += Sample::kBytes) Sample::join(planes[c], k, d);
}

// The same moves for a count known only at run time: the channels beyond the mixing rules'
// eight, which only the high levels convert.
template <class Sample>
void split_frames_wide(const uint8_t* __restrict s, int32_t channels, int32_t frames, const Planes& planes) {
    for (int32_t k = 0; k < frames; ++k)
        for (int32_t c = 0; c < channels; ++c, s += Sample::kBytes) Sample::split(s, planes[c], k);
}

template <class Sample>
void join_frames_wide(const Planes& planes, int32_t channels, int32_t frames, uint8_t* __restrict d) {
    for (int32_t k = 0; k < frames; ++k)
        for (int32_t c = 0; c < channels; ++c, d += Sample::kBytes) Sample::join(planes[c], k, d);
}

// f(std::integral_constant<int32_t, C>) for the channel count C, 1 to 8 (larger counts take
// the _wide loops; reserve() refuses counts beyond the slots).
template <class F>
void with_channel_count(int32_t channels, const F& f) {
    // interleave() does not go through reserve() and makes the same range check itself. A count
    // without a case would simply do nothing.
    switch (channels) {
    case 1: return f(std::integral_constant<int32_t, 1>{});
    case 2: return f(std::integral_constant<int32_t, 2>{});
    case 3: return f(std::integral_constant<int32_t, 3>{});
    case 4: return f(std::integral_constant<int32_t, 4>{});
    case 5: return f(std::integral_constant<int32_t, 5>{});
    case 6: return f(std::integral_constant<int32_t, 6>{});
    case 7: return f(std::integral_constant<int32_t, 7>{});
    case 8: return f(std::integral_constant<int32_t, 8>{});
    }
}

template <class Sample>
void split_frames(const uint8_t* s, int32_t channels, int32_t frames, const Planes& planes) {
    if (channels > kMaxChannels) return split_frames_wide<Sample>(s, channels, frames, planes);
    with_channel_count(channels, [&](auto C) { split_frames_of<Sample, C()>(s, frames, planes); });
}

template <class Sample>
void join_frames(const Planes& planes, int32_t channels, int32_t frames, uint8_t* d) {
    if (channels > kMaxChannels) return join_frames_wide<Sample>(planes, channels, frames, d);
    with_channel_count(channels, [&](auto C) { join_frames_of<Sample, C()>(planes, frames, d); });
}

}  // namespace

void MonoBuffer::resize(int32_t frames) {
    TRACE_LINE("MonoBuffer::resize");
    // A negative count acts as zero, which releases every plane and leaves the slots null.
    if (frames < 0) frames = 0;
    // All new planes exist before any old one goes, so a failed allocation leaves the buffer
    // as it was.
    std::array<std::unique_ptr<float[]>, kSlots> planes;
    if (frames > 0)
        for (auto& plane : planes) plane = std::make_unique<float[]>(static_cast<size_t>(frames));
    // The old samples are not carried over: the new planes start zeroed, and pointers obtained
    // earlier from channel() dangle from here on.
    m_planes = std::move(planes);
    m_capacity = frames;
}

bool MonoBuffer::reserve(int32_t channels, int32_t frames) {
    if (channels < 1 || channels > kSlots || frames <= 0) return false;
    // Capacity only grows here. With room for 512 frames, a request for 480 keeps the planes and
    // whatever lies past frame 480, while one for 1024 replaces all of them, including slots
    // beyond channels.
    if (frames > m_capacity) resize(frames);
    return true;
}

namespace {
Planes byte_planes(const std::array<std::unique_ptr<float[]>, MonoBuffer::kSlots>& planes) {
    Planes bytes;
    // These are borrowed pointers that a resize() invalidates, so callers take them only after
    // reserve().
    for (int32_t c = 0; c < MonoBuffer::kSlots; ++c) bytes[c] = reinterpret_cast<uint8_t*>(planes[c].get());
    return bytes;
}
}  // namespace

void MonoBuffer::deinterleave(const uint8_t* source, int32_t channels, int32_t bits, int32_t frames) {
    // A null source or a refused size returns before any plane is touched.
    if (source == nullptr || !reserve(channels, frames)) return;
    const Planes planes = byte_planes(m_planes);
    // Any width other than 8, 16 or 24 is handled as 32 bits.
    switch (bits) {
    case 8: split_frames<Raw8>(source, channels, frames, planes); break;
    case 16: split_frames<Raw16>(source, channels, frames, planes); break;
    case 24: split_frames<Raw24>(source, channels, frames, planes); break;
    default: split_frames<Raw32>(source, channels, frames, planes); break;
    }
}

void MonoBuffer::deinterleave_float(const uint8_t* source, int32_t channels, int32_t bits, int32_t frames,
                                    bool sourceIsFloat) {
    TRACE_LINE("MonoBuffer::deinterleave_float");
    if (source == nullptr || !reserve(channels, frames)) return;
    const Planes planes = byte_planes(m_planes);
    switch (bits) {
    case 8: split_frames<FloatFrom8>(source, channels, frames, planes); break;
    case 16: split_frames<FloatFrom16>(source, channels, frames, planes); break;
    case 24: split_frames<FloatFrom24>(source, channels, frames, planes); break;
    default:
        // The flag matters only for this width; the 8-, 16- and 24-bit cases read integers
        // whatever it says.
        if (sourceIsFloat)
            split_frames<FloatFrom32Float>(source, channels, frames, planes);
        else
            split_frames<FloatFrom32Integer>(source, channels, frames, planes);
        break;
    }
}

void MonoBuffer::interleave(int32_t channels, int32_t bits, int32_t frames, uint8_t* destination) const {
    TRACE_LINE("MonoBuffer::interleave");
    // This method is const and cannot grow the planes, so the count is limited first and a result
    // of zero ends the call.
    frames = frames_within(frames);
    if (destination == nullptr || channels < 1 || channels > kSlots || frames == 0) return;
    const Planes planes = byte_planes(m_planes);
    // bits names the layout in the planes as well as the output width. After deinterleave_float()
    // only the 32-bit case returns whole floats; 8 would emit the single bytes of those floats as
    // samples.
    switch (bits) {
    case 8: join_frames<Raw8>(planes, channels, frames, destination); break;
    case 16: join_frames<Raw16>(planes, channels, frames, destination); break;
    case 24: join_frames<Raw24>(planes, channels, frames, destination); break;
    default: join_frames<Raw32>(planes, channels, frames, destination); break;
    }
}

void MonoBuffer::clear_channel(int32_t slot, int32_t frames, int32_t bits) {
    frames = frames_within(frames);
    if (!valid_slot(slot) || frames == 0) return;
    // Silence is 128 in unsigned 8-bit data and zero bytes in the other layouts. The fill is sized
    // for 4-byte elements, so 100 frames clear 400 bytes, which in the packed 8-bit layout reaches
    // past frame 100. A plane of converted floats needs bits other than 8 to become 0.0.
    std::memset(m_planes[slot].get(), bits == 8 ? 128 : 0, static_cast<size_t>(frames) * sizeof(float));
}

void MonoBuffer::copy_channel(int32_t fromSlot, int32_t toSlot, int32_t frames) {
    frames = frames_within(frames);
    // Equal slots return early because memcpy does not allow overlapping ranges.
    if (!valid_slot(fromSlot) || !valid_slot(toSlot) || fromSlot == toSlot || frames == 0) return;
    // Copying four bytes per frame covers every layout, the packed ones included.
    std::memcpy(m_planes[toSlot].get(), m_planes[fromSlot].get(), static_cast<size_t>(frames) * sizeof(float));
}

void MonoBuffer::swap_channels(int32_t slotA, int32_t slotB) {
    if (!valid_slot(slotA) || !valid_slot(slotB)) return;
    // Only the pointers change places, so the cost does not depend on the length and whole planes
    // are exchanged. A pointer taken earlier from channel() stays with its memory, which now
    // belongs to the other slot.
    m_planes[slotA].swap(m_planes[slotB]);
}

// The result is null for an invalid slot and also while the buffer has no capacity.
float* MonoBuffer::channel(int32_t slot) { return valid_slot(slot) ? m_planes[slot].get() : nullptr; }

const float* MonoBuffer::channel(int32_t slot) const { return valid_slot(slot) ? m_planes[slot].get() : nullptr; }
