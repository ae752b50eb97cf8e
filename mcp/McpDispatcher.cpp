// Method table of the JSON-RPC dispatcher, its resources and its prompt.
#include "mcp/McpDispatcher.h"

#include "mcp/McpBridgeClient.h"
#include "mcp/McpToolCatalogue.h"

#include <array>
#include <fstream>
#include <iterator>

#ifndef HALVEK_MCP_WEBSITE_URL
#define HALVEK_MCP_WEBSITE_URL "https://halvek.dev"
#endif

namespace halvek::mcp {

namespace {

// Values for the "error" member of answers. The -326xx and -32700 values are the standard JSON-RPC
// codes for an invalid request, an unknown method, bad params and a parse error. readResource
// sends -32002 for a URI it does not serve.
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kResourceNotFound = -32002;
constexpr int kParseError = -32700;
// Every answer built by listResult carries these two members beside its items, and that includes
// the resources/read answer.
constexpr int kTtlMs = 1000;
constexpr const char* kCacheScope = "private";

constexpr const char* kPromptName = "halvek-game-developer";
constexpr const char* kPromptText =
    "You are connected to Halvek Engine. Inspect editor.status and scene.list_entities before modifying the "
    "scene. Use live editor tools instead of editing engine core source. Preserve user-authored content and save "
    "the scene only after requested changes are complete.";

// One served resource as resources/list shows it. The strings are static literals, so the table
// owns nothing.
struct ResourceEntry {
    const char* uri;
    const char* name;
    const char* mimeType;
};

// readResource matches URIs by position in this table and sets its own MIME type in each branch.
// Reordering entries or changing a type here must be repeated there.
constexpr std::array<ResourceEntry, 3> kResources{{
    {"halvek://engine/about", "Halvek Engine About", "text/markdown"},
    {"halvek://scene/current", "Current Ferrowind development scene", "text/plain"},
    {"halvek://docs/ai-development", "AI-controlled development guide", "text/markdown"},
}};

// Shared body of the initialize and server/discover answers, which differ only in the version and
// instructions passed in.
json handshake(const char* version, const char* instructions) {
    return {{"protocolVersion", version},
            {"capabilities", serverCapabilities()},
            {"serverInfo", serverInfo()},
            {"instructions", instructions}};
}

// Returns a copy of "params", or an empty object when the member is absent, so a missing member
// reads like empty params.
json paramsOf(const json& message) {
    return message.contains("params") ? message["params"] : json::object();
}

// Wraps items under the given member: listResult("tools", [...]) gives {"tools": [...], "ttlMs":
// 1000, "cacheScope": "private"}.
json listResult(const char* member, json items) {
    return {{member, std::move(items)}, {"ttlMs", kTtlMs}, {"cacheScope", kCacheScope}};
}

// Maps the tool name to an editor operation, forwards the arguments to the editor and wraps its
// answer as a tool result.
json callTool(const std::filesystem::path& projectRoot, const json& id, const json& message) {
    const json params = paramsOf(message);
    const std::string name = params.value("name", std::string());
    const std::string op = toolToEditorOp(name);
    // An empty operation means an unknown tool. It is answered with invalid params, not
    // method-not-found.
    if (op.empty()) {
        return makeRpcError(id, kInvalidParams, "Unknown Halvek tool: " + name);
    }
    const json args = params.contains("arguments") ? params["arguments"] : json::object();
    // A scene listing can be tens of megabytes: the answer is moved along, never copied.
    json answer = callEditor(projectRoot, op, args);
    // The editor reports success through "ok", and an answer without it counts as an error. Either
    // way it is sent as a result, not as a JSON-RPC error.
    const bool isError = !answer.value("ok", false);
    return makeRpcResult(id, makeToolResult(std::move(answer), isError));
}

// Any URI outside the three in kResources, including a missing "uri" read as "", gets the
// resource-not-found error.
json readResource(const std::filesystem::path& projectRoot, const json& id, const json& message) {
    const json params = paramsOf(message);
    const std::string uri = params.value("uri", std::string());
    std::string mimeType = "text/markdown";
    std::string text;
    if (uri == kResources[0].uri) {
        text = aboutText();
    } else if (uri == kResources[1].uri) {
        mimeType = "text/plain";
        // Paths are relative to the project root. A file that cannot be read gives empty text, and
        // the answer still succeeds.
        text = readResourceFile(projectRoot / "games" / "ferrowind" / "scenes" / "dev.fwscene");
    } else if (uri == kResources[2].uri) {
        text = readResourceFile(projectRoot / "docs" / "en" / "AI_DEVELOPMENT.md");
    } else {
        return makeRpcError(id, kResourceNotFound, "Unknown resource URI");
    }
    json content = {{"uri", uri}, {"mimeType", mimeType}, {"text", std::move(text)}};
    return makeRpcResult(id, listResult("contents", json::array({std::move(content)})));
}

// Only the prompt named kPromptName exists, so any other name, or none, gives invalid params.
json getPrompt(const json& id, const json& message) {
    const json params = paramsOf(message);
    const std::string name = params.value("name", std::string());
    if (name != kPromptName) {
        return makeRpcError(id, kInvalidParams, "Unknown prompt");
    }
    json promptMessage = {{"role", "user"}, {"content", {{"type", "text"}, {"text", kPromptText}}}};
    return makeRpcResult(id, {{"description", "Halvek Engine AI developer"},
                              {"messages", json::array({std::move(promptMessage)})}});
}

} // namespace

const char* websiteUrl() { return HALVEK_MCP_WEBSITE_URL; }

json makeRpcResult(const json& id, const json& result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

// The result is moved into the envelope after the envelope is built, because the initializer-list
// form above copies it.
json makeRpcResult(const json& id, json&& result) {
    json envelope = {{"jsonrpc", "2.0"}, {"id", id}};
    envelope["result"] = std::move(result);
    return envelope;
}

json makeRpcError(const json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json serverCapabilities() {
    return {{"prompts", json::object()}, {"resources", json::object()}, {"tools", json::object()}};
}

json serverInfo() {
    return {{"name", kServiceName}, {"version", kServiceVersion}, {"websiteUrl", websiteUrl()}};
}

// Copies the answer once and delegates, so both forms give the same shape.
json makeToolResult(const json& answer, bool isError) { return makeToolResult(json(answer), isError); }

// The answer appears twice: as indented text in a one-element "content" array, and unchanged as
// "structuredContent".
json makeToolResult(json&& answer, bool isError) {
    json content = json::object();
    content["type"] = "text";
    // The text must be written before the answer is moved below, or a moved-from value would be
    // serialized.
    content["text"] = writeJsonIndented(answer);
    json result = json::object();
    result["content"] = json::array();
    result["content"].push_back(std::move(content));
    result["structuredContent"] = std::move(answer);
    result["isError"] = isError;
    return result;
}

// Any failure, whether in opening, in reading or by an exception, gives an empty string, so
// callers cannot tell an empty file from a missing one.
std::string readResourceFile(const std::filesystem::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return {};
        }
        // A folder opens but fails on the first read, inside the stream buffer.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // bad() reports the failed read inside the stream buffer, and the partly read bytes are
        // then dropped.
        return in.bad() ? std::string() : bytes;
    } catch (const std::exception&) {
        return {};
    }
}

std::string aboutText() {
    return std::string("# Halvek Engine\n") + "Version " + kServiceVersion + "\n" + "Website: " + websiteUrl() +
           "\n" + "MCP: first-party development bridge.\n";
}

// An "id" that is present but null comes back as null, and any id type passes through unchanged.
json requestIdOf(const json& message) {
    if (message.is_object()) {
        auto it = message.find("id");
        if (it != message.end()) {
            return *it;
        }
    }
    return nullptr;
}

json makeParseErrorAnswer(const json& id, const std::string& message) {
    return makeRpcError(id, kParseError, message);
}

// Checks run in order: a non-object message is rejected with a null id, then notifications are
// dropped, then the method is matched. A missing "method" reads as "".
std::optional<json> dispatchJsonRpc(const std::filesystem::path& projectRoot, const json& message) {
    if (!message.is_object()) {
        return makeRpcError(nullptr, kInvalidRequest, "Invalid Request");
    }
    const json id = requestIdOf(message);
    const std::string method = message.value("method", std::string());
    // Presence decides, not value: a message with "id": null is still answered.
    const bool hasId = message.contains("id");
    // Only an id-less message whose method starts with "notifications/" is dropped. An id-less
    // call to any other method still gets a response with a null id.
    if (!hasId && method.rfind("notifications/", 0) == 0) {
        return std::nullopt;
    }

    if (method == "initialize") {
        return makeRpcResult(id, handshake(kInitializeProtocolVersion,
                                           "Use Halvek tools to modify the live editor. Core engine source is "
                                           "intentionally not exposed for AI mutation."));
    }
    if (method == "server/discover") {
        return makeRpcResult(id, handshake(kDiscoverProtocolVersion,
                                           "Halvek first-party AI game-development bridge. Write actions target "
                                           "the live editor command API."));
    }
    if (method == "ping") {
        return makeRpcResult(id, json::object());
    }
    if (method == "tools/list") {
        return makeRpcResult(id, listResult("tools", buildToolCatalogue()));
    }
    if (method == "tools/call") {
        return callTool(projectRoot, id, message);
    }
    if (method == "resources/list") {
        json resources = json::array();
        for (const ResourceEntry& entry : kResources) {
            resources.push_back({{"uri", entry.uri}, {"name", entry.name}, {"mimeType", entry.mimeType}});
        }
        return makeRpcResult(id, listResult("resources", std::move(resources)));
    }
    if (method == "resources/read") {
        return readResource(projectRoot, id, message);
    }
    if (method == "prompts/list") {
        json prompt = {{"name", kPromptName},
                       {"description", "Operate Halvek Engine as an AI game-development copilot."},
                       {"arguments", json::array()}};
        return makeRpcResult(id, listResult("prompts", json::array({std::move(prompt)})));
    }
    if (method == "prompts/get") {
        return getPrompt(id, message);
    }
    // An unknown method, including the empty name, gets its text appended, as in "Method not
    // found: foo".
    return makeRpcError(id, kMethodNotFound, "Method not found: " + method);
}

} // namespace halvek::mcp
