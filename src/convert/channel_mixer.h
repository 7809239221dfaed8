// The fixed rules that change the channel count, applied to the planes of a MonoBuffer
// between a split and a join. Channels are known only by their slot; the rules are written for
// the default speaker orders:
//   slot        0   1   2            3              4          5           6          7
//   4 channels  FL  FR  back left    back right
//   6 channels  FL  FR  front centre low frequency  back left  back right
//   8 channels  FL  FR  front centre low frequency  back left  back right  side left  side right
//
// A rule is chosen once per pair of channel counts; applying it costs no decision per sample.
// For the counts 3, 5 and 7 some rules read a slot that the split did not fill; such a slot
// is silence (0.0 in a down-mix, the zero level of the output encoding in an up-mix), so the
// output never depends on an earlier block.
#pragma once

#include "convert/mono_buffer.h"

#include <array>
#include <cstdint>

// One whole-plane operation of an up-mix.
struct PlaneMove {
    enum Kind : uint8_t { none, copy, clear, swap };
    Kind kind = none;
    int8_t first = 0;   // copy: source slot; clear: first slot; swap: one slot
    int8_t second = 0;  // copy: target slot; clear: last slot (inclusive); swap: the other
};

// Up-mix: works on samples already in the output encoding; only copies, clears and swaps
// whole planes, never scales a sample.
struct UpmixRule {
    int32_t in_channels = 0;
    int32_t out_channels = 0;
    std::array<PlaneMove, 3> moves{};  // in order; kind none ends the list
    uint8_t unfilled_slots = 0;        // bit k: slot k is silenced before the moves
};

namespace channel_mixer_detail {
constexpr PlaneMove copy(int first, int second) { return {PlaneMove::copy, int8_t(first), int8_t(second)}; }
constexpr PlaneMove clear(int first, int last) { return {PlaneMove::clear, int8_t(first), int8_t(last)}; }
constexpr PlaneMove swap(int first, int second) { return {PlaneMove::swap, int8_t(first), int8_t(second)}; }

// Where each slot's content comes from after the moves: a copy duplicates it, a clear replaces
// it by silence (-1), a swap exchanges two.
constexpr std::array<int, 8> slot_origins(const std::array<PlaneMove, 3>& moves) {
    std::array<int, 8> origin = {0, 1, 2, 3, 4, 5, 6, 7};
    for (const PlaneMove& move : moves) {
        switch (move.kind) {
        case PlaneMove::copy: origin[move.second] = origin[move.first]; break;
        case PlaneMove::clear:
            for (int slot = move.first; slot <= move.second; ++slot) origin[slot] = -1;
            break;
        case PlaneMove::swap: {
            const int held = origin[move.first];
            origin[move.first] = origin[move.second];
            origin[move.second] = held;
            break;
        }
        case PlaneMove::none: break;
        }
    }
    return origin;
}

// Slots that the output (slots below m) takes, through the moves, from a slot the split did
// not fill (n and above).
constexpr uint8_t unfilled_slots(int32_t n, int32_t m, const std::array<PlaneMove, 3>& moves) {
    const std::array<int, 8> origin = slot_origins(moves);
    uint8_t mask = 0;
    for (int slot = 0; slot < m && slot < 8; ++slot)
        if (origin[slot] >= n) mask = static_cast<uint8_t>(mask | (1u << origin[slot]));
    return mask;
}

constexpr UpmixRule make_upmix(int32_t n, int32_t m, std::array<PlaneMove, 3> moves) {
    return {n, m, moves, unfilled_slots(n, m, moves)};
}
}  // namespace channel_mixer_detail

// The up-mix rule for n input and m output channels, n < m, both 1 to 8 (any other pair gets
// a rule that moves nothing). The first condition that holds decides.
constexpr UpmixRule upmix_rule(int32_t n, int32_t m) {
    using namespace channel_mixer_detail;
    if (n < 1 || m > kMaxChannels || n >= m) return {n, m, {}, 0};
    if (m == 2) return make_upmix(n, m, {copy(0, 1)});
    if (m == 4) return n == 1 ? make_upmix(n, m, {copy(0, 1), clear(2, 3)}) : make_upmix(n, m, {clear(2, 3)});
    if (m == 6 && n == 1) return make_upmix(n, m, {clear(1, 5), swap(0, 2)});  // mono to the centre
    if (m == 6 && n == 2) return make_upmix(n, m, {clear(2, 5)});
    if (m == 6) return make_upmix(n, m, {clear(4, 5), swap(2, 4), swap(3, 5)});
    if (n == 1) return make_upmix(n, m, {clear(1, 7), swap(0, 2)});
    if (n == 2) return make_upmix(n, m, {clear(2, 7)});
    if (n == 4) return make_upmix(n, m, {clear(4, 7), swap(2, 4), swap(3, 5)});
    return make_upmix(n, m, {clear(6, 7)});
}

