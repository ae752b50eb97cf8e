// FBX mesh import through assimp: every polygon of every mesh triangulated by
// the engine, one vertex per triangle corner, skin weights from the clusters.
// The corners are counted before any vertex is built, and a model beyond
// kModelImportBudget is refused.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <assimp/scene.h>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "engine/assets/import/FbxScene.h"
#include "engine/assets/import/ImportMath.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/ModelImportLimits.h"
#include "engine/assets/import/PolygonTriangulation.h"

namespace halvek {
namespace {

// assimp adds this material to meshes that have none in the file.
constexpr const char* kAssimpDefaultMaterial = AI_DEFAULT_MATERIAL_NAME;

bool isAssimpDefault(const aiMaterial* material) {
    aiString name;
    return material && material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS &&
           std::strcmp(name.C_Str(), kAssimpDefaultMaterial) == 0;
}

void findMeshOwners(const aiNode* node, std::vector<const aiNode*>& owner, std::size_t depth) {
    if (!node || depth > 4096) return;
    for (unsigned i = 0; i < node->mNumMeshes; ++i)
        if (node->mMeshes[i] < owner.size() && !owner[node->mMeshes[i]]) owner[node->mMeshes[i]] = node;
    for (unsigned i = 0; i < node->mNumChildren; ++i) findMeshOwners(node->mChildren[i], owner, depth + 1);
}

// assimp splits a multi-material FBX mesh into one mesh per material, all on
// the same node and in the order of the model's material slots: the slot is
// the rank of this mesh's material among the node's meshes.
std::uint32_t materialSlot(const aiScene* scene, unsigned meshIndex, const aiNode* owner) {
    const aiMesh* mesh = scene->mMeshes[meshIndex];
    if (!owner || mesh->mMaterialIndex >= scene->mNumMaterials || isAssimpDefault(scene->mMaterials[mesh->mMaterialIndex]))
        return 0;
    std::vector<unsigned> slots;
    for (unsigned i = 0; i < owner->mNumMeshes; ++i) {
        const unsigned mi = owner->mMeshes[i];
        if (mi >= scene->mNumMeshes) continue;
        const unsigned mat = scene->mMeshes[mi]->mMaterialIndex;
        if (std::find(slots.begin(), slots.end(), mat) == slots.end()) slots.push_back(mat);
    }
    const auto it = std::find(slots.begin(), slots.end(), mesh->mMaterialIndex);
    return it == slots.end() ? 0 : static_cast<std::uint32_t>(it - slots.begin());
}

// The bone a skin cluster binds to; -1 when it names no bone of the skeleton.
int clusterBone(const FbxScene& fbx, const aiBone* cluster) {
    const aiNode* node = fbx.scene->mRootNode->FindNode(cluster->mName);
    const auto it = node ? fbx.boneIndex.find(node) : fbx.boneIndex.end();
    return it == fbx.boneIndex.end() ? -1 : it->second;
}

// Bones and their bind pose, in the space of the skinned mesh's vertices.
//
// A cluster's offset matrix maps the mesh's vertices into the bone at bind
// time, whatever the mesh and armature nodes carry (their own moves, turns and
// the exporter's unit scale): its inverse is the bone's bind transform in mesh
// space. The bind pose is built from those, so that with no pose change every
// bone's palette matrix is the identity and the vertices stay where they are;
// the node transforms are the file's current pose and may differ from it. A
// bone bound by several meshes takes the first mesh's cluster. A bone without
// any cluster keeps its node-to-world matrix and an identity inverse bind.
void buildSkeleton(const FbxScene& fbx, std::vector<Bone>& bones) {
    const aiScene* scene = fbx.scene;
    const std::size_t count = fbx.boneNodes.size();
    std::vector<bool> bound(count, false);
    std::vector<glm::dmat4> bind(count);
    std::vector<glm::mat4> inverseBind(count, glm::mat4(1.0f));
    for (unsigned mi = 0; mi < scene->mNumMeshes; ++mi) {
        const aiMesh* am = scene->mMeshes[mi];
        if (!am || !am->HasPositions()) continue;
        for (unsigned b = 0; b < am->mNumBones; ++b) {
            if (!am->mBones[b]) continue;
            const int index = clusterBone(fbx, am->mBones[b]);
            if (index < 0 || bound[static_cast<std::size_t>(index)]) continue;
            const std::size_t i = static_cast<std::size_t>(index);
            bound[i] = true;
            inverseBind[i] = mat4FromAssimp(am->mBones[b]->mOffsetMatrix);
            bind[i] = glm::inverse(glm::dmat4(inverseBind[i]));
        }
    }
    for (std::size_t b = 0; b < count; ++b)
        if (!bound[b]) bind[b] = glm::dmat4(fbx.boneWorld[b]);

    for (std::size_t b = 0; b < count; ++b) {
        Bone bone;
        bone.name = fbx.boneNodes[b]->mName.C_Str();
        const int parent = fbx.boneParents[b];
        if (parent >= 0) {
            bone.parent = parent;
            bone.localBind = glm::mat4(glm::inverse(bind[static_cast<std::size_t>(parent)]) * bind[b]);
        } else {
            bone.localBind = glm::mat4(bind[b]);
        }
        bone.inverseBind = inverseBind[b];
        bones.push_back(std::move(bone));
    }
}

} // namespace

MeshAsset MeshImporter::loadFbx(const std::filesystem::path& path) {
    const std::string fileName = path.string();
    FbxScene fbx;
    loadFbxScene(path, fbx);
    if (!fbx.scene) throw std::runtime_error("ufbx load failed: " + fileName);
    const aiScene* scene = fbx.scene;

    MeshAsset mesh;
    mesh.name = fileName;
    buildSkeleton(fbx, mesh.bones);

    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        const aiMaterial* material = scene->mMaterials[i];
        if (isAssimpDefault(material)) continue;
        aiString name;
        if (material && material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS)
            mesh.materialNames.emplace_back(name.C_Str());
        else
            mesh.materialNames.emplace_back();
    }

