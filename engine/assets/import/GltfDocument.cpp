// glTF/GLB loading through tinygltf with confined buffer files.
#include "engine/assets/import/GltfDocument.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/assets/import/MeshImporter.h"
#include "engine/core/FolderConfinement.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;

// Buffer files must lie inside the model's folder: a model may not pull any
// other local file in as vertex data.
struct BufferFiles {
    fs::path root; // canonical folder of the model
};

bool insideRoot(const BufferFiles& files, const std::string& candidate, fs::path& resolved) {
    std::error_code ec;
    resolved = fs::weakly_canonical(fs::path(candidate), ec);
    if (ec) return false;
    return liesBelow(files.root, resolved);
}

bool fileExists(const std::string& path, void* user) {
    fs::path resolved;
    if (!insideRoot(*static_cast<BufferFiles*>(user), path, resolved)) return false;
    std::error_code ec;
    return fs::is_regular_file(resolved, ec);
}

std::string expandPath(const std::string& path, void*) { return path; }

bool readWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    fs::path resolved;
    if (!insideRoot(*static_cast<BufferFiles*>(user), path, resolved)) {
        if (err) *err = "outside the model folder";
        return false;
    }
    std::ifstream in(resolved, std::ios::binary);
    if (!in) {
        if (err) *err = "cannot open";
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err = "writing is disabled";
    return false;
}

// Images are never decoded by the importers; accepting every image keeps a bad
// embedded picture from failing the whole model.
bool ignoreImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                 void*) {
    return true;
}

// tinygltf loads buffers while it parses; its buffer messages tell the two apart.
bool isBufferError(const std::string& err) {
    static const char* const markers[] = {
        "File not found",          "File read error",       "File is empty",
        "File size mismatch",      "in Buffer",             "Invalid binary data in `Buffer'",
        "Invalid `byteLength'",    "'uri' is missing from non binary",
    };
    for (const char* m : markers)
        if (err.find(m) != std::string::npos) return true;
    return false;
}

bool validIndex(int index, std::size_t size) { return index >= 0 && static_cast<std::size_t>(index) < size; }
bool validOptional(int index, std::size_t size) { return index == -1 || validIndex(index, size); }

// Every reference between objects must name an existing object, and a node has
// at most one parent; anything else is a malformed document.
bool checkReferences(const tinygltf::Model& m, std::vector<int>& parents) {
    for (const auto& view : m.bufferViews)
        if (!validIndex(view.buffer, m.buffers.size())) return false;
    for (const auto& acc : m.accessors) {
        if (!validOptional(acc.bufferView, m.bufferViews.size())) return false;
        if (acc.sparse.isSparse) {
            if (!validIndex(acc.sparse.indices.bufferView, m.bufferViews.size())) return false;
            if (!validIndex(acc.sparse.values.bufferView, m.bufferViews.size())) return false;
        }
    }
    for (const auto& mesh : m.meshes)
        for (const auto& prim : mesh.primitives) {
            if (!validOptional(prim.indices, m.accessors.size())) return false;
            for (const auto& [name, index] : prim.attributes)
                if (!validIndex(index, m.accessors.size())) return false;
        }
    for (const auto& skin : m.skins) {
        if (!validOptional(skin.inverseBindMatrices, m.accessors.size())) return false;
        if (!validOptional(skin.skeleton, m.nodes.size())) return false;
        for (int j : skin.joints)
            if (!validIndex(j, m.nodes.size())) return false;
    }
    parents.assign(m.nodes.size(), -1);
    for (std::size_t n = 0; n < m.nodes.size(); ++n) {
        const auto& node = m.nodes[n];
        if (!validOptional(node.mesh, m.meshes.size()) || !validOptional(node.skin, m.skins.size())) return false;
        for (int child : node.children) {
            if (!validIndex(child, m.nodes.size())) return false;
            if (parents[static_cast<std::size_t>(child)] != -1) return false;
            parents[static_cast<std::size_t>(child)] = static_cast<int>(n);
        }
    }
    for (const auto& anim : m.animations)
        for (const auto& channel : anim.channels)
            if (!validIndex(channel.sampler, anim.samplers.size())) return false;
    return true;
}

} // namespace

GltfLoadResult loadGltfDocument(const fs::path& path, GltfDocument& out) {
    std::error_code dirEc;
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path, dirEc)) return GltfLoadResult::ParseFailed;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > std::numeric_limits<unsigned int>::max()) return GltfLoadResult::ParseFailed;

    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    BufferFiles files;
    std::error_code ec;
    files.root = fs::weakly_canonical(folder, ec);
    if (ec) return GltfLoadResult::ParseFailed;

    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&ignoreImage, nullptr);
    loader.SetFsCallbacks(tinygltf::FsCallbacks{&fileExists, &expandPath, &readWholeFile, &writeWholeFile, &files});
    loader.SetStoreOriginalJSONForExtrasAndExtensions(false);

    std::string err, warn;
    const std::string baseDir = files.root.string();
    bool ok = false;
    if (bytes.size() >= 4 && bytes.compare(0, 4, "glTF") == 0) {
        ok = loader.LoadBinaryFromMemory(&out.model, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<unsigned int>(bytes.size()), baseDir);
    } else {
        ok = loader.LoadASCIIFromString(&out.model, &err, &warn, bytes.data(),
                                        static_cast<unsigned int>(bytes.size()), baseDir);
    }
    if (!ok) return isBufferError(err) ? GltfLoadResult::BufferFailed : GltfLoadResult::ParseFailed;
    if (!checkReferences(out.model, out.parents)) return GltfLoadResult::ParseFailed;
    return GltfLoadResult::Ok;
}

int gltfMeshSkin(const tinygltf::Model& model) {
    for (const auto& node : model.nodes)
        if (node.mesh >= 0 && node.skin >= 0) return node.skin;
    return model.skins.empty() ? -1 : 0;
}

glm::mat4 gltfNodeLocalTransform(const tinygltf::Node& node) {
    if (node.matrix.size() == 16) {
        float values[16];
        for (int i = 0; i < 16; ++i) values[i] = static_cast<float>(node.matrix[static_cast<std::size_t>(i)]);
        return MeshImporter::mat4FromFloats(values);
    }
    glm::vec3 t(0.0f), s(1.0f);
    glm::quat r(1.0f, 0.0f, 0.0f, 0.0f);
    if (node.translation.size() == 3)
        t = glm::vec3(static_cast<float>(node.translation[0]), static_cast<float>(node.translation[1]),
                      static_cast<float>(node.translation[2]));
    if (node.rotation.size() == 4)
        r = glm::quat(static_cast<float>(node.rotation[3]), static_cast<float>(node.rotation[0]),
                      static_cast<float>(node.rotation[1]), static_cast<float>(node.rotation[2]));
    if (node.scale.size() == 3)
        s = glm::vec3(static_cast<float>(node.scale[0]), static_cast<float>(node.scale[1]),
                      static_cast<float>(node.scale[2]));
    glm::mat4 m = glm::mat4_cast(r);
    m[0] *= s.x;
    m[1] *= s.y;
    m[2] *= s.z;
    m[3] = glm::vec4(t, 1.0f);
    return m;
}

} // namespace halvek
