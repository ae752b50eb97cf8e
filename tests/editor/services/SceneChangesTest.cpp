// Unsaved changes of the open scene: what counts as a change (what Save would
// write differently), what does not (the running clock of the day-night
// cycle), and how often a large scene is looked at.
#include "editor/services/SceneChanges.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace halvek {
namespace {

Scene level() {
    Scene scene("Level");
    Entity& rock = scene.createEntity("Rock");
    rock.transform.position = {1.0f, 2.0f, 3.0f};
    rock.mesh = MeshComponent{"assets/models/rock.obj"};
    scene.createEntity("Lamp");
    return scene;
}

TEST(SceneChanges, EveryEditThatSaveWouldWriteCounts) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> edit;
        bool unsaved;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Scene&) {}, false},
        {"moved", [](Scene& s) { s.entities()[0].transform.position.x += 0.5f; }, true},
        {"renamed", [](Scene& s) { s.entities()[1].name = "Lantern"; }, true},
        {"component", [](Scene& s) { s.entities()[1].material = MaterialComponent{}; }, true},
        {"created", [](Scene& s) { s.createEntity("Entity"); }, true},
        {"removed", [](Scene& s) { s.removeEntity(s.entities()[0].id); }, true},
        {"scene name", [](Scene& s) { s.setName("Other"); }, true},
        {"world", [](Scene& s) { s.world.sunIntensity += 0.25f; }, true},
        {"time of day, cycle off", [](Scene& s) {
             s.world.dayNightCycle = false;
             s.world.timeOfDayHours += 1.0f;
         }, true},
        // The cycle moves the clock every frame by itself.
        {"time of day, cycle on", [](Scene& s) {
             s.world.dayNightCycle = true;
             s.world.timeOfDayHours += 1.0f;
         }, false},
        // Changed and changed back: the scene is as saved.
        {"undone by hand", [](Scene& s) {
             s.entities()[0].name = "Boulder";
             s.entities()[0].name = "Rock";
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = level();
        scene.world.dayNightCycle = true;
        SceneChanges changes;
        markSceneSaved(changes, scene);
        EXPECT_FALSE(sceneHasUnsavedChanges(changes, scene));
        c.edit(scene);
        EXPECT_EQ(sceneHasUnsavedChanges(changes, scene), c.unsaved);
        EXPECT_EQ(changes.unsaved, c.unsaved);
        markSceneSaved(changes, scene);
        EXPECT_FALSE(sceneHasUnsavedChanges(changes, scene));
    }
}

// The title's look costs a frame the text of at most kEntitiesPerLook
// entities on average: a larger scene is looked at every so many frames,
// while a small one is looked at in every frame.
TEST(SceneChanges, LargeScenesAreLookedAtLessOften) {
    for (const std::size_t entities : {std::size_t{3}, kEntitiesPerLook * 3 + 5}) {
        SCOPED_TRACE(entities);
        Scene scene("Big");
        for (std::size_t i = 0; i < entities; ++i) scene.createEntity("E");
        SceneChanges changes;
        markSceneSaved(changes, scene);
        scene.createEntity("Edit");
        int framesUntilSeen = 0;
        for (; framesUntilSeen < 10 && !changes.unsaved; ++framesUntilSeen) refreshSceneChanges(changes, scene);
        EXPECT_EQ(framesUntilSeen, 1);  // a change right after a save is seen at once
        markSceneSaved(changes, scene);
        refreshSceneChanges(changes, scene);  // looks, then waits
        scene.createEntity("Later");
        framesUntilSeen = 0;
        for (; framesUntilSeen < 10 && !changes.unsaved; ++framesUntilSeen) refreshSceneChanges(changes, scene);
        EXPECT_EQ(framesUntilSeen, entities < kEntitiesPerLook ? 1 : 4);
    }
}

} // namespace
} // namespace halvek
