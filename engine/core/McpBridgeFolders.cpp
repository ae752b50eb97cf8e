// Creating, opening and checking the MCP bridge folders.
#include "engine/core/McpBridgeFolders.h"

#include <cerrno>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/OwnerOnlyFolder.h"

namespace halvek {

namespace fs = std::filesystem;

namespace {

// The folder `name` below `parent`; below a folder that could not be opened,
// missing or not a folder as the parent's failure says.
OpenedFolder openBelow(const OpenedFolder& parent, const std::string& name) {
    if (parent.fd.valid()) return openFolderThroughOwnLink(parent.fd.get(), name);
    OpenedFolder folder;
    folder.error = parent.error != 0 ? parent.error : ENOENT;
    folder.access = folder.error == ENOENT || folder.error == ENOTDIR ? FolderAccess::Missing
                                                                      : FolderAccess::NotAFolder;
    return folder;
}

// Why a folder on the way down to the bridge (the project root, runtime)
// lets someone else move what it holds: it belongs to another user (the
// system's folders aside), or others may write it without the sticky bit that
// keeps them from renaming entries they do not own. Empty when it does not.
std::string chainFolderProblem(const fs::path& shown, const OpenedFolder& folder) {
    struct stat info {};
    if (!folder.fd.valid() || ::fstat(folder.fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return movableEntriesProblem(shown, info.st_mode, info.st_uid);
}

} // namespace

std::string movableEntriesProblem(const fs::path& shown, mode_t mode, uid_t owner) {
    if (owner != ::geteuid() && owner != 0) return folderAccessProblem(shown, FolderAccess::OtherOwner, owner);
    if ((mode & S_IWOTH) != 0 && (mode & S_ISVTX) == 0)
        return shown.string() + " is writable by others without the sticky bit; chmod o-w it";
    return {};
}

void createMcpBridgeFolders(const fs::path& mcpRoot) {
    const fs::path holder = mcpRoot.parent_path();
    if (holder.has_parent_path()) fs::create_directories(holder.parent_path());
    if (holder.has_filename()) createOwnerOnlyFolder(holder);
    for (const auto& folder : {mcpRoot, mcpRoot / "inbox", mcpRoot / "outbox"}) createOwnerOnlyFolder(folder);
}

OpenMcpBridge openMcpBridge(const fs::path& mcpRoot) {
    OpenMcpBridge bridge;
    const fs::path holder = mcpRoot.parent_path();
    OpenedFolder runtime;
    OpenedFolder root;
    fs::path rootShown;
    if (holder.has_filename()) {
        const fs::path start = holder.parent_path();
        rootShown = start.empty() ? fs::path(".") : start;
        root = openFolder(rootShown);
        runtime = openBelow(root, holder.filename().string());
    } else {
        runtime = openFolder(holder.empty() ? fs::path(".") : holder);
    }
    bridge.mcp = openBelow(runtime, mcpRoot.filename().string());
    bridge.inbox = openBelow(bridge.mcp, "inbox");
    bridge.outbox = openBelow(bridge.mcp, "outbox");

    // The rights of runtime are not the bridge's to judge, but another user's
    // link there, or on the way from this user's link there, leads where that
    // user chose.
    if (!runtime.linkTarget.empty() && (!runtime.linkFollowed || !runtime.foreignHop.at.empty())) {
        bridge.problem = openedFolderProblem(holder, runtime);
        return bridge;
    }
    // Whoever may rename entries of the project root or of runtime can move
    // the bridge folders away and put their own in their place.
    for (const auto& [folder, shown] : {std::pair<const OpenedFolder*, fs::path>{&root, rootShown},
                                        std::pair<const OpenedFolder*, fs::path>{&runtime, holder}}) {
        bridge.problem = chainFolderProblem(shown, *folder);
        if (!bridge.problem.empty()) return bridge;
    }
    const std::pair<const OpenedFolder*, fs::path> checked[] = {
        {&bridge.mcp, mcpRoot}, {&bridge.inbox, mcpRoot / "inbox"}, {&bridge.outbox, mcpRoot / "outbox"}};
    for (const auto& [folder, path] : checked) {
        // A file where a folder should be holds no requests and takes no
        // answers; the bridge simply finds nothing there.
        if (folder->access == FolderAccess::NotAFolder) continue;
        bridge.problem = openedFolderProblem(path, *folder);
        if (!bridge.problem.empty()) break;
    }
    return bridge;
}

std::string mcpBridgeFolderProblem(const fs::path& mcpRoot) { return openMcpBridge(mcpRoot).problem; }

} // namespace halvek
