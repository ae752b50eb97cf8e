// Hand-written JSON string handling of the chat-completions client: escaping
// prompts for the request and finding the answer text in the reply.
#pragma once

#include <string>
#include <string_view>

namespace halvek::ai {

// The text ready to stand between the quotes of a JSON string. UTF-8 bytes
// pass unchanged; the slash is not escaped.
std::string escapeJsonString(std::string_view text);

// Decodes the raw characters between the quotes of a JSON string. \uXXXX
// escapes become UTF-8 (surrogate pairs joined; a lone surrogate becomes
// U+FFFD); a \u not followed by four hex digits is kept as written.
std::string unescapeJsonString(std::string_view raw);

// The last string value of a "content" member, decoded. Throws
// std::runtime_error "AI response does not contain message.content" when
// there is none or it is empty.
std::string extractMessageContent(const std::string& body);

} // namespace halvek::ai
