// Where the outputs of a rate conversion fall: output n of a stream is at step n M of the input
// up-sampled by L, that is at frame n M / L with phase n M mod L. Every L outputs the phases
// repeat and the frame moves on by M, so one period's table gives any run of positions with
// no dependency from one output to the next. Shared by the modes that sum at those positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PeriodTable {
public:
    // The table of one period of L outputs for the reduced ratio L / M.
    void prepare(int32_t L, int32_t M);

    // Phase and frame of `count` consecutive outputs from the one with this phase at this
    // frame: the period's table, moved on by M frames every L outputs. phases may be null.
    void positions(int32_t phase, int64_t frame, int32_t count, int32_t* phases, int32_t* frames) const;

    // Which output p of a period has this phase (0 <= phase < L), and the phase of output p
    // (0 <= p < L): tables of a mode kept in period order are read from p on.
    int32_t position_of(int32_t phase) const { return m_position[static_cast<size_t>(phase)]; }
    int32_t phase_at(int32_t p) const { return m_phase[static_cast<size_t>(p)]; }

private:
    int32_t m_up = 1;                        // L
    int32_t m_down = 1;                      // M
    std::vector<int32_t> m_phase;            // phase of output p of a period
    std::vector<int32_t> m_frame;            // its frame after the period's first output's frame
    std::vector<int32_t> m_position;         // p of the output with phase j
};
