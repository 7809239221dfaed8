#include "convert/cubic_mode.h"

#include "convert/fir_design.h"
#include "convert/simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

using Float4 = simd::Vec16;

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

// The interpolation polynomial through the nodes w0..w3 at -1, 0, 1, 2, evaluated at t as
//     ((t + 1) w3 - (t - 2) w0) outer + ((t - 1) w1 - t w2) inner,
//     outer = t (t - 1) / 6, inner = (t + 1) (t - 2) / 2,
// in this grouping. The factors that depend on t alone are the phase's (CubicMode::Factors,
// computed once per phase by the same operations), so a lane does exactly the operations of
// the scalar form.
template <class T>
T lagrange(T t, T t_minus_1, T t_plus_1, T t_minus_2, T outer, T inner, T w0, T w1, T w2, T w3) {
    return (t_plus_1 * w3 - t_minus_2 * w0) * outer + (t_minus_1 * w1 - t * w2) * inner;
}

// Four outputs of one channel, each from its own window of four frames (plane indices
// window[0..3]), lane l the output of window[l]: the windows turned into the four node vectors.
Float4 lagrange4(const float* plane, const int32_t* window, Float4 t, Float4 t_minus_1, Float4 t_plus_1,
                 Float4 t_minus_2, Float4 outer, Float4 inner) {
    const Float4 first = simd::load<Float4>(plane + window[0]);
    const Float4 second = simd::load<Float4>(plane + window[1]);
    const Float4 third = simd::load<Float4>(plane + window[2]);
    const Float4 fourth = simd::load<Float4>(plane + window[3]);
    const Float4 early_low = __builtin_shufflevector(first, second, 0, 4, 1, 5);
    const Float4 early_high = __builtin_shufflevector(first, second, 2, 6, 3, 7);
    const Float4 late_low = __builtin_shufflevector(third, fourth, 0, 4, 1, 5);
    const Float4 late_high = __builtin_shufflevector(third, fourth, 2, 6, 3, 7);
    const Float4 w0 = __builtin_shufflevector(early_low, late_low, 0, 1, 4, 5);
    const Float4 w1 = __builtin_shufflevector(early_low, late_low, 2, 3, 6, 7);
    const Float4 w2 = __builtin_shufflevector(early_high, late_high, 0, 1, 4, 5);
    const Float4 w3 = __builtin_shufflevector(early_high, late_high, 2, 3, 6, 7);
    return lagrange(t, t_minus_1, t_plus_1, t_minus_2, outer, inner, w0, w1, w2, w3);
}

}  // namespace

