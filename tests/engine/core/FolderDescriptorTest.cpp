// The bridge folders reached through descriptors: below the project root only
// links of this user are followed, files are judged by what was opened, and
// publishing never writes through what stands at the temporary name.
#include "engine/core/FolderDescriptor.h"
#include "engine/core/McpBridgeFolders.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/TempDir.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;

// A real bridge under "elsewhere", and projects that reach it, or a part of it,
// through a link at one level: a link of this user is followed, another
// user's is refused and named with where it points.
TEST(McpBridgeFolderWalk, OnlyLinksOfThisUserAreFollowed) {
    test::TempDir dir;
    const fs::path real = dir / "elsewhere" / "runtime" / "mcp";
    createMcpBridgeFolders(real);
    fs::create_symlink(dir / "elsewhere", dir / "root-link");  // the root as named is followed
    const struct {
        const char* project;
        const char* linked;  // below the project, a link to the same folder of the real bridge
    } links[] = {{"runtime-link", "runtime"}, {"mcp-link", "runtime/mcp"}, {"inbox-link", "runtime/mcp/inbox"}};
    for (const auto& l : links) {
        createMcpBridgeFolders(dir / l.project / "runtime" / "mcp");
        fs::remove_all(dir / l.project / l.linked);
        fs::create_symlink(dir / "elsewhere" / l.linked, dir / l.project / l.linked);
    }

    for (const auto& l : links) {
        for (const bool foreign : {false, true}) {
            const fs::path link = dir / l.project / l.linked;
            SCOPED_TRACE(link.string() + (foreign ? " other owner" : ""));
            ASSERT_EQ(::lchown(link.c_str(), foreign ? 4321 : ::geteuid(), static_cast<gid_t>(-1)), 0);
            const OpenMcpBridge bridge = openMcpBridge(dir / l.project / "runtime" / "mcp");
            if (foreign) {
                EXPECT_EQ(bridge.problem, link.string() + " is a symbolic link to " + (dir / "elsewhere" / l.linked).string() +
                                              " owned by user id 4321, not by this user; remove it");
            } else {
                EXPECT_EQ(bridge.problem, "");
                EXPECT_TRUE(bridge.inbox.fd.valid());
                EXPECT_TRUE(bridge.outbox.fd.valid());
            }
        }
    }
    const OpenMcpBridge viaRoot = openMcpBridge(dir / "root-link" / "runtime" / "mcp");
    EXPECT_EQ(viaRoot.problem, "");
    EXPECT_TRUE(viaRoot.inbox.fd.valid());

    // The folder a link of this user reaches is judged like the folder itself.
    const fs::path inboxLink = dir / "inbox-link" / "runtime" / "mcp" / "inbox";
    ASSERT_EQ(::lchown(inboxLink.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod((real / "inbox").c_str(), 0777), 0);
    EXPECT_EQ(openMcpBridge(dir / "inbox-link" / "runtime" / "mcp").problem,
              inboxLink.string() + " (a link to " + (real / "inbox").string() + ") is writable by others; chmod 700 it");
}

// A request file is judged by the file that was opened, not by what its name
// refers to a moment later: another user's file opened under a name that
// this user's file has taken over since is still refused.
TEST(FolderDescriptor, FileIsJudgedByWhatWasOpened) {
    test::TempDir dir;
    test::writeFile(dir / "r.json", "foreign");
    ASSERT_EQ(::chown((dir / "r.json").c_str(), 4321, static_cast<gid_t>(-1)), 0);
    test::writeFile(dir / "own.json", "own");
    ASSERT_EQ(::chmod((dir / "own.json").c_str(), 0600), 0);
    const OpenedFolder folder = openFolder(dir.path());
    FileDescriptor opened(::openat(folder.fd.get(), "r.json", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened.valid());
    fs::rename(dir / "own.json", dir / "r.json");

    const OwnedFile file = judgeOwnedFile(folder.fd.get(), "r.json", std::move(opened), 0);
    EXPECT_EQ(file.check, OwnedFileCheck::Foreign);
    EXPECT_EQ(file.owner, 4321u);
    EXPECT_FALSE(file.fd.valid());
    EXPECT_EQ(openOwnedFile(folder.fd.get(), "r.json").check, OwnedFileCheck::Ok);
}

// A judged file is removed only while its name still refers to it.
TEST(FolderDescriptor, RemovesOnlyTheFileThatWasJudged) {
    test::TempDir dir;
    test::writeFile(dir / "a.json", "judged");
    const OpenedFolder folder = openFolder(dir.path());
    const OwnedFile judged = openOwnedFile(folder.fd.get(), "a.json");
    test::writeFile(dir / "new.json", "put there since");
    fs::rename(dir / "new.json", dir / "a.json");
    EXPECT_FALSE(removeIfSame(folder.fd.get(), "a.json", judged.device, judged.inode));
    EXPECT_EQ(test::readFile(dir / "a.json"), "put there since");

    const OwnedFile again = openOwnedFile(folder.fd.get(), "a.json");
    EXPECT_TRUE(removeIfSame(folder.fd.get(), "a.json", again.device, again.inode));
    EXPECT_FALSE(fs::exists(dir / "a.json"));
    EXPECT_FALSE(removeIfSame(folder.fd.get(), "a.json", again.device, again.inode));
}

// Whatever stands at "<name>.tmp" (a link to another file, a stale file) is
// replaced, never written through; the published file is the owner's only.
TEST(FolderDescriptor, PublishingMakesTheTemporaryFileAfresh) {
    test::TempDir dir;
    fs::create_directories(dir / "box");
    test::writeFile(dir / "victim.txt", "keep");
    fs::create_symlink(dir / "victim.txt", dir / "box" / "linked.json.tmp");
    test::writeFile(dir / "box" / "stale.json.tmp", "a much longer stale text");
    const OpenedFolder box = openFolder(dir / "box");
    ASSERT_TRUE(box.fd.valid());
    for (const char* name : {"linked.json", "stale.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(writeFileAtomicIn(box.fd.get(), name, "{}"), AtomicWriteResult::Ok);
        EXPECT_EQ(test::readFile(dir / "box" / name), "{}");
        EXPECT_EQ(fs::status(dir / "box" / name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "box" / (std::string(name) + ".tmp"))));
    }
    EXPECT_EQ(test::readFile(dir / "victim.txt"), "keep");
}

TEST(FolderDescriptor, PublishingReplacesAnOlderFileAndFailsOnAFolderInTheWay) {
    test::TempDir dir;
    const OpenedFolder folder = openFolder(dir.path());
    EXPECT_EQ(writeFileAtomicIn(folder.fd.get(), "a.json", R"({"v":1})"), AtomicWriteResult::Ok);
    EXPECT_EQ(writeFileAtomicIn(folder.fd.get(), "a.json", R"({"v":2,"w":"č"})"), AtomicWriteResult::Ok);
    EXPECT_EQ(test::readFile(dir / "a.json"), R"({"v":2,"w":"č"})");
    EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));

    fs::create_directories(dir / "x.json.tmp");  // the temporary file cannot be made
    EXPECT_EQ(writeFileAtomicIn(folder.fd.get(), "x.json", "{}"), AtomicWriteResult::CannotWrite);
    EXPECT_FALSE(fs::exists(dir / "x.json"));
}

} // namespace
} // namespace halvek
