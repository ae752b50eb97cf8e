// Where the renderer finds its SPIR-V files and how it reads them: the
// `shaders` folder beside the executable, else the developer shader folder;
// each file plain or as its encrypted container.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvek {

// The folder searched when the executable has no shaders of its own (a build setting).
std::filesystem::path developerShaderFolder();

// The rule with the executable's base path given (nullopt when unknown).
std::filesystem::path resolveShaderPathIn(const std::optional<std::string>& basePath, const std::string& name);
// The rule with SDL's base path.
std::filesystem::path resolveShaderPath(const std::string& name);

// The file's SPIR-V words; throws std::runtime_error("Invalid SPIR-V size: " + path)
// for an empty file or one whose size is not a multiple of 4.
std::vector<std::uint32_t> loadShaderFile(const std::filesystem::path& path);

} // namespace halvek
