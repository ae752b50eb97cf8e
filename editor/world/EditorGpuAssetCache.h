// The editor's path-keyed caches between asset files and the render backend:
// imported meshes, backend mesh and texture handles, and the paths that failed.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/assets/import/MeshAsset.h"

namespace halvek {

class IRenderBackend;

struct EditorGpuAssetCache {
    // Set once by main when the backend exists; tests hand in a fake.
    IRenderBackend* backend = nullptr;

    std::unordered_map<std::string, MeshAsset> meshAssets;
    std::unordered_set<std::string> failedMeshAssets;
    std::unordered_map<std::string, std::uint32_t> meshes;
    std::unordered_set<std::string> failedMeshes;
    std::unordered_map<std::string, std::uint32_t> textures;
    std::unordered_set<std::string> failedTextures;
};

} // namespace halvek
