// Unconstrained mode: four-point Lagrange interpolation between interpolation frames (the
// decoded input frames, anti-alias filtered when converting down), at positions advancing by
// exactly M / L input frames per output, in integer arithmetic.
#include "convert/fir_design.h"
#include "convert/resample.h"
#include "convert/resample_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void Resample::prepareCubic() {
    preparePeriod();
    const size_t plane_length = static_cast<size_t>(kInitialPlaneFrames) + 3;
    for (int32_t c = 0; c < m_out_channels; ++c) {
        m_frame_planes[c].assign(plane_length, 0.0f);
    }
    if (m_out_rate < m_in_rate) {
        const double D = std::ceil(m_in_rate * 1.0 / m_out_rate);
        KaiserDesigner().designLowPass(&m_decimation_taps, &m_decimation_length, 40.0, 0.62831852,
                                       kDesignPi / D);
        m_decimation_stride = m_decimation_length - 1 + kCubicBlockFrames;
        m_decimation_lines.assign(static_cast<size_t>(kMaxChannels) * m_decimation_stride, 0.0f);
        m_fir_block = symmetric_fir_block_kernel(m_isa);
    }
}

namespace {

// The interpolation polynomial through w0..w3 at nodes -1, 0, 1, 2, evaluated at t, in this
// grouping; lane-wise the same operations as the scalar form.
template <class T>
T lagrange(T t, T w0, T w1, T w2, T w3, T one, T two, T six) {
    const T outer = t * (t - one) / six;
    const T inner = (t + one) * (t - two) / two;
    return ((t + one) * w3 - (t - two) * w0) * outer + ((t - one) * w1 - t * w2) * inner;
}

}  // namespace

