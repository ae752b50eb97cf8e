// Creating, opening and checking the MCP bridge folders.
#include "engine/core/McpBridgeFolders.h"

#include <cerrno>
#include <utility>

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

} // namespace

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
    if (holder.has_filename()) {
        const fs::path start = holder.parent_path();
        runtime = openBelow(openFolder(start.empty() ? fs::path(".") : start), holder.filename().string());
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
