// Triggers: volumes, enter/exit/interact events, cooldowns, once-only
// triggers, delayed actions, explicit activation, clearing and reset.
#include "engine/sim/TriggerSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvek {
namespace {

// Builds an action; only kind is required, and the rest default to no delay, no target and an
// empty name.
TriggerAction action(TriggerActionKind kind, float delay = 0.0f, std::uint64_t target = 0, const char* name = "") {
    TriggerAction a;
    a.kind = kind;
    a.delay = delay;
    a.targetEntityId = target;
    a.name = name;
    return a;
}

class Triggers : public ::testing::Test {
protected:
    // A box trigger of half size 1 at the origin with one immediate action.
    std::uint64_t addTrigger(TriggerEvent event, glm::vec3 position = {0, 0, 0}) {
        // Scene ids follow creation order, starting at 1 in a fresh scene, as
        // EachTriggerFiresAtMostOncePerFrame asserts.
        Entity& e = scene.createEntity("trigger");
        e.transform.position = position;
        e.trigger.emplace();
        e.trigger->event = event;
        e.trigger->actions = {action(TriggerActionKind::PlayAudio, 0.0f, 0, "a")};
        return e.id;
    }
    // Dereferences without checking, so the entity must exist and carry a trigger.
    TriggerComponent& trigger(std::uint64_t id) { return *scene.findEntity(id)->trigger; }

    // One update with a single actor at the given point: id 0 unless given, holding interact only
    // if asked.
    std::vector<FiredTriggerAction> step(glm::vec3 where, float dt = 0.1f, bool interact = false, std::uint64_t actor = 0) {
        return system.update(scene, {TriggerActor{actor, where, interact}}, dt);
    }

    Scene scene{"s"};
    TriggerSystem system;
    // The origin lies in every trigger addTrigger places there; x 5 lies outside the half size of
    // 1.
    const glm::vec3 inside{0, 0, 0};
    const glm::vec3 outside{5, 0, 0};
};

// Entering fires once. Staying inside, moving within the volume or leaving fires nothing until the
// actor comes back in.
TEST_F(Triggers, EnterFiresOncePerEntry) {
    const auto id = addTrigger(TriggerEvent::PlayerEnter);
    const struct {
        glm::vec3 where;
        std::size_t fired;
    } frames[] = {{outside, 0}, {inside, 1}, {inside, 0}, {{0.5f, 0, 0}, 0}, {outside, 0}, {inside, 1}};
    for (std::size_t f = 0; f < std::size(frames); ++f) {
        const auto fired = step(frames[f].where);
        ASSERT_EQ(fired.size(), frames[f].fired) << "frame " << f;
        if (!fired.empty()) {
            EXPECT_EQ(fired[0].sourceEntityId, id);
            EXPECT_EQ(fired[0].actorId, 0u);
        }
    }
}

// Exit fires only on the frame the actor goes from inside to outside; starting outside counts as
// no exit.
TEST_F(Triggers, ExitFiresOnLeaving) {
    addTrigger(TriggerEvent::PlayerExit);
    EXPECT_EQ(step(outside).size(), 0u);
    EXPECT_EQ(step(inside).size(), 0u);
    EXPECT_EQ(step(inside).size(), 0u);
    EXPECT_EQ(step(outside).size(), 1u);
    EXPECT_EQ(step(outside).size(), 0u);
}

// The entry at t 0.5 fires and sets 2 s of cooldown. Re-entry at t 1.5 is blocked but marks the
// actor inside, so staying inside fires nothing once the cooldown ends. A fresh exit and entry at
// t 5.5 fires.
TEST_F(Triggers, CooldownBlocksReentryAndStillRecordsIt) {
    const auto id = addTrigger(TriggerEvent::PlayerEnter);
    trigger(id).cooldown = 2.0f;
    EXPECT_EQ(step(inside, 0.5f).size(), 1u);   // t 0.5: fires, cooldown 2
    EXPECT_EQ(step(outside, 0.5f).size(), 0u);  // t 1.0
    EXPECT_EQ(step(inside, 0.5f).size(), 0u);   // t 1.5: cooling down, entry recorded
    for (int i = 0; i < 6; ++i) EXPECT_EQ(step(inside, 0.5f).size(), 0u);  // standing inside: nothing
    EXPECT_EQ(step(outside, 0.5f).size(), 0u);
    EXPECT_EQ(step(inside, 0.5f).size(), 1u);  // cooldown over: fires again
    // Read right after the firing update, it holds the full 2, so that update's frame time is not
    // taken off it.
    EXPECT_EQ(system.states().at(id).cooldownLeft, 2.0f);
}

// Interact fires on every frame it is held inside, not only on the first one; outside or unheld,
// nothing fires.
TEST_F(Triggers, InteractFiresWhileHeldLimitedByCooldown) {
    const auto id = addTrigger(TriggerEvent::PlayerInteract);
    EXPECT_EQ(step(inside, 0.25f, false).size(), 0u);
    EXPECT_EQ(step(outside, 0.25f, true).size(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step(inside, 0.25f, true).size(), 1u) << i;
    trigger(id).cooldown = 0.5f;
    std::vector<std::size_t> counts;
    // With cooldown 0.5 and frames of 0.25: fire and set 0.5; the next frame leaves 0.25 and
    // blocks; the one after leaves 0 and fires. That gives 1, 0, 1, 0, and so on.
    for (int i = 0; i < 6; ++i) counts.push_back(step(inside, 0.25f, true).size());
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 0, 1, 0, 1, 0}));
}

