// Content browser rules: filtering, folders, breadcrumb and grid.
#include "editor/panels/AssetBrowsing.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "editor/commands/SceneRecovery.h"

namespace halvek {

// Only the bytes 'A' to 'Z' change. Bytes of multi-byte UTF-8 characters never fall in that range,
// so they are left as they are; for example, "Tree.PNG" becomes "tree.png".
std::string lowerBytes(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {
// A folder path in one spelling: lexically normal, without a trailing separator.
std::filesystem::path folderKey(const std::filesystem::path& folder) {
    // "models/props/" normalises to a path with an empty file name, and its parent_path gives
    // "models/props". Both spellings then compare equal. A bare root has no relative path, so it
    // is left as it is.
    std::filesystem::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}
} // namespace

std::vector<int> visibleAssetIndices(const std::vector<AssetEntry>& assets, const std::filesystem::path& folder,
                                     std::string_view search) {
    std::vector<int> shown;
    // A recovery file is no scene of its own: it is offered as what it is
    // at start and when its scene is opened.
    const auto recoveryFile = [&](std::size_t i) {
        // Only scene assets are tested, so another kind of asset with a recovery-like name still
        // shows.
        return assets[i].kind == AssetKind::Scene && isRecoveryFileName(assets[i].path.filename().string());
    };
    // With no search, an asset shows only when its own parent folder matches, so assets in
    // sub-folders are left out.
    if (search.empty()) {
        const std::filesystem::path key = folderKey(folder);
        for (std::size_t i = 0; i < assets.size(); ++i) {
            if (folderKey(assets[i].path.parent_path()) == key && !recoveryFile(i)) shown.push_back(static_cast<int>(i));
        }
        return shown;
    }
    // The search is lower-cased once and matched against each lower-cased file name only, not the
    // folder path, across every folder.
    const std::string needle = lowerBytes(search);
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (recoveryFile(i)) continue;
        if (lowerBytes(assets[i].path.filename().string()).find(needle) != std::string::npos) {
            shown.push_back(static_cast<int>(i));
        }
    }
    return shown;
}

// The parent is compared with the root by the length of the native string: anything shorter than
// the root gives the root. For example, with root "/p/assets", "/p/assets/a" goes up to
// "/p/assets".
std::filesystem::path folderUp(const std::filesystem::path& current, const std::filesystem::path& root) {
    if (current == root) return current;
    const std::filesystem::path parent = current.parent_path();
    if (parent.native().size() < root.native().size()) return root;
    return parent;
}

std::string breadcrumbText(const std::filesystem::path& current, const std::filesystem::path& root) {
    std::error_code ec;
    // If the path cannot be made relative, the error code is set and the result is empty instead
    // of an exception. At the root itself the result is ".".
    const std::filesystem::path relative = std::filesystem::relative(current, root, ec);
    if (ec) return {};
    return relative.generic_string();
}

int assetGridColumns(float width) {
    // The negated test also catches NaN, not only zero and negative widths, and gives a single
    // column for them.
    if (!(width > 0.0f)) return 1;
    // For example, 620 pixels gives 620/150 = 4.13, truncated to 4 columns; 100 pixels gives 0,
    // clamped to 1.
    const float columns = std::trunc(width / 150.0f);
    return static_cast<int>(std::clamp(columns, 1.0f, 64.0f));
}

std::vector<std::filesystem::path> listSubfolders(const std::filesystem::path& folder, std::string* error) {
    std::vector<std::filesystem::path> folders;
    if (error != nullptr) error->clear();
    std::error_code ec;
    // Errors stop the loop instead of throwing, and the folders found before the error stay in the
    // result.
    std::filesystem::directory_iterator it(folder, ec);
    const std::filesystem::directory_iterator end;
    while (!ec && it != end) {
        // An entry whose type cannot be read is treated as not a folder and does not stop the
        // listing.
        std::error_code typeError;
        if (it->is_directory(typeError)) folders.push_back(it->path());
        it.increment(ec);
    }
    if (ec && error != nullptr) *error = "Cannot list " + folder.string() + ": " + ec.message();
    std::sort(folders.begin(), folders.end());
    return folders;
}

// This stops at the first sub-folder found. A folder that cannot be opened gives false.
bool hasSubfolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    const std::filesystem::directory_iterator end;
    while (!ec && it != end) {
        std::error_code typeError;
        if (it->is_directory(typeError)) return true;
        it.increment(ec);
    }
    return false;
}

} // namespace halvek
