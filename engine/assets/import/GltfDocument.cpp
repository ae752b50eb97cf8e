// glTF/GLB loading through tinygltf with confined buffer files.
#include "engine/assets/import/GltfDocument.h"
#include "engine/assets/import/GltfReferences.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>

#include "engine/assets/import/GltfRecordBudget.h"
#include "engine/assets/import/GltfUnreadKinds.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/ModelImportLimits.h"
#include "engine/core/FolderConfinement.h"
#include "engine/core/JsonNesting.h"
#include "platform/files/RegularFile.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;

// Buffer files must lie inside the model's folder: a model may not pull any
// other local file in as vertex data.
struct BufferFiles {
    fs::path root;           // canonical folder of the model
    std::set<fs::path> read; // files already handed to tinygltf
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
    auto& files = *static_cast<BufferFiles*>(user);
    fs::path resolved;
    if (!insideRoot(files, path, resolved)) {
        if (err) *err = "outside the model folder";
        return false;
    }
    // Buffers naming one file were folded together before parsing; a file
    // reached again under another spelling is not read a second time.
    if (!files.read.insert(resolved).second) {
        if (err) *err = "named by more than one buffer";
        return false;
    }
    std::string refusal;
    if (!readRegularFile(resolved, *out, refusal)) {
        if (err) *err = refusal.empty() ? "cannot open" : refusal;
        return false;
    }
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
        "File not found",          "File read error",       "File is empty",     "named by more than one buffer",
        "File size mismatch",      "in Buffer",             "Invalid binary data in `Buffer'",
        "Invalid `byteLength'",    "'uri' is missing from non binary",
    };
    for (const char* m : markers)
        if (err.find(m) != std::string::npos) return true;
    return false;
}

// The JSON text of a GLB container: the first chunk, which must be JSON.
constexpr std::uint32_t kGlbJsonChunk = 0x4E4F534A;
constexpr std::size_t kGlbHeaderBytes = 20; // file header and the JSON chunk's header

std::uint32_t readU32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

bool glbJson(const std::string& bytes, std::string_view& json) {
    if (bytes.size() < kGlbHeaderBytes || readU32(bytes, 16) != kGlbJsonChunk) return false;
    const std::uint32_t length = readU32(bytes, 12);
    if (length > bytes.size() - kGlbHeaderBytes) return false;
    json = std::string_view(bytes).substr(kGlbHeaderBytes, length);
    return true;
}

// The container again with a new JSON chunk (padded with spaces, as GLB
// requires) and the original chunks after it.
std::string rebuildGlb(const std::string& bytes, std::size_t oldJsonLength, std::string json) {
    while (json.size() % 4 != 0) json.push_back(' ');
    const std::size_t rest = kGlbHeaderBytes + oldJsonLength;
    std::string out = bytes.substr(0, 12);
    const auto jsonLength = static_cast<std::uint32_t>(json.size());
    out.append(reinterpret_cast<const char*>(&jsonLength), 4);
    out.append(reinterpret_cast<const char*>(&kGlbJsonChunk), 4);
    out += json;
    out.append(bytes, rest, std::string::npos);
    const auto total = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data() + 8, &total, 4);
    return out;
}

// A one-byte buffer that stands in for a buffer folded into another.
const char* const kFoldedBufferUri = "data:application/octet-stream;base64,AA==";

enum class BufferPlan { Keep, Rewritten, Refused, Broken };

