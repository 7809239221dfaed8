#include "convert/cubic_mode.h"

#include "convert/fir_design.h"
#include "convert/simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Float4 = simd::Vec16;
using Int4 = simd::IntVec<Float4>;

// Interleaved frames of C channels to per-channel lines (line c at lines + c * stride). Pure
// moves; stereo, the common case, goes four frames at a time.
void deinterleave(const float* frames, int32_t count, int32_t channels, float* lines, int32_t stride) {
    int32_t f = 0;
    if (channels == 2) {
        for (; f + 4 <= count; f += 4) {
            const Float4 low = simd::load<Float4>(frames + 2 * f), high = simd::load<Float4>(frames + 2 * f + 4);
            simd::store(lines + f, __builtin_shufflevector(low, high, 0, 2, 4, 6));
            simd::store(lines + stride + f, __builtin_shufflevector(low, high, 1, 3, 5, 7));
        }
    }
    for (; f < count; ++f) {
        for (int32_t c = 0; c < channels; ++c) {
            lines[c * stride + f] = frames[f * channels + c];
        }
    }
}

// The interpolation polynomial through the nodes w0..w3 at -1, 0, 1, 2, evaluated at t, in
// this grouping; lane-wise the same operations as the scalar form.
template <class T>
T lagrange(T t, T w0, T w1, T w2, T w3, T one, T two, T six) {
    const T outer = t * (t - one) / six;
    const T inner = (t + one) * (t - two) / two;
    return ((t + one) * w3 - (t - two) * w0) * outer + ((t - one) * w1 - t * w2) * inner;
}

}  // namespace

CubicMode::CubicMode(const RateSetup& setup)
    : m_io(setup, sample_format_of(setup.width, setup.is_float, /*full24=*/true)),
      m_decoded(new float[static_cast<size_t>(kBlockFrames) * kMaxChannels]()),
      m_window_at(new int32_t[kMaxBlockOutputs]()),
      m_phase_of(new int32_t[kMaxBlockOutputs]()),
      m_values(new float[static_cast<size_t>(kMaxBlockOutputs) * kMaxChannels]()) {
    m_period.prepare(m_io.up, m_io.down);
    if (setup.out_rate < setup.in_rate) {
        const double D = std::ceil(setup.in_rate * 1.0 / setup.out_rate);
        KaiserDesigner().designLowPass(&m_decimation_taps, &m_decimation_length, kDecimationDesign, kDesignPi / D);
        m_decimation_stride = m_decimation_length - 1 + kBlockFrames;
    }
    reset();
}

CubicMode::~CubicMode() = default;

void CubicMode::reset() {
    m_phase = 0;
    m_base = 0;
    std::memset(m_carried, 0, sizeof(m_carried));
    const size_t plane_length = static_cast<size_t>(kInitialPlaneFrames) + 3;
    for (int32_t c = 0; c < m_io.channels; ++c) {
        m_planes[c].assign(plane_length, 0.0f);
    }
    m_decimation_slot = 0;
    m_decimation_lines.assign(static_cast<size_t>(kMaxChannels) * m_decimation_stride, 0.0f);
}

int64_t CubicMode::largest_output(int64_t frames) const { return largest_output_of(frames, m_io.up, m_io.down); }

void CubicMode::take_frames(const uint8_t* in, int64_t frames, float* const* planes) {
    const int32_t channels = m_io.channels;
    const size_t in_frame_bytes = static_cast<size_t>(channels) * m_io.width;
    const int32_t N = m_decimation_length;
    float* decoded = m_decoded.get();
    for (int64_t done = 0; done < frames; done += kBlockFrames) {
        const int32_t block = static_cast<int32_t>(std::min<int64_t>(kBlockFrames, frames - done));
        m_io.decoder.decode(in + static_cast<size_t>(done) * in_frame_bytes, block * channels, decoded);
        if (N > 0) {
            // Filtered with the decimation filter, whose ring slot is the block's first frame's.
            float* lines = m_decimation_lines.data();
            const int32_t stride = m_decimation_stride;
            deinterleave(decoded, block, channels, lines + N - 1, stride);
            for (int32_t c = 0; c < channels; ++c) {
                float* line = lines + static_cast<size_t>(c) * stride;
                m_io.kernels.fir(line, block, 1, m_decimation_taps.data(), N, m_decimation_slot, kRingLength,
                              planes[c] + 3 + done);
                std::memmove(line, line + block, sizeof(float) * (N - 1));
            }
            m_decimation_slot = (m_decimation_slot + block) % kRingLength;
        } else {
            for (int32_t c = 0; c < channels; ++c) {
                float* target = planes[c] + 3 + done;
                for (int32_t f = 0; f < block; ++f) {
                    target[f] = decoded[f * channels + c];
                }
            }
        }
    }
}

