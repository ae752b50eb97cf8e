// The editor's side of the MCP bridge: request files from the inbox carried out
// on the live scene and answered into the outbox.
#include "editor/bridge/McpBridge.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "editor/bridge/JsonFileAtomic.h"
#include "editor/bridge/McpOperations.h"
#include "editor/bridge/McpRequest.h"
#include "editor/bridge/McpStatusAnswerer.h"
#include "editor/state/EditorState.h"
#include "editor/world/AssetPlacement.h"
#include "platform/files/FolderDescriptor.h"
#include "engine/core/McpBridgeFolders.h"
#include "engine/core/TerminalText.h"

namespace halvek {

namespace McpBridge {

namespace {
using nlohmann::json;
namespace fs = std::filesystem;

bool isRequestName(const std::string& name) { return fs::path(name).extension() == ".json"; }

// How long an import's answer waits for its model: well inside the 15 s that
// halvek-mcp waits for any answer, frames of a loaded machine included.
constexpr std::chrono::seconds kImportAnswerWithin{10};

// The failure of something that threw no standard exception.
constexpr const char* kUnknownFailure = "MCP request failed with an unknown error";

// The answer of a request whose own answer could not be made or written: a
// fixed text, so that writing it needs no serialising.
constexpr std::string_view kFallbackAnswer =
    R"({"error":"MCP request failed: its answer could not be made or written","ok":false})";

// Runs and answers one request read as `text`, or fails it with `failure`;
// the answer's file name is returned through `answerName`.
json handleRequest(EditorState& state, const std::string& text, const std::string& failure, std::string& answerName) {
    try {
        if (!failure.empty()) throw std::runtime_error(failure);
        const McpRequest request = parseMcpRequest(text, answerName, answerName);
        return runMcpOperation(state, request.op, request.args);
    } catch (const std::exception& e) {
        state.statusText = std::string("MCP error: ") + e.what();
        return {{"ok", false}, {"error", e.what()}};
    } catch (...) {
        state.statusText = std::string("MCP error: ") + kUnknownFailure;
        return {{"ok", false}, {"error", kUnknownFailure}};
    }
}

// Puts a message of the bridge on the status line, in the console and in the log.
void say(EditorState& state, const std::string& message) {
    state.statusText = message;
    state.consoleLog.push_back(message);
    state.consoleScrollToBottom = true;
    std::fprintf(stderr, "[Editor] %s\n", terminalText(message).c_str());
    std::fflush(stderr);
}

// Says once that the bridge went off and why, and once that it runs again.
void reportBridgeProblem(EditorState& state, const std::string& problem) {
    if (problem == state.mcpBridgeProblem) return;
    state.mcpBridgeProblem = problem;
    say(state, problem.empty() ? std::string("MCP bridge on again") : "MCP bridge off: " + problem);
}

// A request taken out of the inbox whose answer could not be made or written
// gets the fixed failure answer; when even that cannot be written, the loss
// is said, so that it is not only the requester's time-out that tells.
void answerAnyway(EditorState& state, int outboxFd, const std::string& answerName) noexcept {
    try {
        const std::string name = answerName + ".json";
        if (writeFileAtomicIn(outboxFd, name, kFallbackAnswer) == AtomicWriteResult::Ok) {
            state.statusText = "MCP error: the answer " + name + " could not be made or written; a failure was sent";
            return;
        }
        say(state, "MCP answer " + (state.mcpRoot / "outbox" / name).string() +
                       " cannot be written: its request was taken but stays unanswered");
    } catch (...) {
        std::fputs("[Editor] An MCP request was taken but its answer cannot be written\n", stderr);
    }
}

// The inbox of one pass, reached through its descriptor.
struct Inbox {
    const fs::path& path;
    int fd;
    const RequestRemover* remover;  // tests' own; otherwise removal is relative to `fd`
    // What was refused in this pass, said once the requests have run so that
    // their status texts do not hide it.
    std::vector<std::string> refusals;

