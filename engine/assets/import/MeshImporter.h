// Turns a model file (glTF, GLB, FBX, OBJ) into one MeshAsset. Stateless: every
// call reads the file again. Failures throw std::runtime_error.
#pragma once

#include <filesystem>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/assets/import/MeshAsset.h"

namespace halvek {

class MeshImporter {
public:
    static MeshAsset load(const std::filesystem::path& path);

    static MeshAsset loadGltf(const std::filesystem::path& path);
    static MeshAsset loadFbx(const std::filesystem::path& path);
    static MeshAsset loadObj(const std::filesystem::path& path);

    // The file name's extension with its dot, lower-cased ("" when none).
    static std::string lowerExtension(const std::filesystem::path& path);
    // Identity, then the 16 floats copied column by column (glTF order).
    static glm::mat4 mat4FromFloats(const float* values);
    // With first set both corners become the point; otherwise the box grows.
    static void growBounds(MeshAsset& mesh, const glm::vec3& point, bool first);
};

// Splits one OBJ face corner ("7", "7/3", "7//2", "7/3/2") into its position,
// texture-coordinate and normal numbers; a missing or empty piece gives 0.
// Conversion errors are thrown as the standard stoi does.
void parseObjFaceVertex(const std::string& word, int& position, int& texcoord, int& normal);

} // namespace halvek
