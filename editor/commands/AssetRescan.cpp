// Asset list refresh that keeps the old list when the scan fails.
#include "editor/commands/AssetRescan.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "editor/state/EditorState.h"
#include "engine/assets/AssetKind.h"

namespace halvek {
namespace {

// The asset an index names, or an empty path when it names none.
std::filesystem::path pathAt(const std::vector<AssetEntry>& assets, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= assets.size()) return {};
    return assets[static_cast<std::size_t>(index)].path;
}

// Where `path` sits in the new list; -1 when it is gone (or was never set).
std::int32_t indexOf(const std::vector<AssetEntry>& assets, const std::filesystem::path& path) {
    if (path.empty()) return -1;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (assets[i].path == path) return static_cast<std::int32_t>(i);
    }
    return -1;
}

} // namespace

bool rescanAssets(EditorState& state) {
    std::vector<AssetEntry> fresh;
    try {
        AssetDatabase::scan(fresh, state.assetRoot);
    } catch (const std::exception& e) {
        state.statusText = std::string("Asset scan failed: ") + e.what();
        return false;
    }
    // The chosen assets are held by their place in the list: they follow
    // their files to their new places, and a file that is gone is no longer chosen.
    const std::filesystem::path selected = pathAt(state.assets, state.selectedAssetIndex);
    const std::filesystem::path inTextureEditor = pathAt(state.assets, state.textureEditorAsset);
    const std::filesystem::path inModelEditor = pathAt(state.assets, state.modelEditorAsset);
    state.assets.swap(fresh);
    state.selectedAssetIndex = indexOf(state.assets, selected);
    state.textureEditorAsset = indexOf(state.assets, inTextureEditor);
    state.modelEditorAsset = indexOf(state.assets, inModelEditor);
    // Thumbnails of textures that left the list go, and so do their decodes.
    std::unordered_set<std::string> textures;
    for (const AssetEntry& asset : state.assets) {
        if (asset.kind == AssetKind::Texture) textures.insert(state.gpuCache.key(asset.path.string()));
    }
    state.browserThumbnails.keepOnly(textures);
    return true;
}

} // namespace halvek
