// Whole-scene undo and redo: the cap, the play-mode guard, labels in the
// status line, selection repair, and undo/redo restoring the same scene file.
#include "editor/services/UndoHistory.h"

#include "engine/scene/SceneFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace halvek {
namespace {

class UndoHistoryTest : public ::testing::Test {
protected:
    // The scene as written to a ".fwscene" file.
    std::string sceneText(const Scene& s) {
        const auto path = dir / ("scene" + std::to_string(++files) + ".fwscene");
        saveScene(s, path);
        return test::readFile(path);
    }

    Entity& add(const std::string& name, float x) {
        Entity& e = scene.createEntity(name);
        e.transform.position = {x, 1.0f, -2.0f};
        e.mesh = MeshComponent{"meshes/" + name + ".glb"};
        return e;
    }

    test::TempDir dir;
    int files = 0;
    Scene scene{"Level"};
    bool playing = false;
    std::string status = "Ready";
    std::uint64_t selected = 0;
    UndoHistory history{UndoTarget{scene, playing, status, selected}};
};

TEST_F(UndoHistoryTest, UndoThenRedoRestoresTheSameSceneFile) {
    add("Rock", 1.0f);
    add("Tree", 2.0f);
    const std::string before = sceneText(scene);

    history.push("Vytvořit entitu");
    Entity& e = add("Lamp", 3.0f);
    e.material = MaterialComponent{};
    scene.entities()[0].transform.rotationDegrees.y = 45.0f;
    scene.world.timeOfDayHours = 19.5f;
    const std::string after = sceneText(scene);
    ASSERT_NE(before, after);

    history.undo();
    EXPECT_EQ(sceneText(scene), before);
    EXPECT_EQ(status, "Undo: Vytvořit entitu");
    history.redo();
    EXPECT_EQ(sceneText(scene), after);
    EXPECT_EQ(status, "Redo: Vytvořit entitu");
    // The id counter travels with the snapshot too.
    EXPECT_EQ(scene.createEntity("Next").id, 4u);
}

TEST_F(UndoHistoryTest, LabelsTravelWithTheirChange) {
    history.push("A");
    add("One", 1.0f);
    const std::string beforeB = sceneText(scene);
    history.push("B");
    add("Two", 2.0f);
    const std::string withB = sceneText(scene);

    history.undo();
    EXPECT_EQ(sceneText(scene), beforeB);
    EXPECT_EQ(status, "Undo: B");
    ASSERT_EQ(history.undoLabels.size(), 1u);
    EXPECT_EQ(history.undoLabels.back(), "A");
    ASSERT_EQ(history.redoLabels.size(), 1u);
    EXPECT_EQ(history.redoLabels.back(), "B");

    history.redo();
    EXPECT_EQ(sceneText(scene), withB);
    EXPECT_EQ(status, "Redo: B");
    EXPECT_EQ(history.undoLabels.back(), "B");
    EXPECT_TRUE(history.redoScenes.empty());
    EXPECT_TRUE(history.redoLabels.empty());
}

TEST_F(UndoHistoryTest, PushCapsTheHistoryAtSixtyFour) {
    for (int i = 0; i < 65; ++i) {
        const std::string number = std::to_string(i);
        history.push("step " + number);
        add("E" + number, static_cast<float>(i));
    }
    ASSERT_EQ(history.undoScenes.size(), 64u);
    ASSERT_EQ(history.undoLabels.size(), 64u);
    EXPECT_EQ(history.undoLabels.front(), "step 1");
    EXPECT_EQ(history.undoScenes.front().entities().size(), 1u);

    // Undo and redo only move entries: the total never passes the cap.
    for (int i = 0; i < 10; ++i) {
        history.undo();
    }
    EXPECT_EQ(history.undoScenes.size() + history.redoScenes.size(), 64u);
    EXPECT_EQ(history.undoLabels.size(), history.undoScenes.size());
    EXPECT_EQ(history.redoLabels.size(), history.redoScenes.size());
}

TEST_F(UndoHistoryTest, PlayModeAndEmptyQueuesChangeNothing) {
    history.undo();
    history.redo();
    EXPECT_EQ(status, "Ready");

    history.push("A");
    add("One", 1.0f);
    history.push("B");
    add("Two", 2.0f);
    history.undo();  // one entry on each side now
    status = "Ready";
    const std::string current = sceneText(scene);

    playing = true;
    history.push("while playing");
    history.undo();
    history.redo();
    EXPECT_EQ(history.undoScenes.size(), 1u);
    EXPECT_EQ(history.redoScenes.size(), 1u);
    EXPECT_EQ(history.undoLabels.back(), "A");
    EXPECT_EQ(history.redoLabels.back(), "B");
    EXPECT_EQ(sceneText(scene), current);
    EXPECT_EQ(status, "Ready");
}

TEST_F(UndoHistoryTest, PushAfterUndoEmptiesTheRedoSide) {
    history.push("A");
    add("One", 1.0f);
    history.undo();
    ASSERT_EQ(history.redoScenes.size(), 1u);
    history.push("C");
    EXPECT_TRUE(history.redoScenes.empty());
    EXPECT_TRUE(history.redoLabels.empty());
    EXPECT_EQ(history.undoScenes.size(), 1u);
}

struct SelectionCase {
    const char* name;
    int entitiesBefore;        // entities in the scene that gets restored
    bool selectNewEntity;      // select an entity that only exists after the push
    std::uint64_t expected;    // selection after undo (0 = none)
};

TEST_F(UndoHistoryTest, SelectionIsRepairedAfterUndo) {
    const SelectionCase cases[] = {
        {"missing entity selects the first", 2, true, 1},
        {"empty restored scene selects none", 0, true, 0},
        {"nothing selected stays unselected", 2, false, 0},
        {"an entity that still exists stays selected", 2, false, 2},
    };
    for (const SelectionCase& c : cases) {
        scene = Scene("Level");
        history.clear();
        for (int i = 0; i < c.entitiesBefore; ++i) {
            add("Old" + std::to_string(i), 0.0f);
        }
        history.push("Vytvořit entitu");
        const std::uint64_t fresh = add("Fresh", 5.0f).id;
        selected = c.selectNewEntity ? fresh : c.expected;
        history.undo();
        EXPECT_EQ(selected, c.expected) << c.name;
    }
}

TEST_F(UndoHistoryTest, FixSelectionKeepsValidIds) {
    add("A", 0.0f);
    add("B", 0.0f);
    selected = 2;
    history.fixSelection();
    EXPECT_EQ(selected, 2u);
    selected = 99;
    history.fixSelection();
    EXPECT_EQ(selected, 1u);
}

} // namespace
} // namespace halvek