// With anyPlayer off, actors other than 0 are not even recorded as occupants.
TEST_F(Triggers, AnyPlayerOffCountsOnlyActorZero) {
    const auto id = addTrigger(TriggerEvent::PlayerEnter);
    trigger(id).anyPlayer = false;
    EXPECT_EQ(step(inside, 0.1f, false, 1).size(), 0u);
    EXPECT_TRUE(system.states().at(id).occupants.empty());
    EXPECT_EQ(step(inside, 0.1f, false, 0).size(), 1u);

    // With anyPlayer on, every actor counts, each with its own entry.
    trigger(id).anyPlayer = true;
    // Actor 0 is already inside, so only the newcomer 7 fires; actor 9, outside, is not recorded.
    const auto fired = system.update(scene, {{0, inside, false}, {7, inside, false}, {9, outside, false}}, 0.1f);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].actorId, 7u);
    EXPECT_EQ(system.states().at(id).occupants, (std::unordered_set<std::uint64_t>{0, 7}));
}

// A once-only trigger fires a single time even when two actors enter in the same update; leaving
// and re-entering later does nothing.
TEST_F(Triggers, OnceOnlyTriggersFireOnceAcrossActors) {
    const auto id = addTrigger(TriggerEvent::PlayerEnter);
    trigger(id).once = true;
    EXPECT_EQ(system.update(scene, {{1, inside, false}, {2, inside, false}}, 0.1f).size(), 1u);
    EXPECT_EQ(step(outside).size(), 0u);
    EXPECT_EQ(step(inside).size(), 0u);
    EXPECT_TRUE(system.states().at(id).firedOnce);
}

// A disabled trigger component and a disabled entity are both skipped without a state. Manual and
// an unknown event value get a state but fire for no player.
TEST_F(Triggers, DisabledTriggersAndManualEventsIgnorePlayers) {
    const auto off = addTrigger(TriggerEvent::PlayerEnter);
    trigger(off).enabled = false;
    const auto hidden = addTrigger(TriggerEvent::PlayerEnter);
    scene.findEntity(hidden)->enabled = false;
    const auto manual = addTrigger(TriggerEvent::Manual);
    const auto odd = addTrigger(static_cast<TriggerEvent>(9));
    // The frames go inside, outside, inside, so any entry or exit event would have shown.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step(i == 1 ? outside : inside).size(), 0u);
    EXPECT_EQ(system.states().count(off), 0u);
    EXPECT_EQ(system.states().count(hidden), 0u);
    EXPECT_EQ(system.states().count(manual), 1u);
    EXPECT_EQ(system.states().count(odd), 1u);
}

