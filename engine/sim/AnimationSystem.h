// Advances the clip time of every playing animation component and, when a clip
// of that name is registered, writes the sampled transform into the entity.
#pragma once

#include "engine/jobs/JobSystem.h"
#include "engine/scene/Scene.h"
#include "engine/sim/AnimationClip.h"

#include <string>
#include <unordered_map>

namespace halvek {

class AnimationSystem {
public:
    // Adds the clip under its name, replacing a clip of the same name. Its
    // keyframes are put in time order (keyframes of equal time keep theirs).
    void registerClip(AnimationClip clip);
    // The clip registered under the name, or nullptr.
    const AnimationClip* findClip(const std::string& name) const;

    // One frame over every entity, split over the pool with parallelFor. Each
    // entity's step writes only its own component and transform and reads only
    // the clip table, so the result does not depend on the worker count.
    void update(Scene& scene, float dt, JobSystem& jobs = JobSystem::instance()) const;

private:
    std::unordered_map<std::string, AnimationClip> clips_;
};

} // namespace halvek
