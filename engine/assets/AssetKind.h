// Kinds of asset files, known by their extensions, and their display names.
#pragma once

#include <cstdint>
#include <filesystem>

namespace halvek {

enum class AssetKind : std::uint32_t {
    Unknown = 0, // not an asset; never listed
    Mesh = 1,
    Texture = 2,
    Audio = 3,
    Material = 4,
    Scene = 5,
    Prefab = 6,
    Shader = 7,
};

// The kind the path's extension names (ASCII case ignored); Unknown when none.
AssetKind assetKindFromExtension(const std::filesystem::path& path);

// "Mesh", "Texture", ...; any value outside 1..7 gives "Unknown".
const char* assetKindName(AssetKind kind);

} // namespace halvek
