// Bracket-depth scans over JSON and ASCII FBX text.
#include "engine/assets/import/ModelNestingScan.h"

namespace halvek {

bool jsonNestingWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '{':
        case '[':
            if (++depth > maxDepth) return false;
            break;
        case '}':
        case ']':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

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
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

} // namespace halvek
