// FBX loading through assimp and skeleton discovery.
#include "engine/assets/import/FbxScene.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "engine/assets/import/FbxFileCheck.h"
#include "platform/files/RegularFile.h"

namespace halvek {
namespace {

// assimp splits FBX pivots into helper nodes named "<node>_$AssimpFbx$_<part>";
// they are never bones and are walked through when looking for ancestors.
bool isPivotHelper(const aiNode* node) { return std::strstr(node->mName.C_Str(), "$AssimpFbx$") != nullptr; }

void collectPreOrder(const aiNode* node, std::vector<const aiNode*>& out, std::size_t depth) {
    if (!node || depth > 4096) return;
    out.push_back(node);
    for (unsigned i = 0; i < node->mNumChildren; ++i) collectPreOrder(node->mChildren[i], out, depth + 1);
}

glm::mat4 worldOf(const aiNode* node) {
    glm::mat4 world(1.0f);
    for (const aiNode* n = node; n; n = n->mParent) world = mat4FromAssimp(n->mTransformation) * world;
    return world;
}

} // namespace

FbxScene::FbxScene() = default;
FbxScene::~FbxScene() = default;

glm::mat4 mat4FromAssimp(const aiMatrix4x4t<float>& m) {
    glm::mat4 out(1.0f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c][r] = m[static_cast<unsigned>(r)][c];
    return out;
}

void loadFbxScene(const std::filesystem::path& path, FbxScene& out) {
    out.importer = std::make_unique<Assimp::Importer>();
    // The bytes are checked before assimp sees them, and assimp parses exactly
    // the bytes that were checked.
    std::string bytes, refusal;
    if (!readRegularFile(path, bytes, refusal)) {
        if (!refusal.empty()) throw std::runtime_error("Cannot open FBX: " + path.string() + ": " + refusal);
        return;
    }
    if (bytes.empty()) return;
    checkFbxFile(bytes, path.string());
    // Polygons are kept as the file stores them (the engine triangulates them
    // itself) and every corner stays its own vertex.
    out.scene = out.importer->ReadFileFromMemory(bytes.data(), bytes.size(),
                                                 aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure, "fbx");
    if (!out.scene || !out.scene->mRootNode) {
        out.scene = nullptr;
        return;
    }

    std::unordered_set<std::string> clusterBones;
    for (unsigned mi = 0; mi < out.scene->mNumMeshes; ++mi) {
        const aiMesh* mesh = out.scene->mMeshes[mi];
        if (!mesh) continue;
        for (unsigned b = 0; b < mesh->mNumBones; ++b)
            if (mesh->mBones[b]) clusterBones.insert(mesh->mBones[b]->mName.C_Str());
    }

    std::vector<const aiNode*> nodes;
    collectPreOrder(out.scene->mRootNode, nodes, 0);
    std::unordered_set<std::string> seen;
    for (const aiNode* node : nodes) {
        if (isPivotHelper(node)) continue;
        const std::string name = node->mName.C_Str();
        if (!clusterBones.count(name) || !seen.insert(name).second) continue;
        out.boneIndex[node] = static_cast<int>(out.boneNodes.size());
        out.boneNodes.push_back(node);
        out.boneWorld.push_back(worldOf(node));
    }
    out.boneParents.assign(out.boneNodes.size(), -1);
    for (std::size_t b = 0; b < out.boneNodes.size(); ++b) {
        std::size_t steps = 0;
        for (const aiNode* a = out.boneNodes[b]->mParent; a && steps <= nodes.size(); a = a->mParent, ++steps) {
            const auto it = out.boneIndex.find(a);
            if (it != out.boneIndex.end()) {
                out.boneParents[b] = it->second;
                break;
            }
        }
    }
}

} // namespace halvek
