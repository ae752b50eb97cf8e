// What the undo history counts against its memory budget is what its
// snapshots hold, as the allocator sees it: copies, scenes an undo or a redo
// moved in with all their spare room, and every list of a character.
#include "editor/services/UndoHistory.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

namespace halvek {
namespace {

// A scene grown one entity at a time past a power of two, as editing grows
// it: its entity list holds almost twice the room its entities take.
void grow(Scene& scene, int entities) {
    for (int i = 0; i < entities; ++i) scene.createEntity("Crate");
}

// A character whose weight overrides hold a million entries and room for
// a quarter million more.
void addPaintedCharacter(Scene& scene) {
    Entity& e = scene.createEntity("Painted hero");
    CharacterComponent& c = e.character.emplace();
    c.weightOverrides.reserve(1'250'000);
    c.weightOverrides.assign(1'000'000, WeightOverride{7, 3, 0.5f});
}

TEST(UndoMemory, TheBudgetCountsWhatTheSnapshotsHold) {
    struct Case {
        const char* what;
        std::function<void(Scene&)> before;               // the scene before the first step
        std::function<void(Scene&, UndoHistory&)> steps;  // edits and history steps
    };
    const Case cases[] = {
        {"a copy", [](Scene& s) { grow(s, 4097); }, [](Scene&, UndoHistory& h) { h.push("step"); }},
        {"an undo moves the edited scene in, spare room and all", [](Scene& s) { grow(s, 4097); },
         [](Scene&, UndoHistory& h) {
             h.push("step");
             h.undo();
         }},
        {"undo, redo and undo again", [](Scene& s) { grow(s, 2000); },
         [](Scene& s, UndoHistory& h) {
             h.push("step");
             grow(s, 2097);
             h.undo();
             h.redo();
             h.undo();
         }},
        {"a character's weight overrides, copied", addPaintedCharacter,
         [](Scene&, UndoHistory& h) { h.push("paint"); }},
        {"a character's weight overrides, moved in by an undo", addPaintedCharacter,
         [](Scene&, UndoHistory& h) {
             h.push("paint");
             h.undo();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene{"Level"};
        bool playing = false;
        std::string status;
        std::uint64_t selected = 0;
        UndoHistory history{UndoTarget{scene, playing, status, selected}};
        c.before(scene);
        c.steps(scene, history);
        const double counted = static_cast<double>(history.bytesHeld());
        ASSERT_GT(counted, 0.0);
        // What the history gives back when it lets its snapshots go.
        test::beginCountingAllocations();
        history.clear();
        test::endCountingAllocations();
        const double freed = static_cast<double>(-test::countedLiveBytes());
        EXPECT_NEAR(counted / freed, 1.0, 0.05) << "counted " << counted << ", held " << freed;
    }
}

} // namespace
} // namespace halvek
