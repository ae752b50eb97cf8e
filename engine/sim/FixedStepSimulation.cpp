// The fixed-step driver of the physics world.
#include "engine/sim/FixedStepSimulation.h"

#include <algorithm>
#include <cmath>

namespace halvek {

std::uint32_t FixedStepSimulation::advance(Scene& scene, const PhysicsWorld& world, float dt, std::uint32_t maxSteps,
                                           JobSystem& jobs) {
    accumulator += dt > 0.0f ? std::min(dt, 0.25f) : 0.0f;  // negative or NaN frame times add nothing
    if (accumulator < stepSeconds) return 0;

    std::uint32_t steps = 0;
    while (steps < maxSteps) {
        world.step(scene, stepSeconds, jobs);
        ++steps;
        accumulator -= stepSeconds;
        if (accumulator < stepSeconds) break;
    }
    // A backlog the cap did not let through is dropped, keeping the part of a step.
    if (steps == maxSteps && accumulator >= stepSeconds) accumulator = std::fmod(accumulator, stepSeconds);
    return steps;
}

} // namespace halvek
