// Recursive scan of the asset folder.
#include "engine/assets/AssetDatabase.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

namespace halvek {

namespace fs = std::filesystem;

// Uses the path's native narrow text. memcmp orders bytes as unsigned, and on an equal common
// prefix the shorter path comes first, so "a" sorts before "a/b".
bool compareAssetPaths(const AssetEntry& a, const AssetEntry& b) {
    const std::string& left = a.path.native();
    const std::string& right = b.path.native();
    const std::size_t common = std::min(left.size(), right.size());
    const int order = std::memcmp(left.data(), right.data(), common); // unsigned bytes
    if (order != 0) return order < 0;
    return left.size() < right.size();
}

// The list is cleared first, so a missing root leaves it empty. Error-code overloads are used so
// each failure can be rethrown under its step name.
void AssetDatabase::scan(std::vector<AssetEntry>& list, const fs::path& root) {
    list.clear();

    std::error_code ec;
    const bool rootExists = fs::exists(root, ec);
    if (ec) throw fs::filesystem_error("exists", root, ec);
    if (!rootExists) return;

    fs::recursive_directory_iterator it(root, ec);
    if (ec) throw fs::filesystem_error("recursive_directory_iterator::recursive_directory_iterator", root, ec);

    // Advances with increment(ec) rather than ++, so a failure carries its step name. The path is
    // copied before advancing because `entry` refers to the iterator's current element.
    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::directory_entry& entry = *it;
        // A dangling link reads as "not found" and is passed over; only a
        // status that could not be determined at all is an error.
        const fs::file_status status = entry.status(ec);
        // status follows links. A dangling link reports not_found and is skipped as a non-regular
        // file; only a type of none throws.
        if (status.type() == fs::file_type::none) {
            throw fs::filesystem_error("directory_entry::status", entry.path(), ec);
        }
        if (status.type() == fs::file_type::regular) {
            const AssetKind kind = assetKindFromExtension(entry.path());
            if (kind != AssetKind::Unknown) {
                const std::uintmax_t size = entry.file_size(ec);
                if (ec) throw fs::filesystem_error("directory_entry::file_size", entry.path(), ec);
                list.push_back(AssetEntry{entry.path(), kind, static_cast<std::uint64_t>(size)});
            }
        }
        const fs::path current = entry.path();
        it.increment(ec);
        if (ec) throw fs::filesystem_error("recursive_directory_iterator::operator++", current, ec);
    }

    // Sorting happens only after a complete walk.
    std::sort(list.begin(), list.end(), compareAssetPaths);
}

} // namespace halvek
