// Creating and checking the MCP bridge folders.
#include "engine/core/McpBridgeFolders.h"

#include "engine/core/OwnerOnlyFolder.h"

namespace halvek {

void createMcpBridgeFolders(const std::filesystem::path& mcpRoot) {
    if (mcpRoot.has_parent_path()) std::filesystem::create_directories(mcpRoot.parent_path());
    for (const auto& folder : {mcpRoot, mcpRoot / "inbox", mcpRoot / "outbox"}) createOwnerOnlyFolder(folder);
}

std::string mcpBridgeFolderProblem(const std::filesystem::path& mcpRoot) {
    for (const auto& folder : {mcpRoot, mcpRoot / "inbox", mcpRoot / "outbox"}) {
        const FolderAccess access = folderAccess(folder);
        // A file where a folder should be holds no requests and takes no
        // answers; the bridge simply finds nothing there.
        if (access == FolderAccess::NotAFolder) continue;
        if (std::string problem = folderAccessProblem(folder, access); !problem.empty()) return problem;
    }
    return {};
}

} // namespace halvek
