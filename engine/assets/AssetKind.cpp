// Extension table of the asset kinds.
#include "engine/assets/AssetKind.h"

#include <string>

namespace halvek {
namespace {

// Pairs one lower-case extension, leading dot included, with the kind it names.
struct ExtensionKind {
    const char* extension;
    AssetKind kind;
};

// Searched front to back and the first match wins; no extension appears twice, so the order does
// not change any result.
constexpr ExtensionKind kExtensions[] = {
    {".gltf", AssetKind::Mesh},     {".glb", AssetKind::Mesh},      {".fbx", AssetKind::Mesh},
    {".obj", AssetKind::Mesh},      {".png", AssetKind::Texture},   {".jpg", AssetKind::Texture},
    {".jpeg", AssetKind::Texture},  {".tga", AssetKind::Texture},   {".bmp", AssetKind::Texture},
    {".hdr", AssetKind::Texture},   {".dds", AssetKind::Texture},   {".wav", AssetKind::Audio},
    {".ogg", AssetKind::Audio},     {".flac", AssetKind::Audio},    {".fwmat", AssetKind::Material},
    {".fwscene", AssetKind::Scene}, {".fwprefab", AssetKind::Prefab}, {".vert", AssetKind::Shader},
    {".frag", AssetKind::Shader},   {".spv", AssetKind::Shader},
};

} // namespace

// Only the last dot's part counts: "rock.tar.PNG" gives ".PNG", which is lowered to ".png" and
// found as Texture; a name such as ".png", a leading dot and no other, has an empty extension and
// gives Unknown.
AssetKind assetKindFromExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) {
        // Lowers ASCII letters only, with no locale, so other bytes must match the table exactly.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& entry : kExtensions) {
        if (extension == entry.extension) return entry.kind;
    }
    return AssetKind::Unknown;
}

// Has no default, so Unknown and values outside the enum both fall through to the final return.
const char* assetKindName(AssetKind kind) {
    switch (kind) {
    case AssetKind::Mesh: return "Mesh";
    case AssetKind::Texture: return "Texture";
    case AssetKind::Audio: return "Audio";
    case AssetKind::Material: return "Material";
    case AssetKind::Scene: return "Scene";
    case AssetKind::Prefab: return "Prefab";
    case AssetKind::Shader: return "Shader";
    case AssetKind::Unknown: break;
    }
    return "Unknown";
}

} // namespace halvek
