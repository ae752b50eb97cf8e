// What the user reads when a model is not imported: "Model not imported:
// <file>: <reason>", the reason in plain words with what to do where there is
// something to do, and the importer's own words after it in brackets.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace halvek {

// `importerMessage` is the importer's failure text (it may name the file's
// whole path, which is left out).
std::string modelRefusalText(const std::filesystem::path& file, const std::string& importerMessage);

// "Model imported as entity <name> | <n> triangles" (one triangle in the singular).
std::string modelImportedText(const std::string& entityName, std::size_t triangles);

} // namespace halvek
