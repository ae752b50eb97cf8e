// Loads a glTF or GLB file with tinygltf: buffers confined to the model's
// folder, no image decoding, node parent links built from the children lists
// and every cross-reference checked before any reader looks at it.
//
// Before tinygltf parses anything, the JSON is scanned for its nesting depth
// (at most kModelMaxNesting), the records tinygltf would make of it are
// totalled at their in-memory size against kModelImportBudget
// (GltfRecordBudget.h), and its buffer list is read: a GLB may give only
// its first buffer no uri (that one is the BIN chunk), and buffers that name
// the same file are folded into the first of them, so every file is read and
// held once whatever number of buffers name it.
//
// Nodes are read by the engine itself into GltfNode records (names, mesh and
// skin links, local transforms, parents) and taken out of the text tinygltf
// parses: tinygltf's node record is several hundred bytes, which a file of
// many small nodes multiplies far beyond its own size.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

namespace halvek {

// One node of the document: what the importers read of it.
struct GltfNode {
    std::string name;
    int mesh = -1;
    int skin = -1;
    glm::mat4 local{1.0f}; // transform relative to the parent: its matrix, or T x R x S
};

struct GltfDocument {
    tinygltf::Model model;       // everything but the nodes (model.nodes stays empty)
    std::vector<GltfNode> nodes;
    std::vector<int> parents;    // per node: its parent node, -1 for a root
    std::size_t sourceBytes = 0; // the file's bytes plus those of its distinct buffer files
    std::string refusal;         // why the file was refused (GltfLoadResult::Refused)
};

enum class GltfLoadResult {
    Ok,
    ParseFailed,  // not a readable glTF/GLB document, or broken references
    BufferFailed, // the document parsed but a buffer could not be loaded
    Refused,      // nested too deep or buffers the format does not allow; see refusal
};

GltfLoadResult loadGltfDocument(const std::filesystem::path& path, GltfDocument& out);

// The skin the file's mesh is drawn with, whose joints are the model's bones:
// the skin of the first node that has both a mesh and a skin, else the first
// skin; -1 when the file has none. Joint slots of the vertices index it.
int gltfMeshSkin(const GltfDocument& doc);

} // namespace halvek