TEST_F(Triggers, FiredActionsCarryTheActionFields) {
    const auto id = addTrigger(TriggerEvent::PlayerEnter);
    TriggerAction spawn = action(TriggerActionKind::SpawnEntity, 0.0f, 42, "Crate");
    spawn.asset = "prefabs/crate.fwprefab";
    spawn.offset = {1, 2, 3};
    spawn.volume = 0.5f;
    spawn.loop = true;
    spawn.delay = -3.0f;  // counts as 0, copied as it is
    trigger(id).actions = {spawn, action(TriggerActionKind::RespawnPlayer)};
    // A second trigger 0.5 away also holds the origin, so one actor enters both in one update.
    const auto second = addTrigger(TriggerEvent::PlayerEnter, {0.5f, 0, 0});
    const auto fired = step(inside, 0.1f, false, 0);
    ASSERT_EQ(fired.size(), 3u);  // scene order, then list order
    const FiredTriggerAction& a = fired[0];
    EXPECT_EQ(a.sourceEntityId, id);
    EXPECT_EQ(a.kind, TriggerActionKind::SpawnEntity);
    EXPECT_EQ(a.targetEntityId, 42u);
    EXPECT_EQ(a.asset, "prefabs/crate.fwprefab");
    EXPECT_EQ(a.name, "Crate");
    // The negative delay still delivers the action in the same update, and the fired copy keeps −3
    // unchanged.
    EXPECT_EQ(a.delay, -3.0f);
    EXPECT_EQ(a.offset, glm::vec3(1, 2, 3));
    EXPECT_EQ(a.volume, 0.5f);
    EXPECT_TRUE(a.loop);
    EXPECT_EQ(fired[1].kind, TriggerActionKind::RespawnPlayer);
    EXPECT_EQ(fired[2].sourceEntityId, second);
}

TEST_F(Triggers, DelayedActions) {
    const auto id = addTrigger(TriggerEvent::PlayerEnter);
    trigger(id).actions = {action(TriggerActionKind::EnableEntity, 0.5f, 0, "late"),
                           action(TriggerActionKind::DisableEntity, 0.0f, 0, "now")};
    // Queued by an update: due once the frame times from that update on,
    // that update included, reach the delay.
    auto fired = step(inside, 0.25f);
    // First update, dt 0.25: "now" is delivered, and "late" is queued with 0.25 already counted.
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].name, "now");
    // The second update brings the total to 0.5, the delay, so "late" is delivered; staying inside
    // does not count as entering again.
    fired = step(inside, 0.25f);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].name, "late");

    // Queued by activate between updates: counting starts at the next update.
    trigger(id).event = TriggerEvent::Manual;
    // Activate queues both actions, the zero-delay one too, and carries actor 3 into them.
    system.activate(scene, id, 3);
    EXPECT_EQ(system.pending().size(), 2u);
    // The zero-delay action comes out at this update, while "late" has 0.25 counted.
    fired = step(outside, 0.25f);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].actorId, 3u);
    // Zero and negative frame times add nothing, so only the next 0.25 step reaches 0.5.
    EXPECT_EQ(step(outside, 0.0f).size(), 0u);
    EXPECT_EQ(step(outside, -1.0f).size(), 0u);  // negative frame time ages nothing
    EXPECT_EQ(step(outside, 0.25f).size(), 1u);
    EXPECT_TRUE(system.pending().empty());
}

// Firing sets cooldownLeft to 1, and a frame time of −5 leaves it at 1 rather than raising it.
TEST_F(Triggers, NegativeFrameTimeAgesNothing) {
    const auto id = addTrigger(TriggerEvent::PlayerEnter);
    trigger(id).cooldown = 1.0f;
    EXPECT_EQ(step(inside, 0.5f).size(), 1u);
    step(outside, -5.0f);
    EXPECT_EQ(system.states().at(id).cooldownLeft, 1.0f);
}

// Two manual triggers with delayed actions, one of them once-only; a disabled entity; a disabled
// trigger component; an entity without a trigger; and id 999, which does not exist.
TEST_F(Triggers, ActivateAndClear) {
    const auto manual = addTrigger(TriggerEvent::Manual);
    trigger(manual).once = true;
    trigger(manual).actions = {action(TriggerActionKind::FireTrigger, 1.0f)};
    const auto other = addTrigger(TriggerEvent::Manual);
    trigger(other).actions = {action(TriggerActionKind::StopAudio, 1.0f)};
    const auto disabled = addTrigger(TriggerEvent::Manual);
    scene.findEntity(disabled)->enabled = false;
    const auto switchedOff = addTrigger(TriggerEvent::Manual);
    trigger(switchedOff).enabled = false;
    const auto plain = scene.createEntity("no trigger").id;

    // Activating any of these queues nothing and creates no state.
    for (auto id : {disabled, switchedOff, plain, std::uint64_t{999}}) system.activate(scene, id, 1);
    EXPECT_TRUE(system.pending().empty());
    EXPECT_TRUE(system.states().empty());

    system.activate(scene, other, 1);
    system.activate(scene, manual, 1);
    // Only the first activation of the once-only trigger queues, leaving two actions pending, one
    // from each trigger.
    system.activate(scene, manual, 1);  // once-only: fired already
    ASSERT_EQ(system.pending().size(), 2u);

    // Clearing drops only that entity's queued actions and ends its cooldown;
    // without resetFired the once-only mark stays.
    system.clearEntity(manual, false);
    // Only the other trigger's action remains queued.
    ASSERT_EQ(system.pending().size(), 1u);
    EXPECT_EQ(system.pending()[0].action.sourceEntityId, other);
    // firedOnce survived a clear without resetFired, so this activation is ignored.
    system.activate(scene, manual, 1);
    EXPECT_EQ(system.pending().size(), 1u);
    system.clearEntity(manual, true);  // as the Cancel Trigger action does
    // resetFired cleared the once-only mark, so manual queues again.
    system.activate(scene, manual, 1);
    EXPECT_EQ(system.pending().size(), 2u);
    system.clearEntity(12345, true);  // no state: nothing happens

    // reset drops both the queue and every per-trigger state.
    system.reset();
    EXPECT_TRUE(system.pending().empty());
    EXPECT_TRUE(system.states().empty());
}