int32_t CubicMode::process(const uint8_t* in, int64_t frames, uint8_t* out) {
    const int32_t channels = m_io.channels;
    const int64_t L = m_io.up;
    const int64_t M = m_io.down;
    const float float_L = static_cast<float>(m_io.up);

    // The interpolation frames of all calls form one sequence. Each plane holds the three
    // carried frames (positions -3, -2, -1) followed by this call's frames (0 .. F-1), so
    // position x is plane index x + 3.
    const size_t needed = static_cast<size_t>(frames) + 3;
    float* planes[kMaxChannels];
    for (int32_t c = 0; c < channels; ++c) {
        std::vector<float>& plane = m_planes[c];
        if (plane.size() < needed) {
            plane.resize(needed, 0.0f);  // grows only; within the initial size never allocates
        }
        planes[c] = plane.data();
        planes[c][0] = m_carried[0][c];
        planes[c][1] = m_carried[1][c];
        planes[c][2] = m_carried[2][c];
    }
    take_frames(in, frames, planes);

    int64_t base = m_base;
    int64_t phase = m_phase;
    int32_t produced = 0;
    float* values = m_values.get();
    int32_t* window_at = m_window_at.get();  // plane index of each output's window
    int32_t* phase_of = m_phase_of.get();
    // Three or more outputs of an up-conversion share each window on average: they are
    // computed together, one per lane, from the one window; their phases phase + l * M stay
    // below L and fit 32 bits when L + 3M does. Other ratios take four outputs per vector,
    // each lane with its own window and t.
    const bool share_windows = L >= 3 * M && L + 3 * M < (int64_t{1} << 31);
    const Int4 lane_steps = {0, static_cast<int32_t>(M), static_cast<int32_t>(2 * M), static_cast<int32_t>(3 * M)};
    // Invariant: 0 <= phase < L and base >= -2. The window is positions base - 1 .. base + 2,
    // all supplied while base < F - 2; no later frame is ever read. Outputs go to values a
    // block at a time and are handed to the output stage from there.
    while (share_windows && base < frames - 2) {
        int32_t outputs = 0;
        while (base < frames - 2 && outputs + 4 <= kMaxBlockOutputs) {
            const size_t w = static_cast<size_t>(base + 2);  // plane index of position base - 1
            const int32_t group = static_cast<int32_t>(std::min<int64_t>(4, (L - 1 - phase) / M + 1));
            const Int4 phases = Int4{static_cast<int32_t>(phase), static_cast<int32_t>(phase),
                                     static_cast<int32_t>(phase), static_cast<int32_t>(phase)} +
                                lane_steps;
            const Float4 t = __builtin_convertvector(phases, Float4) / simd::splat<Float4>(float_L);
            for (int32_t c = 0; c < channels; ++c) {
                const float* p = planes[c] + w;
                float y[4];
                simd::store(y, lagrange(t, simd::splat<Float4>(p[0]), simd::splat<Float4>(p[1]),
                                        simd::splat<Float4>(p[2]), simd::splat<Float4>(p[3]),
                                        simd::splat<Float4>(1.0f), simd::splat<Float4>(2.0f),
                                        simd::splat<Float4>(6.0f)));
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
        out = m_io.output.emit(values, outputs, out);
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
        m_period.positions(static_cast<int32_t>(phase), base + 2, outputs, phase_of, window_at);
        const int64_t steps = phase + static_cast<int64_t>(outputs) * M;
        base += steps / L;
        phase = steps % L;
        remaining -= outputs;
        int32_t o = 0;
        for (; o + 4 <= outputs; o += 4) {
            Int4 phases;
            std::memcpy(&phases, phase_of + o, sizeof phases);
            const Float4 t = __builtin_convertvector(phases, Float4) / simd::splat<Float4>(float_L);
            for (int32_t c = 0; c < channels; ++c) {
                // Four windows, one per output, turned into the four node vectors.
                const float* p = planes[c];
                const Float4 first = simd::load<Float4>(p + window_at[o]);
                const Float4 second = simd::load<Float4>(p + window_at[o + 1]);
                const Float4 third = simd::load<Float4>(p + window_at[o + 2]);
                const Float4 fourth = simd::load<Float4>(p + window_at[o + 3]);
                const Float4 early_low = __builtin_shufflevector(first, second, 0, 4, 1, 5);
                const Float4 early_high = __builtin_shufflevector(first, second, 2, 6, 3, 7);
                const Float4 late_low = __builtin_shufflevector(third, fourth, 0, 4, 1, 5);
                const Float4 late_high = __builtin_shufflevector(third, fourth, 2, 6, 3, 7);
                const Float4 w0 = __builtin_shufflevector(early_low, late_low, 0, 1, 4, 5);
                const Float4 w1 = __builtin_shufflevector(early_low, late_low, 2, 3, 6, 7);
                const Float4 w2 = __builtin_shufflevector(early_high, late_high, 0, 1, 4, 5);
                const Float4 w3 = __builtin_shufflevector(early_high, late_high, 2, 3, 6, 7);
                float y[4];
                simd::store(y, lagrange(t, w0, w1, w2, w3, simd::splat<Float4>(1.0f), simd::splat<Float4>(2.0f),
                                        simd::splat<Float4>(6.0f)));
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
        out = m_io.output.emit(values, outputs, out);
        produced += outputs;
    }
    m_base = static_cast<int32_t>(base - frames);
    m_phase = static_cast<int32_t>(phase);
    // The last three frames of the whole sequence so far, oldest first.
    for (int32_t c = 0; c < channels; ++c) {
        m_carried[0][c] = planes[c][frames];
        m_carried[1][c] = planes[c][frames + 1];
        m_carried[2][c] = planes[c][frames + 2];
    }
    return produced;
}
