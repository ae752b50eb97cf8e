// Brace-depth scan over ASCII FBX text.
#include "engine/assets/import/ModelNestingScan.h"

namespace halvek {

// Depth rises at each '{' and falls at each '}', and the scan returns false as soon as it passes
// maxDepth: with maxDepth 2, "{{{" fails at the third brace.
bool fbxTextNestingWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    bool inComment = false;
    for (const char c : text) {
        if (inComment) {
            if (c == '\n' || c == '\r') inComment = false;
            continue;
        }
        if (inString) {
            // The next quote always ends a string; no escapes are honoured.
            if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case ';': inComment = true; break;
        case '{':
            if (++depth > maxDepth) return false;
            break;
        case '}':
            // A '}' at depth zero is ignored, so the unsigned count never wraps.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

} // namespace halvek
