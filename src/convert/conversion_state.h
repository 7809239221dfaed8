// What every conversion FormatConverter holds answers to, whichever wing built it: the exact
// states (format_converter.cpp), the identical-record copy, and QualityConverter at high and
// very high. FormatConverter holds one of them and forwards every call; no caller, and no
// method of the converter, asks which one it is.
#pragma once

#include "convert/quality.h"

#include <cstdint>
#include <string>

// Which way the channel count goes, and how the stages of a conversion are set up (for tests
// and describe()).
enum class ConversionKind { none, same, upmix, downmix };
struct ConversionSummary {
    ConversionKind kind = ConversionKind::none;
    int32_t size_ratio = 0;          // work buffer multiplier, 1 to 25 (exact states)
    bool bit_depth_stage = false;
    int32_t work_buffer_bytes = 0;   // capacity, grows only
    int32_t mix_buffer_bytes = 0;    // capacity, exact down-mix state only
    bool equal_rates = false;        // the rate stage copies
    bool constrained = false;        // polyphase FIR; otherwise cubic interpolation
    int32_t up_factor = 0;           // L
    int32_t down_factor = 0;         // M
    int32_t prototype_taps = 0;      // N, 0 in cubic mode; taps per phase at high and very high
    tarvelo::Quality level = tarvelo::Quality::exact;
};

class ConversionState {
public:
    virtual ~ConversionState() = default;

    // Converts `bytes` of input and returns the bytes written to `out`: for F input frames at
    // most max_output_frames(F) frames.
    virtual int32_t convert(const uint8_t* in, int32_t bytes, uint8_t* out) = 0;
    // Writes the stream's tail (at most max_output_frames(0) frames) and returns its bytes; a
    // state that holds no tail writes nothing and keeps its history.
    virtual int32_t flush(uint8_t* out) = 0;
    // Discards the history, as after a seek; the clip count stays. May throw std::bad_alloc
    // (the exact states are built anew), and the state is then unusable.
    virtual void reset() = 0;
    // The most frames one convert call of `input_frames` frames writes.
    virtual int64_t max_output_frames(int64_t input_frames) const = 0;
    // Samples saturated because their format could not hold them, since the state was built.
    virtual int64_t clipped_samples() const = 0;
    // One line for the command line's -v: the stages and how each is set up.
    virtual std::string describe() const = 0;
    // The stages' set-up as fields; the level is the converter's to fill in.
    virtual void summarize(ConversionSummary& summary) const = 0;
};

// The kind a pair of channel counts gives.
constexpr ConversionKind conversion_kind(int32_t in_channels, int32_t out_channels) {
    return out_channels > in_channels   ? ConversionKind::upmix
           : out_channels < in_channels ? ConversionKind::downmix
                                        : ConversionKind::same;
}

// "up-mix", "down-mix", "same-channel", as describe() writes them.
constexpr const char* conversion_kind_name(ConversionKind kind) {
    switch (kind) {
    case ConversionKind::upmix: return "up-mix";
    case ConversionKind::downmix: return "down-mix";
    case ConversionKind::same:
    case ConversionKind::none: break;
    }
    return "same-channel";
}