template <class Codec>
int32_t Resample::runCubic(Resample& self, const uint8_t* in, int64_t frames, uint8_t* out) {
    constexpr int32_t W = Codec::kWidth;
    const int32_t channels = self.m_out_channels;
    const int64_t L = self.m_up;
    const int64_t M = self.m_down;
    const float float_L = static_cast<float>(self.m_up);

    // The interpolation frames of all calls form one sequence. Each plane holds the three
    // carried frames (positions -3, -2, -1) followed by this call's frames (0 .. F-1), so
    // position x is plane index x + 3.
    const size_t needed = static_cast<size_t>(frames) + 3;
    float* planes[kMaxChannels];
    for (int32_t c = 0; c < channels; ++c) {
        std::vector<float>& plane = self.m_frame_planes[c];
        if (plane.size() < needed) {
            plane.resize(needed, 0.0f);  // grows only; within the initial size never allocates
        }
        planes[c] = plane.data();
        planes[c][0] = self.m_carried[0][c];
        planes[c][1] = self.m_carried[1][c];
        planes[c][2] = self.m_carried[2][c];
    }

    // Interpolation frames, a block at a time: decoded, then (converting down) filtered with
    // the decimation filter, whose ring slot is the step counter.
    float* decoded = self.m_block_values.get();
    const BlockCodec codec = block_codec<Codec>(self.m_isa);
    const bool decimating = self.m_decimation_length > 0 && !self.m_decimation_lines.empty();
    const int32_t N = self.m_decimation_length;
    for (int64_t done = 0; done < frames; done += kCubicBlockFrames) {
        const int32_t block = static_cast<int32_t>(std::min<int64_t>(kCubicBlockFrames, frames - done));
        codec.decode(in + static_cast<size_t>(done) * channels * W, block * channels, decoded);
        if (decimating) {
            float* lines = self.m_decimation_lines.data();
            const int32_t stride = self.m_decimation_stride;
            deinterleave(decoded, block, channels, lines + N - 1, stride);
            for (int32_t c = 0; c < channels; ++c) {
                float* line = lines + static_cast<size_t>(c) * stride;
                self.m_fir_block(line, block, 1, self.m_decimation_taps.data(), N,
                                 static_cast<int32_t>(self.m_step_counter), kRingLength, self.m_sse3,
                                 planes[c] + 3 + done);
                std::memmove(line, line + block, sizeof(float) * (N - 1));
            }
        } else {
            for (int32_t c = 0; c < channels; ++c) {
                float* target = planes[c] + 3 + done;
                for (int32_t f = 0; f < block; ++f) {
                    target[f] = decoded[f * channels + c];
                }
            }
        }
        if (decimating) {
            self.m_step_counter = static_cast<uint32_t>((self.m_step_counter + block) % kRingLength);
        }
    }

    int64_t base = self.m_cubic_base;
    int64_t phase = self.m_cubic_phase;
    int32_t produced = 0;
    float* values = self.m_block_values.get();
    int32_t* window_at = self.m_block_frame.get();  // plane index of each output's window
    int32_t* phase_of = self.m_block_phase.get();
    // Three or more outputs of an up-conversion share each window on average: they are
    // computed together, one per lane, from the one window; their phases phase + l * M stay
    // below L and fit 32 bits when L + 3M does. Other ratios take four outputs per vector,
    // each lane with its own window and t.
    const bool share_windows = L >= 3 * M && L + 3 * M < (int64_t{1} << 31);
    const Int4 lane_steps = {0, static_cast<int32_t>(M), static_cast<int32_t>(2 * M), static_cast<int32_t>(3 * M)};
    // Invariant: 0 <= phase < L and base >= -2. The window is positions base - 1 .. base + 2,
    // all supplied while base < F - 2; no later frame is ever read. Outputs go to values a
    // block at a time and are encoded from there.
    while (share_windows && base < frames - 2) {
        int32_t outputs = 0;
        while (base < frames - 2 && outputs + 4 <= kMaxBlockOutputs) {
            const size_t w = static_cast<size_t>(base + 2);  // plane index of position base - 1
            const int32_t group = static_cast<int32_t>(std::min<int64_t>(4, (L - 1 - phase) / M + 1));
            const Int4 phases = Int4{static_cast<int32_t>(phase), static_cast<int32_t>(phase),
                                     static_cast<int32_t>(phase), static_cast<int32_t>(phase)} +
                                lane_steps;
            const Float4 t = __builtin_convertvector(phases, Float4) / splat4(float_L);
            for (int32_t c = 0; c < channels; ++c) {
                const float* p = planes[c] + w;
                float y[4];
                store4(y, lagrange(t, splat4(p[0]), splat4(p[1]), splat4(p[2]), splat4(p[3]), splat4(1.0f),
                                   splat4(2.0f), splat4(6.0f)));
                for (int32_t l = 0; l < group; ++l) {
                    values[(outputs + l) * channels + c] = y[l];
                }
            }
            outputs += group;
            phase += group * M;
            if (phase >= L) {
                phase -= L;
                ++base;
            }
        }
        self.emit<Codec>(codec, values, outputs, out);
        out += static_cast<size_t>(outputs) * channels * W;
        produced += outputs;
    }
    // Output n from here is at base + (phase + n M) / L with phase (phase + n M) mod L: the
    // outputs whose base is below F - 2 are the first ceil(((F - 2 - base) L - phase) / M).
    int64_t remaining = share_windows || base >= frames - 2 ? 0 : ((frames - 2 - base) * L - phase + M - 1) / M;
    while (remaining > 0) {
        // The block's positions first, from the table of one period of L outputs (phases
        // repeat, the base moves on by M): no dependency from one output to the next.
        const int32_t outputs = static_cast<int32_t>(std::min<int64_t>(remaining, kMaxBlockOutputs));
        // Windows as plane indices: position base - 1 is plane index base + 2.
        self.periodPositions(static_cast<int32_t>(phase), base + 2, outputs, phase_of, window_at);
        const int64_t steps = phase + static_cast<int64_t>(outputs) * M;
        base += steps / L;
        phase = steps % L;
        remaining -= outputs;
        int32_t o = 0;
        for (; o + 4 <= outputs; o += 4) {
            Int4 phases;
            std::memcpy(&phases, phase_of + o, sizeof phases);
            const Float4 t = __builtin_convertvector(phases, Float4) / splat4(float_L);
            for (int32_t c = 0; c < channels; ++c) {
                // Four windows, one per output, turned into the four node vectors.
                const float* p = planes[c];
                const Float4 a = load4(p + window_at[o]), b = load4(p + window_at[o + 1]);
                const Float4 e = load4(p + window_at[o + 2]), d = load4(p + window_at[o + 3]);
                const Float4 ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
                const Float4 ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
                const Float4 ed_low = __builtin_shufflevector(e, d, 0, 4, 1, 5);
                const Float4 ed_high = __builtin_shufflevector(e, d, 2, 6, 3, 7);
                const Float4 w0 = __builtin_shufflevector(ab_low, ed_low, 0, 1, 4, 5);
                const Float4 w1 = __builtin_shufflevector(ab_low, ed_low, 2, 3, 6, 7);
                const Float4 w2 = __builtin_shufflevector(ab_high, ed_high, 0, 1, 4, 5);
                const Float4 w3 = __builtin_shufflevector(ab_high, ed_high, 2, 3, 6, 7);
                float y[4];
                store4(y, lagrange(t, w0, w1, w2, w3, splat4(1.0f), splat4(2.0f), splat4(6.0f)));
                for (int32_t l = 0; l < 4; ++l) {
                    values[(o + l) * channels + c] = y[l];
                }
            }
        }
        for (; o < outputs; ++o) {
            const float t = static_cast<float>(phase_of[o]) / float_L;
            for (int32_t c = 0; c < channels; ++c) {
                const float* p = planes[c] + window_at[o];
                values[o * channels + c] = lagrange(t, p[0], p[1], p[2], p[3], 1.0f, 2.0f, 6.0f);
            }
        }
        self.emit<Codec>(codec, values, outputs, out);
        out += static_cast<size_t>(outputs) * channels * W;
        produced += outputs;
    }
    self.m_cubic_base = static_cast<int32_t>(base - frames);
    self.m_cubic_phase = static_cast<int32_t>(phase);
    // The last three frames of the whole sequence so far, oldest first.
    for (int32_t c = 0; c < channels; ++c) {
        self.m_carried[0][c] = planes[c][frames];
        self.m_carried[1][c] = planes[c][frames + 1];
        self.m_carried[2][c] = planes[c][frames + 2];
    }
    return produced;
}

Resample::ModeKernel Resample::cubicKernel(SampleFormat format) {
    switch (format) {
    case SampleFormat::U8: return &Resample::runCubic<CodecU8>;
    case SampleFormat::S16: return &Resample::runCubic<CodecS16>;
    case SampleFormat::S24Short:
    case SampleFormat::S24Full: return &Resample::runCubic<CodecS24Full>;
    case SampleFormat::S32: return &Resample::runCubic<CodecS32>;
    case SampleFormat::F32: return &Resample::runCubic<CodecF32>;
    }
    return &Resample::runCubic<CodecS16>;
}
