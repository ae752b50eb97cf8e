// Triggers: volumes on entities that queue their actions when actors enter,
// leave or interact inside them, or when fired explicitly. The system keeps
// each trigger's state and the delayed-action queue; it carries out nothing
// itself but hands the due actions to the caller each frame.
#pragma once

#include "engine/scene/Scene.h"
#include "engine/sim/TriggerRecords.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace halvek {

class TriggerSystem {
public:
    // Runs cooldowns down by the frame time, tests every enabled trigger of an
    // enabled entity against the actors, ages the queue and returns the actions
    // due now, in queue order.
    std::vector<FiredTriggerAction> update(const Scene& scene, const std::vector<TriggerActor>& actors, float dt);

    // Fires the entity's trigger now, whatever its event, unless the entity is
    // missing or disabled, it has no enabled trigger, its cooldown runs, it
    // is a once-only trigger that has fired, or it has fired in this frame
    // already (the frame runs from one update to the next).
    void activate(const Scene& scene, std::uint64_t entityId, std::uint64_t actorId);

    // Drops the entity's queued actions and ends its cooldown (it may fire
    // again in this frame); with resetFired also clears its once-only mark.
    void clearEntity(std::uint64_t entityId, bool resetFired);

    // Forgets every trigger state and queued action.
    void reset();

    // Whether the actor stands inside the entity's trigger volume (surface included).
    static bool contains(const Entity& entity, const TriggerActor& actor);

    // Appends the entity's actions to the queue, each with its own delay.
    void queueActions(const Entity& entity, std::uint64_t actorId);

    const std::unordered_map<std::uint64_t, TriggerState>& states() const { return states_; }
    const std::vector<PendingTriggerAction>& pending() const { return pending_; }

private:
    void fire(const Entity& entity, TriggerState& state, std::uint64_t actorId);

    std::unordered_map<std::uint64_t, TriggerState> states_;
    std::vector<PendingTriggerAction> pending_;
    // Counts updates. A trigger fires at most once per frame, so triggers
    // that fire themselves or each other with no delay queue a bounded number
    // of actions each frame instead of twice as many as the frame before.
    std::uint64_t frame_ = 1;
};

} // namespace halvek
