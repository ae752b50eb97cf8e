// The list of asset files under an asset folder: path, kind and size, sorted by
// path. Built by a full scan each time; there is no index file and no watching.
#pragma once

#include "engine/assets/AssetKind.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace halvek {

struct AssetEntry {
    std::filesystem::path path; // the scanned root joined with sub-folders and file name
    AssetKind kind = AssetKind::Unknown; // never Unknown in a scanned list
    std::uint64_t sizeBytes = 0;
};

// True when a's path text sorts before b's: narrow text compared byte by byte as
// unsigned characters, a prefix first (case-sensitive: "Rock" before "grass").
bool compareAssetPaths(const AssetEntry& a, const AssetEntry& b);

struct AssetDatabase {
    // Replaces the list with every regular file of a known kind below root, at
    // any depth. A missing root leaves the list empty. Walk failures throw
    // std::filesystem::filesystem_error named after the failing step
    // ("exists", "recursive_directory_iterator::recursive_directory_iterator",
    // "directory_entry::status", "directory_entry::file_size",
    // "recursive_directory_iterator::operator++"); the list then holds the
    // entries found before it, unsorted.
    static void scan(std::vector<AssetEntry>& list, const std::filesystem::path& root);
};

} // namespace halvek
