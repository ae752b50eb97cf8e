// The open scene's unsaved changes, by the fingerprint of its file text.
#include "editor/services/SceneChanges.h"

#include <functional>
#include <string>
#include <string_view>

#include "engine/scene/SceneFormat.h"

namespace halvek {

namespace {
// The time of day runs on by itself while the day-night cycle is on: it is
// no change of the user's, so its field of the world line is left out.
void dropRunningClock(const Scene& scene, std::string& text) {
    if (!scene.world.dayNightCycle) return;
    const std::size_t line = text.find("\nworld=");
    if (line == std::string::npos) return;
    // "world=<sky>|<cycle>|<time of day>|..."
    std::size_t start = line + 7;
    for (int field = 0; field < 2 && start != std::string::npos; ++field) {
        start = text.find('|', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return;
    const std::size_t end = text.find_first_of("|\n", start);
    if (end != std::string::npos) text.erase(start, end - start);
}
} // namespace

std::uint64_t sceneFingerprint(const Scene& scene) {
    std::string text = writeSceneText(scene);
    dropRunningClock(scene, text);
    return std::hash<std::string_view>{}(text);
}

void markSceneSaved(SceneChanges& changes, const Scene& scene) {
    changes.savedFingerprint = sceneFingerprint(scene);
    changes.unsaved = false;
    changes.framesToNextLook = 0;
}

bool sceneHasUnsavedChanges(SceneChanges& changes, const Scene& scene) {
    changes.unsaved = sceneFingerprint(scene) != changes.savedFingerprint;
    return changes.unsaved;
}

void refreshSceneChanges(SceneChanges& changes, const Scene& scene) {
    if (changes.framesToNextLook > 0) {
        --changes.framesToNextLook;
        return;
    }
    sceneHasUnsavedChanges(changes, scene);
    changes.framesToNextLook = scene.entities().size() / kEntitiesPerLook;
}

} // namespace halvek
