// Asset paths as a scene names them (a model, texture, sound, prefab or
// terrain export): where such a path points on disk, and the path a scene
// stores for a file. Every part of the editor that opens such a file resolves
// it here, and every part that puts a file into the scene stores it through
// here, so a scene reads the same files whichever folder the editor was
// started from and wherever the engine root was moved or copied to.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halvek {

// Absolute paths as they are, relative ones below the engine root (when there
// is one); an empty path stays empty. The result is lexically normal, so two
// spellings of one file ("assets/a.obj", "<root>/assets/./a.obj") give the
// same path.
std::filesystem::path resolveAssetPath(const std::filesystem::path& engineRoot, std::string_view path);

// The path a scene stores for a file: for a file below the engine root, its
// path relative to the root with forward slashes ("assets/models/tree.gltf"),
// as the bundled scenes name their assets; for any other file (or without a
// root) its absolute path. resolveAssetPath gives the file back. The test is
// lexical: no link is followed and the file need not exist.
std::string storedAssetPath(const std::filesystem::path& engineRoot, const std::filesystem::path& file);

} // namespace halvek
