// The editor operations a bridge request can name ("status", "create_entity",
// ...), each carried out on the live editor state.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace halvek {

struct EditorState;
struct FileImportResult;

// Runs the operation and gives its answer (with "ok"); failures are thrown,
// an unknown name as "Unknown MCP editor operation: <op>". An import whose
// model still imports in the background answers {"ok":true,"importing":
// <copied model>}: the bridge answers it once finishFileImport can tell.
nlohmann::json runMcpOperation(EditorState& state, const std::string& op, const nlohmann::json& args);

// The answer of "import_model" for how the import went; a failure also goes
// to the status line as the bridge's other failures do.
nlohmann::json fileImportAnswer(EditorState& state, const FileImportResult& result);

} // namespace halvek
