// Unconstrained mode: four-point Lagrange interpolation between interpolation frames (the
// decoded input frames, anti-alias filtered when converting down), at positions advancing by
// exactly M / L input frames per output, in integer arithmetic.
#include "convert/fir_design.h"
#include "convert/resample.h"

#include <cmath>

void Resample::prepareCubic() {
    const size_t plane_length = static_cast<size_t>(kInitialPlaneFrames) + 3;
    for (int32_t c = 0; c < m_out_channels; ++c) {
        m_frame_planes[c].assign(plane_length, 0.0f);
    }
    if (m_out_rate < m_in_rate) {
        const double D = std::ceil(m_in_rate * 1.0 / m_out_rate);
        KaiserDesigner().designLowPass(&m_decimation_taps, &m_decimation_length, 40.0, 0.62831852,
                                       kDesignPi / D);
        m_frame_reader = filteredFrameReader(m_format);
    }
}

template <class Codec>
const uint8_t* Resample::readPlainFrame(Resample& self, const uint8_t* in, float* values) {
    for (int32_t c = 0; c < self.m_out_channels; ++c) {
        values[c] = Codec::decode(in);
        in += Codec::kWidth;
    }
    return in;
}

template <class Codec>
const uint8_t* Resample::readFilteredFrame(Resample& self, const uint8_t* in, float* values) {
    const int32_t q = static_cast<int32_t>(self.m_step_counter);
    float* history = self.m_decimation_history.get();
    for (int32_t c = 0; c < self.m_out_channels; ++c) {
        float* ring = history + static_cast<size_t>(c) * kRingLength;
        ring[q] = Codec::decode(in);
        in += Codec::kWidth;
        values[c] = symmetricFir(ring, kRingLength, self.m_decimation_taps.data(),
                                 self.m_decimation_length, q, self.m_sse3);
    }
    self.m_step_counter = static_cast<uint32_t>((q + 1) % kRingLength);
    return in;
}

Resample::FrameReader Resample::plainFrameReader(SampleFormat format) {
    switch (format) {
    case SampleFormat::U8: return &Resample::readPlainFrame<CodecU8>;
    case SampleFormat::S16: return &Resample::readPlainFrame<CodecS16>;
    case SampleFormat::S24Short:
    case SampleFormat::S24Full: return &Resample::readPlainFrame<CodecS24Full>;
    case SampleFormat::S32: return &Resample::readPlainFrame<CodecS32>;
    case SampleFormat::F32: return &Resample::readPlainFrame<CodecF32>;
    }
    return &Resample::readPlainFrame<CodecS16>;
}

Resample::FrameReader Resample::filteredFrameReader(SampleFormat format) {
    switch (format) {
    case SampleFormat::U8: return &Resample::readFilteredFrame<CodecU8>;
    case SampleFormat::S16: return &Resample::readFilteredFrame<CodecS16>;
    case SampleFormat::S24Short:
    case SampleFormat::S24Full: return &Resample::readFilteredFrame<CodecS24Full>;
    case SampleFormat::S32: return &Resample::readFilteredFrame<CodecS32>;
    case SampleFormat::F32: return &Resample::readFilteredFrame<CodecF32>;
    }
    return &Resample::readFilteredFrame<CodecS16>;
}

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
    float values[kMaxChannels];
    for (int64_t i = 0; i < frames; ++i) {
        in = self.m_frame_reader(self, in, values);
        for (int32_t c = 0; c < channels; ++c) {
            planes[c][i + 3] = values[c];
        }
    }

    int64_t base = self.m_cubic_base;
    int64_t phase = self.m_cubic_phase;
    int32_t produced = 0;
    // Invariant: 0 <= phase < L and base >= -2. The window is positions base - 1 .. base + 2,
    // all supplied while base < F - 2; no later frame is ever read.
    while (base < frames - 2) {
        const float t = static_cast<float>(phase) / float_L;
        const float outer = t * (t - 1.0f) / 6.0f;
        const float inner = (t + 1.0f) * (t - 2.0f) / 2.0f;
        const size_t w = static_cast<size_t>(base + 2);  // plane index of position base - 1
        for (int32_t c = 0; c < channels; ++c) {
            const float* p = planes[c] + w;
            const float w0 = p[0], w1 = p[1], w2 = p[2], w3 = p[3];
            const float y = ((t + 1.0f) * w3 - (t - 2.0f) * w0) * outer +
                            ((t - 1.0f) * w1 - t * w2) * inner;
            Codec::encode(y, out + c * W);
        }
        out += channels * W;
        ++produced;
        phase += M;
        base += phase / L;
        phase %= L;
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
