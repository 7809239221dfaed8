#include "convert/channel_mixer.h"

#include <algorithm>
#include <cmath>

namespace {

// Short names for the coefficients, so that each rule reads as its sum.
constexpr float kMain = kDownmixMain;
constexpr float kHalf = kDownmixHalf;
constexpr float kSide = kDownmixSideMono;

using Slots = std::array<float*, MonoBuffer::kSlots>;

// Runs `rule` for every frame index with the slot planes; the rule reads all it needs of a
// frame before it writes, so mixing in place is safe.
template <class Rule>
void each_frame(MonoBuffer& planes, int32_t frames, Rule rule) {
    Slots s;
    for (int32_t slot = 0; slot < MonoBuffer::kSlots; ++slot) s[slot] = planes.channel(slot);
    for (int32_t k = 0; k < frames; ++k) rule(s, k);
}

// The mixing arithmetic, one function per rule. Every sum runs left to right in single
// precision exactly as written; another grouping changes the output bits.
void stereo_to_mono(MonoBuffer& p, int32_t frames) {
    each_frame(p, frames, [](const Slots& s, int32_t k) { s[0][k] = s[0][k] * kMain + s[1][k] * kMain; });
}
void quad_to_mono(MonoBuffer& p, int32_t frames) {
    each_frame(p, frames, [](const Slots& s, int32_t k) {
        s[0][k] = s[0][k] * kMain + s[1][k] * kMain + s[2][k] * kHalf + s[3][k] * kHalf;
    });
}
void six_to_mono(MonoBuffer& p, int32_t frames) {
    each_frame(p, frames, [](const Slots& s, int32_t k) {
        s[0][k] = s[0][k] * kMain + s[1][k] * kMain + s[4][k] * kHalf + s[5][k] * kHalf + s[3][k] * kMain + s[2][k];
    });
}
void eight_to_mono(MonoBuffer& p, int32_t frames) {
    each_frame(p, frames, [](const Slots& s, int32_t k) {
        s[0][k] = s[0][k] * kMain + s[1][k] * kMain + s[4][k] * kHalf + s[5][k] * kHalf + s[6][k] * kSide + s[7][k] * kSide +
                  s[3][k] * kMain + s[2][k];
    });
}
void quad_to_stereo(MonoBuffer& p, int32_t frames) {
    each_frame(p, frames, [](const Slots& s, int32_t k) {
        s[0][k] = s[2][k] * kMain + s[0][k];
        s[1][k] = s[3][k] * kMain + s[1][k];
    });
}
void six_to_stereo(MonoBuffer& p, int32_t frames) {
    each_frame(p, frames, [](const Slots& s, int32_t k) {
        const float centre = s[2][k] * kMain, lfe = s[3][k] * kHalf;
        s[0][k] = s[4][k] * kMain + centre + lfe + s[0][k];
        s[1][k] = s[5][k] * kMain + centre + lfe + s[1][k];
    });
}
void eight_to_stereo(MonoBuffer& p, int32_t frames) {
    each_frame(p, frames, [](const Slots& s, int32_t k) {
        const float centre = s[2][k] * kMain, lfe = s[3][k] * kHalf;
        s[0][k] = s[4][k] * kMain + centre + s[6][k] * kHalf + lfe + s[0][k];
        s[1][k] = s[5][k] * kMain + centre + s[7][k] * kHalf + lfe + s[1][k];
    });
}
// The back pair then moves to slots 2 and 3 by plane swaps (DownmixRule::swap_back_pairs).
void six_to_quad(MonoBuffer& p, int32_t frames) {
    each_frame(p, frames, [](const Slots& s, int32_t k) {
        const float centre = s[2][k] * kMain, lfe = s[3][k] * kHalf;
        s[0][k] = centre + lfe + s[0][k];
        s[1][k] = centre + lfe + s[1][k];
    });
}
void eight_to_quad(MonoBuffer& p, int32_t frames) {
    each_frame(p, frames, [](const Slots& s, int32_t k) {
        const float centre = s[2][k] * kMain, lfe = s[3][k] * kHalf;
        const float back_left = s[6][k] * kMain + s[4][k], back_right = s[7][k] * kMain + s[5][k];
        s[0][k] = centre + lfe + s[0][k];
        s[1][k] = centre + lfe + s[1][k];
        s[2][k] = back_left;
        s[3][k] = back_right;
    });
}
// Side channels into the back pair; the slots below keep their values. Only slots below the
// output count are computed: the others are not part of the output.
void sides_into_back_left(MonoBuffer& p, int32_t frames) {
    each_frame(p, frames, [](const Slots& s, int32_t k) { s[4][k] = s[6][k] * kMain + s[4][k]; });
}
void sides_into_back(MonoBuffer& p, int32_t frames) {
    each_frame(p, frames, [](const Slots& s, int32_t k) {
        s[4][k] = s[6][k] * kMain + s[4][k];
        s[5][k] = s[7][k] * kMain + s[5][k];
    });
}

uint8_t slots_below(int32_t count) { return static_cast<uint8_t>((1u << count) - 1u); }

DownmixRule make_downmix(int32_t n, int32_t m, DownmixRule::Frames mix, uint8_t reads, bool swap_back_pairs = false) {
    return {n, m, mix, swap_back_pairs, static_cast<uint8_t>(reads & ~slots_below(n))};
}

constexpr uint8_t kAllSlots = 0xFF;

}  // namespace

