// Outside text shown on a terminal: by halvek-cli's human output, and by the
// safe write's message about a folder it could not flush.
#include "engine/core/TerminalText.h"

#include "engine/core/FileReplace.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace halvek {
namespace {

TEST(TerminalText, ControlCharactersAndBrokenUtf8AreEscaped) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Plain name 1.5 \"q\" \\ ~", "Plain name 1.5 \"q\" \\ ~"},
        {"", ""},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\x1b[2J\x07\x7f", "\\u001b[2J\\u0007\\u007f"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"\xc5\xbelu\xc5\xa5 \xe2\x82\xac \xf0\x9f\x99\x82", "\xc5\xbelu\xc5\xa5 \xe2\x82\xac \xf0\x9f\x99\x82"},
        {"\xc2\x9b" "31m\xc2\x85", "\\u009b31m\\u0085"},  // C1 controls (CSI, NEL) in UTF-8
        {"\xc2\xa0", "\xc2\xa0"},                          // U+00A0 is no control
        {"\x9b" "31m", "\\x9b31m"},                            // a lone 8-bit CSI byte
        {"\xc5", "\\xc5"},                                    // cut sequence at the end
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", "\\xc0\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
        {"\xff\xfe", "\\xff\\xfe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(terminalText(c.text), c.shown);
    }
}

// A folder whose name carries terminal controls, which cannot be flushed
// after a replacement: the message names it escaped.
TEST(TerminalText, SafeWriteMessagesShowPathsEscaped) {
    test::TempDir dir;
    const std::filesystem::path folder = dir / "shared\x1b]0;title\x07\r";
    std::filesystem::create_directories(folder);
    int calls = 0;
    const DiskFlush failFolder = [&](int) {
        if (++calls == 1) return 0;  // the file itself; then the folder
        errno = EIO;
        return -1;
    };
    ::testing::internal::CaptureStderr();
    const FileReplaceResult result =
        replaceFile(folder / "scene\x1b[2J.fwscene", [](std::ostream& out) { out << "new"; }, failFolder);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, FileReplaceStatus::Ok);
    EXPECT_NE(log.find("[Files] Cannot flush folder " + dir.path().string() +
                       "/shared\\u001b]0;title\\u0007\\r to disk after replacing scene\\u001b[2J.fwscene"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

} // namespace
} // namespace halvek
