// Whole-scene undo and redo: the cap, the memory budget, the play-mode guard,
// labels in the status line, selection repair, and undo/redo restoring the
// same scene file.
#include "editor/services/UndoHistory.h"

#include "engine/scene/SceneFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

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
        // Nothing is said until a step is really dropped.
        if (i < 64) {
            ASSERT_EQ(history.takeNotice(), "") << i;
        }
    }
    // The step the cap dropped is named; the status line stays the command's.
    EXPECT_EQ(history.takeNotice(), "Undo: zahozeno nejstarších kroků: 1 (limit 64 kroků): step 0");
    EXPECT_EQ(history.takeNotice(), "");
    EXPECT_EQ(status, "Ready");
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
    EXPECT_EQ(history.takeNotice(), "");  // undo and redo drop nothing

    // Pushes taken together (one frame's commands) each keep their notice.
    for (int i = 0; i < 10; ++i) history.push("more " + std::to_string(i));  // back to 64, none dropped
    EXPECT_EQ(history.takeNotice(), "");
    history.push("again");
    history.push("once more");
    EXPECT_EQ(history.takeNotice(), "Undo: zahozeno nejstarších kroků: 1 (limit 64 kroků): step 1 | "
                                    "Undo: zahozeno nejstarších kroků: 1 (limit 64 kroků): step 2");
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


// A scene of `count` entities that own heap beyond their records.
Scene crowdedScene(int count) {
    Scene s("A level whose name is longer than a short string");
    for (int i = 0; i < count; ++i) {
        Entity& e = s.createEntity("Crate number " + std::to_string(i) + " of the crowded level");
        e.mesh = MeshComponent{"assets/models/crate_" + std::to_string(i % 7) + ".glb"};
        e.material.emplace().textures[0] = "assets/textures/crate_bc1_" + std::to_string(i) + ".dds";
        if (i % 10 == 0) {
            CharacterComponent& c = e.character.emplace();
            c.rigSource = "assets/models/hero_rig_with_a_long_name.glb";
            c.skinSlots = {"body", "a cape with a long slot name"};
            c.weightOverrides.assign(40, WeightOverride{});
        }
        if (i % 25 == 0)
            e.trigger.emplace().actions.push_back({TriggerActionKind::PlayAudio, 0, "sounds/ding_long_name.wav", "ding"});
    }
    return s;
}

// The estimate is what the allocator really hands out for a copy, so that the
// budget means bytes of memory.
TEST(UndoSnapshotBytes, MatchTheHeapACopyTakes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no malloc statistics";
#else
    const Scene source = crowdedScene(2000);
    // Small blocks come from the heap, the entity list from a mapping of its own.
    const auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    malloc_trim(0);
    const std::size_t before = inUse();
    auto copy = std::make_unique<Scene>(source);
    const std::size_t after = inUse();
    const double taken = static_cast<double>(after - before);
    const double estimate = static_cast<double>(sceneSnapshotBytes(*copy));
    EXPECT_NEAR(estimate / taken, 1.0, 0.05) << "estimate " << estimate << " heap " << taken;
#endif
}

// A history whose budget holds three snapshots of the scene.
class UndoBudgetTest : public UndoHistoryTest {
protected:
    void SetUp() override {
        scene = crowdedScene(300);
        // Holding no spare room, the scene an undo moves away weighs what a
        // snapshot of it does.
        scene.entities().shrink_to_fit();
        snapshot = sceneSnapshotBytes(scene);
        budgeted = std::make_unique<UndoHistory>(UndoTarget{scene, playing, status, selected}, snapshot * 7 / 2);
    }

    // One recorded change: the label, then the entity moves.
    void step(int i) {
        budgeted->push("step " + std::to_string(i));
        scene.entities()[static_cast<std::size_t>(i)].transform.position.x += 10.0f;
    }

    std::string mebibytes() const { return std::to_string(budgeted->memoryBudget() >> 20) + " MiB"; }

    std::size_t snapshot = 0;
    std::unique_ptr<UndoHistory> budgeted;
};

