// Fuzz entry for the MCP request processor: one request file of any bytes goes
// through the inbox of a temporary engine root. The processor must neither
// crash nor let an exception out, and what it answers must be one JSON object
// with a boolean "ok".
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "editor/bridge/McpBridge.h"
#include "engine/core/McpBridgeFolders.h"
#include "tests/support/EditorHarness.h"

namespace {
halvek::test::EditorHarness& harness() {
    static auto* instance = [] {
        auto* h = new halvek::test::EditorHarness();
        halvek::createMcpBridgeFolders(h->state().mcpRoot);
        return h;
    }();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvek::test::EditorHarness& h = harness();
    const std::filesystem::path inbox = h.state().mcpRoot / "inbox";
    const std::filesystem::path outbox = h.state().mcpRoot / "outbox";
    std::filesystem::remove_all(outbox);
    halvek::createMcpBridgeFolders(h.state().mcpRoot);
    {
        std::ofstream out(inbox / "fuzz.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        halvek::McpBridge::processInbox(h.state());
    } catch (...) {
        std::abort();
    }
    if (std::filesystem::exists(inbox / "fuzz.json")) std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const nlohmann::json answer = nlohmann::json::parse(in, nullptr, false);
        if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean()) std::abort();
    }
    return 0;
}
