// One object of a scene: id, name, enabled flag, transform and up to twelve
// optional components, at most one of each kind. The member order of the
// components is their fixed slot order (file lines, copy sets).
#pragma once

#include "engine/scene/Components.h"
#include "engine/scene/Transform.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halvek {

struct Entity {
    std::uint64_t id = 0;
    std::string name;
    bool enabled = true;
    Transform transform;
    std::optional<MeshComponent> mesh;
    std::optional<TerrainComponent> terrain;
    std::optional<MaterialComponent> material;
    std::optional<RigidBodyComponent> rigidBody;
    std::optional<AnimationComponent> animation;
    std::optional<ReplicationComponent> replication;
    std::optional<AiComponent> ai;
    std::optional<PlayerStartComponent> playerStart;
    std::optional<AudioSourceComponent> audioSource;
    std::optional<VegetationComponent> vegetation;
    std::optional<CharacterComponent> character;
    std::optional<TriggerComponent> trigger;
};

// Copies every component but the trigger from `from` onto `to` (present or
// absent as they are there). Used by duplication and by prefabs.
void copyComponentSet(const Entity& from, Entity& to);

} // namespace halvek
