#include "convert/resample.h"

#include "convert/fir_design.h"
#include "convert/low_pass_filter.h"
#include "convert/resample_kernels.h"
#include "trace/trace.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t greatest_common_divisor(int32_t a, int32_t b) {
    while (b != 0) {
        const int32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

Resample::Resample()
    : m_prototype(new float[kPrototypeCapacity]()),
      m_block_frame(new int32_t[kMaxBlockOutputs]()),
      m_block_phase(new int32_t[kMaxBlockOutputs]()),
      m_block_slot(new int32_t[kMaxBlockOutputs]()),
      m_block_values(new float[static_cast<size_t>(kMaxBlockOutputs) * kMaxChannels]()) {}

Resample::~Resample() = default;

HRESULT Resample::setInChannels(int32_t count) {
    // A count below 1 would make every frame empty: it falls back like one above 8.
    if (count >= 1 && count <= kMaxChannels) {
        m_in_channels = count;
        return S_OK;
    }
    m_in_channels = 2;
    return E_FAIL;
}

HRESULT Resample::setOutChannels(int32_t count) {
    if (count >= 1 && count <= kMaxChannels) {
        m_out_channels = count;
        return S_OK;
    }
    m_out_channels = 2;
    return E_FAIL;
}

void Resample::setInRate(int32_t hz) { m_in_rate = hz; }

void Resample::setOutRate(int32_t hz) { m_out_rate = hz; }

HRESULT Resample::setInFormat(int32_t widthBytes, bool isFloat) {
    if (widthBytes >= 1 && widthBytes <= 4) {
        m_in_width = widthBytes;
        m_float = isFloat;
        return S_OK;
    }
    m_in_width = 2;
    return E_FAIL;
}

HRESULT Resample::setOutFormat(int32_t widthBytes, bool isFloat) {
    if (widthBytes >= 1 && widthBytes <= 4) {
        m_out_width = widthBytes;
        m_float = isFloat;
        return S_OK;
    }
    m_out_width = 2;
    return E_FAIL;
}

void Resample::setSse3(bool enabled) { m_sse3 = enabled; }

int32_t Resample::designPrototype(int32_t K, float* prototype, int32_t* length) {
    if (prototype == nullptr || length == nullptr) {
        return -1;
    }
    if (K < 0) {
        // No rate pair gives max(L, M) < 1: there is nothing to design.
        *length = 0;
        return -1;
    }
    return design_polyphase_prototype(K, prototype, length);
}

void Resample::init() {
    TRACE_SCOPE("Resample::init");

    m_input_frames.clear();
    m_decimation_lines.clear();
    m_decimation_length = 0;
    for (std::vector<float>& plane : m_frame_planes) {
        plane.clear();
    }
    m_step_counter = 0;
    m_cubic_phase = 0;
    m_cubic_base = 0;
    std::memset(m_carried, 0, sizeof(m_carried));
    m_post_filter.reset();
    m_runnable = false;
    m_kernel = nullptr;
    m_isa = kernel_isa();

    if (m_in_rate <= 0 || m_out_rate <= 0) {
        // Nothing sensible converts from or to a rate of 0 Hz: process() writes nothing.
        m_up = 1;
        m_down = 1;
        m_prototype_length = 0;
        m_mode = kConstrained;
        return;
    }

    const int32_t divisor = greatest_common_divisor(m_out_rate, m_in_rate);
    m_up = m_out_rate / divisor;
    m_down = m_in_rate / divisor;

    m_format = sample_format_of(m_out_width, m_float, /*full24=*/true);

    const int32_t K = std::max(m_up, m_down) - 1;
    if (designPrototype(K, m_prototype.get(), &m_prototype_length) == 0) {
        m_mode = kConstrained;
        m_kernel = polyphaseKernel(sample_format_of(m_out_width, m_float, /*full24=*/false));
        prepareConstrained();
    } else {
        m_mode = kUnconstrained;
        m_prototype_length = 0;
        m_kernel = cubicKernel(m_format);
    }

    TRACE("%i Hz -> %i Hz, %sconstrained, %i-byte %s output", m_in_rate, m_out_rate,
          m_mode == kUnconstrained ? "un" : "", m_out_width,
          (m_out_width == 4 && m_float) ? "float" : "");

    if (m_mode == kUnconstrained) {
        prepareCubic();
    }

    if (m_out_rate > m_in_rate) {
        const float cutoff = (static_cast<float>(m_in_rate) * 0.5f) / static_cast<float>(m_out_rate);
        const uint16_t bits = (m_out_width == 4 && m_float) ? 0 : static_cast<uint16_t>(m_out_width * 8);
        m_post_filter.reset(new LowPassFilter(cutoff, static_cast<uint16_t>(m_out_channels), bits, m_sse3));
    }
    m_runnable = true;
}

bool Resample::configurationRunnable() const {
    // Frames are counted with the input values and decoded with the output values: only
    // equal ones keep every read inside the caller's buffer.
    return m_runnable && m_in_channels == m_out_channels && m_in_width == m_out_width;
}

int32_t Resample::process(const uint8_t* in, int32_t bytes, uint8_t* out) {
    if (bytes <= 0 || in == nullptr || out == nullptr || !configurationRunnable()) {
        return 0;
    }
    const int32_t frame_bytes = m_in_channels * m_in_width;
    if (isEqualRate()) {
        // Under the equal-format invariant the output size equals the input size.
        std::memcpy(out, in, static_cast<size_t>(bytes));
        return bytes;
    }
    const int64_t frames = bytes / frame_bytes;
    if (frames == 0) {
        return 0;  // a trailing partial frame is ignored and changes nothing
    }
    // The mode's loop writes the output, through the post filter where there is one.
    const int32_t produced = m_kernel(*this, in, frames, out);
    return produced * m_out_width * m_out_channels;
}

template <class Codec>
void Resample::emit(const BlockCodec& codec, const float* values, int32_t frames, uint8_t* out) {
    if (m_post_filter) {
        m_post_filter->process_values<Codec>(values, frames, out);
    } else {
        codec.encode(values, frames * m_out_channels, out);
    }
}

#define TARVELO_EMIT(Codec) template void Resample::emit<Codec>(const BlockCodec&, const float*, int32_t, uint8_t*);
TARVELO_BLOCK_CODECS(TARVELO_EMIT)

void Resample::preparePeriod() {
    const int32_t L = m_up, M = m_down;
    // Output p of a period of L outputs is at step p M: phase p M mod L, frame p M / L.
    m_period_phase.assign(static_cast<size_t>(L), 0);
    m_period_frame.assign(static_cast<size_t>(L), 0);
    m_period_position.assign(static_cast<size_t>(L), 0);
    for (int32_t p = 0; p < L; ++p) {
        const int64_t step = static_cast<int64_t>(p) * M;
        m_period_phase[static_cast<size_t>(p)] = static_cast<int32_t>(step % L);
        m_period_frame[static_cast<size_t>(p)] = static_cast<int32_t>(step / L);
        m_period_position[static_cast<size_t>(step % L)] = p;
    }
}

void Resample::periodPositions(int32_t phase, int64_t frame, int32_t count, int32_t* phases, int32_t* frames) const {
    const int32_t L = m_up, M = m_down;
    int32_t p = m_period_position[static_cast<size_t>(phase)];
    int64_t period_frame = frame - m_period_frame[static_cast<size_t>(p)];  // the period's first output's
    for (int32_t o = 0; o < count; p = 0, period_frame += M) {
        const int32_t run = std::min(count - o, L - p);
        for (int32_t i = 0; i < run; ++i) {
            phases[o + i] = m_period_phase[static_cast<size_t>(p + i)];
            frames[o + i] = static_cast<int32_t>(period_frame + m_period_frame[static_cast<size_t>(p + i)]);
        }
        o += run;
    }
}

void Resample::prepareConstrained() {
    const int32_t L = m_up, M = m_down, N = m_prototype_length;
    const KernelIsa isa = m_isa;
    m_polyphase_block = polyphase_block_kernel(isa);
    m_folded_block = folded_block_kernel(isa);
    const float* h = m_prototype.get();
    if (L > 1) {
        // Row j: the taps h[j], h[j + L], ... that the outputs of phase j use, zero-padded.
        m_phase_width = (N + L - 1) / L;
        m_phase_taps.assign(static_cast<size_t>(L) * m_phase_width, 0.0f);
        m_phase_counts.assign(static_cast<size_t>(L), 0);
        for (int32_t j = 0; j < L; ++j) {
            for (int32_t n = j, k = 0; n < N; n += L, ++k) {
                m_phase_taps[static_cast<size_t>(j) * m_phase_width + k] = h[n];
                m_phase_counts[static_cast<size_t>(j)] = k + 1;
            }
        }
        m_phase_pairs.assign(m_phase_taps.size() * 2, 0.0f);
        for (size_t i = 0; i < m_phase_taps.size(); ++i) {
            m_phase_pairs[2 * i] = m_phase_taps[i];
            m_phase_pairs[2 * i + 1] = m_phase_taps[i];
        }
        if (!m_phase_groups) {
            m_phase_groups.reset(new PhaseGroups());
        }
        const PhaseTable table{m_phase_taps.data(), m_phase_pairs.data(), m_phase_counts.data(), m_phase_width};
        plan_phase_groups(isa, m_out_channels, L, M, table, m_phase_groups.get());
        preparePeriod();
        // A sum reaches m_phase_width - 1 frames back; a blended group's lower window one more.
        m_history_frames = m_phase_width;
        const int32_t outputs_per_frame = (L + M - 1) / M;
        m_block_frames = std::max(1, std::min(512, kMaxBlockOutputs / outputs_per_frame));
    } else {
        m_history_frames = N - 1;
        m_block_frames = std::min(kMaxBlockOutputs, std::max(512, m_history_frames));
    }
    // Lane-group kernels read whole windows of up to two vectors from a group's first frame.
    constexpr size_t kWindowSlack = 16;
    m_input_frames.assign(static_cast<size_t>(m_history_frames + m_block_frames) * kMaxChannels + kWindowSlack, 0.0f);

}

template <class Codec>
int32_t Resample::runPolyphase(Resample& self, const uint8_t* in, int64_t frames, uint8_t* out) {
    constexpr int32_t R = kRingLength;
    constexpr int32_t W = Codec::kWidth;
    const int32_t channels = self.m_out_channels;
    const int32_t L = self.m_up;
    const int32_t M = self.m_down;
    const int32_t history = self.m_history_frames;
    float* line = self.m_input_frames.data();
    int32_t* out_frame = self.m_block_frame.get();
    int32_t* out_phase = self.m_block_phase.get();
    int32_t* out_slot = self.m_block_slot.get();
    float* values = self.m_block_values.get();
    const BlockCodec codec = block_codec<Codec>(self.m_isa);
    const PhaseTable table{self.m_phase_taps.data(), self.m_phase_pairs.data(), self.m_phase_counts.data(),
                           self.m_phase_width, L > 1 ? self.m_phase_groups.get() : nullptr};

    // 64 bits: a call of any length cannot overflow the step counter before it is reduced.
    uint64_t counter = self.m_step_counter;
    int32_t s = static_cast<int32_t>(counter % R);
    int32_t r = static_cast<int32_t>(counter % static_cast<uint64_t>(M));
    int32_t produced = 0;

    for (int64_t done = 0; done < frames; done += self.m_block_frames) {
        const int32_t block = static_cast<int32_t>(std::min<int64_t>(self.m_block_frames, frames - done));
        float* fresh = line + static_cast<size_t>(history) * channels;
        codec.decode(in, block * channels, fresh);
        in += static_cast<size_t>(block) * channels * W;

        // The outputs of the block, at every multiple of M on the up-sampled timeline: d steps
        // after the block's first frame, which is frame f plus phase j (j < L). r is the step
        // counter mod M and s its ring slot at the block's first frame; slot is the ring
        // slot of the output's step.
        const int64_t steps = static_cast<int64_t>(block) * L;
        int64_t d = (M - r) % M;
        int32_t f = static_cast<int32_t>(d / L), j = static_cast<int32_t>(d % L);
        int32_t slot = static_cast<int32_t>((s + d) % R);
        int32_t outputs = 0;
        if (L > 1) {
            // Every L outputs the phases repeat and the frame moves on by M: copied from the
            // period's table, the positions carry no dependency from one output to the next.
            // Only L = 1 sums read the slot.
            if (d < steps) {
                outputs = static_cast<int32_t>((steps - d + M - 1) / M);
                self.periodPositions(j, history + f, outputs, out_phase, out_frame);
            }
        } else if (d < steps) {
            // L = 1: every output is M frames on, its slot M slots on until the ring wraps.
            outputs = static_cast<int32_t>((steps - d + M - 1) / M);
            for (int32_t o = 0; o < outputs; ++o) {
                out_frame[o] = history + f + o * M;
            }
            for (int32_t o = 0; o < outputs; slot += (R - slot + M - 1) / M * M - R) {
                const int32_t run = std::min(outputs - o, (R - slot + M - 1) / M);
                for (int32_t i = 0; i < run; ++i) {
                    out_slot[o + i] = slot + i * M;
                }
                o += run;
            }
        }
        r = static_cast<int32_t>((r + steps) % M);
        s = static_cast<int32_t>((s + steps) % R);
        counter += static_cast<uint64_t>(block) * static_cast<uint64_t>(L);

        if (L > 1) {
            // Increasing n = j + kL; L * acc restores the gain lost to the skipped zeros.
            self.m_polyphase_block(line, channels, table, out_frame, out_phase, outputs, static_cast<float>(L), values);
        } else {
            self.m_folded_block(line, channels, self.m_prototype.get(), self.m_prototype_length, out_frame, out_slot,
                                outputs, M, self.m_sse3, values);
        }
        self.emit<Codec>(codec, values, outputs, out);
        out += static_cast<size_t>(outputs) * channels * W;
        produced += outputs;
        std::memmove(line, line + static_cast<size_t>(block) * channels, sizeof(float) * history * channels);
    }
    // Keeps both residues (mod 10000 and mod M).
    self.m_step_counter = static_cast<uint32_t>(counter % (static_cast<uint64_t>(M) * R));
    return produced;
}

Resample::ModeKernel Resample::polyphaseKernel(SampleFormat format) {
    switch (format) {
    case SampleFormat::U8: return &Resample::runPolyphase<CodecU8>;
    case SampleFormat::S16: return &Resample::runPolyphase<CodecS16>;
    case SampleFormat::S24Short: return &Resample::runPolyphase<CodecS24Short>;
    case SampleFormat::S24Full: return &Resample::runPolyphase<CodecS24Full>;
    case SampleFormat::S32: return &Resample::runPolyphase<CodecS32>;
    case SampleFormat::F32: return &Resample::runPolyphase<CodecF32>;
    }
    return &Resample::runPolyphase<CodecS16>;
}
