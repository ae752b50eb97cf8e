// Turns a variable frame time into whole physics steps of constant length,
// carrying the remainder from frame to frame.
#pragma once

#include "engine/jobs/JobSystem.h"
#include "engine/scene/Scene.h"
#include "engine/sim/PhysicsWorld.h"

#include <cstdint>
#include <glm/glm.hpp>
#include <unordered_map>

namespace halvek {

struct FixedStepSimulation {
    float stepSeconds = 1.0f / 60.0f;  // length of one step
    float accumulator = 0.0f;          // simulated time not yet stepped
    // Body positions a caller wants to keep between frames, by entity id; the
    // driver itself neither reads nor writes them.
    std::unordered_map<std::uint64_t, glm::vec3> rememberedPositions;

    // Adds the frame time (clamped to 0..0.25 s) and runs as many whole steps as
    // it holds, at most maxSteps; a backlog left after maxSteps is dropped down
    // to less than one step. Returns the number of steps run.
    std::uint32_t advance(Scene& scene, const PhysicsWorld& world, float dt, std::uint32_t maxSteps,
                          JobSystem& jobs = JobSystem::instance());
};

} // namespace halvek
