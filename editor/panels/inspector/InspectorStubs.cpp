// Stand-ins for services being built on other branches (see the header).
#include "editor/panels/inspector/InspectorStubs.h"

#include <exception>
#include <filesystem>

#include "editor/state/EditorState.h"
#include "engine/assets/import/MeshImporter.h"

namespace halvek {

// Removes every streamed tile that belongs to the entity, destroying its GPU mesh when a backend
// exists. Each removed tile is counted as an eviction.
void regenerateTerrain(EditorState& state, Entity& entity) {
    if (!entity.terrain) return;
    for (auto it = state.terrainTiles.begin(); it != state.terrainTiles.end();) {
        if (it->second.entityId != entity.id) {
            ++it;
            continue;
        }
        if (state.backend) state.backend->destroyMesh(it->second.mesh);
        // erase returns the next iterator, so the loop does not increment after an erase.
        it = state.terrainTiles.erase(it);
        ++state.terrainStreamEvictions;
    }
}

// The cache key is the exact path string, so two spellings of the same file are imported and
// cached separately.
const MeshAsset* loadMeshCached(EditorState& state, const std::string& path) {
    if (path.empty()) return nullptr;
    if (const auto found = state.gpuCache.meshAssets.find(path); found != state.gpuCache.meshAssets.end()) {
        return &found->second;
    }
    try {
        MeshAsset asset = MeshImporter::load(std::filesystem::path(path));
        // A failed import stores nothing in the cache, so the next call tries it again.
        return &state.gpuCache.meshAssets.insert_or_assign(path, std::move(asset)).first->second;
    } catch (const std::exception& e) {
        state.statusText = e.what();
        return nullptr;
    }
}

// Works byte by byte, so the bytes of multibyte UTF-8 characters (0x80 and above) are kept. For
// example, "a/b?c" becomes "a_b_c".
std::string sanitizeExportName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            c = '_';
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) c = '_';
        }
    }
    return out;
}

} // namespace halvek
