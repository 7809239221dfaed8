// Constrained mode (max(L, M) <= 321): a zero-skipping polyphase FIR over the input up-sampled
// by L, taking every M-th step. For L > 1 each output sums one phase's row of the prototype;
// for L = 1 the prototype is symmetric and the sums are folded.
#pragma once

#include "convert/period_table.h"
#include "convert/rate_mode.h"

#include <cstdint>
#include <memory>
#include <vector>

class PolyphaseMode : public RateMode {
public:
    static constexpr int32_t kLargestFactor = 321;       // max(L, M) the prototypes are designed for
    static constexpr int32_t kPrototypeCapacity = 10000; // floats; the largest design has 2328
    static constexpr int32_t kMaxBlockOutputs = 4096;    // output frames per block

    // Whether the ratio is one this mode converts.
    static bool fits(int32_t L, int32_t M) { return L <= kLargestFactor && M <= kLargestFactor; }

    explicit PolyphaseMode(const RateSetup& setup);
    ~PolyphaseMode() override;

    // RateMode
    int32_t process(const uint8_t* in, int64_t frames, uint8_t* out) override;
    void reset() override;
    int64_t largest_output(int64_t frames) const override;
    uint32_t position() const override { return m_step_counter; }

    int32_t prototype_length() const { return m_prototype_length; }

private:
    ModeIo m_io;

    std::unique_ptr<float[]> m_prototype;    // kPrototypeCapacity taps, h[0..N)
    int32_t m_prototype_length = 0;          // N

    // L > 1: L rows of m_phase_width taps h[j + kL], the same rows with every tap twice, the
    // taps in each row, and the rows laid out for the kernel's lane groups.
    std::vector<float> m_phase_taps;
    std::vector<float> m_phase_pairs;
    std::vector<int32_t> m_phase_counts;
    int32_t m_phase_width = 0;
    PhaseGroups m_phase_groups;
    PeriodTable m_period;

    // Position on the up-sampled timeline, kept modulo M * kRingLength: its residue mod M places
    // the next output, its residue mod kRingLength is the ring slot that decides the order of
    // the L = 1 sums.
    uint32_t m_step_counter = 0;
    // The input as interleaved decoded frames: the m_history_frames frames before the block
    // (all a sum can reach; zeros at first), then the block. These are exactly the values a
    // ring of kRingLength slots per channel would hold at the positions the sums read, without
    // modulo indexing.
    std::vector<float> m_input_frames;
    int32_t m_history_frames = 0;
    int32_t m_block_frames = 0;              // frames decoded and converted at a time

    // One block's outputs: newest frame index in m_input_frames, phase j (L > 1) or ring slot
    // (L = 1), and the values, kMaxBlockOutputs x C.
    std::unique_ptr<int32_t[]> m_out_frame;
    std::unique_ptr<int32_t[]> m_out_phase;
    std::unique_ptr<int32_t[]> m_out_slot;
    std::unique_ptr<float[]> m_out_values;
};
