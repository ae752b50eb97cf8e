// Publishing a JSON file in one step: the text goes to "<target>.tmp" and a
// rename puts it in place, so a reader never sees half a file.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace halvek {

// Writes `value` compactly (invalid UTF-8 in texts replaced by U+FFFD) and
// renames it over `target`. Creates no folders and reports nothing: a failure
// leaves no answer, which the bridge client notices as a time-out. Never throws.
void writeJsonFileAtomic(const std::filesystem::path& target, const nlohmann::json& value) noexcept;

} // namespace halvek
