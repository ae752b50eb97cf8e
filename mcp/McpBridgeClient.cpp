// Request publication, answer polling and the time-out of the editor bridge.
#include "mcp/McpBridgeClient.h"

#include "engine/core/McpBridgeFolders.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace halvek::mcp {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> gRequestCounter{1};

// Reads the answer file; empty when it cannot be opened or parsed yet (still
// being written, not JSON, a folder), so the caller simply polls again.
std::optional<json> tryReadAnswer(const fs::path& answerFile) {
    try {
        std::ifstream in(answerFile, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        // Reading a folder fails inside the stream buffer, which throws.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            return std::nullopt;
        }
        return parseJsonPrefix(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// True when the answer file (any kind of entry) exists; false when it or a
// folder on its path is missing; throws for any other failure of the query.
bool answerPresent(const fs::path& answerFile) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(answerFile, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
            return false;
        }
        throw fs::filesystem_error("exists", answerFile, ec);
    }
    return status.type() != fs::file_type::not_found;
}

} // namespace

std::string makeBridgeRequestId() {
    auto micros = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count() /
                  1000;
    std::uint64_t number = gRequestCounter.fetch_add(1);
    return std::to_string(micros) + "-" + std::to_string(number);
}

json bridgeTimeoutAnswer() {
    return {{"ok", false},
            {"error", "Halvek Editor did not answer within 15 seconds. Start halvek-editor and ensure the same "
                      "project root is used."}};
}

void writeBridgeFileAtomic(const fs::path& target, const json& value) {
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path());
    }
    fs::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("Cannot write MCP bridge file");
        }
        out << writeJsonCompact(value);
        out.close();
        if (!out) {
            // A half-written request must never be published.
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error("Cannot write MCP bridge file");
        }
    }
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(target, ignored);
        fs::rename(temporary, target, ec);
        if (ec) {
            throw std::runtime_error("Cannot publish MCP bridge file");
        }
    }
}

McpBridgeAnswer callEditor(const fs::path& projectRoot, const std::string& op, const json& args) {
    return callEditor(projectRoot, op, args, BridgeTiming{});
}

McpBridgeAnswer callEditor(const fs::path& projectRoot, const std::string& op, const json& args,
                           const BridgeTiming& timing) {
    const std::string id = makeBridgeRequestId();
    const fs::path bridge = projectRoot / "runtime" / "mcp";
    const std::string fileName = id + ".json";
    const fs::path requestFile = bridge / "inbox" / fileName;
    const fs::path answerFile = bridge / "outbox" / fileName;

    // A request dropped where others can write may be read by someone else,
    // and an answer from there may come from anyone: an editor that is not a
    // trusted peer. The editor refuses such folders too.
    createMcpBridgeFolders(bridge);
    if (const std::string problem = mcpBridgeFolderProblem(bridge); !problem.empty())
        throw std::runtime_error("MCP bridge off: " + problem);

    json request = json::object();
    request["request_id"] = id;
    request["op"] = op;
    request["args"] = args;
    writeBridgeFileAtomic(requestFile, request);

    const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
    for (;;) {
        const auto passStart = std::chrono::steady_clock::now();
        if (passStart >= deadline) {
            std::error_code ignored;
            fs::remove(requestFile, ignored);
            return bridgeTimeoutAnswer();
        }
        if (answerPresent(answerFile)) {
            if (std::optional<json> answer = tryReadAnswer(answerFile)) {
                std::error_code ignored;
                fs::remove(answerFile, ignored);
                return std::move(*answer);
            }
        }
        std::this_thread::sleep_until(passStart + timing.pollPeriod);
    }
}

} // namespace halvek::mcp
