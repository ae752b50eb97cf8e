// The reply to one JSON-RPC text, as both transports send it: the text is
// parsed, dispatched (a batch element by element) and the answer written in
// compact form within the answer bound. A batch's answers are written one by
// one into the reply, so no more than the bound is ever held; an answer that
// would pass it gets the internal error (-32603) instead, and any other
// failure the parse-error answer (-32700).
#pragma once

#include "mcp/McpJson.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvek::mcp {

struct McpReply {
    enum class Kind {
        Nothing, // a notification, a batch of them, or "[]"
        Answer,  // the answer, the internal error for one beyond the bound included
        Failure, // the parse-error answer
    };
    Kind kind = Kind::Nothing;
    std::string text; // compact JSON, empty for Nothing
};

McpReply replyToJsonRpc(const std::filesystem::path& projectRoot, std::string_view text,
                        std::size_t maxAnswerBytes = kMaxMcpAnswerBytes);

// Called once an answer of `answerBytes` is sent and freed. The parsed form
// of a large answer (a scene listing) is millions of small blocks that the
// allocator would otherwise keep for the rest of the run; after a large one
// they are handed back to the system.
void releaseAnswerMemory(std::size_t answerBytes);

} // namespace halvek::mcp
