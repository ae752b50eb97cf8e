// What marks a glTF document of a kind the importer does not read: glTF 1.0,
// said by its asset version or, without one, by lists kept as objects keyed
// by name; and meshes that must be decompressed, said in extensionsRequired.
// The importer and the scan of a .gltf's files judge a document by these alike.
#pragma once

#include <array>
#include <string_view>

namespace halvek {

// An asset version of glTF 1.0 ("1", "1.0", "1.0.3").
inline bool isFirstGltfVersion(std::string_view version) { return version == "1" || version.starts_with("1."); }

// Top-level lists that glTF 1.0 keeps as objects and later versions as arrays.
inline constexpr std::array<std::string_view, 5> kGltfListsKeptAsObjectsInFirstVersion{
    "accessors", "buffers", "bufferViews", "meshes", "nodes"};

// An extension whose meshes the importer cannot read without decompressing them.
inline bool isMeshCompressionExtension(std::string_view name) {
    return name == "KHR_draco_mesh_compression" || name == "EXT_meshopt_compression" ||
           name == "KHR_meshopt_compression";
}

} // namespace halvek
