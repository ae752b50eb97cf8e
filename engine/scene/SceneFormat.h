// The scene text itself, apart from files: the writer's text for a scene and
// the reader working on text already in memory. loadScene and saveScene add
// the file handling; tests and fuzzing use these directly.
#pragma once

#include "engine/scene/Scene.h"

#include <string>
#include <string_view>

namespace halvek {

// The whole "FWSCENE 7" text of the scene, lines ended by '\n'.
std::string writeSceneText(const Scene& scene);

// Reads scene text (any version 1 to 7). `path` only names the source in the
// messages ("Empty scene: ", "Invalid scene header: ").
Scene readSceneText(std::string_view text, const std::string& path);

} // namespace halvek
