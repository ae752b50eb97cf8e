// Loads an FBX file through assimp and finds its skeleton: the nodes that skin
// clusters bind to, in node-tree order, each with its nearest bone ancestor.
#pragma once

#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

struct aiNode;
struct aiScene;
template <typename> class aiMatrix4x4t;
namespace Assimp {
class Importer;
}

namespace halvek {

struct FbxScene {
    FbxScene();
    ~FbxScene();
    FbxScene(const FbxScene&) = delete;
    FbxScene& operator=(const FbxScene&) = delete;

    std::unique_ptr<Assimp::Importer> importer; // owns the scene
    const aiScene* scene = nullptr;              // null when loading failed

    std::vector<const aiNode*> boneNodes;
    std::unordered_map<const aiNode*, int> boneIndex;
    std::vector<int> boneParents;       // nearest bone ancestor, -1 for none
    std::vector<glm::mat4> boneWorld;   // node-to-world matrix of each bone
};

// Loads the file (missing normals generated); scene stays null when assimp
// cannot read it. Bytes that checkFbxFile refuses throw std::runtime_error
// before assimp sees them.
void loadFbxScene(const std::filesystem::path& path, FbxScene& out);

// assimp's row-major matrix as a column-major glm matrix.
glm::mat4 mat4FromAssimp(const aiMatrix4x4t<float>& m);

} // namespace halvek