// Reads the document's buffer list. In a GLB only the first buffer may leave
// out its uri (that buffer is the BIN chunk). Buffers whose uris lead to the
// same file are folded into the first of them: the others become one-byte
// stand-ins and their buffer views point at the first. Buffers naming one
// file with different lengths cannot all be loaded, as before folding.
BufferPlan planBuffers(nlohmann::json& doc, bool binary, const fs::path& root, std::string& refusal) {
    if (!doc.is_object()) return BufferPlan::Keep;
    const auto buffers = doc.find("buffers");
    if (buffers == doc.end() || !buffers->is_array()) return BufferPlan::Keep;
    std::map<fs::path, std::size_t> firstOfFile;
    std::vector<std::size_t> foldedInto(buffers->size());
    bool folded = false;
    for (std::size_t i = 0; i < buffers->size(); ++i) {
        foldedInto[i] = i;
        const auto& buffer = (*buffers)[i];
        const auto uri = buffer.is_object() ? buffer.find("uri") : buffer.end();
        if (!buffer.is_object() || uri == buffer.end() || !uri->is_string()) {
            if (binary && i > 0) {
                refusal = "GLB buffer without a uri after the first";
                return BufferPlan::Refused;
            }
            continue;
        }
        const std::string text = uri->get<std::string>();
        if (text.rfind("data:", 0) == 0) continue;
        std::error_code ec;
        const fs::path file = fs::weakly_canonical(fs::path(root.string() + "/" + percentDecodedUri(text)), ec);
        if (ec) continue;
        const auto [it, added] = firstOfFile.try_emplace(file, i);
        if (added) continue;
        const auto& first = (*buffers)[it->second];
        if (first.value("byteLength", nlohmann::json()) != buffer.value("byteLength", nlohmann::json()))
            return BufferPlan::Broken;
        foldedInto[i] = it->second;
        folded = true;
    }
    if (!folded) return BufferPlan::Keep;
    for (std::size_t i = 0; i < buffers->size(); ++i)
        if (foldedInto[i] != i) (*buffers)[i] = nlohmann::json{{"byteLength", 1}, {"uri", kFoldedBufferUri}};
    if (const auto views = doc.find("bufferViews"); views != doc.end() && views->is_array()) {
        for (auto& view : *views) {
            if (!view.is_object()) continue;
            const auto b = view.find("buffer");
            if (b == view.end() || !b->is_number_unsigned()) continue;
            const auto index = b->get<std::size_t>();
            if (index < foldedInto.size()) *b = foldedInto[index];
        }
    }
    return BufferPlan::Rewritten;
}

constexpr const char* kFirstVersionRefusal =
    "glTF 1.0 file, which the importer does not read; export it again as glTF 2.0";

// Why the document is of a kind the importer does not read, with what to
// do; empty when it reads it. glTF 1.0 says so in its asset version, or,
// without one, by keeping its lists as objects keyed by name; a model whose
// meshes must be decompressed says so in extensionsRequired.
std::string unsupportedKind(const nlohmann::json& doc) {
    if (!doc.is_object()) return {};
    const auto asset = doc.find("asset");
    const nlohmann::json* version = nullptr;
    if (asset != doc.end() && asset->is_object()) {
        const auto found = asset->find("version");
        if (found != asset->end() && found->is_string()) version = &*found;
    }
    bool firstVersion = false;
    if (version != nullptr) {
        firstVersion = isFirstGltfVersion(version->get_ref<const std::string&>());
    } else {
        for (const std::string_view list : kGltfListsKeptAsObjectsInFirstVersion) {
            const auto found = doc.find(list);
            firstVersion = firstVersion || (found != doc.end() && found->is_object());
        }
    }
    if (firstVersion) return kFirstVersionRefusal;
    const auto required = doc.find("extensionsRequired");
    if (required == doc.end() || !required->is_array()) return {};
    for (const auto& extension : *required) {
        if (!extension.is_string()) continue;
        const std::string& name = extension.get_ref<const std::string&>();
        if (isMeshCompressionExtension(name))
            return "glTF meshes compressed with " + name +
                   ", which the importer does not read; export it again without mesh compression";
    }
    return {};
}

bool validIndex(int index, std::size_t size) { return index >= 0 && static_cast<std::size_t>(index) < size; }
bool validOptional(int index, std::size_t size) { return index == -1 || validIndex(index, size); }

// Integers and numbers as tinygltf reads them: an integer property of any
// other type is absent, and an array stops at its first element of the wrong
// type (keeping the ones before it).
bool readInt(const nlohmann::json& object, const char* key, int& out) {
    const auto it = object.find(key);
    if (it == object.end() || !(it->is_number_integer() || it->is_number_unsigned())) return false;
    out = static_cast<int>(it->get<std::int64_t>());
    return true;
}

template <typename T>
std::vector<T> readArray(const nlohmann::json& object, const char* key) {
    std::vector<T> out;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const auto& v : *it) {
        if constexpr (std::is_same_v<T, int>) {
            if (!(v.is_number_integer() || v.is_number_unsigned())) break;
            out.push_back(static_cast<int>(v.get<std::int64_t>()));
        } else {
            if (!v.is_number()) break;
            out.push_back(v.get<double>());
        }
    }
    return out;
}

