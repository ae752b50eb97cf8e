// Duplicate, remove and snap of the hierarchy's row menu (remove is also the
// viewport menu's): one undo step each, sounds stopped with the entity.
#include "editor/commands/EntityCommands.h"

#include <gtest/gtest.h>

#include "editor/play/PlayMode.h"
#include "editor/state/EditorState.h"

namespace halvek {
namespace {

// Duplication names the copy "<name> Copy", shifts it by one in x and z (2,3,4 becomes 3,3,5),
// keeps the mesh, selects it, and takes exactly one undo step that removes it again.
TEST(EntityCommands, DuplicateBesideTakesOneUndoStep) {
    EditorState state;
    Entity& rock = state.scene.createEntity("Rock");
    rock.transform.position = glm::vec3(2.0f, 3.0f, 4.0f);
    rock.mesh = MeshComponent{"rock.obj", 0, true};
    // The id is kept because `rock` may dangle once the entity list grows.
    const std::uint64_t rockId = rock.id;
    // Fill the list to its capacity, so the copy moves it.
    while (state.scene.entities().size() < state.scene.entities().capacity()) state.scene.createEntity("Filler");

    // The source is copied even though appending the copy moves the list's storage.
    duplicateEntityBeside(state, rockId);
    const Entity& copy = state.scene.entities().back();
    EXPECT_EQ(copy.name, "Rock Copy");
    EXPECT_EQ(copy.transform.position, glm::vec3(3.0f, 3.0f, 5.0f));
    ASSERT_TRUE(copy.mesh.has_value());
    EXPECT_EQ(state.selectedEntityId, copy.id);
    EXPECT_EQ(state.statusText, "Entita duplikována");
    ASSERT_EQ(state.undoHistory.undoLabels.size(), 1u);
    EXPECT_EQ(state.undoHistory.undoLabels.back(), "Duplikovat entitu");
    state.undoHistory.undo();
    EXPECT_EQ(state.scene.findEntity(copy.id), nullptr);

    // An unknown id changes nothing and records no undo step.
    duplicateEntityBeside(state, 999);
    EXPECT_EQ(state.undoHistory.undoLabels.size(), 0u) << "a missing entity takes no step";
}

// Removal runs both with the entity selected and with another one selected, since the selection is
// cleared only in the first case.
TEST(EntityCommands, RemoveFromWorld) {
    struct Case {
        const char* what;
        bool removeSelected;
    };
    for (const Case c : {Case{"the selection", true}, Case{"another entity", false}}) {
        SCOPED_TRACE(c.what);
        EditorState state;
        const std::uint64_t bell = state.scene.createEntity("Bell").id;
        const std::uint64_t other = state.scene.createEntity("Other").id;
        state.selectedEntityId = c.removeSelected ? bell : other;
        queueAudioRequest(state.pendingAudio, bell, "bell.wav", 1, 0, 1, 1, false, true, {}, 1, 24);
        queueAudioRequest(state.pendingAudio, other, "other.wav", 1, 0, 1, 1, false, true, {}, 1, 24);
        state.activeVoices[bell] = 77;  // a voice id the engine does not know: stopping it is harmless

        // Removal drops the entity's active voice and its queued audio requests, leaves the other
        // entity's request queued, and takes one undo step.
        removeEntityFromWorld(state, bell);
        EXPECT_EQ(state.scene.findEntity(bell), nullptr);
        EXPECT_EQ(state.selectedEntityId, c.removeSelected ? 0u : other);
        EXPECT_EQ(state.statusText, "Entita odebrána ze světa");
        EXPECT_EQ(state.activeVoices.count(bell), 0u);
        ASSERT_EQ(state.pendingAudio.size(), 1u);
        EXPECT_EQ(state.pendingAudio.front().entityId, other);
        ASSERT_EQ(state.undoHistory.undoLabels.size(), 1u);
        EXPECT_EQ(state.undoHistory.undoLabels.back(), "Odebrat entitu");
        state.undoHistory.undo();
        EXPECT_NE(state.scene.findEntity(bell), nullptr) << "one undo brings it back";
    }
}

// With zero height amplitude the terrain is flat at its entity's y of 2.5, so the entity at x=1
// snaps down to 2.5, the one at x=100 keeps 9, and snapping records no undo step.
TEST(EntityCommands, SnapToTerrainOnlyOverTerrain) {
    EditorState state;
    Entity& ground = state.scene.createEntity("Ground");
    TerrainComponent terrain;
    terrain.heightAmplitude = 0.0f;
    ground.terrain = terrain;
    ground.transform.position = glm::vec3(0.0f, 2.5f, 0.0f);
    const std::uint64_t onId = state.scene.createEntity("On").id;
    const std::uint64_t offId = state.scene.createEntity("Off").id;
    state.scene.findEntity(onId)->transform.position = glm::vec3(1.0f, 9.0f, 1.0f);
    state.scene.findEntity(offId)->transform.position = glm::vec3(100.0f, 9.0f, 1.0f);
    snapEntityToTerrain(state, onId);
    snapEntityToTerrain(state, offId);
    EXPECT_FLOAT_EQ(state.scene.findEntity(onId)->transform.position.y, 2.5f);
    EXPECT_FLOAT_EQ(state.scene.findEntity(offId)->transform.position.y, 9.0f);
    EXPECT_TRUE(state.undoHistory.undoLabels.empty());
}

} // namespace
} // namespace halvek
