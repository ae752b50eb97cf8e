// Stand-ins for editor services that are being built on other branches: the
// terrain regeneration, the mesh asset cache and the export-name sanitiser.
// The Inspector calls them by their final names; when the real services land,
// this file and InspectorStubs.cpp go and the includes point at the services.
#pragma once

#include <string>
#include <string_view>

namespace halvek {

struct EditorState;
struct Entity;
struct MeshAsset;

// Stand-in: drops the entity's streamed terrain tiles (destroying their GPU
// meshes and counting the evictions). The real one also rewrites a one-tile
// terrain's OBJ file and may throw when that file cannot be written.
void regenerateTerrain(EditorState& state, Entity& entity);

// Stand-in: the imported mesh of an asset path, imported once and kept in the
// GPU asset cache; null for an empty path or a failed import (whose message
// goes to the status line, and which is tried again next time).
const MeshAsset* loadMeshCached(EditorState& state, const std::string& path);

// Stand-in: a name made usable as one file-name component: path separators,
// characters Windows forbids in file names and control characters become "_".
std::string sanitizeExportName(std::string_view name);

} // namespace halvek
