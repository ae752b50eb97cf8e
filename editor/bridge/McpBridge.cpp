// The editor's side of the MCP bridge: request files from the inbox carried out
// on the live scene and answered into the outbox.
#include "editor/bridge/McpBridge.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/bridge/JsonFileAtomic.h"
#include "editor/bridge/McpOperations.h"
#include "editor/state/EditorState.h"
#include "engine/core/McpBridgeFolders.h"

namespace halvek {

namespace McpBridge {

namespace {
using nlohmann::json;
namespace fs = std::filesystem;

// Regular ".json" files of the inbox in path order; nothing when the folder
// is missing or unreadable.
std::vector<fs::path> listRequests(const fs::path& inbox) {
    std::vector<fs::path> requests;
    std::error_code ec;
    fs::directory_iterator it(inbox, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && it->path().extension() == ".json") requests.push_back(it->path());
    }
    std::sort(requests.begin(), requests.end());
    return requests;
}

std::string readRequestText(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) throw std::runtime_error("Cannot read MCP request: " + ec.message());
    if (size > kMaxRequestBytes) throw std::runtime_error("MCP request file is larger than 1 MiB");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open MCP request");
    std::string text;
    text.resize(static_cast<std::size_t>(kMaxRequestBytes) + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // The file may have grown since its size was read.
    if (text.size() > kMaxRequestBytes) throw std::runtime_error("MCP request file is larger than 1 MiB");
    return text;
}

// Reads, runs and answers one request; the answer's file name is returned
// through `answerName`.
json handleRequest(EditorState& state, const fs::path& file, std::string& answerName) {
    try {
        const json request = json::parse(readRequestText(file));
        std::string op;
        json args = json::object();
        if (request.is_object()) {
            if (const auto id = request.find("request_id"); id != request.end()) {
                const std::string requestId = id->get<std::string>();
                if (isPlainRequestId(requestId)) answerName = requestId;
            }
            if (const auto found = request.find("op"); found != request.end()) op = found->get<std::string>();
            if (const auto found = request.find("args"); found != request.end()) {
                if (!found->is_object()) throw std::runtime_error("args must be an object");
                args = *found;
            }
        }
        return runMcpOperation(state, op, args);
    } catch (const std::exception& e) {
        state.statusText = std::string("MCP error: ") + e.what();
        return {{"ok", false}, {"error", e.what()}};
    }
}

bool removeFile(const fs::path& file) {
    std::error_code ec;
    return fs::remove(file, ec) && !ec;
}

// Says once, on the status line, in the console and in the log, that the
// bridge went off and why, and once that it runs again.
void reportBridgeProblem(EditorState& state, const std::string& problem) {
    if (problem == state.mcpBridgeProblem) return;
    state.mcpBridgeProblem = problem;
    state.statusText = problem.empty() ? std::string("MCP bridge on again") : "MCP bridge off: " + problem;
    state.consoleLog.push_back(state.statusText);
    state.consoleScrollToBottom = true;
    std::fprintf(stderr, "[Editor] %s\n", state.statusText.c_str());
    std::fflush(stderr);
}

std::optional<fs::file_time_type> modifiedTime(const fs::path& file) {
    std::error_code ec;
    const auto time = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return time;
}
} // namespace

bool isPlainRequestId(std::string_view id) {
    if (id.empty() || id.size() > kMaxRequestIdBytes || id == "." || id == "..") return false;
    return std::none_of(id.begin(), id.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':';
    });
}

void processInbox(EditorState& state) { processInbox(state, removeFile); }

void processInbox(EditorState& state, const RequestRemover& removeRequest) {
    try {
        // Whoever can change these folders could drive the editor: no request
        // is read and no answer written while anyone but the owner can.
        const std::string problem = mcpBridgeFolderProblem(state.mcpRoot);
        reportBridgeProblem(state, problem);
        if (!problem.empty()) return;

        const fs::path inbox = state.mcpRoot / "inbox";
        const fs::path outbox = state.mcpRoot / "outbox";
        std::vector<fs::path> requests = listRequests(inbox);

        // Requests that could not be deleted run once; they run again only
        // when the file changes (a new request under the same name).
        std::erase_if(state.mcpStuckRequests, [&](const auto& entry) {
            return !std::binary_search(requests.begin(), requests.end(), fs::path(entry.first));
        });
        std::erase_if(requests, [&](const fs::path& file) {
            const auto stuck = state.mcpStuckRequests.find(file.string());
            return stuck != state.mcpStuckRequests.end() && modifiedTime(file) == stuck->second;
        });
        if (requests.size() > kRequestsPerFrame) requests.resize(kRequestsPerFrame);

        for (const fs::path& file : requests) {
            try {
                std::string answerName = file.stem().string();
                const json answer = handleRequest(state, file, answerName);
                writeJsonFileAtomic(outbox / (answerName + ".json"), answer);
                const std::optional<fs::file_time_type> modified = modifiedTime(file);
                if (!removeRequest(file) && modified) state.mcpStuckRequests[file.string()] = *modified;
            } catch (...) {
                // Out of memory while handling one request: go on with the next.
            }
        }
    } catch (...) {
        // Listing or bookkeeping ran out of memory: try again next frame.
    }
}

} // namespace McpBridge

} // namespace halvek