TEST_F(UndoBudgetTest, OldestStepsGoFirstAndTheStatusLineSaysSo) {
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        texts.push_back(sceneText(scene));
        step(i);
    }
    EXPECT_EQ(budgeted->takeNotice(), "");  // three fit: nothing dropped, nothing said
    for (int i = 3; i < 6; ++i) {
        texts.push_back(sceneText(scene));
        step(i);
        // The notice waits for the caller; the status line is the command's own.
        EXPECT_EQ(budgeted->takeNotice(), "Undo: zahozeno nejstarších kroků: 1 (limit paměti " + mebibytes() + ")");
        EXPECT_EQ(budgeted->takeNotice(), "");
        EXPECT_EQ(status, "Ready");
        EXPECT_LE(budgeted->bytesHeld(), budgeted->memoryBudget());
    }
    const std::string latest = sceneText(scene);
    ASSERT_EQ(budgeted->undoLabels.size(), 3u);
    EXPECT_EQ(budgeted->undoLabels.front(), "step 3");

    // What is left still undoes and redoes exactly.
    for (int i = 5; i >= 3; --i) {
        budgeted->undo();
        EXPECT_EQ(sceneText(scene), texts[static_cast<std::size_t>(i)]) << i;
        EXPECT_LE(budgeted->bytesHeld(), budgeted->memoryBudget());
    }
    EXPECT_FALSE(budgeted->canUndo());
    for (int i = 0; i < 3; ++i) budgeted->redo();
    EXPECT_EQ(sceneText(scene), latest);
}

// An undo moves the current scene to the redo side; when that scene is larger
// than the snapshot it replaces, older undo steps make room, never the scene
// just moved away from (even one over the whole budget).
TEST_F(UndoBudgetTest, UndoOfAGrowingChangeKeepsTheSceneItLeft) {
    step(0);
    step(1);
    step(2);
    for (int i = 0; i < 1000; ++i) scene.createEntity("Added with a name longer than short " + std::to_string(i));
    const std::string grown = sceneText(scene);
    budgeted->undo();
    EXPECT_TRUE(budgeted->undoScenes.empty());
    ASSERT_EQ(budgeted->redoScenes.size(), 1u);
    budgeted->redo();
    EXPECT_EQ(sceneText(scene), grown);
}

TEST_F(UndoBudgetTest, SceneLargerThanTheBudgetEndsTheHistory) {
    step(0);
    step(1);
    for (int i = 0; i < 1000; ++i) scene.createEntity("Added with a name longer than short " + std::to_string(i));
    budgeted->push("too large");
    EXPECT_TRUE(budgeted->undoScenes.empty());
    EXPECT_TRUE(budgeted->undoLabels.empty());
    EXPECT_EQ(budgeted->bytesHeld(), 0u);
    EXPECT_EQ(budgeted->takeNotice(),
              "Undo: krok neuložen, scéna přesahuje limit paměti " + mebibytes() + " (historie zahozena)");
}

// The changed mark follows undo and redo in their own step, on a scene far
// larger than one frame's look: back to the revision last saved it goes,
// anywhere else it comes, also when the save was made after an undo.
TEST_F(UndoHistoryTest, TheMarkGoesInTheStepThatUndoesBackToTheSavedScene) {
    for (std::size_t i = 0; i < kEntitiesPerFrame * 4; ++i) add("E" + std::to_string(i), 0.0f);
    SceneChanges changes;
    history.reportEditsTo(&changes);
    const auto refresh = [&] { refreshSceneChanges(changes, scene); };
    markSceneSaved(changes, scene);

    history.push("Vytvořit entitu");
    add("Lamp", 3.0f);
    refresh();
    history.push("Posun");
    scene.entities()[0].transform.position.x = 9.0f;
    refresh();
    ASSERT_TRUE(changes.unsaved);

    history.undo();
    EXPECT_TRUE(changes.unsaved) << "one step back is still the lamp";
    history.undo();
    EXPECT_FALSE(changes.unsaved) << "back to the saved scene";
    refresh();
    EXPECT_FALSE(changes.unsaved) << "the restored entity count is no edit";
    history.redo();
    EXPECT_TRUE(changes.unsaved);
    // Saved one step in: the end of the history and its start both differ.
    markSceneSaved(changes, scene);
    history.redo();
    EXPECT_TRUE(changes.unsaved);
    history.undo();
    EXPECT_FALSE(changes.unsaved);
    history.undo();
    EXPECT_TRUE(changes.unsaved);
    // A field edit made in place between pushes is a revision of its own:
    // undoing the push after it does not reach the saved scene.
    history.redo();
    scene.entities()[1].name = "Moved by hand";
    noteSceneEdit(changes);
    history.push("Smazat entitu");
    scene.removeEntity(scene.entities().back().id);
    history.undo();
    EXPECT_TRUE(changes.unsaved);
    EXPECT_TRUE(sceneHasUnsavedChanges(changes, scene));
}

} // namespace
} // namespace halvek
