// One physics step: gravity, motion, the ground plane and static push-out.
#include "engine/sim/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace halvek {

glm::vec3 colliderExtents(const RigidBodyComponent& body) {
    switch (body.collider) {
    case ColliderShape::Sphere:
        return {body.radius, body.radius, body.radius};
    case ColliderShape::Capsule:
        return {body.radius, body.height * 0.5f + body.radius, body.radius};
    default:
        return body.halfExtents;
    }
}

namespace {

// A static body as the step sees it. Static bodies never move during a step,
// so they are gathered once, in scene order, before the parallel loop.
struct StaticBox {
    std::uint64_t id = 0;
    glm::vec3 position{0.0f};
    glm::vec3 extents{0.0f};
};

void stepBody(Entity& e, const std::vector<StaticBox>& statics, const glm::vec3& gravity, float dt) {
    if (!e.rigidBody || e.rigidBody->bodyType != RigidBodyType::Dynamic) return;
    RigidBodyComponent& body = *e.rigidBody;
    glm::vec3& position = e.transform.position;
    glm::vec3& velocity = body.velocity;

    if (body.useGravity) velocity += gravity * dt;
    position += velocity * dt;

    const glm::vec3 ext = colliderExtents(body);
    if (position.y < ext.y) {
        position.y = ext.y;
        if (velocity.y < 0.0f) velocity.y = 0.0f;
    }

    for (const StaticBox& s : statics) {
        if (s.id == e.id) continue;
        // Positions as they stand, including pushes by earlier static bodies;
        // most pairs are apart on x already, so that axis is tested first.
        glm::vec3 pen;
        pen.x = s.extents.x + ext.x - std::fabs(position.x - s.position.x);
        if (!(pen.x > 0.0f)) continue;
        pen.y = s.extents.y + ext.y - std::fabs(position.y - s.position.y);
        if (!(pen.y > 0.0f)) continue;
        pen.z = s.extents.z + ext.z - std::fabs(position.z - s.position.z);
        if (!(pen.z > 0.0f)) continue;
        // Least penetration; ties prefer x over y, and x or y over z.
        const int axis = std::min(pen.x, pen.y) > pen.z ? 2 : (pen.x > pen.y ? 1 : 0);
        const float sign = position[axis] >= s.position[axis] ? 1.0f : -1.0f;
        position[axis] += pen[axis] * sign;
        if ((sign > 0.0f && velocity[axis] < 0.0f) || (sign < 0.0f && velocity[axis] > 0.0f)) velocity[axis] = 0.0f;
    }
}

} // namespace

void PhysicsWorld::step(Scene& scene, float dt, JobSystem& jobs) const {
    dt = dt > 0.0f ? std::min(dt, 0.05f) : 0.0f;  // a NaN frame time steps nothing
    std::vector<Entity>& entities = scene.entities();

    std::vector<StaticBox> statics;
    for (const Entity& e : entities) {
        if (e.rigidBody && e.rigidBody->bodyType == RigidBodyType::Static)
            statics.push_back({e.id, e.transform.position, colliderExtents(*e.rigidBody)});
    }

    const glm::vec3 g = gravity;
    jobs.parallelFor(
        entities.size(), [&entities, &statics, g, dt](std::uint64_t i) { stepBody(entities[i], statics, g, dt); },
        64);
}

} // namespace halvek