    // Removes `name` while it is still the file judged (device and inode).
    bool remove(const std::string& name, std::uint64_t device, std::uint64_t inode) const {
        return remover ? (*remover)(path / name) : removeIfSame(fd, name, device, inode);
    }
};

// An inbox entry that is not a file this user alone could have written
// (another user's file, say one dropped while the inbox was open to others, a
// link, a FIFO, a file with a second name elsewhere or one that group or
// others may write) is never run: it is removed, or, when it cannot be, left
// alone for good, and said once either way.
void refuseRequest(EditorState& state, Inbox& inbox, const std::string& name, const std::string& reason,
                   std::uint64_t device, std::uint64_t inode) {
    const std::string file = (inbox.path / name).string();
    if (const auto known = state.mcpRefusedRequests.find(file);
        known != state.mcpRefusedRequests.end() && known->second == inode)
        return;
    const bool removed = inbox.remove(name, device, inode);
    if (removed) {
        state.mcpRefusedRequests.erase(file);
    } else {
        state.mcpRefusedRequests[file] = inode;
    }
    inbox.refusals.push_back("MCP request " + file + " not run: it is " + reason +
                             (removed ? "; removed" : "; it cannot be removed and is ignored"));
}
} // namespace

bool isPlainRequestId(std::string_view id) {
    if (id.empty() || id.size() > kMaxRequestIdBytes || id == "." || id == "..") return false;
    return std::none_of(id.begin(), id.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':';
    });
}

namespace {
// Answers the imports whose model was still importing when they were run;
// one still importing after kImportAnswerWithin is answered so, and its
// model placed later like a dropped one.
void answerFinishedImports(EditorState& state, int outbox) {
    std::erase_if(state.mcpPendingImports, [&](const EditorState::PendingMcpImport& pending) {
        bool answered = false;
        try {
            const std::optional<FileImportResult> result = finishFileImport(state, pending.model);
            if (!result) {
                if (std::chrono::steady_clock::now() - pending.taken < kImportAnswerWithin) return false;
                state.droppedImports.push_back(pending.model);
                const json still{{"ok", true},
                                 {"importing", pending.model},
                                 {"status", "Still importing " + pending.model +
                                                ": it is placed in the scene when its import ends"}};
                answered = writeJsonFileAtomic(outbox, pending.answerName + ".json", still);
                if (!answered) answerAnyway(state, outbox, pending.answerName);
                return true;
            }
            answered = writeJsonFileAtomic(outbox, pending.answerName + ".json", fileImportAnswer(state, *result));
        } catch (...) {
            // Finishing the import or making its answer failed: it still gets
            // its answer below.
        }
        if (!answered) answerAnyway(state, outbox, pending.answerName);
        return true;
    });
}

void processInboxWith(EditorState& state, const RequestRemover* removeRequest) {
    try {
        // Whoever can change these folders could drive the editor: no request
        // is read and no answer written while anyone but the owner can. The
        // folders are opened and checked once per frame and used only through
        // these descriptors, so swapping one after the check changes nothing.
        const OpenMcpBridge bridge = openMcpBridge(state.mcpRoot);
        reportBridgeProblem(state, bridge.problem);
        if (!bridge.problem.empty()) return;

        answerFinishedImports(state, bridge.outbox.fd.get());

        const fs::path inboxPath = state.mcpRoot / "inbox";
        Inbox inbox{inboxPath, bridge.inbox.fd.get(), removeRequest, {}};
        // Nothing when the inbox is missing or unreadable.
        const std::vector<FolderEntry> entries = listFolder(inbox.fd);

        std::vector<const FolderEntry*> requests;
        std::vector<std::string> listed;
        for (const FolderEntry& entry : entries) {
            if (!isRequestName(entry.name) || S_ISDIR(entry.mode)) continue;
            listed.push_back((inboxPath / entry.name).string());
            if (isTrustedFile(entry.mode, entry.owner, entry.links)) {
                requests.push_back(&entry);
            } else {
                refuseRequest(state, inbox, entry.name, foreignFileReason(entry.mode, entry.owner, entry.links),
                              entry.device, entry.inode);
            }
        }
        const auto isListed = [&](const auto& known) {
            return std::find(listed.begin(), listed.end(), known.first) != listed.end();
        };
        std::erase_if(state.mcpRefusedRequests, [&](const auto& known) { return !isListed(known); });

        // Requests that could not be taken out are answered once; they are
        // taken again only when the file changes (a new request under the
        // same name).
        std::erase_if(state.mcpStuckRequests, [&](const auto& stuck) { return !isListed(stuck); });
        std::erase_if(requests, [&](const FolderEntry* entry) {
            const auto stuck = state.mcpStuckRequests.find((inboxPath / entry->name).string());
            return stuck != state.mcpStuckRequests.end() && entry->modified == stuck->second;
        });
        if (requests.size() > kRequestsPerFrame) requests.resize(kRequestsPerFrame);

        for (const FolderEntry* entry : requests) {
            // Set once the request is taken: from then on it is owed an answer.
            bool owed = false;
            bool answered = false;
            std::string answerName;
            try {
                // The listing only chose: what is run is judged on the opened
                // descriptor, which is also the one read.
                const OwnedFile file = openOwnedFile(inbox.fd, entry->name);
                if (file.check == OwnedFileCheck::Folder) continue;
                if (file.check == OwnedFileCheck::Foreign) {
                    refuseRequest(state, inbox, entry->name, foreignFileReason(file.mode, file.owner, file.links),
                                  file.device, file.inode);
                    continue;
                }
                answerName = fs::path(entry->name).stem().string();
                owed = true;
                std::string text;
                std::string failure;
                try {
                    text = readMcpRequestText(file);
                } catch (const std::runtime_error& e) {
                    failure = e.what();
                }
                // The request is taken out of the inbox before it runs: one
                // that stops the editor is not run again at the next start.
                // One that cannot be taken out is not run at all, but
                // answered, once.
                if (file.check != OwnedFileCheck::Missing && !inbox.remove(entry->name, file.device, file.inode)) {
                    state.mcpStuckRequests[(inboxPath / entry->name).string()] = file.modified;
                    failure = "MCP request " + (inboxPath / entry->name).string() +
                              " not run: it cannot be taken out of the inbox";
                }
                const json answer = handleRequest(state, text, failure, answerName);
                if (const auto importing = answer.find("importing");
                    importing != answer.end() && importing->is_string()) {
                    // Answered when its model's worker is done.
                    state.mcpPendingImports.push_back({answerName, importing->get<std::string>()});
                    continue;
                }
                answered = writeJsonFileAtomic(bridge.outbox.fd.get(), answerName + ".json", answer);
            } catch (...) {
                // Out of memory, or a failure that is no standard exception,
                // while handling the request: it still gets its answer below.
            }
            if (owed && !answered) answerAnyway(state, bridge.outbox.fd.get(), answerName);
        }
        for (const std::string& refusal : inbox.refusals) say(state, refusal);
    } catch (...) {
        // Listing or bookkeeping ran out of memory: try again next frame.
    }
}

// The status a request gets now: as the frame would answer it.
std::string statusAnswerText(EditorState& state) {
    json answer;
    try {
        answer = runMcpOperation(state, "status", json::object());
    } catch (const std::exception& e) {
        answer = {{"ok", false}, {"error", e.what()}};
    }
    return jsonFileText(answer);
}

// One pass, with the inbox held against the status answerer's thread for all
// of it; what the pass left is on the board before that thread looks again.
void passOverInbox(EditorState& state, const RequestRemover* removeRequest) {
    McpStatusBoard* board = state.mcpStatusBoard.get();
    if (!board) return processInboxWith(state, removeRequest);
    const std::lock_guard lock(board->inbox);
    processInboxWith(state, removeRequest);
    try {
        board->answer = statusAnswerText(state);
    } catch (...) {
        // Out of memory: rather than tell what was before this pass, the
        // answerer leaves status requests to the frame until a pass can make one.
        board->answer.clear();
    }
    board->lastPass = std::chrono::steady_clock::now();
}
} // namespace

void processInbox(EditorState& state) { passOverInbox(state, nullptr); }

void processInbox(EditorState& state, const RequestRemover& removeRequest) { passOverInbox(state, &removeRequest); }

} // namespace McpBridge

} // namespace halvek
