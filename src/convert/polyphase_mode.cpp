#include "convert/polyphase_mode.h"

#include "convert/engine_limits.h"
#include "convert/fir_design.h"

#include <algorithm>
#include <cstring>

PolyphaseMode::PolyphaseMode(const RateSetup& setup)
    : m_io(setup, sample_format_of(setup.width, setup.is_float, /*full24=*/false)),
      m_prototype(new float[kPrototypeCapacity]()),
      m_out_frame(new int32_t[kMaxBlockOutputs]()),
      m_out_phase(new int32_t[kMaxBlockOutputs]()),
      m_out_slot(new int32_t[kMaxBlockOutputs]()),
      m_out_values(new float[static_cast<size_t>(kMaxBlockOutputs) * kMaxChannels]()) {
    const int32_t L = m_io.up, M = m_io.down;
    design_polyphase_prototype(std::max(L, M) - 1, m_prototype.get(), &m_prototype_length);
    const int32_t N = m_prototype_length;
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
        const PhaseTable table{m_phase_taps.data(), m_phase_pairs.data(), m_phase_counts.data(), m_phase_width};
        m_io.kernels.plan_groups(m_io.channels, L, M, table, &m_phase_groups);
        m_period.prepare(L, M);
        // A sum reaches m_phase_width - 1 frames back; a blended group's lower window one more.
        m_history_frames = m_phase_width;
        const int32_t outputs_per_frame = (L + M - 1) / M;
        m_block_frames = std::max(1, std::min(512, kMaxBlockOutputs / outputs_per_frame));
    } else {
        m_history_frames = N - 1;
        m_block_frames = std::min(kMaxBlockOutputs, std::max(512, m_history_frames));
    }
    reset();
}

PolyphaseMode::~PolyphaseMode() = default;

void PolyphaseMode::reset() {
    m_step_counter = 0;
    // Lane-group kernels read whole windows of up to two vectors from a group's first frame.
    constexpr size_t kWindowSlack = 16;
    m_input_frames.assign(static_cast<size_t>(m_history_frames + m_block_frames) * kMaxChannels + kWindowSlack, 0.0f);
}

int64_t PolyphaseMode::largest_output(int64_t frames) const { return largest_output_of(frames, m_io.up, m_io.down); }

int32_t PolyphaseMode::process(const uint8_t* in, int64_t frames, uint8_t* out) {
    constexpr int32_t R = kRingLength;
    const int32_t channels = m_io.channels;
    const int32_t L = m_io.up;
    const int32_t M = m_io.down;
    const int32_t history = m_history_frames;
    const size_t in_frame_bytes = static_cast<size_t>(channels) * m_io.width;
    float* line = m_input_frames.data();
    int32_t* out_frame = m_out_frame.get();
    int32_t* out_phase = m_out_phase.get();
    int32_t* out_slot = m_out_slot.get();
    float* values = m_out_values.get();
    const PhaseTable table{m_phase_taps.data(), m_phase_pairs.data(), m_phase_counts.data(), m_phase_width,
                           &m_phase_groups};

    // 64 bits: a call of any length cannot overflow the step counter before it is reduced.
    uint64_t counter = m_step_counter;
    int32_t s = static_cast<int32_t>(counter % R);
    int32_t r = static_cast<int32_t>(counter % static_cast<uint64_t>(M));
    int32_t produced = 0;

    for (int64_t done = 0; done < frames; done += m_block_frames) {
        const int32_t block = static_cast<int32_t>(std::min<int64_t>(m_block_frames, frames - done));
        float* fresh = line + static_cast<size_t>(history) * channels;
        m_io.decoder.decode(in, block * channels, fresh);
        in += block * in_frame_bytes;

        // The outputs of the block, at every multiple of M on the up-sampled timeline: d steps
        // after the block's first frame, which is frame f plus phase j (j < L). r is the step
        // counter mod M and s its ring slot at the block's first frame; slot is the ring
        // slot of the output's step.
        const int64_t steps = static_cast<int64_t>(block) * L;
        const int64_t d = (M - r) % M;
        const int32_t f = static_cast<int32_t>(d / L), j = static_cast<int32_t>(d % L);
        int32_t slot = static_cast<int32_t>((s + d) % R);
        const int32_t outputs = d < steps ? static_cast<int32_t>((steps - d + M - 1) / M) : 0;
        if (L > 1) {
            // Copied from the period's table, the positions carry no dependency from one
            // output to the next. Only L = 1 sums read the slot.
            if (outputs > 0) {
                m_period.positions(j, history + f, outputs, out_phase, out_frame);
            }
        } else {
            // L = 1: every output is M frames on, its slot M slots on until the ring wraps.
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
            m_io.kernels.polyphase(line, channels, table, out_frame, out_phase, outputs, static_cast<float>(L), values);
        } else {
            m_io.kernels.folded(line, channels, m_prototype.get(), m_prototype_length, out_frame, out_slot, outputs, M,
                             values);
        }
        out = m_io.output.emit(values, outputs, out);
        produced += outputs;
        std::memmove(line, line + static_cast<size_t>(block) * channels, sizeof(float) * history * channels);
    }
    // Keeps both residues (mod kRingLength and mod M).
    m_step_counter = static_cast<uint32_t>(counter % (static_cast<uint64_t>(M) * R));
    return produced;
}
