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
    if (jsonNestingExceeds(text, kMaxJsonNesting)) throw std::runtime_error("JSON nesting too deep");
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
