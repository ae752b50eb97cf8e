// Scene bookkeeping: entity creation, removal, lookup and duplication.
#include "engine/scene/Scene.h"

#include <algorithm>
#include <utility>

namespace halvek {

Scene::Scene(std::string name) : name_(std::move(name)) {}

Entity& Scene::createEntity(std::string name) {
    Entity& e = entities_.emplace_back();
    // Post-increment hands out the counter's current value, so the first entity gets 1 and the
    // counter moves to 2.
    e.id = nextEntityId_++;
    e.name = std::move(name);
    return e;
}

bool Scene::removeEntity(std::uint64_t id) {
    const auto it = std::find_if(entities_.begin(), entities_.end(), [id](const Entity& e) { return e.id == id; });
    if (it == entities_.end()) return false;
    // Erasing shifts every later entry down, so pointers from findEntity and references from
    // createEntity to those entries no longer hold.
    entities_.erase(it);
    return true;
}

Entity* Scene::findEntity(std::uint64_t id) {
    for (Entity& e : entities_)
        if (e.id == id) return &e;
    return nullptr;
}

const Entity* Scene::findEntity(std::uint64_t id) const {
    for (const Entity& e : entities_)
        if (e.id == id) return &e;
    return nullptr;
}

Entity& duplicateEntity(Scene& scene, Entity source, const glm::vec3& position) {
    // createEntity may reallocate the list; `source` is a by-value copy, so reading it afterwards
    // stays valid.
    Entity& copy = scene.createEntity(source.name + " Copy");
    copy.transform = source.transform;
    copy.transform.position = position;
    copyComponentSet(source, copy);
    return copy;
}

} // namespace halvek
