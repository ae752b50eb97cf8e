// Whitespace trimming shared by the engine and halvek-ai-smoke.
#include "engine/core/TrimWhitespace.h"

namespace halvek {

std::string trimWhitespace(std::string text) {
    constexpr const char* kSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

} // namespace halvek
