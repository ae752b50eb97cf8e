// Unsaved changes of the open scene: what counts as a change (what Save would
// write differently), what does not (the running clock of the day-night
// cycle), and when the title's mark comes and goes on a large scene.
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

// The title's mark comes in the frame of a reported edit whatever the
// scene's size; the look that decides whether it may go runs only after an
// edit, through at most kEntitiesPerFrame entities a frame, and starts again
// when an edit comes while it runs.
TEST(SceneChanges, TheMarkFollowsReportedEditsAndTheLookOnlyTakesItAway) {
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
        // Unchanged: no look runs.
        refreshSceneChanges(changes, scene);
        EXPECT_FALSE(changes.looking);

        noteSceneEdit(changes);
        scene.entities()[1].name = "Edited";
        EXPECT_TRUE(changes.unsaved);
        // The look finds the scene changed: the mark stays, and no look runs
        // again until the next edit.
        for (int i = 0; i < framesPerLook; ++i) refreshSceneChanges(changes, scene);
        EXPECT_TRUE(changes.unsaved);
        EXPECT_FALSE(changes.looking);
        refreshSceneChanges(changes, scene);
        EXPECT_FALSE(changes.looking);

        noteSceneEdit(changes);
        scene.entities()[1].name = "E";  // undone by hand
        EXPECT_EQ(framesUntil(false), framesPerLook);

        // An edit while a look runs starts it again: the mark goes only after
        // a whole look that saw the scene as its file.
        noteSceneEdit(changes);
        scene.entities().back().name = "Late";
        refreshSceneChanges(changes, scene);
        noteSceneEdit(changes);
        scene.entities().back().name = "E";
        EXPECT_EQ(framesUntil(false), framesPerLook);

        // A count that changed is an edit, even one nobody reported.
        scene.removeEntity(scene.entities().back().id);
        refreshSceneChanges(changes, scene);
        EXPECT_TRUE(changes.unsaved);
        EXPECT_TRUE(sceneHasUnsavedChanges(changes, scene));
    }
}

} // namespace
} // namespace halvek