    std::vector<const aiNode*> owner(scene->mNumMeshes, nullptr);
    findMeshOwners(scene->mRootNode, owner, 0);

    // Every corner of every triangle becomes a vertex and an index: what the
    // model will take is totalled before any of it is built.
    std::size_t corners = 0;
    for (unsigned mi = 0; mi < scene->mNumMeshes; ++mi) {
        const aiMesh* am = scene->mMeshes[mi];
        if (!am || !am->HasPositions()) continue;
        for (unsigned f = 0; f < am->mNumFaces; ++f)
            if (am->mFaces[f].mNumIndices >= 3) corners += 3 * std::size_t{am->mFaces[f].mNumIndices - 2};
    }
    const std::size_t modelBytes = corners * (sizeof(Vertex) + sizeof(std::uint32_t)) +
                                   corners / 3 * sizeof(std::uint32_t) + mesh.bones.size() * sizeof(Bone);
    if (modelBytes > kModelImportBudget)
        throw std::runtime_error("FBX model beyond the import budget of " + std::to_string(kModelImportBudget >> 20) +
                                 " MiB: " + fileName);
    mesh.vertices.reserve(corners);
    mesh.indices.reserve(corners);
    mesh.triangleMaterials.reserve(corners / 3);

    std::size_t expectedTriangles = 0;
    std::vector<glm::vec3> polygon;
    std::vector<std::uint32_t> triangles;
    struct Influence {
        std::uint32_t joint;
        float weight;
    };
    std::vector<std::vector<Influence>> influences;

    for (unsigned mi = 0; mi < scene->mNumMeshes; ++mi) {
        const aiMesh* am = scene->mMeshes[mi];
        if (!am || !am->HasPositions()) continue;
        for (unsigned f = 0; f < am->mNumFaces; ++f)
            if (am->mFaces[f].mNumIndices >= 3) expectedTriangles += am->mFaces[f].mNumIndices - 2;

        // Skin weights are gathered per vertex, strongest first.
        influences.assign(am->mNumBones > 0 ? am->mNumVertices : 0, {});
        for (unsigned b = 0; b < am->mNumBones; ++b) {
            const aiBone* bone = am->mBones[b];
            if (!bone) continue;
            const int index = clusterBone(fbx, bone);
            if (index < 0) continue;
            for (unsigned w = 0; w < bone->mNumWeights; ++w) {
                const aiVertexWeight& vw = bone->mWeights[w];
                if (vw.mVertexId < influences.size())
                    influences[vw.mVertexId].push_back({static_cast<std::uint32_t>(index), vw.mWeight});
            }
        }
        for (auto& list : influences)
            std::stable_sort(list.begin(), list.end(),
                             [](const Influence& a, const Influence& b) { return a.weight > b.weight; });

        const std::uint32_t slot = materialSlot(scene, mi, owner[mi]);
        for (unsigned f = 0; f < am->mNumFaces; ++f) {
            const aiFace& face = am->mFaces[f];
            if (face.mNumIndices < 3) continue;
            polygon.clear();
            for (unsigned k = 0; k < face.mNumIndices; ++k) {
                if (face.mIndices[k] >= am->mNumVertices)
                    throw std::runtime_error("FBX face index out of range: " + fileName);
                const aiVector3D& p = am->mVertices[face.mIndices[k]];
                polygon.emplace_back(p.x, p.y, p.z);
            }
            triangles.clear();
            triangulatePolygon(polygon, triangles);
            for (std::size_t t = 0; t < triangles.size() / 3; ++t) mesh.triangleMaterials.push_back(slot);
            for (const std::uint32_t corner : triangles) {
                const unsigned vi = face.mIndices[corner];
                Vertex v;
                v.position = polygon[corner];
                glm::vec3 n(0.0f, 1.0f, 0.0f);
                if (am->HasNormals()) n = glm::vec3(am->mNormals[vi].x, am->mNormals[vi].y, am->mNormals[vi].z);
                v.normal = import_detail::unitNormalOrUp(n);
                if (am->HasTextureCoords(0))
                    v.uv = glm::vec2(am->mTextureCoords[0][vi].x, 1.0f - am->mTextureCoords[0][vi].y);
                else
                    v.uv = glm::vec2(0.0f, 1.0f);
                if (vi < influences.size()) {
                    const auto& list = influences[vi];
                    for (std::size_t s = 0; s < list.size() && s < 4; ++s) {
                        v.joints[static_cast<int>(s)] = list[s].joint;
                        v.weights[static_cast<int>(s)] = list[s].weight;
                    }
                }
                import_detail::normaliseWeights(v);
                const bool first = mesh.vertices.empty();
                mesh.indices.push_back(static_cast<std::uint32_t>(mesh.vertices.size()));
                mesh.vertices.push_back(v);
                growBounds(mesh, v.position, first);
            }
        }
    }

    if (mesh.vertices.empty() || mesh.indices.empty())
        throw std::runtime_error("No triangle mesh in FBX: " + fileName);
    const std::size_t produced = mesh.indices.size() / 3;
    if (produced != expectedTriangles)
        throw std::runtime_error("FBX triangulation mismatch: " + fileName + " expected=" +
                                 std::to_string(expectedTriangles) + " actual=" + std::to_string(produced));
    return mesh;
}

} // namespace halvek
