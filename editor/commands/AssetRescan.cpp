// Asset list refresh that keeps the old list when the scan fails.
#include "editor/commands/AssetRescan.h"

#include <exception>
#include <string>
#include <vector>

#include "editor/state/EditorState.h"

namespace halvek {

bool rescanAssets(EditorState& state) {
    std::vector<AssetEntry> fresh;
    try {
        AssetDatabase::scan(fresh, state.assetRoot);
    } catch (const std::exception& e) {
        state.statusText = std::string("Asset scan failed: ") + e.what();
        return false;
    }
    state.assets.swap(fresh);
    if (state.selectedAssetIndex >= static_cast<int>(state.assets.size())) state.selectedAssetIndex = -1;
    return true;
}

} // namespace halvek
