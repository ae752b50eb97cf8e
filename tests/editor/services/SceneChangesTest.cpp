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

// The title's look goes through at most kEntitiesPerFrame entities a frame:
// a small scene is looked at whole every frame, a large one over several, and
// either way the look ends with what a whole look finds.
TEST(SceneChanges, TheTitlesLookSpreadsOverFrames) {
    for (const std::size_t entities : {std::size_t{3}, kEntitiesPerFrame * 3 + 5}) {
        SCOPED_TRACE(entities);
        Scene scene("Big");
        for (std::size_t i = 0; i < entities; ++i) scene.createEntity("E");
        SceneChanges changes;
        markSceneSaved(changes, scene);
        const int framesPerLook = entities < kEntitiesPerFrame ? 1 : 4;
        const auto framesUntil = [&](bool unsaved) {
            int frames = 0;
            while (frames < 20 && changes.unsaved != unsaved) {
                refreshSceneChanges(changes, scene);
                ++frames;
            }
            return frames;
        };
        scene.entities()[1].name = "Edited";  // an edit early in the list
        EXPECT_EQ(framesUntil(true), framesPerLook);
        scene.entities()[1].name = "E";  // undone by hand
        EXPECT_EQ(framesUntil(false), framesPerLook);
        // A look cut short by a removal, then the next one, find the change.
        refreshSceneChanges(changes, scene);
        scene.removeEntity(scene.entities().back().id);
        EXPECT_LE(framesUntil(true), 2 * framesPerLook);
        EXPECT_TRUE(sceneHasUnsavedChanges(changes, scene));
    }
}

} // namespace
} // namespace halvek
