// The folders of the MCP bridge: "<root>/runtime/mcp" with "inbox" for the
// requests of halvek-mcp and "outbox" for the editor's answers. Anyone who can
// write there drives the editor (saves scenes, imports files), so the editor
// and halvek-mcp create them owner-only and use them only while they stay so.
#pragma once

#include <filesystem>
#include <string>

namespace halvek {

// Creates the bridge folder `mcpRoot` (with missing parents, under the umask)
// and its inbox and outbox, each of these three owner-only when created here.
// Whatever exists already is left as it is. Throws
// std::filesystem::filesystem_error.
void createMcpBridgeFolders(const std::filesystem::path& mcpRoot);

// Why the bridge must stay off: the first of `mcpRoot`, its inbox and its
// outbox that is owned by another user or writable by group or others, with
// the fix ("... is writable by others; chmod 700 it"). Empty when all three
// are the owner's only or missing (a missing folder simply holds nothing).
std::string mcpBridgeFolderProblem(const std::filesystem::path& mcpRoot);

} // namespace halvek
