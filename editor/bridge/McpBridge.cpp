// The editor's side of the MCP bridge: request files from the inbox carried out
#include "editor/bridge/McpBridge.h"

#include "editor/state/EditorState.h"

namespace halvek {

namespace McpBridge {
void processInbox(EditorState&) {}
} // namespace McpBridge

} // namespace halvek