// Play mode's part, in short: each frame one update, then every due Fire
// Trigger and Cancel Trigger action carried out in order.
struct FrameLoop {
    // The largest queue length seen after any frame's update and follow-up actions.
    std::size_t mostPending = 0;
    // The largest number of actions delivered by one update.
    std::size_t mostDue = 0;
    std::vector<std::uint64_t> firedInFirstFrame;  // sources of the actions queued during it

    void run(TriggerSystem& system, const Scene& scene, int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            const std::vector<FiredTriggerAction> due =
                system.update(scene, {TriggerActor{0, {0, 0, 0}, false}}, 0.016f);
            for (const FiredTriggerAction& a : due) {
                // Fire Trigger activates its target for the same actor; Cancel Trigger clears its
                // target with resetFired, as in ActivateAndClear.
                if (a.kind == TriggerActionKind::FireTrigger) system.activate(scene, a.targetEntityId, a.actorId);
                if (a.kind == TriggerActionKind::CancelTrigger) system.clearEntity(a.targetEntityId, true);
            }
            // After the first frame, records which triggers have actions queued.
            if (frame == 0) {
                for (const PendingTriggerAction& p : system.pending()) {
                    firedInFirstFrame.push_back(p.action.sourceEntityId);
                }
            }
            mostDue = std::max(mostDue, due.size());
            mostPending = std::max(mostPending, system.pending().size());
            if (mostPending > 64) return;  // grows without end: no need to wait for the memory to run out
        }
    }
};

// Triggers that fire themselves or each other with no delay and no cooldown
// fire at most once a frame each, so the queue stays as long as their action
// lists, however many frames pass; a chain through different triggers still
// runs within the frame, each of them firing once. The player, standing in
// the Enter trigger at the origin, starts each case.
TEST_F(Triggers, EachTriggerFiresAtMostOncePerFrame) {
    // A zero-delay Fire Trigger aimed at the given entity.
    const auto fire = [](std::uint64_t target) { return action(TriggerActionKind::FireTrigger, 0.0f, target); };
    const std::uint64_t a = 1, b = 2, c = 3;  // the entities in the order they are made
    const struct {
        const char* what;
        // The action lists for a, b and c, in that order.
        std::vector<TriggerAction> actions[3];
        std::size_t mostPending;
        std::vector<std::uint64_t> firedInFirstFrame;
    } cases[] = {
        {"fires itself twice", {{fire(b)}, {fire(b), fire(b)}, {}}, 2, {b, b}},
        {"two fire each other", {{fire(b), fire(b)}, {fire(a), fire(a)}, {}}, 2, {b, b}},
        {"a chain", {{fire(b), fire(c), fire(b)}, {fire(c)}, {action(TriggerActionKind::StopAudio)}}, 2, {b, c}},
    };
    // Trace of "a chain": in frame 0, a's entry delivers fire b, fire c, fire b. Activating b
    // queues fire c, and activating c queues StopAudio. The second activation of b in that frame
    // is dropped, so the queue holds {b, c}.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh scene and a reset system for each case, so ids restart at 1 and no state or
        // queue carries over.
        scene = Scene{"s"};
        system.reset();
        const std::uint64_t ids[3] = {addTrigger(TriggerEvent::PlayerEnter), addTrigger(TriggerEvent::Manual),
                                      addTrigger(TriggerEvent::Manual)};
        for (int i = 0; i < 3; ++i) {
            // The ids a, b and c above depend on this order.
            ASSERT_EQ(ids[i], std::uint64_t(i + 1));
            trigger(ids[i]).actions = k.actions[i];
        }
        FrameLoop loop;
        loop.run(system, scene, 1000);
        EXPECT_EQ(loop.mostPending, k.mostPending);
        // With at most two queued actions plus follow-ups, no frame delivers more than four.
        EXPECT_LE(loop.mostDue, 4u);
        EXPECT_EQ(loop.firedInFirstFrame, k.firedInFirstFrame);
    }
}

