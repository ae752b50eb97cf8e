// The scene text itself, apart from files: the writer's text for a scene and
// the reader working on text already in memory. loadScene and saveScene add
// the file handling; tests and fuzzing use these directly.
#pragma once

#include "engine/scene/Scene.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace halvek {

// The whole "FWSCENE 7" text of the scene, lines ended by '\n'.
std::string writeSceneText(const Scene& scene);

// The same text in pieces: the lines before the entities (header, name,
// world settings), and one entity's lines appended to `out`.
std::string writeSceneHeaderText(const Scene& scene);
void appendEntityText(std::string& out, const Entity& entity);

// How the reader shares a large text among the job workers: the lines after
// the header are cut at "entity=" lines into runs of at least `minRunBytes`,
// at most `maxRuns` of them (0: four per worker), read side by side while the
// caller makes the entities, and joined in file order. The result, errors
// included, is the same however the text is cut; tests cut small texts into
// many runs.
struct SceneTextSplit {
    std::size_t minRunBytes = 512 * 1024;
    std::size_t maxRuns = 0;
};

// Reads scene text (any version 1 to 7). `path` only names the source in the
// messages ("Empty scene: ", "Invalid scene header: ").
Scene readSceneText(std::string_view text, const std::string& path);
Scene readSceneText(std::string_view text, const std::string& path, const SceneTextSplit& split);

} // namespace halvek
