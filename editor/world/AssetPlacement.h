// Asset placement and file import: assets of the list placed into the scene,
// and files dropped on the window copied into the imported folder and placed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <glm/vec3.hpp>

#include "editor/world/PendingPlacement.h"

namespace halvek {

struct EditorState;

// Places asset `index` of the asset list at `point` (a texture goes onto the
// selected entity); the id of the entity made or changed, 0 when nothing was.
// A model is placed with its undo step only once it is imported: a refused
// one records nothing and says "Model not imported: ..." on the status line,
// and one still importing is placed by finishPendingPlacements (0 now).
// `placed` runs on the new entity of a model, whenever it is made.
std::uint64_t insertAssetIntoWorld(EditorState& state, std::int32_t index, const glm::vec3& point,
                                   const PlacedEntityAction& placed = {});

// Places the models of the asset list whose imports ended since; a refused
// one leaves no entity and no undo step. Once per frame.
void finishPendingPlacements(EditorState& state);

// How an import went; `error` holds the message of a failure. `importing`
// names the copied model while its worker still runs in the background:
// finishFileImport tells the rest later. A model that became an entity gives
// its name and triangle count.
struct FileImportResult {
    bool ok = true;
    std::string error;
    std::string importing;
    std::string entityName;
    std::size_t triangles = 0;
};

// Copies a model or texture file into "<asset folder>/imported", rescans the
// assets and, for a model, creates a selected entity with it. Failures also go
// to the status line, except for a path that is not there or not a regular
// file (a folder): that one fails before anything changes, status included.
// A model imported in the background is placed by finishFileImport. A refused
// model's copy is removed again, unless a file stood at its name before.
FileImportResult importFile(EditorState& state, const std::filesystem::path& file);

// For a model copied by importFile whose import ran in the background: empty
// while it still runs, otherwise how it went, its entity made and selected
// when it imported.
std::optional<FileImportResult> finishFileImport(EditorState& state, const std::string& copied);

// Places the dropped models and the asset list's models whose background
// imports ended. Once per frame.
void finishDroppedImports(EditorState& state);

// Imports one file dropped on the window; the outcome goes to the status line
// (a dropped folder is ignored).
void importDroppedFile(EditorState& state, const std::filesystem::path& file);

} // namespace halvek
