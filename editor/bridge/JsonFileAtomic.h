// Publishing a JSON file in one step: the text goes to "<name>.tmp" and a
// rename puts it in place, so a reader never sees half a file.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace halvek {

// Writes `value` compactly (invalid UTF-8 in texts replaced by U+FFFD) as the
// file `name` of the open folder `folderFd`: the temporary file is created
// afresh (owner-only, never through a link) and renamed within that folder,
// wherever its path leads by now. Creates no folders. True when the file is in
// place; false when it could not be serialised (out of memory) or written,
// which the caller must not let pass unsaid. Never throws.
bool writeJsonFileAtomic(int folderFd, const std::string& name, const nlohmann::json& value) noexcept;

// The text writeJsonFileAtomic writes for `value`. Throws only for lack of memory.
std::string jsonFileText(const nlohmann::json& value);

} // namespace halvek
