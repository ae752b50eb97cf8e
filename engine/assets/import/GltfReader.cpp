// glTF and GLB mesh import: every triangle primitive of every mesh appended
// into one vertex list, the skeleton taken from the skin the mesh is drawn with.
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "engine/assets/import/GltfAccessor.h"
#include "engine/assets/import/GltfDocument.h"
#include "engine/assets/import/ImportMath.h"
#include "engine/assets/import/MeshImporter.h"

namespace halvek {
namespace {

std::optional<GltfAccessorReader> attribute(const tinygltf::Model& m, const tinygltf::Primitive& prim,
                                            const char* name, const std::string& fileName) {
    const auto it = prim.attributes.find(name);
    if (it == prim.attributes.end()) return std::nullopt;
    return GltfAccessorReader(m, it->second, fileName);
}

void readSkeleton(const GltfDocument& doc, MeshAsset& mesh, const std::string& fileName) {
    const auto& m = doc.model;
    const int skinIndex = gltfMeshSkin(m);
    if (skinIndex < 0) return;
    const auto& skin = m.skins[static_cast<std::size_t>(skinIndex)];
    std::unordered_map<int, int> jointOfNode;
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
        const int nodeIndex = skin.joints[j];
        const auto& node = m.nodes[static_cast<std::size_t>(nodeIndex)];
        jointOfNode[nodeIndex] = static_cast<int>(j);
        Bone bone;
        bone.name = node.name.empty() ? "Bone " + std::to_string(j) : node.name;
        bone.localBind = gltfNodeLocalTransform(node);
        mesh.bones.push_back(std::move(bone));
    }
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
        const int parentNode = doc.parents[static_cast<std::size_t>(skin.joints[j])];
        const auto it = jointOfNode.find(parentNode);
        if (parentNode >= 0 && it != jointOfNode.end()) mesh.bones[j].parent = it->second;
    }
    if (skin.inverseBindMatrices >= 0) {
        const GltfAccessorReader ibm(m, skin.inverseBindMatrices, fileName);
        for (std::size_t j = 0; j < ibm.count() && j < skin.joints.size(); ++j) {
            float values[16] = {};
            if (!ibm.readFloats(j, values, 16)) std::fill(std::begin(values), std::end(values), 0.0f);
            glm::mat4 matrix(0.0f);
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r) matrix[c][r] = values[c * 4 + r];
            mesh.bones[j].inverseBind = matrix;
        }
    }
}

} // namespace

MeshAsset MeshImporter::loadGltf(const std::filesystem::path& path) {
    const std::string fileName = path.string();
    GltfDocument doc;
    switch (loadGltfDocument(path, doc)) {
    case GltfLoadResult::ParseFailed: throw std::runtime_error("cgltf parse failed: " + fileName);
    case GltfLoadResult::BufferFailed: throw std::runtime_error("cgltf buffer load failed: " + fileName);
    case GltfLoadResult::Ok: break;
    }
    const auto& m = doc.model;

    MeshAsset mesh;
    mesh.name = fileName;
    readSkeleton(doc, mesh, fileName);
    // Joint slots index the bone palette; a file must not point past it.
    const std::size_t jointLimit = std::max<std::size_t>(mesh.bones.size(), 1);

    for (const auto& gm : m.meshes) {
        for (const auto& prim : gm.primitives) {
            if (prim.mode != TINYGLTF_MODE_TRIANGLES) continue;
            const auto position = attribute(m, prim, "POSITION", fileName);
            if (!position) continue;
            const auto normal = attribute(m, prim, "NORMAL", fileName);
            const auto uv = attribute(m, prim, "TEXCOORD_0", fileName);
            const auto joints = attribute(m, prim, "JOINTS_0", fileName);
            const auto weights = attribute(m, prim, "WEIGHTS_0", fileName);
            const std::size_t base = mesh.vertices.size();
            const std::size_t count = position->count();
            for (std::size_t i = 0; i < count; ++i) {
                Vertex v;
                float p[3] = {0.0f, 0.0f, 0.0f};
                if (!position->readFloats(i, p, 3)) p[0] = p[1] = p[2] = 0.0f;
                v.position = glm::vec3(p[0], p[1], p[2]);

                glm::vec3 n(0.0f, 1.0f, 0.0f);
                if (normal && i < normal->count()) {
                    float f[3] = {0.0f, 1.0f, 0.0f};
                    if (normal->readFloats(i, f, 3)) n = glm::vec3(f[0], f[1], f[2]);
                }
                v.normal = import_detail::unitNormalOrUp(n);

                if (uv && i < uv->count()) {
                    float f[2] = {0.0f, 0.0f};
                    if (uv->readFloats(i, f, 2)) v.uv = glm::vec2(f[0], f[1]);
                }
                if (joints && i < joints->count()) {
                    std::uint32_t j[4] = {0, 0, 0, 0};
                    if (joints->readUints(i, j, 4)) v.joints = glm::uvec4(j[0], j[1], j[2], j[3]);
                }
                if (weights && i < weights->count()) {
                    float w[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                    (void)weights->readFloats(i, w, 4); // an element that cannot be read counts as no weight
                    v.weights = glm::vec4(w[0], w[1], w[2], w[3]);
                }
                import_detail::normaliseWeights(v);
                for (int s = 0; s < 4; ++s)
                    if (v.joints[s] >= jointLimit)
                        throw std::runtime_error("glTF joint index out of range: " + fileName);

                const bool first = mesh.vertices.empty();
                mesh.vertices.push_back(v);
                growBounds(mesh, v.position, first);
            }

            if (prim.indices >= 0) {
                const GltfAccessorReader idx(m, prim.indices, fileName);
                for (std::size_t k = 0; k < idx.count(); ++k) {
                    const std::uint32_t stored = idx.readIndex(k);
                    if (stored >= count) throw std::runtime_error("glTF index out of range: " + fileName);
                    mesh.indices.push_back(static_cast<std::uint32_t>(base + stored));
                }
            } else {
                for (std::size_t k = 0; k < count; ++k) mesh.indices.push_back(static_cast<std::uint32_t>(base + k));
            }
        }
    }

    if (mesh.vertices.empty() || mesh.indices.empty())
        throw std::runtime_error("No triangle mesh in glTF: " + fileName);
    return mesh;
}

} // namespace halvek
