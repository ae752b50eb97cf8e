// Whether the open scene holds changes its file does not: a fingerprint of the
// text Save would write, taken when the scene was opened or last saved, held
// against the scene as it is now. Panels edit the scene in place, so nothing
// short of the scene itself tells an edit apart from no edit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/scene/Scene.h"

namespace halvek {

struct SceneChanges {
    std::uint64_t savedFingerprint = 0;
    // As last looked at; the title's changed mark.
    bool unsaved = false;
    // Frames left before the next look (a large scene is looked at less often).
    std::size_t framesToNextLook = 0;
};

// A hash of the scene's file text.
std::uint64_t sceneFingerprint(const Scene& scene);

// The scene now matches its file (just opened, saved, or made by the editor itself).
void markSceneSaved(SceneChanges& changes, const Scene& scene);

// Looks now: whether the scene differs from what was last saved.
bool sceneHasUnsavedChanges(SceneChanges& changes, const Scene& scene);

// Once a frame, for the title: looks at a scene of up to kEntitiesPerLook
// entities every frame, at a larger one every (entities / kEntitiesPerLook)
// frames, so the frame's share of the work stays the same.
inline constexpr std::size_t kEntitiesPerLook = 10'000;
void refreshSceneChanges(SceneChanges& changes, const Scene& scene);

} // namespace halvek
