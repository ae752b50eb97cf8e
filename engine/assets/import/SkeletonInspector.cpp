// Skeleton listing for the model editor, over the same loaders as mesh import.
#include "engine/assets/import/SkeletonInspector.h"

#include <unordered_map>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "engine/assets/import/FbxScene.h"
#include "engine/assets/import/GltfDocument.h"
#include "engine/assets/import/MeshImporter.h"

namespace halvek {
namespace {

const char* const kFbxFailed = "FBX skeleton nelze načíst";
const char* const kGltfParseFailed = "glTF skeleton nelze parsovat";
const char* const kGltfBuffersFailed = "glTF buffery skeletonu nelze načíst";
const char* const kUnsupported = "Skeleton inspector podporuje FBX, GLTF a GLB";

SkeletonInfo failure(const char* message) {
    SkeletonInfo info;
    info.message = message;
    return info;
}

SkeletonInfo loadFbx(const std::filesystem::path& path) {
    FbxScene fbx;
    loadFbxScene(path, fbx);
    if (!fbx.scene) return failure(kFbxFailed);
    SkeletonInfo info;
    for (std::size_t b = 0; b < fbx.boneNodes.size(); ++b)
        info.bones.push_back({fbx.boneNodes[b]->mName.C_Str(), fbx.boneParents[b]});
    info.clipCount = fbx.scene->mNumAnimations;
    return info;
}

SkeletonInfo loadGltf(const std::filesystem::path& path) {
    GltfDocument doc;
    switch (loadGltfDocument(path, doc)) {
    case GltfLoadResult::ParseFailed:
    case GltfLoadResult::Refused: return failure(kGltfParseFailed);
    case GltfLoadResult::BufferFailed: return failure(kGltfBuffersFailed);
    case GltfLoadResult::Ok: break;
    }
    const auto& m = doc.model;
    SkeletonInfo info;
    // The bones of the skin the mesh is drawn with, in joint order, so that a
    // bone's index here is the one the importer, the paint-bone list and the
    // weight brush use. Other skins of the file are not listed.
    std::unordered_map<int, int> listed; // node -> bone index
    std::vector<int> nodes;
    if (const int skin = gltfMeshSkin(doc); skin >= 0) {
        for (const int node : m.skins[static_cast<std::size_t>(skin)].joints) {
            const int index = static_cast<int>(info.bones.size());
            listed.try_emplace(node, index);
            nodes.push_back(node);
            const auto& name = doc.nodes[static_cast<std::size_t>(node)].name;
            info.bones.push_back({name.empty() ? "Bone " + std::to_string(index) : name, -1});
        }
    }
    // Each bone's parent is the nearest listed node above it. The answer for
    // every unlisted node met on the way up is kept, so no node is walked
    // twice. A malformed file may link nodes into a loop: a loop of unlisted
    // nodes leads nowhere, and a walk that comes back to the bone it started
    // from finds no parent.
    const std::size_t nodeCount = doc.nodes.size();
    enum : unsigned char { kUnknown, kOnPath, kKnown };
    std::vector<unsigned char> state(nodeCount, kUnknown);
    std::vector<int> listedAbove(nodeCount, -1); // for a known unlisted node: nearest listed node above it
    std::vector<int> walked;
    const auto nearestListedAbove = [&](int node) {
        const int parent = doc.parents[static_cast<std::size_t>(node)];
        if (parent < 0 || listed.count(parent)) return parent;
        walked.clear();
        int at = parent;
        int found = -1;
        for (;;) {
            const auto i = static_cast<std::size_t>(at);
            if (state[i] == kKnown) {
                found = listedAbove[i];
                break;
            }
            if (state[i] == kOnPath) break; // a loop of unlisted nodes
            state[i] = kOnPath;
            walked.push_back(at);
            const int up = doc.parents[i];
            if (up < 0 || listed.count(up)) {
                found = up;
                break;
            }
            at = up;
        }
        for (const int n : walked) {
            state[static_cast<std::size_t>(n)] = kKnown;
            listedAbove[static_cast<std::size_t>(n)] = found;
        }
        return found;
    };
    for (std::size_t b = 0; b < nodes.size(); ++b) {
        const int above = nearestListedAbove(nodes[b]);
        if (above >= 0 && above != nodes[b]) info.bones[b].parent = listed.at(above);
    }
    info.clipCount = m.animations.size();
    return info;
}

} // namespace

SkeletonInfo SkeletonInspector::load(const std::filesystem::path& path) {
    const std::string ext = MeshImporter::lowerExtension(path);
    const bool fbx = ext == ".fbx";
    if (!fbx && ext != ".gltf" && ext != ".glb") return failure(kUnsupported);
    try {
        return fbx ? loadFbx(path) : loadGltf(path);
    } catch (...) {
        // Library exceptions (out of memory included) must not reach the editor.
        return failure(fbx ? kFbxFailed : kGltfParseFailed);
    }
}

} // namespace halvek
