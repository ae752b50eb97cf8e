// JSON reading and writing shared by the transports and the bridge client.
// Writing never fails on text: what is not valid UTF-8 is written with U+FFFD
// in its place. Reading refuses input nested deeper than kMaxJsonNesting so
// that no later step (writing, copying, comparing) can run out of stack.
// Answers have one bound, kMaxMcpAnswerBytes, for the editor's answer file
// and for the reply a transport writes, a batch's whole reply included.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/core/JsonNesting.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvek::mcp {

using json = nlohmann::json;

inline constexpr std::size_t kMaxJsonNesting = halvek::kMaxJsonNesting;

// Room enough for listing a scene of well over 100,000 entities with meshes.
inline constexpr std::size_t kMaxMcpAnswerBytes = std::size_t{128} << 20;

// An answer that would pass its bound. The transports answer it with the
// JSON-RPC internal error (-32603), not as a message they could not read.
class McpAnswerTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "128 MiB" for whole mebibytes, else "<n> bytes".
std::string describeByteCount(std::size_t bytes);

// Appends the compact form of `value` to `out`, which may then hold at most
// `maxBytes` less `keepFree` (room for what follows); throws
// McpAnswerTooLarge as soon as it would hold more, with what was written so
// far left in `out`. `what` names the answer in the message.
void appendJsonCompactWithin(std::string& out, const json& value, std::size_t maxBytes, std::string_view what,
                             std::size_t keepFree = 0);

// Compact form: no white space, members sorted, non-ASCII as raw UTF-8.
std::string writeJsonCompact(const json& value);

// Indented form (2 blanks) used for the text of a tool result; throws
// McpAnswerTooLarge instead of growing beyond `maxBytes`.
std::string writeJsonIndented(const json& value, std::size_t maxBytes = kMaxMcpAnswerBytes);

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
