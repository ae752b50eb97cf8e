// Fuzz entry for halvek-mcp's JSON-RPC handling, single messages and batches,
// with a fake editor on the other side of the bridge. Reading may fail only
// with the reader's own errors (nlohmann's parse_error, its out_of_range for a
// number too large, runtime_error for too deep nesting) and dispatching only
// with JSON type errors; anything else aborts. Every answer must be a JSON-RPC
// response that writes out, and a tool call must hand the editor its
// arguments unchanged (the fake editor echoes them back).
#include "mcp/McpDispatcher.h"
#include "mcp/McpHttpServer.h"
#include "mcp/McpToolCatalogue.h"

#include "tests/mcp/FakeEditor.h"
#include "tests/support/FuzzInputFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using halvek::mcp::json;

const std::filesystem::path& projectRoot() {
    static const std::filesystem::path root = halvek::test::fuzzWorkFolder() / "project";
    return root;
}

void check(bool ok) {
    if (!ok) std::abort();
}

void checkResponse(const json& message, const json& answer) {
    check(answer.is_object() && answer.value("jsonrpc", "") == "2.0" && answer.contains("id"));
    check(answer.contains("result") != answer.contains("error"));
    check(answer["id"] == halvek::mcp::requestIdOf(message));
    if (!message.is_object() || !answer.contains("result") || message.value("method", "") != "tools/call") return;
    const json params = message.contains("params") ? message["params"] : json::object();
    const json arguments = params.contains("arguments") ? params["arguments"] : json::object();
    const json& echoed = answer["result"]["structuredContent"];
    check(echoed.value("op", "") == halvek::mcp::toolToEditorOp(params.value("name", "")));
    check(echoed["args"] == arguments);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static halvek::test::FakeEditor editor(projectRoot());
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    json message;
    try {
        message = halvek::mcp::parseJsonText(text);
    } catch (const json::parse_error&) {
        return 0;
    } catch (const json::out_of_range&) {
        return 0;  // a number too large for a double
    } catch (const std::runtime_error&) {
        return 0;  // nesting too deep
    } catch (...) {
        std::abort();
    }
    json answer;
    try {
        answer = halvek::mcp::handleMcpMessage(projectRoot(), message);
    } catch (const json::type_error&) {
        return 0;
    } catch (...) {
        std::abort();
    }
    try {
        (void)halvek::mcp::writeJsonCompact(answer);
        if (message.is_array()) {
            check(answer.is_array() && answer.size() <= message.size());
            for (const json& response : answer) check(response.is_object());
            // Notifications leave no answer, so answers pair up with elements only one to one.
            if (answer.size() == message.size())
                for (std::size_t i = 0; i < message.size(); ++i) checkResponse(message[i], answer[i]);
        } else if (!answer.is_null()) {
            checkResponse(message, answer);
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}
