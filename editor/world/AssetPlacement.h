// Asset placement and file import: assets of the list placed into the scene,
// and files dropped on the window copied into the imported folder and placed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <glm/vec3.hpp>

namespace halvek {

struct EditorState;

// Places asset `index` of the asset list at `point` (a texture goes onto the
// selected entity); the id of the entity made or changed, 0 when nothing was.
std::uint64_t insertAssetIntoWorld(EditorState& state, std::int32_t index, const glm::vec3& point);

// How an import went; `error` holds the message of a failure.
struct FileImportResult {
    bool ok = true;
    std::string error;
};

// Copies a model or texture file into "<asset folder>/imported", rescans the
// assets and, for a model, creates a selected entity with it. Failures also go
// to the status line, except for a path that is not there or not a regular
// file (a folder): that one fails before anything changes, status included.
FileImportResult importFile(EditorState& state, const std::filesystem::path& file);

// Imports one file dropped on the window; the outcome goes to the status line
// (a dropped folder is ignored).
void importDroppedFile(EditorState& state, const std::filesystem::path& file);

} // namespace halvek