CubicMode::CubicMode(const RateSetup& setup)
    : m_io(setup, sample_format_of(setup.width, setup.is_float, /*full24=*/true)),
      m_decoded(new float[static_cast<size_t>(kBlockFrames) * kMaxChannels]()),
      m_window_at(new int32_t[kMaxBlockOutputs]()),
      m_values(new float[static_cast<size_t>(kMaxBlockOutputs) * kMaxChannels]()) {
    m_period.prepare(m_io.up, m_io.down);
    prepare_factors();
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

void CubicMode::prepare_factors() {
    const int32_t L = m_io.up;
    const float float_L = static_cast<float>(L);
    const size_t entries = static_cast<size_t>(L) + 3;
    for (std::vector<float>* row : {&m_factors.t, &m_factors.t_minus_1, &m_factors.t_plus_1, &m_factors.t_minus_2,
                                    &m_factors.outer, &m_factors.inner}) {
        row->assign(entries, 0.0f);
    }
    for (size_t q = 0; q < entries; ++q) {
        const int32_t phase = m_period.phase_at(static_cast<int32_t>(q % static_cast<size_t>(L)));
        const float t = static_cast<float>(phase) / float_L;
        m_factors.t[q] = t;
        m_factors.t_minus_1[q] = t - 1.0f;
        m_factors.t_plus_1[q] = t + 1.0f;
        m_factors.t_minus_2[q] = t - 2.0f;
        m_factors.outer[q] = t * (t - 1.0f) / 6.0f;
        m_factors.inner[q] = (t + 1.0f) * (t - 2.0f) / 2.0f;
    }
}

template <int Channels>
void CubicMode::interpolate(const float* const* planes, const int32_t* window_at, int32_t p, int32_t outputs,
                            float* values) const {
    const int32_t channels = Channels > 0 ? Channels : m_io.channels;
    const int32_t L = m_io.up;
    const Factors& f = m_factors;
    int32_t o = 0;
    // Invariant: p < L is the period position of output o, so its factors and the next three
    // outputs' are consecutive entries.
    for (; o + 4 <= outputs; o += 4) {
        const Float4 t = simd::load<Float4>(f.t.data() + p);
        const Float4 t_minus_1 = simd::load<Float4>(f.t_minus_1.data() + p);
        const Float4 t_plus_1 = simd::load<Float4>(f.t_plus_1.data() + p);
        const Float4 t_minus_2 = simd::load<Float4>(f.t_minus_2.data() + p);
        const Float4 outer = simd::load<Float4>(f.outer.data() + p);
        const Float4 inner = simd::load<Float4>(f.inner.data() + p);
        if constexpr (Channels == 2) {
            const Float4 left = lagrange4(planes[0], window_at + o, t, t_minus_1, t_plus_1, t_minus_2, outer, inner);
            const Float4 right = lagrange4(planes[1], window_at + o, t, t_minus_1, t_plus_1, t_minus_2, outer, inner);
            simd::store(values + 2 * o, __builtin_shufflevector(left, right, 0, 4, 1, 5));
            simd::store(values + 2 * o + 4, __builtin_shufflevector(left, right, 2, 6, 3, 7));
        } else {
            for (int32_t c = 0; c < channels; ++c) {
                float y[4];
                simd::store(y, lagrange4(planes[c], window_at + o, t, t_minus_1, t_plus_1, t_minus_2, outer, inner));
                for (int32_t l = 0; l < 4; ++l) {
                    values[(o + l) * channels + c] = y[l];
                }
            }
        }
        p += 4;
        if (p >= L) p -= L;
    }
    for (; o < outputs; ++o) {
        for (int32_t c = 0; c < channels; ++c) {
            const float* w = planes[c] + window_at[o];
            values[o * channels + c] = lagrange(f.t[p], f.t_minus_1[p], f.t_plus_1[p], f.t_minus_2[p], f.outer[p],
                                                f.inner[p], w[0], w[1], w[2], w[3]);
        }
        if (++p == L) p = 0;
    }
}

int32_t CubicMode::process(const uint8_t* in, int64_t frames, uint8_t* out) {
    const int32_t channels = m_io.channels;
    const int64_t L = m_io.up;
    const int64_t M = m_io.down;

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
    // Invariant: 0 <= phase < L and base >= -2. The window is positions base - 1 .. base + 2,
    // all supplied while base < F - 2; no later frame is ever read. Output n from here is at
    // base + (phase + n M) / L with phase (phase + n M) mod L: the outputs whose base is below
    // F - 2 are the first ceil(((F - 2 - base) L - phase) / M). They go to values a block at a
    // time and are handed to the output stage from there.
    int64_t remaining = base >= frames - 2 ? 0 : ((frames - 2 - base) * L - phase + M - 1) / M;
    while (remaining > 0) {
        // The block's windows first, from the table of one period of L outputs (phases
        // repeat, the base moves on by M): no dependency from one output to the next.
        const int32_t outputs = static_cast<int32_t>(std::min<int64_t>(remaining, kMaxBlockOutputs));
        const int32_t p = m_period.position_of(static_cast<int32_t>(phase));
        // Windows as plane indices: position base - 1 is plane index base + 2.
        m_period.positions(static_cast<int32_t>(phase), base + 2, outputs, nullptr, window_at);
        const int64_t steps = phase + static_cast<int64_t>(outputs) * M;
        base += steps / L;
        phase = steps % L;
        remaining -= outputs;
        if (channels == 2) {
            interpolate<2>(planes, window_at, p, outputs, values);
        } else {
            interpolate<0>(planes, window_at, p, outputs, values);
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
