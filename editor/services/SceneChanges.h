// Whether the open scene holds changes its file does not: a fingerprint of the
// text Save would write, taken when the scene was opened or last saved, held
// against the scene as it is now. Panels edit the scene in place, so nothing
// short of the scene itself tells an edit apart from no edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/scene/Scene.h"

namespace halvek {

struct SceneChanges {
    std::uint64_t savedFingerprint = 0;
    // As last looked at; the title's changed mark.
    bool unsaved = false;
    // The look that runs over several frames: the next entity, the
    // fingerprint so far, and the text of one entity (kept for its room).
    std::size_t nextEntity = 0;
    std::uint64_t running = 0;
    std::string scratch;
};

// A hash of the scene's file text (its header, then each entity in order).
std::uint64_t sceneFingerprint(const Scene& scene);

// The scene now matches its file (just opened, saved, or made by the editor itself).
void markSceneSaved(SceneChanges& changes, const Scene& scene);

// Looks now, at the whole scene: whether it differs from what was last saved.
bool sceneHasUnsavedChanges(SceneChanges& changes, const Scene& scene);

// Once a frame, for the title: goes on with the look through at most
// kEntitiesPerFrame entities, so a frame's share of it stays small whatever
// the scene's size; `unsaved` changes when a look ends. A look over a scene
// that changed while it ran may be off, and the next look puts it right.
inline constexpr std::size_t kEntitiesPerFrame = 500;
void refreshSceneChanges(SceneChanges& changes, const Scene& scene);

} // namespace halvek
