// The bridge folders reached through descriptors: below the project root only
// links of this user are followed, files are judged by what was opened, and
// publishing never writes through what stands at the temporary name.
#include "engine/core/FolderDescriptor.h"
#include "engine/core/McpBridgeFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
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

std::string numbered(int i) { return "l" + std::to_string(i); }

// Another user's link, here user id 65534's: made by this user and handed over.
void foreignLink(const fs::path& target, const fs::path& at) {
    fs::create_symlink(target, at);
    ASSERT_EQ(::lchown(at.c_str(), 65534, static_cast<gid_t>(-1)), 0);
}

// Which folder an open descriptor is.
std::pair<dev_t, ino_t> identity(int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    return {info.st_dev, info.st_ino};
}
std::pair<dev_t, ino_t> identity(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return {info.st_dev, info.st_ino};
}

// A link of this user is followed only as far as every further link on the
// way is this user's too, each judged as it is met; the first other user's
// link stops the walk and is named.
TEST(McpBridgeFolderWalk, EveryLinkOnTheWayIsJudged) {
    struct Hop {
        const char* at;  // below the test folder
        const char* to;  // below the test folder, or as written when it starts with "."
        bool foreign;
    };
    struct Case {
        const char* what;
        const char* first;  // where this user's link at the project's inbox points, below the test folder
        std::vector<Hop> hops;
        const char* refused;  // the link named, below the test folder; nullptr: the real inbox is reached
    };
    const Case cases[] = {
        {"own link to another user's link", "hop", {{"hop", "real", true}}, "hop"},
        {"own links only", "a", {{"a", "b", false}, {"b", "real", false}}, nullptr},
        {"own link, own link, another user's", "a", {{"a", "hop", false}, {"hop", "real", true}}, "hop"},
        {"a relative hop", "sub/rel", {{"sub/rel", "../hop", false}, {"hop", "real", true}}, "hop"},
        {"another user's link inside a target", "mid/inbox", {{"mid", "holder", true}}, "mid"},
        {"this user's link inside a target", "mid/inbox", {{"mid", "holder", false}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directories(dir / "holder");
        ASSERT_EQ(::mkdir((dir / "holder" / "inbox").c_str(), 0700), 0);
        fs::create_symlink(dir / "holder" / "inbox", dir / "real");
        test::writeFile(dir / "holder" / "inbox" / "settings.json", "{}");
        const fs::path mcp = dir / "project" / "runtime" / "mcp";
        createMcpBridgeFolders(mcp);
        fs::remove(mcp / "inbox");
        fs::create_symlink(dir / c.first, mcp / "inbox");
        std::string refusedTarget;
        for (const Hop& hop : c.hops) {
            fs::create_directories((dir / hop.at).parent_path());
            const fs::path to = hop.to[0] == '.' ? fs::path(hop.to) : dir / hop.to;
            if (hop.foreign) {
                foreignLink(to, dir / hop.at);
                refusedTarget = to.string();
            } else {
                fs::create_symlink(to, dir / hop.at);
            }
        }

        const OpenMcpBridge bridge = openMcpBridge(mcp);
        if (c.refused == nullptr) {
            EXPECT_EQ(bridge.problem, "");
            ASSERT_TRUE(bridge.inbox.fd.valid());
            EXPECT_EQ(identity(bridge.inbox.fd.get()), identity(dir / "holder" / "inbox"));
        } else {
            EXPECT_EQ(bridge.problem, (mcp / "inbox").string() + " (a link to " + (dir / c.first).string() +
                                          ") leads through " + (dir / c.refused).string() +
                                          ", a symbolic link to " + refusedTarget +
                                          " owned by user id 65534, not by this user; remove it");
            EXPECT_FALSE(bridge.inbox.fd.valid());
        }
    }
}

// The same for runtime, whose own rights are not the bridge's to judge.
TEST(McpBridgeFolderWalk, RuntimeThroughAnotherUsersLinkIsRefused) {
    test::TempDir dir;
    createMcpBridgeFolders(dir / "real" / "runtime" / "mcp");
    fs::create_directories(dir / "project");
    foreignLink(dir / "real" / "runtime", dir / "hop");
    fs::create_symlink(dir / "hop", dir / "project" / "runtime");
    const OpenMcpBridge bridge = openMcpBridge(dir / "project" / "runtime" / "mcp");
    EXPECT_EQ(bridge.problem, (dir / "project" / "runtime").string() + " (a link to " + (dir / "hop").string() +
                                  ") leads through " + (dir / "hop").string() + ", a symbolic link to " +
                                  (dir / "real" / "runtime").string() +
                                  " owned by user id 65534, not by this user; remove it");
    EXPECT_FALSE(bridge.inbox.fd.valid());
}

// A chain of this user's links longer than the system allows ends the walk.
TEST(McpBridgeFolderWalk, EndlessChainsEnd) {
    test::TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / numbered(0));
    for (int i = 1; i <= kMaxLinkHops + 1; ++i) fs::create_symlink(dir / numbered(i - 1), dir / numbered(i));
    const OpenedFolder root = openFolder(dir.path());
    EXPECT_TRUE(openFolderThroughOwnLink(root.fd.get(), numbered(kMaxLinkHops - 1)).fd.valid());
    const OpenedFolder tooFar = openFolderThroughOwnLink(root.fd.get(), numbered(kMaxLinkHops + 1));
    EXPECT_FALSE(tooFar.fd.valid());
    EXPECT_EQ(tooFar.error, ELOOP);
    fs::create_symlink(dir / "loop", dir / "loop");
    EXPECT_EQ(openFolderThroughOwnLink(root.fd.get(), "loop").error, ELOOP);
}

// The link followed is the link judged: while the inbox flips between this
// user's link to the real inbox and another user's link to a folder of this
// user, the bridge is either refused or reaches the real inbox, never the
// other folder.
TEST(McpBridgeFolderWalk, ALinkFlippedWhileFollowedIsNeverTaken) {
    test::TempDir dir;
    const fs::path mcp = dir / "project" / "runtime" / "mcp";
    createMcpBridgeFolders(mcp);
    ASSERT_EQ(::mkdir((dir / "victim").c_str(), 0700), 0);
    fs::rename(mcp / "inbox", dir / "real");
    fs::create_symlink(dir / "real", mcp / "inbox");
    foreignLink(dir / "victim", mcp / "spare");
    const auto victim = identity(dir / "victim");

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        while (!stop.load(std::memory_order_relaxed))
            ::renameat2(AT_FDCWD, (mcp / "inbox").c_str(), AT_FDCWD, (mcp / "spare").c_str(), RENAME_EXCHANGE);
    });
    int reached = 0;
    int refused = 0;
    int victimTaken = 0;
    for (int i = 0; i < 20000; ++i) {
        const OpenMcpBridge bridge = openMcpBridge(mcp);
        if (!bridge.problem.empty()) {
            ++refused;
        } else if (bridge.inbox.fd.valid()) {
            ++reached;
            if (identity(bridge.inbox.fd.get()) == victim) ++victimTaken;
        }
    }
    stop = true;
    flipper.join();
    EXPECT_EQ(victimTaken, 0);
    // Both sides of the flip were seen.
    EXPECT_GT(reached, 0);
    EXPECT_GT(refused, 0);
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

