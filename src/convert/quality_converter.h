// The whole conversion at the high and very-high levels, the counterpart of FormatConverter's
// exact states: the input split into float planes, the channel count changed by the exact
// path's rules (a down-mix before the rate, an up-mix after it), the polyphase mode, and the
// output encoding, rounded to nearest and saturated only where an integer cannot hold a value.
// A down-mix is scaled as a whole so that no output can exceed full scale (unless asked not to).
// 8- and 16-bit outputs get TPDF dither of 1 LSB peak on each side (unless turned off) from a
// seeded hash of each sample's position, so a conversion repeats bit for bit; a sample that is
// already one of the output's integers (a copy, an up-mixed slot, silence) is written as it is,
// since dither only masks an error that rounding makes. 24- and 32-bit outputs are rounded
// without it; float outputs are the values themselves, never clamped.
//
// Input is taken in blocks of at most QualityResampler::block_frames(): every buffer is
// allocated on construction and steady streaming allocates nothing.
#pragma once

#include "convert/channel_mixer.h"
#include "convert/conversion_state.h"
#include "convert/mono_buffer.h"
#include "convert/quality.h"
#include "convert/quality_kernels.h"
#include "convert/quality_resampler.h"
#include "convert/wave_types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QualityConverter final : public ConversionState {
public:
    struct Options {
        tarvelo::Quality level = tarvelo::Quality::high;  // high or very_high
        bool dither = true;             // at 8 and 16 output bits
        InstructionSet isa = InstructionSet::vector128;
        // A down-mix scaled so that no output can exceed full scale for any input in range;
        // false keeps the exact path's coefficients, whose sums may pass it.
        bool normalize_downmix = true;
    };

    // Records already checked as convertible (FormatConverter does). Throws std::bad_alloc.
    QualityConverter(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output, const Options& options);
    ~QualityConverter() override;
    QualityConverter(const QualityConverter&) = delete;
    QualityConverter& operator=(const QualityConverter&) = delete;

    // Converts `bytes` of input (whole frames; a partial frame at the end is ignored) and returns
    // the bytes written: at most max_output_frames(frames) frames.
    int32_t convert(const uint8_t* in, int32_t bytes, uint8_t* out) override;
    // Writes the end of the stream's tail and starts a new stream from silence (the dither's
    // sequence starts again too).
    int32_t flush(uint8_t* out) override;
    // A new stream from silence without the tail.
    void reset() override;

    // ceil(F x out / in) for one convert call of F frames, and never less than flush writes.
    int64_t max_output_frames(int64_t input_frames) const override;
    // Samples an integer output could not hold since construction.
    int64_t clipped_samples() const override { return m_encoder.clipped; }
    // The stage whose stopband starts at the lower Nyquist frequency.
    const QualityDesign& design() const { return m_resampler.sharp_design(); }
    const QualityKernelSet& kernels() const { return m_resampler.kernels(); }
    bool dither() const { return m_encoder.dither; }
    // The factor on every down-mixed output: 1 without normalising or without a down-mix.
    float downmix_gain() const { return m_downmix_gain; }
    // The level, the filter's design and the output's rounding, for describe().
    std::string describe_filter() const;
    // The filter's line, then the state kind, the records and the mixer.
    std::string describe() const override;
    // The kind, the pair's L / M in lowest terms and the taps of the sharp stage.
    void summarize(ConversionSummary& summary) const override;

    // The output encoding's state: the dither's position, its switch and the clip count.
    struct Encoder {
        uint64_t position = 0;  // dithered samples since the stream began
        bool dither = false;
        int64_t clipped = 0;
        const QualityKernelSet* kernels = nullptr;  // the rounding loops

        void reseed();
        // Triangular on (-1, 1) for the stream's sample n: the difference of two uniform
        // values in [0, 1) drawn from a hash of n (modulo 2^32, so the sequence repeats after
        // 2^32 samples, 47 minutes of 8 channels at 192 kHz) and a fixed seed. Each value
        // depends on its position alone, so no chain of generator steps serialises the samples
        // and the rounding loop runs on vectors.
        static double tpdf(uint32_t n);
    };
    using Encode = void (*)(const double* const* planes, int32_t channels, int32_t frames, uint8_t* out,
                            Encoder& encoder);

    using Planes = std::array<double*, MonoBuffer::kSlots>;

private:
    // The planes of m_out_storage; null beyond m_out_planes.
    Planes output_planes();
    // Turns `frames` resampled frames in m_out_planes into output bytes, up-mixing first.
    int32_t finish(int32_t frames, uint8_t* out);

    const WAVEFORMATEXTENSIBLE m_input;
    const WAVEFORMATEXTENSIBLE m_output;
    const int32_t m_rate_channels;  // channels the rate stage runs: the fewer of the two
    const UpmixRule m_upmix;        // moves nothing unless the output has more channels
    const DownmixRule m_downmix;    // changes nothing unless the output has fewer channels
    const float m_downmix_gain;     // on the down-mixed planes; 1: they are left as mixed
    QualityResampler m_resampler;
    MonoBuffer m_in_planes;                         // the split input, float
    std::vector<double> m_out_storage;              // m_out_planes planes of m_out_capacity doubles
    int32_t m_out_capacity = 0;                     // frames of one plane
    int32_t m_out_planes = 0;                       // planes in m_out_storage
    Encode m_encode = nullptr;
    Encoder m_encoder;
};
