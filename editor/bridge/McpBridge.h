// The editor's side of the MCP bridge: request files from the inbox carried out
// on the live scene and answered into the outbox.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/McpBridgeFolders.h"

namespace halvek {

struct EditorState;

namespace McpBridge {
// Most requests taken in one frame; the rest wait for the next.
inline constexpr std::size_t kRequestsPerFrame = 16;
// Larger request files are answered with a failure without being read.
inline constexpr std::uintmax_t kMaxRequestBytes = kMaxMcpBridgeFileBytes;
// Longest request id used as an answer file name.
inline constexpr std::size_t kMaxRequestIdBytes = 200;

// Takes up to 16 requests of the inbox and answers each. Does nothing while
// the bridge folders are not the owner's only, and says so once. Only regular
// files of this user are run; any other ".json" entry (another user's file, a
// link, a FIFO) is removed unread, while its name is still the entry judged,
// and said once. A request is read into memory and taken out of the inbox
// before it runs, so one that stops the editor is not run again at the next
// start; one nested deeper than kMaxJsonNesting is answered with a failure
// without being parsed. Where the state has a status board, the pass holds
// its inbox for all of its run and then leaves on it the status answer of
// what it left. Never throws.
void processInbox(EditorState& state);

// The same with the way inbox files are deleted handed in (tests use one that
// fails); it returns false when the file could not be deleted. A request that
// cannot be taken out is answered with a failure and not run.
using RequestRemover = std::function<bool(const std::filesystem::path&)>;
void processInbox(EditorState& state, const RequestRemover& removeRequest);

// A request id that can name an answer file: not empty, at most 200 bytes, no
// path separator, colon or control byte, not "." or "..".
bool isPlainRequestId(std::string_view id);
} // namespace McpBridge

} // namespace halvek
