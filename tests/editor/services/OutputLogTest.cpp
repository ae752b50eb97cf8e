// The Output tab's lines: each message once in the order said, a bounded
// number of lines, each of bounded length and still UTF-8 when cut, and
// control characters escaped.
#include "editor/services/OutputLog.h"

#include <gtest/gtest.h>

#include <string>

namespace halvek {
namespace {

TEST(OutputLog, LinesComeInOrderOnceEachWithinTheirBounds) {
    OutputLog log;
    addOutputLine(log, "first");
    addOutputLine(log, "first");  // said again at once: one line
    addOutputLine(log, "");
    addOutputLine(log, "second");
    addOutputLine(log, "first");  // said again later: a line of its own
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "first");
    EXPECT_EQ(log.lines[1], "second");
    EXPECT_EQ(log.lines[2], "first");

    for (std::size_t i = 0; i < kOutputLogLines + 10; ++i) addOutputLine(log, "line " + std::to_string(i));
    ASSERT_EQ(log.lines.size(), kOutputLogLines);
    EXPECT_EQ(log.lines.front(), "line 10");
    EXPECT_EQ(log.lines.back(), "line " + std::to_string(kOutputLogLines + 9));

    // A two-byte character across the cut is left out whole.
    const std::string longLine = std::string(kOutputLineBytes - 1, 'a') + "\xc3\xa9" + "tail";
    addOutputLine(log, longLine);
    EXPECT_EQ(log.lines.back(), std::string(kOutputLineBytes - 1, 'a'));

    // A file name with an escape sequence and a line feed stays one line,
    // its control characters shown escaped.
    addOutputLine(log, "Deleted /p/a\x1b]0;x\a.fwscene\n[Editor] forged");
    EXPECT_EQ(log.lines.back(), "Deleted /p/a\\u001b]0;x\\u0007.fwscene\\n[Editor] forged");
}

} // namespace
} // namespace halvek
