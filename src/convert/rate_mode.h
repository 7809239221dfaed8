// The contract of a resampling algorithm behind Resample. Resample reduces the rates to L / M,
// chooses the mode and owns the post filter; a mode owns all the history and scratch of its
// algorithm, so any split of a stream into calls gives the bytes of one call, and hands every
// block it computes to its OutputStage. A new algorithm is a new pair of files implementing
// this and a branch in Resample::init.
#pragma once

#include "convert/kernel_set.h"
#include "convert/output_stage.h"
#include "convert/sample_codec.h"

#include <cstdint>

class LowPassFilter;

// What a mode is built for. Samples are decoded and encoded in the mode's own form of the
// format (3-byte data: see SampleFormat).
struct RateSetup {
    int32_t up = 1;             // L = output rate / gcd
    int32_t down = 1;           // M = input rate / gcd, L != M
    int32_t in_rate = 1;        // Hz
    int32_t out_rate = 1;       // Hz
    int32_t channels = 2;       // C, 1 to kMaxChannels
    int32_t width = 2;          // bytes per sample, 1 to 4
    bool is_float = false;      // IEEE float samples (width 4 only)
    const KernelSet* kernels = nullptr;   // for the processor and the summation order
    LowPassFilter* post_filter = nullptr; // null: the mode encodes its values itself
    int64_t* clipped = nullptr;           // counts the values the format cannot hold; null: not counted
};

// What every mode converts through: the ratio and frame shape, the kernel set, the decoder of
// the mode's form of the sample format and the output stage in that form.
struct ModeIo {
    ModeIo(const RateSetup& setup, SampleFormat format)
        : up(setup.up),
          down(setup.down),
          channels(setup.channels),
          width(setup.width),
          kernels(*setup.kernels),
          decoder(setup.kernels->codec(format)),
          output(*setup.kernels, format, setup.channels, setup.width, setup.post_filter, setup.clipped) {}

    int32_t up;                 // L
    int32_t down;               // M
    int32_t channels;           // C
    int32_t width;              // bytes per sample
    const KernelSet& kernels;
    const BlockCodec& decoder;
    OutputStage output;
};

class RateMode {
public:
    virtual ~RateMode() = default;

    // Converts `frames` (at least 1) whole interleaved input frames of in and writes the
    // output frames from the start of out; returns the output frames written.
    virtual int32_t process(const uint8_t* in, int64_t frames, uint8_t* out) = 0;
    // Discards all history: the next call starts from silence, as a new mode would.
    virtual void reset() = 0;
    // The most output frames `frames` input frames can give, whatever came before.
    virtual int64_t largest_output(int64_t frames) const = 0;
    // The mode's position counter, for diagnostics: constrained mode's step counter, the
    // cubic mode's decimation ring slot.
    virtual uint32_t position() const = 0;
};

// ceil(frames x L / M): no mode writes more.
inline int64_t largest_output_of(int64_t frames, int32_t L, int32_t M) {
    return (frames * L + M - 1) / M;
}