// Clearing with resetFired ends the cooldown but keeps the actor recorded inside.
TEST_F(Triggers, ClearKeepsOccupants) {
    const auto id = addTrigger(TriggerEvent::PlayerEnter);
    trigger(id).cooldown = 5.0f;
    EXPECT_EQ(step(inside).size(), 1u);
    system.clearEntity(id, true);
    EXPECT_EQ(system.states().at(id).cooldownLeft, 0.0f);
    // There is no new entry while the actor stays inside, even with the cooldown gone.
    EXPECT_EQ(step(inside).size(), 0u);  // still inside: no new entry
}

// A sphere's radius scales by the largest absolute scale component and ignores rotation. A box's
// half extents scale per axis, with the sign dropped, and turn with the rotation. For example,
// radius 1.5 × 2 = 3 takes 2.9 but not 3.1, and a z half extent of 3 turned 90° about y reaches
// 2.5 along x. Points on the surface count as inside.
TEST(TriggerVolume, Contains) {
    const struct {
        const char* what;
        TriggerShape shape;
        glm::vec3 rotation, scale, halfExtents;
        float radius;
        glm::vec3 offset;
        bool inside;
    } cases[] = {
        {"sphere scaled by its largest axis", TriggerShape::Sphere, {0, 0, 0}, {2, 1, 1}, {1, 1, 1}, 1.5f, {0, 2.9f, 0}, true},
        {"sphere scaled, beyond", TriggerShape::Sphere, {0, 0, 0}, {2, 1, 1}, {1, 1, 1}, 1.5f, {0, 3.1f, 0}, false},
        {"sphere surface is inside", TriggerShape::Sphere, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 2.0f, {0, 0, -2}, true},
        {"sphere ignores rotation", TriggerShape::Sphere, {0, 90, 45}, {-1, 1, 1}, {1, 1, 1}, 1.5f, {1.4f, 0, 0}, true},
        {"sphere of zero scale keeps a tiny size", TriggerShape::Sphere, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 1000.0f, {0, 0.5f, 0}, true},
        {"box rotated 90 about y", TriggerShape::Box, {0, 90, 0}, {1, 1, 1}, {1, 1, 3}, 0.0f, {2.5f, 0, 0}, true},
        {"box rotated 90 about y, long axis turned away", TriggerShape::Box, {0, 90, 0}, {1, 1, 1}, {1, 1, 3}, 0.0f, {0, 0, 2.5f}, false},
        {"box rotated 90 about x", TriggerShape::Box, {90, 0, 0}, {1, 1, 1}, {1, 1, 3}, 0.0f, {0, 2.5f, 0}, true},
        {"box rotated 90 about z", TriggerShape::Box, {0, 0, 90}, {1, 1, 1}, {3, 1, 1}, 0.0f, {0, 2.5f, 0}, true},
        {"box scaled per axis, negative scale too", TriggerShape::Box, {0, 0, 0}, {-2, 1, 1}, {1, 1, 1}, 0.0f, {1.9f, 0, 0}, true},
        {"box scaled per axis, beyond", TriggerShape::Box, {0, 0, 0}, {2, 1, 1}, {1, 1, 1}, 0.0f, {0, 1.1f, 0}, false},
        {"box surface is inside", TriggerShape::Box, {0, 0, 0}, {1, 1, 1}, {1, 2, 1}, 0.0f, {1, 2, -1}, true},
    };
    for (const auto& c : cases) {
        Entity e;
        // Placed away from the origin, so each offset is measured from the entity's own position.
        e.transform.position = {10, -3, 7};
        e.transform.rotationDegrees = c.rotation;
        e.transform.scale = c.scale;
        TriggerComponent volume;
        volume.shape = c.shape;
        volume.halfExtents = c.halfExtents;
        volume.radius = c.radius;
        e.trigger = volume;
        // The actor's id and interact flag play no part in the volume check.
        EXPECT_EQ(TriggerSystem::contains(e, {0, e.transform.position + c.offset, false}), c.inside) << c.what;
    }
    Entity bare;
    // An entity without a trigger contains no point.
    EXPECT_FALSE(TriggerSystem::contains(bare, {0, {0, 0, 0}, false}));
}

} // namespace
} // namespace halvek
