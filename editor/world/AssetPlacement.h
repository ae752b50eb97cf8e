// Asset placement and file import: assets of the list placed into the scene,
// and files dropped on the window copied into the imported folder and placed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <glm/vec3.hpp>

namespace halvek {

struct EditorState;

// Places asset `index` of the asset list at `point` (a texture goes onto the
// selected entity); the id of the entity made or changed, 0 when nothing was.
std::uint64_t insertAssetIntoWorld(EditorState& state, std::int32_t index, const glm::vec3& point);

// How an import went; `error` holds the message of a failure. `importing`
// names the copied model while its worker still runs in the background:
// finishFileImport tells the rest later.
struct FileImportResult {
    bool ok = true;
    std::string error;
    std::string importing;
};

// Copies a model or texture file into "<asset folder>/imported", rescans the
// assets and, for a model, creates a selected entity with it. Failures also go
// to the status line, except for a path that is not there or not a regular
// file (a folder): that one fails before anything changes, status included.
// A model imported in the background is placed by finishFileImport.
FileImportResult importFile(EditorState& state, const std::filesystem::path& file);

// For a model copied by importFile whose import ran in the background: empty
// while it still runs, otherwise how it went, its entity made and selected
// when it imported.
std::optional<FileImportResult> finishFileImport(EditorState& state, const std::string& copied);

// Places the dropped models whose background imports ended. Once per frame.
void finishDroppedImports(EditorState& state);

// Imports one file dropped on the window; the outcome goes to the status line
// (a dropped folder is ignored).
void importDroppedFile(EditorState& state, const std::filesystem::path& file);

} // namespace halvek
