// The engine's document: a name, the world settings and the ordered list of
// entities. A plain value: copying a scene copies every entity (undo and
// play-mode snapshots are such copies).
#pragma once

#include "engine/scene/Entity.h"
#include "engine/scene/WorldSettings.h"

#include <cstdint>
#include <glm/glm.hpp>
#include <string>
#include <vector>

namespace halvek {

class Scene {
public:
    explicit Scene(std::string name);

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // In creation order (files list entities in this order). Entries may be
    // changed and erased in place.
    std::vector<Entity>& entities() { return entities_; }
    const std::vector<Entity>& entities() const { return entities_; }

    // Id the next created entity gets; only ever increases.
    std::uint64_t nextEntityId() const { return nextEntityId_; }

    // Appends an enabled entity with the next id, the default transform and no
    // components. The reference stays valid only until the list next changes.
    Entity& createEntity(std::string name);

    // Removes the first entity with the id, keeping the others' order; false
    // when there is none. Ids are never handed out again.
    bool removeEntity(std::uint64_t id);

    // The first entity with the id, or nullptr.
    Entity* findEntity(std::uint64_t id);
    const Entity* findEntity(std::uint64_t id) const;

    WorldSettings world;

private:
    std::string name_;
    std::vector<Entity> entities_;
    std::uint64_t nextEntityId_ = 1;
};

// Appends a copy of `source` named "<name> Copy" at `position`, with the
// source's rotation and scale and every component but the trigger; the copy is
// enabled. `source` is a separate value because the append may move the list.
Entity& duplicateEntity(Scene& scene, Entity source, const glm::vec3& position);

} // namespace halvek
