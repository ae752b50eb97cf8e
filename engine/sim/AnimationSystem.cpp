// Clip registration, keyframe sampling and the per-frame animation update.
#include "engine/sim/AnimationSystem.h"

#include <algorithm>
#include <cmath>

namespace halvek {

// Sorting once per clip here is what lets sampleClip binary-search the keyframes every frame.
void AnimationSystem::registerClip(AnimationClip clip) {
    std::stable_sort(clip.keyframes.begin(), clip.keyframes.end(),
                     [](const AnimationKeyframe& a, const AnimationKeyframe& b) { return a.time < b.time; });
    // The name is copied out first, so the key never refers into the clip that is being moved into
    // the map.
    std::string name = clip.name;
    clips_.insert_or_assign(std::move(name), std::move(clip));
}

const AnimationClip* AnimationSystem::findClip(const std::string& name) const {
    const auto it = clips_.find(name);
    return it == clips_.end() ? nullptr : &it->second;
}

namespace {

// The transform values at time t of a clip with keyframes: the first keyframe
// before it, the last after it, a per-component blend in between.
AnimationKeyframe sampleClip(const AnimationClip& clip, float t) {
    const auto& keys = clip.keyframes;
    // next is the first keyframe later than t. With keys at 0, 1 and 2 s and t = 1.5, next is the
    // 2 s key, a is the 1 s key and alpha is 0.5. A t exactly at a key gives alpha 0 and that
    // key's values.
    const auto next = std::upper_bound(keys.begin(), keys.end(), t,
                                       [](float time, const AnimationKeyframe& k) { return time < k.time; });
    if (next == keys.begin()) return keys.front();
    if (next == keys.end()) return keys.back();
    const AnimationKeyframe& a = *(next - 1);
    const AnimationKeyframe& b = *next;
    // Equal key times would divide by zero: the span has a floor.
    const float alpha = std::clamp((t - a.time) / std::max(b.time - a.time, 0.0001f), 0.0f, 1.0f);
    AnimationKeyframe out;
    out.time = t;
    out.position = b.position * alpha + a.position * (1.0f - alpha);
    out.rotationDegrees = b.rotationDegrees * alpha + a.rotationDegrees * (1.0f - alpha);
    out.scale = b.scale * alpha + a.scale * (1.0f - alpha);
    return out;
}

void animateEntity(Entity& e, const std::unordered_map<std::string, AnimationClip>& clips, float dt) {
    if (!e.animation || !e.animation->playing) return;
    AnimationComponent& anim = *e.animation;
    const auto it = clips.find(anim.clip);
    // An unknown clip name still advances the time but leaves the transform alone.
    if (it == clips.end()) {
        anim.time += dt * anim.speed;
        return;
    }
    const AnimationClip& clip = it->second;
    // A clip without length or keyframes changes neither the time nor the transform.
    if (clip.duration <= 0.0f || clip.keyframes.empty()) return;

    float t = anim.time + dt * anim.speed;
    anim.time = t;
    if (anim.loop) {
        // A time below zero, as with a negative speed, is taken as 0 before wrapping. With a 2 s
        // clip, 2.5 s becomes 0.5 s.
        t = std::fmod(std::max(t, 0.0f), clip.duration);
        anim.time = t;
    } else if (t >= clip.duration) {
        t = clip.duration;
        anim.time = clip.duration;
        anim.playing = false;
    }

    const AnimationKeyframe k = sampleClip(clip, t);
    e.transform.position = k.position;
    e.transform.rotationDegrees = k.rotationDegrees;
    e.transform.scale = k.scale;
}

} // namespace

// clips_ is read from many jobs at once, so registerClip must not run while this call is in
// progress.
void AnimationSystem::update(Scene& scene, float dt, JobSystem& jobs) const {
    std::vector<Entity>& entities = scene.entities();
    jobs.parallelFor(
        entities.size(), [&entities, this, dt](std::uint64_t i) { animateEntity(entities[i], clips_, dt); }, 64);
}

} // namespace halvek