// A node's transform relative to its parent: its matrix when 16 numbers of it
// can be read, otherwise T x R x S from those of them that are complete.
glm::mat4 localTransform(const nlohmann::json& node) {
    const auto matrix = readArray<double>(node, "matrix");
    const auto written = node.find("matrix");
    const bool matrixRead = written != node.end() && written->is_array() && matrix.size() == written->size();
    if (matrix.size() == 16) {
        float values[16];
        for (int i = 0; i < 16; ++i) values[i] = static_cast<float>(matrix[static_cast<std::size_t>(i)]);
        return MeshImporter::mat4FromFloats(values);
    }
    // T, R and S count only when the matrix is missing or not all numbers.
    glm::vec3 t(0.0f), s(1.0f);
    glm::quat r(1.0f, 0.0f, 0.0f, 0.0f);
    if (!matrixRead) {
        const auto translation = readArray<double>(node, "translation");
        const auto rotation = readArray<double>(node, "rotation");
        const auto scale = readArray<double>(node, "scale");
        if (translation.size() == 3)
            t = glm::vec3(static_cast<float>(translation[0]), static_cast<float>(translation[1]),
                          static_cast<float>(translation[2]));
        if (rotation.size() == 4)
            r = glm::quat(static_cast<float>(rotation[3]), static_cast<float>(rotation[0]),
                          static_cast<float>(rotation[1]), static_cast<float>(rotation[2]));
        if (scale.size() == 3)
            s = glm::vec3(static_cast<float>(scale[0]), static_cast<float>(scale[1]), static_cast<float>(scale[2]));
    }
    glm::mat4 m = glm::mat4_cast(r);
    m[0] *= s.x;
    m[1] *= s.y;
    m[2] *= s.z;
    m[3] = glm::vec4(t, 1.0f);
    return m;
}

// The document's nodes and each node's parent, taken out of the document.
// False when a node is not an object, a child index names no node or a node
// has two parents.
bool takeNodes(nlohmann::json& doc, std::vector<GltfNode>& nodes, std::vector<int>& parents) {
    if (!doc.is_object()) return true;
    const auto list = doc.find("nodes");
    if (list == doc.end()) return true;
    bool valid = true;
    if (list->is_array()) {
        const std::size_t count = list->size();
        nodes.resize(count);
        parents.assign(count, -1);
        for (std::size_t n = 0; n < count; ++n) {
            const auto& node = (*list)[n];
            if (!node.is_object()) {
                valid = false;
                continue;
            }
            GltfNode& out = nodes[n];
            if (const auto name = node.find("name"); name != node.end() && name->is_string())
                out.name = name->get<std::string>();
            readInt(node, "mesh", out.mesh);
            readInt(node, "skin", out.skin);
            out.local = localTransform(node);
            for (const int child : readArray<int>(node, "children")) {
                if (!validIndex(child, count) || parents[static_cast<std::size_t>(child)] != -1) {
                    valid = false;
                    continue;
                }
                parents[static_cast<std::size_t>(child)] = static_cast<int>(n);
            }
        }
    }
    doc.erase(list);
    return valid;
}

// Every reference between objects must name an existing object (the node
// links were checked when the nodes were read); anything else is a malformed
// document.
bool checkReferences(const tinygltf::Model& m, const std::vector<GltfNode>& nodes) {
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
        if (!validOptional(skin.skeleton, nodes.size())) return false;
        for (int j : skin.joints)
            if (!validIndex(j, nodes.size())) return false;
    }
    for (const auto& node : nodes)
        if (!validOptional(node.mesh, m.meshes.size()) || !validOptional(node.skin, m.skins.size())) return false;
    for (const auto& anim : m.animations)
        for (const auto& channel : anim.channels)
            if (!validIndex(channel.sampler, anim.samplers.size())) return false;
    return true;
}

} // namespace

