// The kind of file a path names, as its importers choose their reader: by
// the extension of its name, lower-cased.
#pragma once

#include <filesystem>
#include <string>

namespace halvek {

// ".png" for "Stone.PNG"; empty without one.
inline std::string lowerFileExtension(const std::filesystem::path& path) {
    std::string ext = path.filename().extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

} // namespace halvek
