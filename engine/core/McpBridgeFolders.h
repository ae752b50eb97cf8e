// The folders of the MCP bridge: "<root>/runtime/mcp" with "inbox" for the
// requests of halvek-mcp and "outbox" for the editor's answers. Anyone who can
// write there drives the editor (saves scenes, imports files), so the editor
// and halvek-mcp create them owner-only and use them only while they stay so.
// Both reach them through descriptors opened once per pass: runtime, mcp,
// inbox and outbox are each opened from their parent's descriptor, following
// a link only when the link is this user's own, so a folder swapped after the
// check changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/types.h>

#include "engine/core/FolderDescriptor.h"

namespace halvek {

// The most the editor reads of one request file (halvek-mcp bounds the
// answers it reads on its own, as large as a whole scene's listing).
inline constexpr std::uintmax_t kMaxMcpBridgeFileBytes = 1u << 20;

// Why someone else could move the entries of a folder of this type and
// rights and owner (and put their own in their place): it belongs to another
// user (root aside), "<shown> belongs to user id 4321, ...", or others may
// write it without the sticky bit, "<shown> is writable by others without
// the sticky bit; chmod o-w it". Empty when nobody else can.
std::string movableEntriesProblem(const std::filesystem::path& shown, mode_t mode, uid_t owner);

// Creates the bridge folder `mcpRoot` and its inbox and outbox, and the folder
// holding it (runtime), each of these four owner-only when created here; the
// folders above are created under the umask. Whatever exists already is left
// as it is. Throws std::filesystem::filesystem_error.
void createMcpBridgeFolders(const std::filesystem::path& mcpRoot);

// The bridge folders opened for one pass of the editor or of halvek-mcp.
struct OpenMcpBridge {
    OpenedFolder mcp;
    OpenedFolder inbox;
    OpenedFolder outbox;
    // As mcpBridgeFolderProblem; while it is set no folder may be used.
    std::string problem;
};

// Opens `mcpRoot` and its inbox and outbox. The folder two levels up (the
// project root as it was named) is opened with links followed; the folder
// holding `mcpRoot` (runtime), `mcpRoot` itself and the inbox and outbox are
// then opened one by one from their parent's descriptor. A symbolic link
// there is followed only when the link, and every link it leads through,
// belongs to this user (each judged as it is met), and the folder reached is
// judged as the folder itself would be; another user's link on the way is
// refused, and whatever stands below a folder that could not be opened counts
// as missing or not a folder, as a path would.
OpenMcpBridge openMcpBridge(const std::filesystem::path& mcpRoot);

// Why the bridge must stay off: the project root (two levels up) or runtime
// belonging to another user (root aside) or writable by others without the
// sticky bit ("... is writable by others without the sticky bit; chmod o-w
// it"): whoever may rename their entries could move the bridge away; another
// user's link at runtime, `mcpRoot`, its
// inbox or its outbox, or on the way from one of this user's links there,
// named with where it points ("... is a symbolic link to ... owned by user id
// 4321, not by this user; remove it"), or the first of
// `mcpRoot`, its inbox and its outbox that is owned by another user or
// writable by group or others, with the fix ("... is writable by others;
// chmod 700 it"). Empty when all three are the owner's only, missing (a
// missing folder simply holds nothing) or not folders (a file there holds no
// requests and takes no answers).
std::string mcpBridgeFolderProblem(const std::filesystem::path& mcpRoot);

} // namespace halvek
