// JSON helpers of halvek-mcp: safe writing and depth-limited reading.
#include "mcp/McpJson.h"

#include <sstream>
#include <stdexcept>

namespace halvek::mcp {

std::string writeJsonCompact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string writeJsonIndented(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

void checkJsonNesting(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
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
            if (++depth > kMaxJsonNesting) {
                throw std::runtime_error("JSON nesting too deep");
            }
        } else if (c == ']' || c == '}') {
            if (depth == 0) {
                return; // malformed; the parser reports it
            }
            if (--depth == 0) {
                return; // the first value is complete
            }
        }
    }
}

json parseJsonText(std::string_view text) {
    checkJsonNesting(text);
    return json::parse(text.begin(), text.end(), nullptr, true, false);
}

json parseJsonPrefix(const std::string& text) {
    checkJsonNesting(text);
    std::istringstream in(text);
    json value;
    in >> value;
    return value;
}

} // namespace halvek::mcp
