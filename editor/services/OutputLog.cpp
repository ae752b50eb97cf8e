// The Output tab's lines.
#include "editor/services/OutputLog.h"

#include "engine/core/TerminalText.h"

namespace halvek {

void addOutputLine(OutputLog& log, std::string_view raw) {
    // File names and messages from outside may hold control characters: a
    // line feed would forge a line of its own, an escape sequence show as
    // noise. They are kept escaped, as standard error shows them.
    const std::string escaped = terminalText(raw);
    std::string_view text = escaped;
    if (text.size() > kOutputLineBytes) {
        // Cut on a character's first byte, so the line stays UTF-8.
        std::size_t end = kOutputLineBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
        text = text.substr(0, end);
    }
    if (text.empty() || (!log.lines.empty() && log.lines.back() == text)) return;
    log.lines.emplace_back(text);
    while (log.lines.size() > kOutputLogLines) log.lines.pop_front();
}

} // namespace halvek
