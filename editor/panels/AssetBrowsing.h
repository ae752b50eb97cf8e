// The content browser's rules without any UI: which assets a folder or a
// search shows, going up a folder, the breadcrumb and the grid's columns.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/assets/AssetDatabase.h"

namespace halvek {

// ASCII letters lower-cased byte by byte; every other byte (UTF-8 included) kept.
std::string lowerBytes(std::string_view text);

// Indices of the assets shown, in list order: with an empty search the assets
// directly in `folder`; otherwise every asset whose file name contains the
// search text, case-insensitively, in any folder. Recovery files of scenes
// are not shown as scenes.
std::vector<int> visibleAssetIndices(const std::vector<AssetEntry>& assets, const std::filesystem::path& folder,
                                     std::string_view search);

// The parent of `current`, never above `root`; `root` itself stays.
std::filesystem::path folderUp(const std::filesystem::path& current, const std::filesystem::path& root);

// `current` relative to `root` with forward slashes ("." at the root, empty
// when it cannot be expressed).
std::string breadcrumbText(const std::filesystem::path& current, const std::filesystem::path& root);

// Tiles per row for an area this wide: one per 150 pixels, at least 1 and at
// most 64 (the UI library's table limit).
int assetGridColumns(float width);

// The sub-folders of a folder sorted by path; the first listing error goes to
// `error` (empty when there was none) and the folders read until then stay.
std::vector<std::filesystem::path> listSubfolders(const std::filesystem::path& folder, std::string* error = nullptr);

// Whether a folder has at least one sub-folder (errors count as none).
bool hasSubfolder(const std::filesystem::path& folder);

} // namespace halvek
