// The bridge client against a fake editor that answers by write-then-rename.
#include "mcp/McpBridgeClient.h"

#include "engine/core/McpBridgeFolders.h"
#include "platform/files/OwnerOnlyFolder.h"

#include "tests/mcp/FakeEditor.h"
#include "tests/support/BridgeFolderRights.h"
#include "tests/support/BytesRead.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace halvek::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Short deadline for the tests that expect no answer.
const BridgeLimits kQuick{300ms, 5ms};

fs::path inbox(const test::TempDir& root) { return root / "runtime/mcp/inbox"; }
fs::path outbox(const test::TempDir& root) { return root / "runtime/mcp/outbox"; }

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        files.push_back(it->path());
    }
    return files;
}

// Waits for the one request the client publishes and returns its id.
std::string awaitRequestId(const test::TempDir& root) {
    for (int i = 0; i < 2000; ++i) {
        for (const fs::path& file : filesIn(inbox(root))) {
            if (file.extension() == ".json") {
                return file.stem().string();
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    return {};
}

TEST(BridgeClient, RequestIdsCountUpWithinTheProcess) {
    const std::string first = makeBridgeRequestId();
    const std::string second = makeBridgeRequestId();
    const auto number = [](const std::string& id) { return std::stoull(id.substr(id.find('-') + 1)); };
    EXPECT_EQ(number(second), number(first) + 1);
    EXPECT_NE(first.find('-'), std::string::npos);
    EXPECT_GT(std::stoll(first.substr(0, first.find('-'))), 0);
}

TEST(BridgeClient, RequestFileIsOneCompactObjectInKeyOrder) {
    test::TempDir root;
    std::string request;
    std::thread editor([&] {
        const std::string id = awaitRequestId(root);
        request = test::readFile(inbox(root) / (id + ".json"));
        test::writeFile(outbox(root) / (id + ".json"), R"({"ok":true})");
    });
    json answer = callEditor(root.path(), "create_entity", json::parse(R"({"name":"Crate ü"})"), kQuick);
    editor.join();
    EXPECT_EQ(answer, json::parse(R"({"ok":true})"));
    const json parsed = json::parse(request);
    const std::string id = parsed["request_id"];
    EXPECT_EQ(request, R"({"args":{"name":"Crate ü"},"op":"create_entity","request_id":")" + id + "\"}");
}

TEST(BridgeClient, ReturnsTheEditorsAnswerAndRemovesIt) {
    test::TempDir root;
    test::FakeEditor editor(root.path(), [](const json&) { return json::parse(R"({"error":"Entity not found","ok":false})"); });
    json answer = callEditor(root.path(), "set_transform", json::object());
    EXPECT_EQ(answer, json::parse(R"({"error":"Entity not found","ok":false})"));
    EXPECT_TRUE(filesIn(outbox(root)).empty());
    ASSERT_EQ(editor.requests().size(), 1u);
    EXPECT_EQ(editor.requests()[0]["op"], "set_transform");
}

TEST(BridgeClient, AcceptsAnAnswerFollowedByOtherText) {
    test::TempDir root;
    std::thread editor([&] {
        const std::string id = awaitRequestId(root);
        test::writeFile(outbox(root) / (id + ".json"), "{\"ok\":true,\"n\":1}\n garbage");
    });
    json answer = callEditor(root.path(), "status", json::object(), kQuick);
    editor.join();
    EXPECT_EQ(answer, json::parse(R"({"n":1,"ok":true})"));
}

TEST(BridgeClient, UnreadableAnswersAreRetriedUntilTheDeadline) {
    for (const char* kind : {"empty", "half", "folder"}) {
        test::TempDir root;
        std::thread editor([&] {
            const std::string id = awaitRequestId(root);
            const fs::path target = outbox(root) / (id + ".json");
            if (std::string(kind) == "folder") {
                fs::create_directories(target);
            } else {
                test::writeFile(target, std::string(kind) == "empty" ? "" : R"({"ok":tr)");
            }
        });
        json answer = callEditor(root.path(), "status", json::object(), kQuick);
        editor.join();
        EXPECT_EQ(answer, bridgeTimeoutAnswer()) << kind;
        EXPECT_TRUE(filesIn(inbox(root)).empty()) << kind;
    }
}

TEST(BridgeClient, HalfWrittenAnswerIsPickedUpOnceComplete) {
    test::TempDir root;
    std::thread editor([&] {
        const std::string id = awaitRequestId(root);
        const fs::path target = outbox(root) / (id + ".json");
        test::writeFile(target, R"({"ok":tr)");
        std::this_thread::sleep_for(50ms);
        test::writeFile(outbox(root) / (id + ".json.tmp"), R"({"ok":true})");
        fs::rename(outbox(root) / (id + ".json.tmp"), target);
    });
    json answer = callEditor(root.path(), "status", json::object(), BridgeLimits{5s, 5ms});
    editor.join();
    EXPECT_EQ(answer, json::parse(R"({"ok":true})"));
}

TEST(BridgeClient, MissingOutboxCountsAsNoAnswerYet) {
    test::TempDir root;
    fs::create_directories(root / "runtime");
    createOwnerOnlyFolder(root / "runtime/mcp");
    test::writeFile(root / "runtime/mcp/outbox", "a file where the folder should be");
    EXPECT_EQ(callEditor(root.path(), "status", json::object(), kQuick), bridgeTimeoutAnswer());
}

TEST(BridgeClient, OutboxThatCannotBeQueriedIsAnError) {
    test::TempDir root;
    fs::create_directories(root / "runtime");
    createOwnerOnlyFolder(root / "runtime/mcp");
    fs::create_symlink("outbox", root / "runtime/mcp/outbox"); // a link to itself: too many levels
    try {
        callEditor(root.path(), "status", json::object(), kQuick);
        ADD_FAILURE() << "no failure";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_NE(std::string(failure.what()).find("exists"), std::string::npos) << failure.what();
    }
    EXPECT_EQ(filesIn(inbox(root)).size(), 1u); // the request stays
}

TEST(BridgeClient, PublicationFailuresAreThrown) {
    test::TempDir root;
    test::writeFile(root / "runtime/mcp", "a file where the folder should be");
    EXPECT_THROW(callEditor(root.path(), "status", json::object(), kQuick), fs::filesystem_error);
}

// The message of a status call that must fail; "no failure" when it answered.
std::string statusFailure(const fs::path& root) {
    try {
        callEditor(root, "status", json::object(), kQuick);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "no failure";
}

// A request dropped where others can write may be read or answered by anyone:
// the client publishes nothing while runtime/mcp, its inbox or its outbox
// belongs to another user or is writable by group or others, and changes
// none of their rights.
TEST(BridgeClient, RefusesBridgeFoldersOthersCanChange) {
    for (const test::BridgeFolderRights& c : test::kBridgeFolderRights) {
        test::TempDir root;
        createMcpBridgeFolders(root / "runtime/mcp");
        const fs::path folder = test::bridgeFolderOf(root / "runtime/mcp", c);
        SCOPED_TRACE(test::describe(folder, c));
        ASSERT_NO_FATAL_FAILURE(test::applyBridgeFolderRights(folder, c));
        if (c.problem == nullptr) {
            test::FakeEditor editor(root.path());
            EXPECT_EQ(callEditor(root.path(), "status", json::object(), kQuick)["op"], "status");
            continue;
        }
        EXPECT_EQ(statusFailure(root.path()), "MCP bridge off: " + folder.string() + " " + c.problem);
        EXPECT_TRUE(filesIn(inbox(root)).empty());
        EXPECT_TRUE(filesIn(outbox(root)).empty());
        EXPECT_EQ(static_cast<mode_t>(fs::status(folder).permissions()), c.mode);
    }
}

// A bridge folder kept elsewhere through a link of this user works as if it
// stood there; through another user's link nothing is published, and the
// call fails naming the link and where it points.
TEST(BridgeClient, LinkedBridgeFoldersWorkOnlyThroughOwnLinks) {
    for (const test::BridgeFolderLink& c : test::kBridgeFolderLinks) {
        test::TempDir root;
        createMcpBridgeFolders(root / "runtime/mcp");
        const fs::path link = test::linkBridgeFolder(root.path(), root / "elsewhere", c);
        SCOPED_TRACE(link.string() + (c.otherOwner ? " other owner" : ""));
        if (!c.otherOwner) {
            test::FakeEditor editor(root.path());
            EXPECT_EQ(callEditor(root.path(), "status", json::object(), kQuick)["op"], "status");
            continue;
        }
        EXPECT_EQ(statusFailure(root.path()), "MCP bridge off: " + test::foreignLinkProblem(link));
        EXPECT_TRUE(filesIn(inbox(root)).empty());
    }
}

// Bridge folders the client makes itself are the owner's only, whatever the
// umask.
TEST(BridgeClient, CreatesOwnerOnlyFolders) {
    test::TempDir root;
    const mode_t previous = ::umask(0);
    const json answer = callEditor(root.path(), "status", json::object(), kQuick);
    ::umask(previous);
    EXPECT_EQ(answer, bridgeTimeoutAnswer());  // published, not refused
    for (const char* folder : {"runtime", "runtime/mcp", "runtime/mcp/inbox", "runtime/mcp/outbox"})
        EXPECT_EQ(fs::status(root / folder).permissions(), fs::perms::owner_all) << folder;
}

// Only an answer file that this user alone could have written is read, and no
// more of it than a request may hold. Anything else under the answer's name
// (another user's file, a link to a file of this user, a FIFO, a second name
// of a file, a file that others may write, a larger file) fails the call
// without being read; it is removed and the request withdrawn.
TEST(BridgeClient, AnswersThatAreNoFileOfThisUserAreRefused) {
    const std::string me = std::to_string(::geteuid());
    const std::string planted = R"({"ok":true,"planted":true})";
    const struct {
        const char* kind;
        std::string reason;
    } cases[] = {
        {"other user", "owned by user id 4321, not by this user"},
        {"link", "a symbolic link owned by user id " + me + ", not a regular file"},
        {"fifo", "a FIFO owned by user id " + me + ", not a regular file"},
        {"hard link", "a file with 2 hard links"},
        {"writable", "writable by others"},
        {"oversized", "larger than 128 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string kind = c.kind;
        test::TempDir root;
        test::writeFile(root / "planted.json", planted);
        std::string answerFile;
        std::thread editor([&] {
            const std::string id = awaitRequestId(root);
            const fs::path target = outbox(root) / (id + ".json");
            answerFile = target.string();
            // Put in place in one step, so that the client never sees a half-made entry.
            const fs::path made = root / "made";
            if (kind == "other user") {
                fs::copy_file(root / "planted.json", made);
                ASSERT_EQ(::chown(made.c_str(), 4321, static_cast<gid_t>(-1)), 0);
            } else if (kind == "link") {
                fs::create_symlink(root / "planted.json", made);
            } else if (kind == "hard link") {
                fs::create_hard_link(root / "planted.json", made);
            } else if (kind == "writable") {
                fs::copy_file(root / "planted.json", made);
                fs::permissions(made, fs::perms::all, fs::perm_options::replace);
            } else if (kind == "oversized") {
                // A valid answer, then far more than allowed (sparse: no disk).
                fs::copy_file(root / "planted.json", made);
                fs::resize_file(made, std::uintmax_t{1} << 30);
            } else {
                ASSERT_EQ(::mkfifo(made.c_str(), 0600), 0);
            }
            fs::rename(made, target);
        });
        const std::uint64_t readBefore = test::bytesReadByThisProcess();
        try {
            const json answer = callEditor(root.path(), "status", json::object(), BridgeLimits{5s, 5ms});
            ADD_FAILURE() << "answered " << answer.dump();
        } catch (const std::runtime_error& failure) {
            editor.join();
            EXPECT_EQ(std::string(failure.what()), "MCP answer refused: " + answerFile + " is " + c.reason);
        }
        EXPECT_LT(test::bytesReadByThisProcess() - readBefore, 2 * kMaxMcpBridgeFileBytes);
        if (editor.joinable()) editor.join();
        EXPECT_TRUE(filesIn(outbox(root)).empty());
        EXPECT_TRUE(filesIn(inbox(root)).empty());
        EXPECT_EQ(test::readFile(root / "planted.json"), planted);
    }
}

// An answer file of just the bound's size is read; one byte more and it is
// refused as too large, removed, and the request withdrawn.
TEST(BridgeClient, AnswerFileIsReadUpToTheBound) {
    constexpr std::size_t kBound = 4096;
    for (const std::size_t size : {kBound, kBound + 1}) {
        SCOPED_TRACE(size);
        test::TempDir root;
        std::string answerFile;
        std::thread editor([&] {
            const std::string id = awaitRequestId(root);
            answerFile = (outbox(root) / (id + ".json")).string();
            std::string text = R"({"ok":true})";
            text.resize(size, ' ');
            test::writeFile(root / "made", text);
            fs::rename(root / "made", answerFile);
        });
        try {
            const json answer = callEditor(root.path(), "status", json::object(), BridgeLimits{5s, 5ms, kBound});
            editor.join();
            EXPECT_EQ(size, kBound);
            EXPECT_EQ(answer, json::parse(R"({"ok":true})"));
        } catch (const McpAnswerTooLarge& failure) {
            editor.join();
            EXPECT_EQ(size, kBound + 1);
            EXPECT_EQ(std::string(failure.what()), "MCP answer refused: " + answerFile + " is larger than 4096 bytes");
            EXPECT_TRUE(filesIn(inbox(root)).empty()); // withdrawn
        }
        EXPECT_TRUE(filesIn(outbox(root)).empty());
    }
}

TEST(BridgeClient, SilentEditorGetsTheTimeOutAnswerAfterFifteenSeconds) {
    test::TempDir root;
    const auto start = std::chrono::steady_clock::now();
    json answer = callEditor(root.path(), "status", json::object());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(writeJsonCompact(answer),
              R"({"error":"Halvek Editor did not answer within 15 seconds. Start halvek-editor and ensure the same project root is used.","ok":false})");
    EXPECT_GE(waited, 15s);
    // Not a second wait of it, however loaded the machine.
    EXPECT_LT(waited, 30s);
    EXPECT_TRUE(filesIn(inbox(root)).empty());
}

} // namespace
} // namespace halvek::mcp
