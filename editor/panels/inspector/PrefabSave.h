// Saving the selected entity as a prefab file in the asset folder's
// "prefabs" folder, named after the entity.
#pragma once

#include <filesystem>
#include <string_view>

namespace halvek {

struct EditorState;
struct Entity;

// "<asset root>/prefabs/<name>.fwprefab", with the name made one safe file-name
// component (names come from scene files and MCP): separators and forbidden
// characters become "_", and a name that is empty or only dots and blanks
// becomes "prefab". The result always lies directly in the prefabs folder.
std::filesystem::path prefabPathFor(const std::filesystem::path& assetRoot, std::string_view entityName);

// Writes the entity's prefab, rescans the assets and reports on the status
// line: "Prefab saved: <path>", or the write failure's message (no rescan
// then). A failed rescan keeps the saved message and adds the scan failure.
void saveEntityAsPrefab(EditorState& state, const Entity& entity);

} // namespace halvek
