// The bridge folders reached through descriptors: no link below the project
// root is followed, and publishing never writes through what stands at the
// temporary name.
#include "engine/core/FolderDescriptor.h"
#include "engine/core/McpBridgeFolders.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

#include "tests/support/TempDir.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;

// A real bridge under "elsewhere", and projects that reach it, or a part of it,
// through a link at one level.
TEST(McpBridgeFolderWalk, LinksBelowTheProjectRootAreNotFollowed) {
    test::TempDir dir;
    const fs::path real = dir / "elsewhere" / "runtime" / "mcp";
    createMcpBridgeFolders(real);
    fs::create_directories(dir / "runtime-link");
    fs::create_symlink(dir / "elsewhere" / "runtime", dir / "runtime-link" / "runtime");
    fs::create_directories(dir / "mcp-link" / "runtime");
    fs::create_symlink(real, dir / "mcp-link" / "runtime" / "mcp");
    createMcpBridgeFolders(dir / "inbox-link" / "runtime" / "mcp");
    fs::remove(dir / "inbox-link" / "runtime" / "mcp" / "inbox");
    fs::create_symlink(real / "inbox", dir / "inbox-link" / "runtime" / "mcp" / "inbox");
    fs::create_symlink(dir / "elsewhere", dir / "root-link");  // the root as named is followed

    const struct {
        const char* project;
        bool inboxOpen;
    } cases[] = {{"runtime-link", false}, {"mcp-link", false}, {"inbox-link", false}, {"root-link", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        const OpenMcpBridge bridge = openMcpBridge(dir / c.project / "runtime" / "mcp");
        EXPECT_EQ(bridge.problem, "");
        EXPECT_EQ(bridge.inbox.fd.valid(), c.inboxOpen);
        if (!c.inboxOpen) {
            EXPECT_EQ(bridge.inbox.error, ELOOP);
            EXPECT_EQ(bridge.inbox.access, FolderAccess::NotAFolder);
        }
    }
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

} // namespace
} // namespace halvek
