// The lines of the Output tab: everything the editor said on its status line,
// and each refusal on a line of its own, also when several come in one frame
// (two textures refused by one scene). Newest last; the oldest go once
// kOutputLogLines are held, and a line longer than kOutputLineBytes is cut,
// so what a run says never grows the editor's memory without end.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace halvek {

inline constexpr std::size_t kOutputLogLines = 500;
inline constexpr std::size_t kOutputLineBytes = 4096;

struct OutputLog {
    std::deque<std::string> lines;
};

// Adds `text`, its control characters escaped (terminalText), as the newest
// line, unless it is the newest line already (a status line said again, or a
// message reported on its own and then left on the status line).
void addOutputLine(OutputLog& log, std::string_view text);

} // namespace halvek