// Another user's link is followed only where the system's protected-symlinks
// rule would follow it (outside a sticky folder everybody may write, or in
// one of the link owner's own), and only to what that user owns: a link to
// this user's private file is refused wherever it stands. This user's own
// links are followed everywhere. Nothing is made where a refused link leads.
TEST(TrustedLinkWalk, AnotherUsersLinkIsFollowedOnlyAsTheSystemRuleAllowsAndToItsOwnFiles) {
    constexpr uid_t kOther = 4321;
    const uid_t self = ::geteuid();
    struct Case {
        const char* what;
        mode_t boxMode;  // the folder holding the link
        uid_t boxOwner;
        uid_t linkOwner;
        uid_t targetOwner;  // owner of the file the link points to
        bool followed;
    };
    const Case cases[] = {
        {"sticky, everybody's, the system's folder", 01777, 0, kOther, kOther, false},
        {"sticky, everybody's, the link owner's folder", 01777, kOther, kOther, kOther, true},
        {"everybody's without the sticky bit", 0777, self, kOther, kOther, true},
        {"sticky but not everybody's", 01775, self, kOther, kOther, true},
        {"a closed folder", 0755, kOther, kOther, kOther, true},
        {"to this user's private file, outside a sticky folder", 0777, self, kOther, self, false},
        {"to this user's private file, in the link owner's folder", 0755, kOther, kOther, self, false},
        {"this user's own link in a sticky folder", 01777, kOther, self, kOther, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const fs::path box = dir / "box";
        ASSERT_EQ(::mkdir(box.c_str(), 0700), 0);
        const fs::path target = dir / "target.fwscene";
        test::writeFile(target, "private");
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        ASSERT_EQ(::chown(target.c_str(), c.targetOwner, static_cast<gid_t>(-1)), 0);
        const fs::path link = box / "level.fwscene";
        fs::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown(box.c_str(), c.boxOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(box.c_str(), c.boxMode), 0);

        LinkWalk walk = walkTrustedLinks(AT_FDCWD, link.string());
        EXPECT_EQ(walk.fd.valid(), c.followed);
        ForeignLink foreign;
        const FileDescriptor read = openAlongTrustedLinks(link, O_RDONLY | O_NONBLOCK, foreign);
        EXPECT_EQ(read.valid(), c.followed);
        if (c.followed) {
            char bytes[16] = {};
            EXPECT_EQ(::read(read.get(), bytes, sizeof bytes), 7);
            EXPECT_EQ(std::string(bytes), "private");
        } else {
            EXPECT_EQ(walk.error, EACCES);
            EXPECT_EQ(foreign.at, link.string());
            EXPECT_EQ(foreign.target, target.string());
            EXPECT_EQ(foreign.owner, kOther);
            EXPECT_EQ(foreignLinkProblem(foreign), link.string() + " is a symbolic link to " + target.string() +
                                                       " owned by user id 4321, not by this user; remove it");
        }
    }
}

// Folders are made along a path only up to another user's link: none below
// it, whether the link is refused or leads to a folder that is missing.
TEST(TrustedLinkWalk, NoFolderIsMadeWhereAnotherUsersLinkLeads) {
    constexpr uid_t kOther = 4321;
    struct Case {
        const char* what;
        uid_t leadsToOwner;  // owner of the folder holding the missing one the link names
    };
    const Case cases[] = {{"into this user's folder", ::geteuid()}, {"into the link owner's folder", kOther}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        ASSERT_EQ(::mkdir((dir / "mine").c_str(), 0755), 0);
        ASSERT_EQ(::chown((dir / "mine").c_str(), c.leadsToOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0777), 0);
        fs::create_symlink(dir / "mine" / "missing", dir / "shared" / "link");
        ASSERT_EQ(::lchown((dir / "shared" / "link").c_str(), kOther, static_cast<gid_t>(-1)), 0);
        const LinkWalk walk = walkTrustedLinks(AT_FDCWD, (dir / "shared" / "link" / "new").string(), true);
        EXPECT_FALSE(walk.fd.valid());
        EXPECT_FALSE(fs::exists(dir / "mine" / "missing"));
    }
}

} // namespace
} // namespace halvek
