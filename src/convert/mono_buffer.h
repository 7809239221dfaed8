// Per-channel sample planes (up to 32) that interleaved frames are split into and joined back from;
// the channel mixer works on the planes between a split and a join. Slot k is the k-th sample
// of a frame. Planes grow only, so steady streaming allocates nothing.
//
// Every plane holds `capacity` elements of 4 bytes. What an element holds depends on the split:
//   deinterleave, 8 bits:   the raw bytes, packed (byte k of the plane is frame k)
//   deinterleave, 16 bits:  the raw 16-bit samples, packed
//   deinterleave, 24 bits:  the sample shifted left by 8 (its three bytes on top, low byte 0)
//   deinterleave, 32 bits:  the 32-bit pattern unchanged (integer or float)
//   deinterleave_float:     the sample as a float, nominally -1.0 to 1.0
// Slots and frame counts beyond the planes are ignored rather than written out of bounds.
#pragma once

#include "convert/engine_limits.h"

#include <array>
#include <cstdint>
#include <memory>

class MonoBuffer {
public:
    static constexpr int32_t kSlots = kMaxQualityChannels;  // one plane per channel

    // Replaces all planes by new ones of `frames` elements; contents are undefined.
    void resize(int32_t frames);
    // Splits `frames` interleaved frames of `channels` samples of `bits` (8, 16, 24; any
    // other width is taken as 32) into slots 0 to channels - 1, growing the planes if needed.
    void deinterleave(const uint8_t* source, int32_t channels, int32_t bits, int32_t frames);
    // The same split with every sample converted to float: 8 bits (b - 128) / 128, 16 bits
    // s / 32768, 24 bits s / 8388608, 32-bit integers s / 2147483648; 32-bit float copied.
    void deinterleave_float(const uint8_t* source, int32_t channels, int32_t bits, int32_t frames,
                            bool sourceIsFloat);
    // Writes `frames` frames of slots 0 to channels - 1 at `bits` (as split) from the start of
    // `destination`.
    void interleave(int32_t channels, int32_t bits, int32_t frames, uint8_t* destination) const;

    // Fills the first `frames` elements of a slot with the silence of `bits`: bytes of 128 at
    // 8 bits, zero bytes otherwise (0 and 0.0f).
    void clear_channel(int32_t slot, int32_t frames, int32_t bits);
    void copy_channel(int32_t fromSlot, int32_t toSlot, int32_t frames);
    // Exchanges the planes themselves; no sample moves.
    void swap_channels(int32_t slotA, int32_t slotB);
    // The slot's plane as floats, for the down-mix arithmetic; null before the first split.
    float* channel(int32_t slot);
    const float* channel(int32_t slot) const;

    int32_t capacity() const { return m_capacity; }

private:
    bool valid_slot(int32_t slot) const { return slot >= 0 && slot < kSlots; }
    // Frames an operation may touch: never more than the planes hold.
    int32_t frames_within(int32_t frames) const {
        return frames < 0 ? 0 : (frames > m_capacity ? m_capacity : frames);
    }
    bool reserve(int32_t channels, int32_t frames);

    std::array<std::unique_ptr<float[]>, kSlots> m_planes;
    int32_t m_capacity = 0;  // elements in every plane; grows only through the splits
};
