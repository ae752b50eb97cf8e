// Answers the bridge's "status" requests while the editor's frame is held up
// (a long wait for the GPU, a large mesh placed): on a thread of its own, with
// what the frame's last pass over the inbox left on the board.
#include "editor/bridge/McpStatusAnswerer.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "editor/bridge/McpBridge.h"
#include "editor/bridge/McpRequest.h"
#include "engine/core/McpBridgeFolders.h"
#include "platform/files/FolderDescriptor.h"
#include "engine/core/TerminalText.h"

namespace halvek {

namespace fs = std::filesystem;

McpStatusAnswerer::McpStatusAnswerer(fs::path mcpRoot, std::shared_ptr<McpStatusBoard> board,
                                     std::chrono::milliseconds quietAfter)
    : mcpRoot_(std::move(mcpRoot)), board_(std::move(board)), quietAfter_(quietAfter) {}

McpStatusAnswerer::~McpStatusAnswerer() {
    {
        const std::lock_guard lock(stopLock_);
        stop_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void McpStatusAnswerer::start() {
    if (!thread_.joinable() && board_) thread_ = std::thread([this] { run(); });
}

void McpStatusAnswerer::run() {
    std::unique_lock lock(stopLock_);
    while (!stopped_.wait_for(lock, kLookEvery, [this] { return stop_; })) {
        lock.unlock();
        look(std::chrono::steady_clock::now());
        lock.lock();
    }
}

std::size_t McpStatusAnswerer::look(std::chrono::steady_clock::time_point now) {
    if (!board_) return 0;
    try {
        const std::lock_guard inboxLock(board_->inbox);
        if (board_->answer.empty() || now - board_->lastPass < quietAfter_) return 0;
        const OpenMcpBridge bridge = openMcpBridge(mcpRoot_);
        // The frame says why the bridge is off.
        if (!bridge.problem.empty() || !bridge.inbox.fd.valid() || !bridge.outbox.fd.valid()) return 0;
        const int inbox = bridge.inbox.fd.get();
        const std::vector<FolderEntry> entries = listFolder(inbox);
        std::erase_if(leftToFrame_, [&](const auto& seen) {
            return std::none_of(entries.begin(), entries.end(),
                                [&](const FolderEntry& entry) { return entry.name == seen.first; });
        });

        std::size_t read = 0;
        std::size_t answered = 0;
        for (const FolderEntry& entry : entries) {
            if (read == McpBridge::kRequestsPerFrame) break;
            if (fs::path(entry.name).extension() != ".json" || !isTrustedFile(entry.mode, entry.owner, entry.links))
                continue;
            if (const auto seen = leftToFrame_.find(entry.name);
                seen != leftToFrame_.end() && seen->second.inode == entry.inode &&
                seen->second.modified == entry.modified)
                continue;
            const OwnedFile file = openOwnedFile(inbox, entry.name);
            if (file.check != OwnedFileCheck::Ok) continue;
            ++read;
            std::string answerName;
            McpRequest request;
            try {
                request = parseMcpRequest(readMcpRequestText(file), fs::path(entry.name).stem().string(), answerName);
            } catch (const std::exception&) {
                // The frame answers it with the failure.
            }
            if (request.op != "status") {
                leftToFrame_[entry.name] = Seen{file.inode, file.modified};
                continue;
            }
            // Taken only while it is still the file read; otherwise the frame
            // takes what now stands there.
            if (!removeIfSame(inbox, entry.name, file.device, file.inode)) continue;
            const int outbox = bridge.outbox.fd.get();
            const std::string answerFile = request.answerName + ".json";
            if (writeFileAtomicIn(outbox, answerFile, board_->answer) == AtomicWriteResult::Ok) {
                ++answered;
            } else {
                std::fprintf(stderr, "[Editor] MCP answer %s cannot be written: its status request stays unanswered\n",
                             terminalText((mcpRoot_ / "outbox" / answerFile).string()).c_str());
                std::fflush(stderr);
            }
        }
        return answered;
    } catch (...) {
        // Out of memory while listing or reading: the frame answers.
        return 0;
    }
}

} // namespace halvek
