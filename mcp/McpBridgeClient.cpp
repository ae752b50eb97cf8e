// Request publication, answer polling and the time-out of the editor bridge.
#include "mcp/McpBridgeClient.h"

#include "platform/files/FolderDescriptor.h"
#include "engine/core/McpBridgeFolders.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace halvek::mcp {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> gRequestCounter{1};

// Publishes the value as the file `name` of the open folder.
void publishIn(int folderFd, const std::string& name, const json& value) {
    switch (writeFileAtomicIn(folderFd, name, writeJsonCompact(value))) {
        case AtomicWriteResult::Ok: return;
        case AtomicWriteResult::CannotWrite: throw std::runtime_error("Cannot write MCP bridge file");
        case AtomicWriteResult::CannotPublish: throw std::runtime_error("Cannot publish MCP bridge file");
    }
}

// The outbox of this pass, opened and checked afresh: empty when it is missing
// (or a file stands there), so that no answer can be there yet. Throws when
// the folders became loose meanwhile, and when the outbox cannot be queried.
std::optional<OpenedFolder> openOutbox(const fs::path& bridge, const fs::path& answerFile) {
    OpenMcpBridge folders = openMcpBridge(bridge);
    if (!folders.problem.empty()) throw std::runtime_error("MCP bridge off: " + folders.problem);
    if (folders.outbox.fd.valid()) return std::move(folders.outbox);
    const int error = folders.outbox.error;
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    throw fs::filesystem_error("exists", answerFile, std::error_code(error, std::generic_category()));
}

// What one look at the outbox found.
struct AnswerLook {
    std::optional<json> answer;  // empty while there is none to read yet
    std::string refusal;         // set when something not to be trusted stands there
    bool tooLarge = false;       // the refusal is of an answer beyond the bound
};

// Refuses the answer file judged in this look: it is removed, but only while
// its name still refers to that file. When something else has been put under
// the name meanwhile (the editor's real answer, say), nothing is refused and
// the next look judges that instead.
AnswerLook refuseAnswer(int outboxFd, const fs::path& answerFile, const OwnedFile& file, const std::string& reason) {
    if (!removeIfSame(outboxFd, answerFile.filename().string(), file.device, file.inode)) return {};
    return {std::nullopt, "MCP answer refused: " + answerFile.string() + " is " + reason};
}

// The answer, read through the outbox's descriptor; none while there is no
// answer yet or it cannot be opened or parsed yet (still being written, not
// JSON, a folder), so that the caller simply polls again. Only a file that
// this user alone could have written is read, and of it no more than a
// request may hold: anything else under the answer's name (another user's
// file, a link, a FIFO, a file with a second name or that others may write, a
// file larger than the answer bound) is removed unread and refused.
AnswerLook lookForAnswer(int outboxFd, const fs::path& answerFile, std::size_t maxAnswerBytes) {
    const std::string name = answerFile.filename().string();
    const OwnedFile file = openOwnedFile(outboxFd, name);
    switch (file.check) {
        case OwnedFileCheck::Missing:
        case OwnedFileCheck::Folder: return {};
        case OwnedFileCheck::CannotOpen:
            // Nothing is known of the entry: its status could not be queried.
            if (file.mode == 0)
                throw fs::filesystem_error("exists", answerFile, std::error_code(file.error, std::generic_category()));
            return {};
        case OwnedFileCheck::Foreign:
            return refuseAnswer(outboxFd, answerFile, file, foreignFileReason(file.mode, file.owner, file.links));
        case OwnedFileCheck::Ok: break;
    }
    const auto tooLarge = [&] {
        AnswerLook look =
            refuseAnswer(outboxFd, answerFile, file, "larger than " + describeByteCount(maxAnswerBytes));
        look.tooLarge = true;
        return look;
    };
    struct stat status {};
    if (::fstat(file.fd.get(), &status) != 0) return {};
    // A file that says it is too large is not read at all.
    if (static_cast<std::uintmax_t>(status.st_size) > maxAnswerBytes) return tooLarge();
    std::string text;
    try {
        // One byte more than allowed shows a file that grew too large.
        text = readUpTo(file.fd.get(), maxAnswerBytes);
    } catch (const std::exception&) {
        return {};  // tried again in the next pass
    }
    if (text.size() > maxAnswerBytes) return tooLarge();
    try {
        json answer = parseJsonPrefix(text);
        removeIfSame(outboxFd, name, file.device, file.inode);
        return {std::move(answer), {}};
    } catch (const std::exception&) {
        return {};
    }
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

McpBridgeAnswer callEditor(const fs::path& projectRoot, const std::string& op, const json& args) {
    return callEditor(projectRoot, op, args, BridgeLimits{});
}

McpBridgeAnswer callEditor(const fs::path& projectRoot, const std::string& op, const json& args,
                           const BridgeLimits& limits) {
    const std::string id = makeBridgeRequestId();
    const fs::path bridge = projectRoot / "runtime" / "mcp";
    const std::string fileName = id + ".json";
    const fs::path answerFile = bridge / "outbox" / fileName;

    // A request dropped where others can write may be read by someone else,
    // and an answer from there may come from anyone: an editor that is not a
    // trusted peer. The editor refuses such folders too. The folders are
    // reached through descriptors opened and checked here, so one swapped
    // after the check changes nothing.
    createMcpBridgeFolders(bridge);
    OpenMcpBridge folders = openMcpBridge(bridge);
    if (!folders.problem.empty())
        throw std::runtime_error("MCP bridge off: " + folders.problem);
    const OpenedFolder inbox = std::move(folders.inbox);
    if (!inbox.fd.valid())
        throw fs::filesystem_error("cannot open folder", bridge / "inbox",
                                   std::error_code(inbox.error, std::generic_category()));

    json request = json::object();
    request["request_id"] = id;
    request["op"] = op;
    request["args"] = args;
    publishIn(inbox.fd.get(), fileName, request);

    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    for (;;) {
        const auto passStart = std::chrono::steady_clock::now();
        if (passStart >= deadline) {
            removeIn(inbox.fd.get(), fileName);
            return bridgeTimeoutAnswer();
        }
        if (const std::optional<OpenedFolder> outbox = openOutbox(bridge, answerFile)) {
            AnswerLook look = lookForAnswer(outbox->fd.get(), answerFile, limits.maxAnswerBytes);
            if (!look.refusal.empty()) {
                // Not an answer to hand on: the request is withdrawn, as at
                // the deadline, and the call fails.
                removeIn(inbox.fd.get(), fileName);
                if (look.tooLarge) throw McpAnswerTooLarge(look.refusal);
                throw std::runtime_error(look.refusal);
            }
            if (look.answer) {
                return std::move(*look.answer);
            }
        }
        std::this_thread::sleep_until(passStart + limits.pollPeriod);
    }
}

} // namespace halvek::mcp
