// Where the outputs of a rate conversion fall: output n of a stream is at step n M of the input
// up-sampled by L, that is at frame n M / L with phase n M mod L. Every L outputs the phases
// repeat and the frame moves on by M, so one period's table gives any run of positions with
// no dependency from one output to the next. Shared by the modes that sum at those positions.
#pragma once

#include <cstdint>
#include <vector>

class PeriodTable {
public:
    // The table of one period of L outputs for the reduced ratio L / M.
    void prepare(int32_t L, int32_t M);

    // Phase and frame of `count` consecutive outputs from the one with this phase at this
    // frame: the period's table, moved on by M frames every L outputs.
    void positions(int32_t phase, int64_t frame, int32_t count, int32_t* phases, int32_t* frames) const;

private:
    int32_t m_up = 1;                        // L
    int32_t m_down = 1;                      // M
    std::vector<int32_t> m_phase;            // phase of output p of a period
    std::vector<int32_t> m_frame;            // its frame after the period's first output's frame
    std::vector<int32_t> m_position;         // p of the output with phase j
};
