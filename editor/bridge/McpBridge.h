// The editor's side of the MCP bridge: request files from the inbox carried out
// on the live scene and answered into the outbox.
#pragma once

namespace halvek {

struct EditorState;

namespace McpBridge {
// Takes up to 16 requests of the inbox and answers each.
void processInbox(EditorState& state);
} // namespace McpBridge

} // namespace halvek
