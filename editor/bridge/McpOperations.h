// The editor operations a bridge request can name ("status", "create_entity",
// ...), each carried out on the live editor state.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace halvek {

struct EditorState;

// Runs the operation and gives its answer (with "ok"); failures are thrown,
// an unknown name as "Unknown MCP editor operation: <op>".
nlohmann::json runMcpOperation(EditorState& state, const std::string& op, const nlohmann::json& args);

} // namespace halvek
