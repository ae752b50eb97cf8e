// Trigger containment, firing, the delayed-action queue and the frame update.
#include "engine/sim/TriggerSystem.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace halvek {

namespace {
constexpr float kDegreesToRadians = 0.017453292f;
}

// An entity without a trigger contains nothing. Sphere is tested by distance and every other shape
// as a box, both from the entity position and both counting the surface as inside.
bool TriggerSystem::contains(const Entity& entity, const TriggerActor& actor) {
    if (!entity.trigger) return false;
    const TriggerComponent& trigger = *entity.trigger;
    const Transform& t = entity.transform;
    const glm::vec3 d = actor.position - t.position;

    if (trigger.shape == TriggerShape::Sphere) {
        // The sphere grows with the largest scale magnitude, floored at 0.001: radius 2 with scale
        // (1, 3, -0.5) gives 6. Comparing squared lengths avoids a square root.
        const float s = std::max({std::fabs(t.scale.x), std::fabs(t.scale.y), std::fabs(t.scale.z), 0.001f});
        const float r = trigger.radius * s;
        return glm::dot(d, d) <= r * r;
    }

    // Into the trigger's own frame: the inverse of the entity's Ry * Rx * Rz.
    const glm::vec3 r = t.rotationDegrees * kDegreesToRadians;
    // glm::rotate multiplies on the right, so this builds Rz(-z) * Rx(-x) * Ry(-y); another order
    // would misplace rotated boxes.
    glm::mat4 inv = glm::rotate(glm::mat4(1.0f), -r.z, glm::vec3(0.0f, 0.0f, 1.0f));
    inv = glm::rotate(inv, -r.x, glm::vec3(1.0f, 0.0f, 0.0f));
    inv = glm::rotate(inv, -r.y, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::vec3 local = glm::vec3(inv * glm::vec4(d, 0.0f));
    for (int axis = 0; axis < 3; ++axis) {
        const float half = std::max(std::fabs(t.scale[axis]), 0.001f) * trigger.halfExtents[axis];
        // Written as a negated <= so a NaN coordinate counts as outside.
        if (!(std::fabs(local[axis]) <= half)) return false;
    }
    return true;
}

void TriggerSystem::queueActions(const Entity& entity, std::uint64_t actorId) {
    if (!entity.trigger) return;
    for (const TriggerAction& a : entity.trigger->actions) {
        PendingTriggerAction p;
        // Only the countdown is clamped at zero; the copied delay keeps the authored value,
        // negative included.
        p.remainingDelay = std::max(a.delay, 0.0f);
        p.action.sourceEntityId = entity.id;
        p.action.actorId = actorId;
        p.action.kind = a.kind;
        p.action.targetEntityId = a.targetEntityId;
        p.action.asset = a.asset;
        p.action.name = a.name;
        p.action.delay = a.delay;
        p.action.offset = a.offset;
        p.action.volume = a.volume;
        p.action.loop = a.loop;
        pending_.push_back(std::move(p));
    }
}

void TriggerSystem::fire(const Entity& entity, TriggerState& state, std::uint64_t actorId) {
    // Any one of these blocks the firing: a once-only trigger that has fired, a running cooldown,
    // or a firing already made in this frame.
    if (state.firedOnce || state.cooldownLeft > 0.0f || state.firedFrame == frame_) return;
    state.firedFrame = frame_;
    queueActions(entity, actorId);
    // The cooldown starts only after a firing; a negative setting means none.
    state.cooldownLeft = std::max(entity.trigger->cooldown, 0.0f);
    if (entity.trigger->once) state.firedOnce = true;
}

std::vector<FiredTriggerAction> TriggerSystem::update(const Scene& scene, const std::vector<TriggerActor>& actors,
                                                      float dt) {
    // Advancing first means a firedFrame from an earlier frame, or the 0 that means no firing,
    // does not match this frame.
    ++frame_;
    const float d = dt > 0.0f ? dt : 0.0f;  // negative (or NaN) frame times age nothing
    // Every stored state ages, including those of triggers now disabled or gone from the scene.
    for (auto& [id, state] : states_) state.cooldownLeft = std::max(state.cooldownLeft - d, 0.0f);

    for (const Entity& e : scene.entities()) {
        if (!e.enabled || !e.trigger || !e.trigger->enabled) continue;
        const TriggerComponent& trigger = *e.trigger;
        TriggerState& state = states_[e.id];
        std::unordered_set<std::uint64_t> inside;
        for (const TriggerActor& actor : actors) {
            // With anyPlayer off only actor 0 is tested, so other actors never enter occupants.
            if (!trigger.anyPlayer && actor.id != 0) continue;
            const bool isInside = contains(e, actor);
            if (isInside) inside.insert(actor.id);
            const bool wasInside = state.occupants.count(actor.id) != 0;
            bool fires = false;
            switch (trigger.event) {
            case TriggerEvent::PlayerEnter: fires = isInside && !wasInside; break;
            case TriggerEvent::PlayerExit: fires = !isInside && wasInside; break;
            // Interact fires on every frame the input is held inside, limited only by the rules in
            // fire.
            case TriggerEvent::PlayerInteract: fires = isInside && actor.interact; break;
            default: break;  // Manual triggers fire only through activate
            }
            if (fires) fire(e, state, actor.id);
        }
        // Occupants are rebuilt from this update alone, so an actor missing from the list drops
        // out without an exit firing.
        state.occupants = std::move(inside);
    }

    std::vector<FiredTriggerAction> due;
    // Aging runs after this frame's firings, so an action queued now whose delay is not above dt
    // is returned in this same update: delay 0.01 with dt 0.016 leaves -0.006.
    for (PendingTriggerAction& p : pending_) p.remainingDelay -= d;
    auto keep = pending_.begin();
    // Stable in-place compaction: due actions leave in queue order and waiting ones keep theirs.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->remainingDelay <= 0.0f) {
            due.push_back(std::move(it->action));
        }
        else {
            if (keep != it) *keep = std::move(*it);
            ++keep;
        }
    }
    pending_.erase(keep, pending_.end());
    return due;
}

void TriggerSystem::activate(const Scene& scene, std::uint64_t entityId, std::uint64_t actorId) {
    const Entity* e = scene.findEntity(entityId);
    if (!e || !e->enabled || !e->trigger || !e->trigger->enabled) return;
    // Because of the frame guard in fire, activating a trigger that already fired in this frame's
    // update does nothing.
    fire(*e, states_[entityId], actorId);
}

void TriggerSystem::clearEntity(std::uint64_t entityId, bool resetFired) {
    std::erase_if(pending_, [entityId](const PendingTriggerAction& p) { return p.action.sourceEntityId == entityId; });
    const auto it = states_.find(entityId);
    if (it == states_.end()) return;
    it->second.cooldownLeft = 0.0f;
    // Its queued actions are gone, so firing it again in this frame queues
    // no more than one list of them.
    it->second.firedFrame = 0;
    if (resetFired) it->second.firedOnce = false;
}

void TriggerSystem::reset() {
    states_.clear();
    pending_.clear();
}

} // namespace halvek
