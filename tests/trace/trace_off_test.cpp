// Compiled without TARVELO_TRACE: every trace call must vanish, arguments unevaluated.
#undef TARVELO_TRACE
#include "trace/trace.h"

#include <gtest/gtest.h>

namespace {

int g_evaluations = 0;
int count_evaluation() { return ++g_evaluations; }

TEST(TraceOff, CallsEvaluateNothing) {
    TRACE_SCOPE("Resample::init");
    TRACE("%d", count_evaluation());
    TRACE_LINE("%d", count_evaluation());
    EXPECT_EQ(g_evaluations, 0);
}

}  // namespace
