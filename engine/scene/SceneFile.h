// Reading and writing scenes as ".fwscene" text ("FWSCENE 7") and entities as
// ".fwprefab" files (the same format, one entity).
#pragma once

#include "engine/scene/Scene.h"

#include <filesystem>
#include <string>

namespace halvek {

// Reads a scene file of versions 1 to 7 into a fresh scene whose entities get
// ids 1, 2, 3, ... in file order. Trigger action targets are file ids too and
// are carried over to the new ids; a target no entity of the file has becomes
// 0 (no target). Throws std::runtime_error ("Cannot open
// scene: ", "Empty scene: ", "Invalid scene header: " + path),
// std::invalid_argument or std::out_of_range for bad number fields.
Scene loadScene(const std::filesystem::path& path);

// Writes the scene as version 7, replacing the file. Missing parent folders are
// created (std::filesystem::filesystem_error on failure). The text goes to a
// temporary file beside the target, which is flushed to the disk and renamed
// over it only once every byte is written (see FileReplace.h); on any failure a
// std::runtime_error is thrown ("Cannot write scene: " + path ...) and an
// existing file is left as it was.
void saveScene(const Scene& scene, const std::filesystem::path& path);

// Writes the entity as a prefab: a scene "Prefab" holding one entity with the
// source's name, transform and every component but the trigger.
void savePrefab(const Entity& entity, const std::filesystem::path& path);

// Reads the prefab file and appends its first entity to `scene` (transform and
// every component but the trigger, enabled). An empty `name` keeps the
// prefab's name. Throws the reader's errors and "Prefab has no entity: " + path.
Entity& instantiatePrefab(Scene& scene, const std::filesystem::path& prefabPath, const std::string& name);

} // namespace halvek
