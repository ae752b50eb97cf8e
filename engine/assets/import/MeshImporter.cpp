// Chooses the mesh reader by file extension, plus the helpers all readers share.
#include "engine/assets/import/MeshImporter.h"

#include "engine/assets/import/FileExtension.h"

#include <cstring>
#include <stdexcept>

#include <glm/common.hpp>

namespace halvek {

// The extension is matched in lower case, so ".GLB" reaches the glTF reader. Any other extension
// throws, and the message names the path.
MeshAsset MeshImporter::load(const std::filesystem::path& path) {
    const std::string ext = lowerExtension(path);
    if (ext == ".gltf" || ext == ".glb") return loadGltf(path);
    if (ext == ".fbx") return loadFbx(path);
    if (ext == ".obj") return loadObj(path);
    throw std::runtime_error("Unsupported mesh format: " + path.string());
}

std::string MeshImporter::lowerExtension(const std::filesystem::path& path) { return lowerFileExtension(path); }

// The 16 floats are read column by column: values[c * 4 + r] lands in column c, row r. So
// values[12..14] fill column 3.
glm::mat4 MeshImporter::mat4FromFloats(const float* values) {
    glm::mat4 m(1.0f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) m[c][r] = values[c * 4 + r];
    return m;
}

void MeshImporter::growBounds(MeshAsset& mesh, const glm::vec3& point, bool first) {
    // The first point sets both corners, so the starting zero bounds never pull the box out to the
    // origin.
    if (first) {
        mesh.boundsMin = point;
        mesh.boundsMax = point;
    } else {
        mesh.boundsMin = glm::min(mesh.boundsMin, point);
        mesh.boundsMax = glm::max(mesh.boundsMax, point);
    }
}

} // namespace halvek
