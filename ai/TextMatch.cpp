// Byte-wise text helpers of the AI runtime. The scanners are written by hand
// rather than with std::regex, whose recursive matcher can exhaust the stack on
// the long digit runs a misbehaving server may send.
#include "ai/TextMatch.h"

#include <cctype>

namespace halvek::ai {

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool isCommandByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == ':' || c == '_' ||
           c == '-';
}

bool containsNeedle(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

} // namespace

std::string toLowerAscii(std::string text) {
    for (char& ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) ch = static_cast<char>(std::tolower(c));
    }
    return text;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles)
        if (containsNeedle(text, needle)) return true;
    return false;
}

std::vector<std::string> findSlashCommands(const std::string& text) {
    std::vector<std::string> commands;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '/') {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && isCommandByte(static_cast<unsigned char>(text[end]))) ++end;
        if (end == i + 1) {
            ++i;  // a slash without a name is no command
            continue;
        }
        commands.push_back(text.substr(i, end - i));
        i = end;
    }
    return commands;
}

std::vector<std::string> findNumberTexts(std::string_view text) {
    std::vector<std::string> numbers;
    const std::size_t n = text.size();
    auto digitAt = [&](std::size_t k) { return k < n && isDigit(static_cast<unsigned char>(text[k])); };
    std::size_t i = 0;
    while (i < n) {
        std::size_t start = i;
        std::size_t digits = i;
        if (text[i] == '-' && digitAt(i + 1)) digits = i + 1;
        if (!digitAt(digits)) {
            ++i;
            continue;
        }
        std::size_t end = digits;
        while (digitAt(end)) ++end;
        if (end < n && (text[end] == '.' || text[end] == ',') && digitAt(end + 1)) {
            end += 1;
            while (digitAt(end)) ++end;
        }
        numbers.emplace_back(text.substr(start, end - start));
        i = end;
    }
    return numbers;
}

} // namespace halvek::ai
