// The JSON-RPC dispatcher of halvek-mcp: one decoded message in, at most one
// response out. It answers the handshake, ping, the tools, the three
// resources and the prompt, and keeps no state between messages.
#pragma once

#include "mcp/McpJson.h"

#include <filesystem>
#include <optional>
#include <string>

namespace halvek::mcp {

inline constexpr const char* kInitializeProtocolVersion = "2025-11-25";
inline constexpr const char* kDiscoverProtocolVersion = "2026-07-28";
inline constexpr const char* kServiceName = "Halvek Engine MCP";
inline constexpr const char* kServiceVersion = "0.2.0";

// The product's web address, set at build time.
const char* websiteUrl();

// The response to one message, or nothing for a notification. JSON type
// errors (a "method" that is not a string, ...) are thrown to the transport.
std::optional<json> dispatchJsonRpc(const std::filesystem::path& projectRoot, const json& message);

json makeRpcResult(const json& id, const json& result);
json makeRpcResult(const json& id, json&& result);
json makeRpcError(const json& id, int code, const std::string& message);

json serverCapabilities();
json serverInfo();

// Result of "tools/call": the answer as indented text, as structured content,
// and the error flag. Throws McpAnswerTooLarge when the text alone would pass
// the answer bound. The second form moves the answer in instead of copying.
json makeToolResult(const json& answer, bool isError);
json makeToolResult(json&& answer, bool isError);

// The whole file as raw bytes; empty when it cannot be opened.
std::string readResourceFile(const std::filesystem::path& path);

// The about text served as halvek://engine/about.
std::string aboutText();

// The id a response to `message` carries: its "id" member when the message is
// an object that has one, else null. Transports use it for failure answers.
json requestIdOf(const json& message);

// The failure answer of the transports: code -32700 with the failure's text.
json makeParseErrorAnswer(const json& id, const std::string& message);

} // namespace halvek::mcp
