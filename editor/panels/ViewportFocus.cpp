// Focus on the selection: a camera above and behind the entity, looking at it.
#include "editor/panels/ViewportFocus.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "editor/state/EditorState.h"

namespace halvek {

void focusViewportOnSelection(EditorState& state) {
    const Entity* entity = state.scene.findEntity(state.selectedEntityId);
    if (entity == nullptr) {
        state.statusText = "Není vybraná entita";
        return;
    }
    glm::vec3 target = entity->transform.position;
    // Any entity gets a fixed 8 m. For a terrain it is 48% of its larger side, e.g. 200 by 100
    // gives 96, and the target rises by a fifth of the height amplitude.
    float distance = 8.0f;
    if (entity->terrain) {
        distance = std::max(entity->terrain->sizeX, entity->terrain->sizeZ) * 0.48f;
        target.y += entity->terrain->heightAmplitude * 0.2f;
    }
    // For distance 8: x + 4.4, y + 3 (2.4 is raised to the 3 m floor), z - 5.6.
    const glm::vec3 position(target.x + distance * 0.55f, target.y + std::max(distance * 0.3f, 3.0f),
                             target.z - distance * 0.7f);
    const glm::vec3 dir = glm::normalize(target - position);
    state.camera.position = position;
    // The clamp keeps rounding just past ±1 out of asin. With yaw from atan2(x, z), a yaw of 0
    // looks along +Z.
    state.camera.pitch = std::asin(std::clamp(dir.y, -1.0f, 1.0f));
    state.camera.yaw = std::atan2(dir.x, dir.z);
    state.statusText = "Viewport zaměřen na: " + entity->name;
}

} // namespace halvek
