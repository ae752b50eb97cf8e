// JSON reading and writing shared by the transports and the bridge client.
// Writing never throws: text that is not valid UTF-8 is written with U+FFFD in
// its place. Reading refuses input nested deeper than kMaxJsonNesting so that
// no later step (writing, copying, comparing) can run out of stack.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/core/JsonNesting.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace halvek::mcp {

using json = nlohmann::json;

inline constexpr std::size_t kMaxJsonNesting = halvek::kMaxJsonNesting;

// Compact form: no white space, members sorted, non-ASCII as raw UTF-8.
std::string writeJsonCompact(const json& value);

// Indented form (2 blanks) used for the text of a tool result.
std::string writeJsonIndented(const json& value);

// Parses the whole text as one JSON value (no comments, nothing after it).
// Throws nlohmann's parse_error, its out_of_range for a number too large for a
// double ("1e400"), or std::runtime_error for too deep nesting.
json parseJsonText(std::string_view text);

// Parses the first JSON value of the text and ignores whatever follows it.
json parseJsonPrefix(const std::string& text);

// Throws std::runtime_error "JSON nesting too deep" when the first value of
// the text opens more than kMaxJsonNesting arrays or objects at once.
void checkJsonNesting(std::string_view text);

} // namespace halvek::mcp
