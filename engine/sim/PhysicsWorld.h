// The play-mode physics step: dynamic bodies fall under gravity, rest on the
// ground plane y = 0 and are pushed out of static bodies along the axis of
// least penetration. Every body is an axis-aligned box; there is no rotation,
// friction, restitution or body-to-body response between moving bodies.
#pragma once

#include "engine/jobs/JobSystem.h"
#include "engine/scene/Components.h"
#include "engine/scene/Scene.h"

#include <glm/glm.hpp>

namespace halvek {

// Half sizes along x, y and z of a body's box, by collider.
glm::vec3 colliderExtents(const RigidBodyComponent& body);

class PhysicsWorld {
public:
    PhysicsWorld() = default;
    explicit PhysicsWorld(const glm::vec3& g) : gravity(g) {}

    // One step over every entity of the scene, dt clamped to 0..0.05 s. The
    // entities are split over the pool with parallelFor; each writes only its
    // own position and velocity and reads only static bodies, which no step
    // moves, so the result does not depend on the pool's worker count. Nothing
    // else may touch the scene until the call returns.
    void step(Scene& scene, float dt, JobSystem& jobs = JobSystem::instance()) const;

    glm::vec3 gravity{0.0f, -9.81f, 0.0f};  // metres per second squared
};

} // namespace halvek
