// The rights of the MCP bridge folders that the editor and halvek-mcp must
// refuse or accept, as one table both programs' tests walk: each case sets a
// folder below (or at) runtime/mcp to a mode and, for some, another owner.
#pragma once

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace halvek::test {

struct BridgeFolderRights {
    const char* folder;   // below runtime/mcp; "" for runtime/mcp itself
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
};

// The folder a case changes, below the bridge root `mcpRoot` (runtime/mcp).
inline std::filesystem::path bridgeFolderOf(const std::filesystem::path& mcpRoot, const BridgeFolderRights& c) {
    return *c.folder ? mcpRoot / c.folder : mcpRoot;
}

// Gives `folder` the case's mode and owner (tests run as root, so chown works).
inline void applyBridgeFolderRights(const std::filesystem::path& folder, const BridgeFolderRights& c) {
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.otherOwner ? 4321 : ::geteuid(), static_cast<gid_t>(-1)), 0);
}

inline std::string describe(const std::filesystem::path& folder, const BridgeFolderRights& c) {
    return folder.string() + " " + std::to_string(c.mode) + (c.otherOwner ? " other owner" : "");
}

}  // namespace halvek::test
