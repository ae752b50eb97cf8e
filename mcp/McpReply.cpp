// Dispatch and bounded writing of the reply shared by the two transports.
#include "mcp/McpReply.h"

#include "mcp/McpDispatcher.h"

#include <optional>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace halvek::mcp {

namespace {

constexpr int kInternalError = -32603;

// The failure answers are a few hundred bytes at most: written without bound.
McpReply failureReply(McpReply::Kind kind, const json& answer) { return {kind, writeJsonCompact(answer)}; }

} // namespace

McpReply replyToJsonRpc(const std::filesystem::path& projectRoot, std::string_view text,
                        std::size_t maxAnswerBytes) {
    json id = nullptr;
    bool batch = false;
    try {
        const json message = parseJsonText(text);
        batch = message.is_array();
        if (!batch) {
            id = requestIdOf(message);
            std::optional<json> answer = dispatchJsonRpc(projectRoot, message);
            if (!answer) {
                return {};
            }
            McpReply reply{McpReply::Kind::Answer, {}};
            appendJsonCompactWithin(reply.text, *answer, maxAnswerBytes, "the answer");
            return reply;
        }
        McpReply reply{McpReply::Kind::Answer, "["};
        for (const json& element : message) {
            id = requestIdOf(element);
            std::optional<json> answer = dispatchJsonRpc(projectRoot, element);
            if (!answer) {
                continue;
            }
            if (reply.text.size() > 1) {
                reply.text += ',';
            }
            // Room is kept for the closing bracket.
            appendJsonCompactWithin(reply.text, *answer, maxAnswerBytes, "the batch's answer", 1);
        }
        if (reply.text.size() == 1) {
            return {};
        }
        reply.text += ']';
        return reply;
    } catch (const McpAnswerTooLarge& failure) {
        // A batch fails as a whole: its answers so far are dropped, and the
        // error names no one element.
        return failureReply(McpReply::Kind::Answer,
                            makeRpcError(batch ? json(nullptr) : id, kInternalError, failure.what()));
    } catch (const std::exception& failure) {
        return failureReply(McpReply::Kind::Failure, makeParseErrorAnswer(id, failure.what()));
    }
}

void releaseAnswerMemory(std::size_t answerBytes) {
    constexpr std::size_t kLargeAnswer = std::size_t{1} << 20;
    if (answerBytes < kLargeAnswer) {
        return;
    }
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace halvek::mcp
