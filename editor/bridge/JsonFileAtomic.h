// Publishing a JSON file in one step: the text goes to "<target>.tmp" and a
// rename puts it in place, so a reader never sees half a file.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace halvek {

// Writes `value` compactly (invalid UTF-8 in texts replaced by U+FFFD) and
// renames it over `target`. Creates no folders and reports nothing: a failure
// leaves no answer, which the bridge client notices as a time-out. Never throws.
void writeJsonFileAtomic(const std::filesystem::path& target, const nlohmann::json& value) noexcept;

// The same for the file `name` of the open folder `folderFd`: the temporary
// file is created afresh (owner-only, never through a link) and renamed
// within that folder, wherever its path leads by now.
void writeJsonFileAtomic(int folderFd, const std::string& name, const nlohmann::json& value) noexcept;

} // namespace halvek
