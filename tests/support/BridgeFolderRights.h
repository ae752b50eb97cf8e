// The rights of the MCP bridge folders that the editor and halvek-mcp must
// refuse or accept, as one table both programs' tests walk: each case sets a
// folder below (or at) runtime/mcp to a mode and, for some, another owner.
// Beside it, the folders that may stand behind a symbolic link.
#pragma once

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace halvek::test {

struct BridgeFolderRights {
    const char* folder;   // below runtime/mcp; "" for runtime/mcp itself, ".." for runtime, "../.." for the project root
    mode_t mode;
    bool otherOwner;      // owned by user id 4321 instead of this user
    const char* problem;  // what the refusal says after the path; nullptr: the folder is fine
};

inline constexpr BridgeFolderRights kBridgeFolderRights[] = {
    {"inbox", 0777, false, "is writable by others; chmod 700 it"},
    {"inbox", 0770, false, "is writable by its group; chmod 700 it"},
    {"inbox", 0700, true, "belongs to user id 4321, not to this user; remove it or chown it"},
    {"inbox", 0700, false, nullptr},
    {"inbox", 0755, false, nullptr},  // others may read, not write
    {"outbox", 0777, false, "is writable by others; chmod 700 it"},
    {"outbox", 0770, false, "is writable by its group; chmod 700 it"},
    {"outbox", 0700, true, "belongs to user id 4321, not to this user; remove it or chown it"},
    {"outbox", 0700, false, nullptr},
    {"", 0777, false, "is writable by others; chmod 700 it"},
    {"", 0770, false, "is writable by its group; chmod 700 it"},
    {"", 0700, true, "belongs to user id 4321, not to this user; remove it or chown it"},
    {"", 0700, false, nullptr},
    // Above the bridge: whoever may rename entries there can move it away.
    {"..", 0777, false, "is writable by others without the sticky bit; chmod o-w it"},
    {"..", 01777, false, nullptr},
    {"..", 0755, true, "belongs to user id 4321, not to this user; remove it or chown it"},
    {"../..", 0777, false, "is writable by others without the sticky bit; chmod o-w it"},
    {"../..", 01777, false, nullptr},
    {"../..", 0755, true, "belongs to user id 4321, not to this user; remove it or chown it"},
};

// The folder a case changes, below the bridge root `mcpRoot` (runtime/mcp).
inline std::filesystem::path bridgeFolderOf(const std::filesystem::path& mcpRoot, const BridgeFolderRights& c) {
    const std::string folder = c.folder;
    if (folder == "..") return mcpRoot.parent_path();
    if (folder == "../..") return mcpRoot.parent_path().parent_path();
    return folder.empty() ? mcpRoot : mcpRoot / folder;
}

// Gives `folder` the case's mode and owner (tests run as root, so chown works).
inline void applyBridgeFolderRights(const std::filesystem::path& folder, const BridgeFolderRights& c) {
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.otherOwner ? 4321 : ::geteuid(), static_cast<gid_t>(-1)), 0);
}

inline std::string describe(const std::filesystem::path& folder, const BridgeFolderRights& c) {
    return folder.string() + " " + std::to_string(c.mode) + (c.otherOwner ? " other owner" : "");
}

// A bridge folder moved elsewhere and reached through a symbolic link, the
// link either this user's or another user's.
struct BridgeFolderLink {
    const char* folder;  // below the project root
    bool otherOwner;     // the link belongs to user id 4321
};

inline constexpr BridgeFolderLink kBridgeFolderLinks[] = {
    {"runtime", false},           {"runtime", true},           {"runtime/mcp", false},
    {"runtime/mcp", true},        {"runtime/mcp/inbox", false}, {"runtime/mcp/inbox", true},
    {"runtime/mcp/outbox", false}, {"runtime/mcp/outbox", true},
};

// Moves the case's folder of the bridge under `projectRoot` (which must
// exist) to `elsewhere` and puts a link to it in its place; returns the link.
inline std::filesystem::path linkBridgeFolder(const std::filesystem::path& projectRoot,
                                              const std::filesystem::path& elsewhere, const BridgeFolderLink& c) {
    const std::filesystem::path link = projectRoot / c.folder;
    std::filesystem::create_directories(elsewhere);
    const std::filesystem::path moved = elsewhere / link.filename();
    std::filesystem::rename(link, moved);
    std::filesystem::create_symlink(moved, link);
    if (c.otherOwner) {
        EXPECT_EQ(::lchown(link.c_str(), 4321, static_cast<gid_t>(-1)), 0);
    }
    return link;
}

// What refuses another user's link.
inline std::string foreignLinkProblem(const std::filesystem::path& link) {
    return link.string() + " is a symbolic link to " + std::filesystem::read_symlink(link).string() +
           " owned by user id 4321, not by this user; remove it";
}

}  // namespace halvek::test
