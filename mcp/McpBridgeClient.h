// Client half of the file bridge to the live editor: a tool call becomes a
// request file in runtime/mcp/inbox, and the editor's answer file of the same
// name in runtime/mcp/outbox is polled for, read and deleted.
#pragma once

#include "mcp/McpJson.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace halvek::mcp {

// The editor's answer: as a rule an object with "ok" and, on failure, "error".
using McpBridgeAnswer = json;

// How long a call waits for the editor, how often it looks for the answer,
// and the most it reads of an answer file.
struct BridgeLimits {
    std::chrono::nanoseconds deadline = std::chrono::seconds(15);
    std::chrono::milliseconds pollPeriod = std::chrono::milliseconds(15);
    std::size_t maxAnswerBytes = kMaxMcpAnswerBytes;
};

// Sends `op` with `args` to the editor and waits for its answer; after the
// deadline the request is withdrawn and the time-out answer is returned.
// Throws when the request cannot be published or the outbox cannot be queried,
// ("MCP bridge off: ...") when runtime/mcp, its inbox or its outbox is owned
// by another user or writable by group or others, or another user's link
// stands at one of them or at runtime, and ("MCP answer refused: ...") when
// what stands under the answer's name is not a file that this user alone
// could have written (it is removed unread and the request withdrawn), and
// McpAnswerTooLarge ("MCP answer refused: ...") when the answer file is larger
// than the answer bound (removed and withdrawn the same way); missing bridge
// folders are created
// owner-only. The folders are reached through descriptors, following below
// the project root only links of this user.
McpBridgeAnswer callEditor(const std::filesystem::path& projectRoot, const std::string& op, const json& args);
McpBridgeAnswer callEditor(const std::filesystem::path& projectRoot, const std::string& op, const json& args,
                           const BridgeLimits& limits);

// "<steady clock in microseconds>-<process-wide counter starting at 1>".
std::string makeBridgeRequestId();

// The answer a call returns when the editor stays silent.
json bridgeTimeoutAnswer();

} // namespace halvek::mcp
