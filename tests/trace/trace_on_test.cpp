/*
 * Checks the exact text of trace lines by catching them in memory. The fixture empties g_lines and
 * installs capture() as the sink before a test, then passes a null sink afterwards, so captured
 * lines don't carry over. The trace macros run inside the test bodies, and what reaches g_lines is
 * compared including prefix and line break.
 */
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_lines;
void capture(const char* line) { g_lines.emplace_back(line); }

class TraceOn : public ::testing::Test {
protected:
    void SetUp() override { g_lines.clear(); tarvelo::trace::set_sink(&capture); }
    void TearDown() override { tarvelo::trace::set_sink(nullptr); }
};

TEST_F(TraceOn, LineIsPrefixScopeBlankMessageAndBreak) {
    TRACE_SCOPE("Resample::init");
    TRACE("%i Hz -> %i Hz", 44100, 48000);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "[Audio Resampler] Resample::init 44100 Hz -> 48000 Hz\n");
}

TEST_F(TraceOn, EmptyScopeNameKeepsTheBlank) {
    TRACE_SCOPE("");
    TRACE("(): end");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "[Audio Resampler]  (): end\n");
}

// The cut falls on the message, never on the break: "[Audio Resampler] X " takes 20 characters, so
// 234 of the 1000 letters remain.
TEST_F(TraceOn, ScopeLineIsCutTo256CharactersWithItsBreak) {
    TRACE_SCOPE("X");
    std::string long_message(1000, 'a');
    TRACE("%s", long_message.c_str());
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].size(), 255u);  // 255 characters and the terminator fill 256
    EXPECT_EQ(g_lines[0].back(), '\n');
    EXPECT_EQ(g_lines[0].rfind("[Audio Resampler] X aaa", 0), 0u);
}

TEST_F(TraceOn, FreeLineHasNoScopeAndA1024CharacterBuffer) {
    std::string long_message(3000, 'b');
    TRACE_LINE("%s", long_message.c_str());
    TRACE_LINE("short %d", 7);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].size(), 1023u);
    EXPECT_EQ(g_lines[0].back(), '\n');
    EXPECT_EQ(g_lines[1], "[Audio Resampler] short 7\n");
}

}  // namespace
