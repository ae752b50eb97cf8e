// Where an asset path named by a scene (a model, texture, sound, prefab or
// terrain export) points on disk. Every part of the editor that opens such a
// file resolves it here, so a scene reads the same files whichever folder the
// editor was started from.
#pragma once

#include <filesystem>
#include <string_view>

namespace halvek {

// Absolute paths as they are, relative ones below the engine root (when there
// is one); an empty path stays empty. The result is lexically normal, so two
// spellings of one file ("assets/a.obj", "<root>/assets/./a.obj") give the
// same path.
std::filesystem::path resolveAssetPath(const std::filesystem::path& engineRoot, std::string_view path);

} // namespace halvek
