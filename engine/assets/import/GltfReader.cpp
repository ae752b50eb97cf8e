// glTF and GLB mesh import: every triangle primitive of every mesh appended
// into one vertex list, the skeleton taken from the skin the mesh is drawn with.
// What the model will take (vertices, indices, bones) is totalled over every
// primitive before any of it is built, and a model beyond kModelImportBudget
// is refused.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "engine/assets/import/GltfAccessor.h"
#include "engine/assets/import/GltfDocument.h"
#include "engine/assets/import/ImportMath.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/ModelImportLimits.h"

namespace halvek {
namespace {

// Returns the cache's reader for the accessor the primitive names under `name`, or nullptr when
// the primitive lacks that attribute; the pointer is the address of what the cache hands back.
const GltfAccessorReader* attribute(GltfAccessorCache& accessors, const tinygltf::Primitive& prim, const char* name) {
    const auto it = prim.attributes.find(name);
    if (it == prim.attributes.end()) return nullptr;
    return &accessors.reader(it->second);
}

// The attributes the importer reads; others are not looked at.
constexpr const char* kReadAttributes[] = {"POSITION", "NORMAL", "TEXCOORD_0", "JOINTS_0", "WEIGHTS_0"};

// Both modelBytes and loadGltf skip primitives with this same test, so the counts totalled first
// match the vertices and indices built afterwards.
bool drawn(const tinygltf::Primitive& prim) {
    return prim.mode == TINYGLTF_MODE_TRIANGLES && prim.attributes.count("POSITION") != 0;
}

// Bytes the finished model will hold; every accessor a primitive draws from is
// checked against its data on the way.
std::size_t modelBytes(const GltfDocument& doc, GltfAccessorCache& accessors, const std::string& fileName,
                       std::size_t& vertexCount, std::size_t& indexCount) {
    const auto& m = doc.model;
    vertexCount = 0;
    indexCount = 0;
    // Elements that no buffer view backs read as zeros: one element per byte
    // of the document's source may be drawn that way, over all primitives.
    std::size_t unbacked = 0;
    const auto draw = [&](int index) {
        const auto& acc = m.accessors[static_cast<std::size_t>(index)];
        if (acc.bufferView >= 0) return;
        // Sparse values back their elements; the rest are zeros.
        const std::size_t count = accessors.reader(index).count();
        const std::size_t substituted = acc.sparse.isSparse ? static_cast<std::size_t>(std::max(acc.sparse.count, 0)) : 0;
        // The min keeps the subtraction from wrapping when a sparse count exceeds the accessor's
        // count. For example, 600 elements with 100 sparse values add 500, and with 700 sparse
        // values they add 0.
        unbacked += count - std::min(count, substituted);
        // The total runs over every primitive. With sourceBytes 1000, two primitives that each
        // draw 600 unbacked elements reach 1200 on the second one and throw.
        if (unbacked > doc.sourceBytes) throw std::runtime_error("glTF accessor out of bounds: " + fileName);
    };
    for (const auto& gm : m.meshes) {
        for (const auto& prim : gm.primitives) {
            if (!drawn(prim)) continue;
            for (const char* name : kReadAttributes) {
                if (!attribute(accessors, prim, name)) continue;
                draw(prim.attributes.at(name));
            }
            if (prim.indices >= 0) draw(prim.indices);
            // POSITION is present because drawn() passed. A primitive without indices draws its
            // vertices in order, so it adds one index per vertex: 36 positions and no indices add
            // 36 to both counts.
            const std::size_t count = attribute(accessors, prim, "POSITION")->count();
            vertexCount += count;
            indexCount += prim.indices >= 0 ? accessors.reader(prim.indices).count() : count;
        }
    }
    // Bones are counted from the same skin that readSkeleton builds from, so the total covers
    // exactly the palette that is made.
    const int skin = gltfMeshSkin(doc);
    const std::size_t bones = skin < 0 ? 0 : m.skins[static_cast<std::size_t>(skin)].joints.size();
    // Counts come from accessors checked against their bytes, so none of these
    // products can overflow.
    return vertexCount * sizeof(Vertex) + indexCount * sizeof(std::uint32_t) + bones * sizeof(Bone);
}

// Bone j is joint j of the skin, so the joint slots in the vertices index mesh.bones directly.
// Parents are linked in a second pass, after every joint is mapped, because a parent joint may be
// listed after its child. A parent node that is not a joint of this skin leaves the bone's parent
// at Bone's default.
void readSkeleton(const GltfDocument& doc, GltfAccessorCache& accessors, MeshAsset& mesh) {
    const auto& m = doc.model;
    const int skinIndex = gltfMeshSkin(doc);
    if (skinIndex < 0) return;
    const auto& skin = m.skins[static_cast<std::size_t>(skinIndex)];
    std::unordered_map<int, int> jointOfNode;
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
        const int nodeIndex = skin.joints[j];
        const GltfNode& node = doc.nodes[static_cast<std::size_t>(nodeIndex)];
        jointOfNode[nodeIndex] = static_cast<int>(j);
        Bone bone;
        bone.name = node.name.empty() ? "Bone " + std::to_string(j) : node.name;
        bone.localBind = node.local;
        mesh.bones.push_back(std::move(bone));
    }
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
        const int parentNode = doc.parents[static_cast<std::size_t>(skin.joints[j])];
        const auto it = jointOfNode.find(parentNode);
        if (parentNode >= 0 && it != jointOfNode.end()) mesh.bones[j].parent = it->second;
    }
    // Matrices are read only up to the smaller of the accessor's count and the joint count. Bones
    // beyond that keep Bone's default inverseBind, and an element that cannot be read gives an
    // all-zero matrix.
    if (skin.inverseBindMatrices >= 0) {
        const GltfAccessorReader& ibm = accessors.reader(skin.inverseBindMatrices);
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

// The skeleton is read before any vertex because jointLimit needs the bone count. The budget is
// checked before both, so a model over it allocates no vertices or bones.
MeshAsset MeshImporter::loadGltf(const std::filesystem::path& path) {
    const std::string fileName = path.string();
    GltfDocument doc;
    switch (loadGltfDocument(path, doc)) {
    case GltfLoadResult::ParseFailed: throw std::runtime_error("cgltf parse failed: " + fileName);
    case GltfLoadResult::BufferFailed: throw std::runtime_error("cgltf buffer load failed: " + fileName);
    case GltfLoadResult::Refused: throw std::runtime_error(doc.refusal + ": " + fileName);
    case GltfLoadResult::Ok: break;
    }
    const auto& m = doc.model;
    GltfAccessorCache accessors(doc, fileName);
    std::size_t vertexCount = 0, indexCount = 0;
    // The counts that modelBytes returns here also size the reserve calls below.
    if (modelBytes(doc, accessors, fileName, vertexCount, indexCount) > kModelImportBudget)
        throw std::runtime_error("glTF model beyond the import budget of " + std::to_string(kModelImportBudget >> 20) +
                                 " MiB: " + fileName);

    MeshAsset mesh;
    mesh.name = fileName;
    mesh.vertices.reserve(vertexCount);
    mesh.indices.reserve(indexCount);
    readSkeleton(doc, accessors, mesh);
    // Joint slots index the bone palette; a file must not point past it.
    const std::size_t jointLimit = std::max<std::size_t>(mesh.bones.size(), 1);

    for (const auto& gm : m.meshes) {
        for (const auto& prim : gm.primitives) {
            if (!drawn(prim)) continue;
            const GltfAccessorReader* position = attribute(accessors, prim, "POSITION");
            const GltfAccessorReader* normal = attribute(accessors, prim, "NORMAL");
            const GltfAccessorReader* uv = attribute(accessors, prim, "TEXCOORD_0");
            const GltfAccessorReader* joints = attribute(accessors, prim, "JOINTS_0");
            const GltfAccessorReader* weights = attribute(accessors, prim, "WEIGHTS_0");
            // Stored indices are relative to their own primitive and get shifted by base. If 100
            // vertices came before, a stored 5 becomes 105.
            const std::size_t base = mesh.vertices.size();
            const std::size_t count = position->count();
            for (std::size_t i = 0; i < count; ++i) {
                Vertex v;
                float p[3] = {0.0f, 0.0f, 0.0f};
                // A position that cannot be read becomes the origin rather than failing the
                // import.
                if (!position->readFloats(i, p, 3)) p[0] = p[1] = p[2] = 0.0f;
                v.position = glm::vec3(p[0], p[1], p[2]);

                glm::vec3 n(0.0f, 1.0f, 0.0f);
                // An attribute with fewer elements than POSITION only fills the first vertices.
                // The rest keep the up normal, or Vertex's own uv, joints and weights.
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
                // All four slots are checked, whatever weight they carry, so a zero-weighted slot
                // that points past the palette still throws.
                for (int s = 0; s < 4; ++s)
                    if (v.joints[s] >= jointLimit)
                        throw std::runtime_error("glTF joint index out of range: " + fileName);

                // This tests whether the vertex is first in the whole mesh, not in this primitive,
                // so bounds start once and then grow across every primitive.
                const bool first = mesh.vertices.empty();
                mesh.vertices.push_back(v);
                growBounds(mesh, v.position, first);
            }

            if (prim.indices >= 0) {
                const GltfAccessorReader& idx = accessors.reader(prim.indices);
                for (std::size_t k = 0; k < idx.count(); ++k) {
                    const std::uint32_t stored = idx.readIndex(k);
                    // Each index is checked against this primitive's own vertex count, so no
                    // primitive can reach into another primitive's vertices.
                    if (stored >= count) throw std::runtime_error("glTF index out of range: " + fileName);
                    mesh.indices.push_back(static_cast<std::uint32_t>(base + stored));
                }
            } else {
                for (std::size_t k = 0; k < count; ++k) mesh.indices.push_back(static_cast<std::uint32_t>(base + k));
            }
        }
    }

    // A file whose primitives are all non-triangle or lack POSITION ends here.
    if (mesh.vertices.empty() || mesh.indices.empty())
        throw std::runtime_error("No triangle mesh in glTF: " + fileName);
    return mesh;
}

} // namespace halvek