DownmixRule downmix_rule(int32_t n, int32_t m) {
    if (m < 1 || n > 8 || n <= m) return {n, m, nullptr, false, 0};
    if (m == 1 && n == 2) return make_downmix(n, m, stereo_to_mono, slots_below(2));
    if (m == 1 && n == 4) return make_downmix(n, m, quad_to_mono, slots_below(4));
    if (m == 1 && n == 6) return make_downmix(n, m, six_to_mono, slots_below(6));
    if (m == 1) return make_downmix(n, m, eight_to_mono, kAllSlots);
    if (m == 2 && n == 4) return make_downmix(n, m, quad_to_stereo, slots_below(4));
    if (m == 2 && n == 6) return make_downmix(n, m, six_to_stereo, slots_below(6));
    if (m == 2) return make_downmix(n, m, eight_to_stereo, kAllSlots);
    if (m == 4 && n == 6) return make_downmix(n, m, six_to_quad, slots_below(6), true);
    if (m == 4) return make_downmix(n, m, eight_to_quad, kAllSlots);
    // Any other output count keeps its slots, with the sides folded into the back pair where
    // the output has one.
    if (m == 5) return make_downmix(n, m, sides_into_back_left, static_cast<uint8_t>(slots_below(5) | 0x40));
    if (m > 5) return make_downmix(n, m, sides_into_back, static_cast<uint8_t>(slots_below(m) | 0xC0));
    return make_downmix(n, m, nullptr, slots_below(m));
}

void downmix(const DownmixRule& rule, MonoBuffer& planes, int32_t frames) {
    if (frames <= 0) return;
    for (int32_t slot = 0; slot < MonoBuffer::kSlots; ++slot)
        if (rule.unfilled_slots & (1u << slot)) planes.clear_channel(slot, frames, 32);
    if (rule.mix != nullptr) rule.mix(planes, frames);
    if (rule.swap_back_pairs) {
        planes.swap_channels(2, 4);
        planes.swap_channels(3, 5);
    }
}

void upmix(const UpmixRule& rule, MonoBuffer& planes, int32_t frames, int32_t bits) {
    if (frames <= 0) return;
    apply_upmix(
        rule, [&](int32_t slot) { planes.clear_channel(slot, frames, bits); },
        [&](int32_t from, int32_t to) { planes.copy_channel(from, to, frames); },
        [&](int32_t a, int32_t b) { planes.swap_channels(a, b); });
}

float downmix_peak(const DownmixRule& rule) {
    // One frame with every channel the input has at 1.0; the slots it does not have stay 0.0,
    // as the rule reads them.
    MonoBuffer probe;
    probe.resize(1);
    for (int32_t slot = 0; slot < MonoBuffer::kSlots; ++slot) probe.channel(slot)[0] = slot < rule.in_channels ? 1.0f : 0.0f;
    downmix(rule, probe, 1);
    float peak = 1.0f;
    for (int32_t slot = 0; slot < rule.out_channels && slot < MonoBuffer::kSlots; ++slot)
        peak = std::max(peak, std::fabs(probe.channel(slot)[0]));
    return peak;
}

float downmix_normalizing_gain(const DownmixRule& rule) {
    const float peak = downmix_peak(rule);
    if (peak <= 1.0f) return 1.0f;
    float gain = 1.0f / peak;
    while (peak * gain > 1.0f) gain = std::nextafter(gain, 0.0f);
    return gain;
}
