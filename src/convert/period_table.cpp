#include "convert/period_table.h"

#include <algorithm>

void PeriodTable::prepare(int32_t L, int32_t M) {
    m_up = L;
    m_down = M;
    // Output p of a period of L outputs is at step p M: phase p M mod L, frame p M / L.
    m_phase.assign(static_cast<size_t>(L), 0);
    m_frame.assign(static_cast<size_t>(L), 0);
    m_position.assign(static_cast<size_t>(L), 0);
    for (int32_t p = 0; p < L; ++p) {
        const int64_t step = static_cast<int64_t>(p) * M;
        m_phase[static_cast<size_t>(p)] = static_cast<int32_t>(step % L);
        m_frame[static_cast<size_t>(p)] = static_cast<int32_t>(step / L);
        m_position[static_cast<size_t>(step % L)] = p;
    }
}

void PeriodTable::positions(int32_t phase, int64_t frame, int32_t count, int32_t* phases, int32_t* frames) const {
    const int32_t L = m_up, M = m_down;
    int32_t p = m_position[static_cast<size_t>(phase)];
    int64_t period_frame = frame - m_frame[static_cast<size_t>(p)];  // the period's first output's
    for (int32_t o = 0; o < count; p = 0, period_frame += M) {
        const int32_t run = std::min(count - o, L - p);
        if (phases != nullptr) {
            std::copy_n(m_phase.data() + p, run, phases + o);
        }
        for (int32_t i = 0; i < run; ++i) {
            frames[o + i] = static_cast<int32_t>(period_frame + m_frame[static_cast<size_t>(p + i)]);
        }
        o += run;
    }
}
