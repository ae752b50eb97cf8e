// The component set that duplicates and prefabs carry over.
#include "engine/scene/Entity.h"

namespace halvek {

void copyComponentSet(const Entity& from, Entity& to) {
    to.mesh = from.mesh;
    to.terrain = from.terrain;
    to.material = from.material;
    to.rigidBody = from.rigidBody;
    to.animation = from.animation;
    to.replication = from.replication;
    to.ai = from.ai;
    to.playerStart = from.playerStart;
    to.audioSource = from.audioSource;
    to.vegetation = from.vegetation;
    to.character = from.character;
}

} // namespace halvek