// Where each output slot of an up-mix takes its sample from: an input slot, or silence (-1).
// The moves followed slot by slot; a slot the split did not fill is silence. Applying the
// layout frame by frame gives the bytes of the moves on the planes.
struct UpmixLayout {
    std::array<int8_t, 8> source{};  // for output slots 0 to out_channels - 1
};

constexpr UpmixLayout upmix_layout(const UpmixRule& rule) {
    const std::array<int, 8> origin = channel_mixer_detail::slot_origins(rule.moves);
    UpmixLayout layout;
    for (int slot = 0; slot < 8; ++slot)
        layout.source[slot] = static_cast<int8_t>(origin[slot] >= rule.in_channels ? -1 : origin[slot]);
    return layout;
}

// The rule on any planes, the one reading of it: silences the unfilled slots, then runs the
// moves in order. clear(slot) silences a slot, copy(from, to) duplicates one, swap(a, b)
// exchanges two planes (their pointers). upmix() gives it a MonoBuffer, the high levels their
// double planes.
template <class Clear, class Copy, class Swap>
void apply_upmix(const UpmixRule& rule, Clear&& clear, Copy&& copy, Swap&& swap) {
    for (int32_t slot = 0; slot < kMaxChannels; ++slot)
        if (rule.unfilled_slots & (1u << slot)) clear(slot);
    for (const PlaneMove& move : rule.moves) {
        switch (move.kind) {
        case PlaneMove::copy: copy(move.first, move.second); break;
        case PlaneMove::clear:
            for (int32_t slot = move.first; slot <= move.second; ++slot) clear(slot);
            break;
        case PlaneMove::swap: swap(move.first, move.second); break;
        case PlaneMove::none: break;
        }
    }
}

// Silences the rule's unfilled slots, then applies its moves to the first `frames` elements;
// `bits` is the output encoding's width (its silence is 128 at 8 bits).
void upmix(const UpmixRule& rule, MonoBuffer& planes, int32_t frames, int32_t bits);

// Down-mix: works on float planes; folds the surplus channels into the remaining ones with
// fixed single-precision coefficients. No normalisation: the caller clamps afterwards.
inline constexpr float kDownmixMain = 0.707f;      // front pair and LFE into mono; centre, back and side into neighbours
inline constexpr float kDownmixHalf = 0.5f;        // back into mono, side into stereo, LFE into stereo and quad
inline constexpr float kDownmixSideMono = 0.354f;  // side channels into mono

struct DownmixRule {
    using Frames = void (*)(MonoBuffer& planes, int32_t frames);
    int32_t in_channels = 0;
    int32_t out_channels = 0;
    Frames mix = nullptr;        // the arithmetic, frame by frame, in place in the planes
    bool swap_back_pairs = false;  // afterwards slots 2 and 4, 3 and 5 exchange planes
    uint8_t unfilled_slots = 0;  // bit k: slot k is read but not filled by the split; set to 0.0
};

// The down-mix rule for n input and m output channels, n > m, both 1 to 8 (any other pair
// gets a rule that changes nothing). The first condition that holds decides.
DownmixRule downmix_rule(int32_t n, int32_t m);

// Sets the rule's unfilled slots to 0.0, then mixes the first `frames` frames: afterwards
// slots 0 to m - 1 hold the output channels.
void downmix(const DownmixRule& rule, MonoBuffer& planes, int32_t frames);

// The most any output of the rule reaches, in its own single-precision arithmetic, when every
// input channel is at full scale: the largest sum of one output's coefficients (all of them
// are positive, and rounding is monotonic, so no input in [-1, 1] gives more). 1 and above
// for every rule; exactly 1 for a rule that mixes nothing. Allocates.
float downmix_peak(const DownmixRule& rule);

// The factor that scales the rule's outputs so none can exceed full scale: the largest float
// g with downmix_peak(rule) x g <= 1, and 1 where the rule cannot exceed it.
float downmix_normalizing_gain(const DownmixRule& rule);
