// One bridge request as taken from the inbox: its text read through the
// descriptor that was judged, and what it asks for.
#include "editor/bridge/McpRequest.h"

#include <stdexcept>
#include <system_error>

#include "editor/bridge/McpBridge.h"
#include "engine/core/JsonNesting.h"
#include "platform/files/FolderDescriptor.h"

namespace halvek {

std::string readMcpRequestText(const OwnedFile& file) {
    if (file.check == OwnedFileCheck::Missing)
        throw std::runtime_error("Cannot read MCP request: " + std::generic_category().message(file.error));
    if (!file.fd.valid()) throw std::runtime_error("Cannot open MCP request");
    std::string text;
    try {
        // One byte more than allowed shows a file that is too large.
        text = readUpTo(file.fd.get(), static_cast<std::size_t>(McpBridge::kMaxRequestBytes));
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot read MCP request: " + e.code().message());
    }
    if (text.size() > McpBridge::kMaxRequestBytes) throw std::runtime_error("MCP request file is larger than 1 MiB");
    return text;
}

McpRequest parseMcpRequest(const std::string& text, const std::string& fileStem, std::string& answerName) {
    answerName = fileStem;
    // The parser, and every copy of what it built, recurses once per level:
    // deeper text is refused before it is parsed.
    if (jsonNestingExceeds(text))
        throw std::runtime_error("MCP request nested deeper than " + std::to_string(kMaxJsonNesting) +
                                 " arrays or objects");
    const nlohmann::json request = nlohmann::json::parse(text);
    McpRequest parsed;
    if (request.is_object()) {
        if (const auto id = request.find("request_id"); id != request.end()) {
            const std::string requestId = id->get<std::string>();
            if (McpBridge::isPlainRequestId(requestId)) answerName = requestId;
        }
        if (const auto found = request.find("op"); found != request.end()) parsed.op = found->get<std::string>();
        if (const auto found = request.find("args"); found != request.end()) {
            if (!found->is_object()) throw std::runtime_error("args must be an object");
            parsed.args = *found;
        }
    }
    parsed.answerName = answerName;
    return parsed;
}

} // namespace halvek
