// The records of the trigger system: the actors it tests, the run-time state of
// one trigger, and the actions it queues and hands back when they are due.
#pragma once

#include "engine/scene/Components.h"

#include <cstdint>
#include <glm/glm.hpp>
#include <string>
#include <unordered_set>

namespace halvek {

// One player, given by the caller for each update.
struct TriggerActor {
    std::uint64_t id = 0;  // a trigger with anyPlayer off counts only actor 0
    glm::vec3 position{0.0f, 0.0f, 0.0f};  // world
    bool interact = false;                 // the interact input is held this frame
};

// Run-time state of one trigger, made with everything zero on first use.
struct TriggerState {
    std::unordered_set<std::uint64_t> occupants;  // actors inside at the last update
    float cooldownLeft = 0.0f;                    // seconds
    bool firedOnce = false;
    std::uint64_t firedFrame = 0;                 // the system's frame of the last firing; 0 before any
};

// An action that has become due: where it came from and a copy of its fields.
struct FiredTriggerAction {
    std::uint64_t sourceEntityId = 0;  // the trigger's entity
    std::uint64_t actorId = 0;         // the actor that caused it
    TriggerActionKind kind = TriggerActionKind::PlayAudio;
    std::uint64_t targetEntityId = 0;
    std::string asset;
    std::string name;
    float delay = 0.0f;
    glm::vec3 offset{0.0f, 0.0f, 0.0f};
    float volume = 1.0f;
    bool loop = false;
};

// One queued action waiting for its delay to run out.
struct PendingTriggerAction {
    float remainingDelay = 0.0f;  // seconds
    FiredTriggerAction action;
};

} // namespace halvek