GltfLoadResult loadGltfDocument(const fs::path& path, GltfDocument& out) {
    std::string bytes, fileRefusal;
    if (!readRegularFile(path, bytes, fileRefusal)) {
        if (fileRefusal.empty()) return GltfLoadResult::ParseFailed;
        out.refusal = "glTF file is " + fileRefusal;
        return GltfLoadResult::Refused;
    }
    if (bytes.size() > std::numeric_limits<unsigned int>::max()) return GltfLoadResult::ParseFailed;

    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    BufferFiles files;
    std::error_code ec;
    files.root = fs::weakly_canonical(folder, ec);
    if (ec) return GltfLoadResult::ParseFailed;

    // Nesting and buffers are settled before tinygltf parses the JSON.
    const bool binary = bytes.size() >= 4 && bytes.compare(0, 4, "glTF") == 0;
    // A binary glTF 1.0 file says so in its header; its content follows it
    // unchunked.
    if (binary && bytes.size() >= 8 && readU32(bytes, 4) == 1) {
        out.refusal = kFirstVersionRefusal;
        return GltfLoadResult::Refused;
    }
    std::string_view json = bytes;
    if (binary && !glbJson(bytes, json)) return GltfLoadResult::ParseFailed;
    if (jsonNestingExceeds(json, kModelMaxNesting)) {
        out.refusal = "glTF nested deeper than " + std::to_string(kModelMaxNesting) + " levels";
        return GltfLoadResult::Refused;
    }
    // The records tinygltf would make are counted from the text before it
    // (or the document below) builds any of them.
    if (gltfRecordBytes(json) > kModelImportBudget) {
        out.refusal = "glTF model beyond the import budget of " + std::to_string(kModelImportBudget >> 20) + " MiB";
        return GltfLoadResult::Refused;
    }
    std::string rewritten;
    bool nodesValid = true;
    {
        nlohmann::json doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
        if (doc.is_discarded()) return GltfLoadResult::ParseFailed;
        out.refusal = unsupportedKind(doc);
        if (!out.refusal.empty()) return GltfLoadResult::Refused;
        bool rewrite = false;
        switch (planBuffers(doc, binary, files.root, out.refusal)) {
        case BufferPlan::Keep: break;
        case BufferPlan::Refused: return GltfLoadResult::Refused;
        case BufferPlan::Broken: return GltfLoadResult::BufferFailed;
        case BufferPlan::Rewritten: rewrite = true; break;
        }
        if (doc.is_object() && doc.contains("nodes")) {
            nodesValid = takeNodes(doc, out.nodes, out.parents);
            rewrite = true;
        }
        if (rewrite) rewritten = binary ? rebuildGlb(bytes, json.size(), doc.dump()) : doc.dump();
    }
    const std::string& text = rewritten.empty() ? bytes : rewritten;

    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&ignoreImage, nullptr);
    loader.SetFsCallbacks(tinygltf::FsCallbacks{&fileExists, &expandPath, &readWholeFile, &writeWholeFile, &files});
    loader.SetStoreOriginalJSONForExtrasAndExtensions(false);

    std::string err, warn;
    const std::string baseDir = files.root.string();
    bool ok = false;
    if (text.size() > std::numeric_limits<unsigned int>::max()) return GltfLoadResult::ParseFailed;
    if (binary) {
        ok = loader.LoadBinaryFromMemory(&out.model, &err, &warn, reinterpret_cast<const unsigned char*>(text.data()),
                                         static_cast<unsigned int>(text.size()), baseDir);
    } else {
        ok = loader.LoadASCIIFromString(&out.model, &err, &warn, text.data(), static_cast<unsigned int>(text.size()),
                                        baseDir);
    }
    if (!ok) return isBufferError(err) ? GltfLoadResult::BufferFailed : GltfLoadResult::ParseFailed;
    if (!nodesValid || !checkReferences(out.model, out.nodes)) return GltfLoadResult::ParseFailed;
    // A GLB's BIN chunk and data uris are bytes of the file itself.
    out.sourceBytes = bytes.size();
    for (const auto& buffer : out.model.buffers)
        if (!buffer.uri.empty() && buffer.uri.rfind("data:", 0) != 0) out.sourceBytes += buffer.data.size();
    return GltfLoadResult::Ok;
}

int gltfMeshSkin(const GltfDocument& doc) {
    for (const auto& node : doc.nodes)
        if (node.mesh >= 0 && node.skin >= 0) return node.skin;
    return doc.model.skins.empty() ? -1 : 0;
}

} // namespace halvek
