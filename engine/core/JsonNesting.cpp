// Scanning JSON text for its nesting depth.
#include "engine/core/JsonNesting.h"

namespace halvek {

bool jsonNestingExceeds(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            // Malformed, or the first value is complete.
            if (depth == 0 || --depth == 0) return false;
        }
    }
    return false;
}

} // namespace halvek
