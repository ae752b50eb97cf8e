// The ways out of a scene with unsaved changes in whole editor frames: the
// title's mark, the question before closing the window, File > Exit, File >
// Open and a scene double-clicked in the Asset Browser, each of its answers
// and the ways it fails (a save that fails, Escape, a question closed by
// other means), Save through the save dialog for a scene
// without a file, and play mode counting the scene as it was authored.
#include "editor/frame/UnsavedChangesPrompt.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/commands/SceneCommands.h"
#include "editor/frame/EditorFrame.h"
#include "editor/play/PlayMode.h"
#include "engine/scene/SceneFile.h"
#include "engine/scene/SceneFormat.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/ItemSearch.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;
using test::EditorHarness;

// The starter scene: two entities and a player start, the day-night cycle on
// (its clock runs by itself and is no change).
std::string starterText() {
    Scene scene("Level");
    scene.createEntity("Rock").transform.position = {1.0f, 0.0f, 2.0f};
    scene.createEntity("PlayerStart").playerStart = PlayerStartComponent{true, true, 1.68f};
    scene.world.dayNightCycle = true;
    return writeSceneText(scene);
}

// Another scene, in the asset folder so that the Asset Browser lists it.
void writeOtherScene(const fs::path& root) {
    Scene other("Other");
    other.createEntity("Other A");
    other.createEntity("Other B");
    other.createEntity("Other C");
    saveScene(other, root / "assets" / "other.fwscene");
}

class UnsavedChanges : public testing::Test {
protected:
    UnsavedChanges()
        : editor([](const fs::path& root) {
              test::writeFile(root / "samples" / "Starter.fwscene", starterText());
              writeOtherScene(root);
          }) {
        editor.frame();
    }

    EditorState& state() { return editor.state(); }
    fs::path starterPath() { return editor.root() / "samples" / "Starter.fwscene"; }
    fs::path otherPath() { return editor.root() / "assets" / "other.fwscene"; }
    std::string saved() { return test::readFile(starterPath()); }

    // An edit as the Entity menu makes it: an undo step, then the entity.
    void edit() {
        state().undoHistory.push("Vytvořit entitu");
        state().scene.createEntity("Edited");
        editor.frame();
    }

    bool promptShown() { return test::windowShown(kUnsavedChangesPromptWindow); }

    // Presses a button of the question; the frame's result.
    bool answer(const char* button) {
        test::pressNextFrame(test::itemId(kUnsavedChangesPromptWindow, {}, button));
        return editor.frame();
    }

    // Double-clicks the other scene's tile in the Asset Browser.
    bool doubleClickOtherScene() {
        const auto it = std::find_if(state().assets.begin(), state().assets.end(),
                                     [&](const AssetEntry& asset) { return asset.path == otherPath(); });
        if (it == state().assets.end()) return false;
        const int index = static_cast<int>(it - state().assets.begin());
        ImGuiWindow* files = test::findWindowContaining("##AssetFiles");
        if (files == nullptr) return false;
        // The tile's button: in the grid's table, under the asset's index.
        const ImGuiID grid = ImHashStr("##AssetGrid", 0, files->ID);
        const ImGuiID tile = ImHashStr("[SCENE]", 0, ImHashData(&index, sizeof(index), grid));
        const auto frame = [&] { editor.frame(); };
        if (test::findItemByHover(files, tile, frame).x < 0.0f) return false;
        test::clickInPlace(frame);
        test::clickInPlace(frame);
        return true;
    }

    EditorHarness editor;
};

TEST_F(UnsavedChanges, TitleNamesTheSceneAndMarksChanges) {
    const auto title = [&] { return editor.lastFrame().windowTitle; };
    EXPECT_EQ(title(), "Halvek Engine 0.2 | Ferrowind | Starter.fwscene | EDIT | 2 entities | terrain resident 0");
    edit();
    EXPECT_EQ(title(), "Halvek Engine 0.2 | Ferrowind | Starter.fwscene* | EDIT | 3 entities | terrain resident 0");
    // Undone, the scene is the saved one again.
    state().undoHistory.undo();
    editor.frame();
    EXPECT_EQ(title().find('*'), std::string::npos) << title();
    state().undoHistory.redo();
    editor.frame();
    saveSceneAs(state(), state().scenePath);
    editor.frame();
    EXPECT_EQ(title().find('*'), std::string::npos) << title();
    // Play mode's own changes are not the scene's.
    startPlayMode(state());
    state().scene.entities()[0].transform.position.y -= 3.0f;
    editor.frame();
    EXPECT_NE(title().find("Starter.fwscene | PLAY"), std::string::npos) << title();
}

// Closing the window, File > Exit and File > Open with unsaved changes ask
// first; each answer leaves the file and the scene as it says.
TEST_F(UnsavedChanges, EveryWayOutAsksAndEachAnswerDoesWhatItSays) {
    struct Way {
        const char* name;
        std::function<bool(EditorHarness&)> start;  // the frame's result
        bool exits;
    };
    const auto openMenuItem = [](EditorHarness& e, const char* menu, const char* item) {
        test::pressNextFrame(test::itemId("##MainMenuBar", {"##menubar"}, menu));
        e.frame();
        ImGuiContext& g = *ImGui::GetCurrentContext();
        const std::string window = g.OpenPopupStack.empty() ? "" : g.OpenPopupStack.back().Window->Name;
        test::pressNextFrame(test::itemId(window.c_str(), {}, item));
        return e.frame();
    };
    const Way ways[] = {
        {"close box",
         [](EditorHarness& e) {
             InputState input;
             input.closeRequested = true;
             return e.frame(input);
         },
         true},
        {"File > Exit", [&](EditorHarness& e) { return openMenuItem(e, "Soubor", "Ukončit"); }, true},
        {"File > Open",
         [&](EditorHarness& e) {
             const std::string chosen = otherPath().string();
             const char* list[] = {chosen.c_str(), nullptr};
             onFileDialogResult(&e.state().openSceneDialog, list, 0);
             return e.frame();
         },
         false},
        {"Asset Browser double-click",
         [&](EditorHarness& e) {
             EXPECT_TRUE(doubleClickOtherScene());
             return e.frame();
         },
         false},
    };
    for (const Way& way : ways) {
        for (const char* button : {"Save", "Don't save", "Cancel"}) {
            SCOPED_TRACE(std::string(way.name) + " / " + button);
            const std::string before = saved();
            // Nothing unsaved: the way out is taken without a question.
            if (way.exits) {
                EXPECT_FALSE(way.start(editor));
                EXPECT_FALSE(promptShown());
            }
            edit();
            const std::size_t edited = state().scene.entities().size();
            EXPECT_TRUE(way.start(editor));
            ASSERT_TRUE(promptShown());
            EXPECT_EQ(unsavedChangesQuestion(state()), "Save changes to Starter.fwscene?");
            EXPECT_EQ(state().scene.entities().size(), edited);
            EXPECT_EQ(saved(), before);
            // While it waits, the shortcuts do nothing.
            editor.setCtrl(true);
            editor.setKey('Z', true);
            editor.frame();
            editor.setKey('Z', false);
            editor.setCtrl(false);
            EXPECT_EQ(state().scene.entities().size(), edited);

            const bool goesOn = answer(button);
            const std::string choice = button;
            EXPECT_EQ(goesOn, choice == "Cancel" || !way.exits);
            if (choice == "Save") {
                EXPECT_EQ(loadScene(starterPath()).entities().size(), edited);
            } else {
                EXPECT_EQ(saved(), before);
            }
            if (choice == "Cancel") {
                EXPECT_EQ(state().scene.entities().size(), edited);
                EXPECT_EQ(state().scenePath, starterPath());
                EXPECT_TRUE(state().undoHistory.canUndo());
                EXPECT_TRUE(editor.frame());
                EXPECT_FALSE(promptShown());
            } else if (!way.exits) {
                EXPECT_EQ(state().scenePath, otherPath());
                EXPECT_EQ(state().scene.entities().size(), 3u);
            }
            // The next case starts from the starter scene as it is on disk.
            openScene(state(), starterPath());
            editor.frame();
            EXPECT_EQ(state().leave.kind, LeaveKind::None);
        }
    }
}

// Answers that do not go through: a Save that fails keeps the editor open
// with the edits and says why; Escape is Cancel; a question closed by
// anything but its buttons is Cancel too. None leaves a way out waiting: the
// next close asks again.
TEST_F(UnsavedChanges, AnswersThatDoNotGoThroughKeepTheEditorAndTheEdits) {
    struct Case {
        const char* name;
        std::function<bool()> answer;  // the frame's result
        const char* status;            // how the status line starts
    };
    const Case cases[] = {
        {"a Save that fails",
         [&] {
             // The scene's file became a folder: nothing can be written there.
             const fs::path folder = editor.root() / "folder.fwscene";
             fs::create_directories(folder);
             state().scenePath = folder;
             return answer("Save");
         },
         "Uložení selhalo: "},
        {"Escape",
         [&] {
             editor.setKey(test::kHarnessEscapeKey, true);
             const bool goesOn = editor.frame();
             editor.setKey(test::kHarnessEscapeKey, false);
             return goesOn;
         },
         "Cancelled"},
        {"closed by other means",
         [&] {
             ImGui::ClosePopupToLevel(0, false);
             return editor.frame();
         },
         "Cancelled"},
    };
    InputState close;
    close.closeRequested = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = saved();
        edit();
        const std::size_t edited = state().scene.entities().size();
        EXPECT_TRUE(editor.frame(close));
        ASSERT_TRUE(promptShown());
        EXPECT_TRUE(c.answer());
        EXPECT_EQ(state().leave.kind, LeaveKind::None);
        EXPECT_EQ(state().statusText.rfind(c.status, 0), 0u) << state().statusText;
        EXPECT_EQ(state().scene.entities().size(), edited);
        EXPECT_TRUE(state().undoHistory.canUndo());
        EXPECT_EQ(saved(), before);
        EXPECT_TRUE(editor.frame());
        EXPECT_FALSE(promptShown());
        EXPECT_NE(editor.lastFrame().windowTitle.find("*"), std::string::npos);
        EXPECT_TRUE(editor.frame(close));
        EXPECT_TRUE(promptShown());
        EXPECT_TRUE(answer("Cancel"));
        openScene(state(), starterPath());
        editor.frame();
    }
}

// Save for a scene without a file asks for one through the save dialog; the
// way out goes on once the scene is saved there, and a cancelled dialog keeps
// everything.
TEST(UnsavedChangesWithoutAFile, SaveGoesThroughTheSaveDialog) {
    for (const bool chooseFile : {true, false}) {
        SCOPED_TRACE(chooseFile ? "file chosen" : "dialog cancelled");
        testing::internal::CaptureStderr();
        EditorHarness editor(
            [](const fs::path& root) { test::writeFile(root / "samples" / "Starter.fwscene", "junk"); });
        testing::internal::GetCapturedStderr();
        EditorState& state = editor.state();
        ASSERT_TRUE(state.scenePath.empty());
        editor.frame();
        state.scene.createEntity("Edited");
        InputState close;
        close.closeRequested = true;
        EXPECT_TRUE(editor.frame(close));
        EXPECT_EQ(unsavedChangesQuestion(state), "Save changes to Untitled?");
        test::pressNextFrame(test::itemId(kUnsavedChangesPromptWindow, {}, "Save"));
        EXPECT_TRUE(editor.frame());
        // The harness's dialog program answers at once, as a cancel; a choice
        // made by the user takes its place.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!saveDialogAnswered(state) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(saveDialogAnswered(state));
        const fs::path chosen = editor.root() / "mine.fwscene";
        if (chooseFile) {
            const std::string list = chosen.string();
            const char* answer[] = {list.c_str(), nullptr};
            onFileDialogResult(&state.saveSceneDialog, answer, 0);
        }
        EXPECT_EQ(editor.frame(), !chooseFile);
        EXPECT_EQ(fs::exists(chosen), chooseFile);
        if (chooseFile) {
            EXPECT_EQ(loadScene(chosen).entities().size(), state.scene.entities().size());
        }
        EXPECT_EQ(test::readFile(editor.root() / "samples" / "Starter.fwscene"), "junk");
        if (!chooseFile) {
            EXPECT_EQ(state.leave.kind, LeaveKind::None);
            EXPECT_TRUE(hasUnsavedChanges(state));
        }
    }
}

// In play mode the question is about the scene as authored: edits made
// before play count, what the simulation moves does not.
TEST_F(UnsavedChanges, PlayModeCountsTheAuthoredScene) {
    startPlayMode(state());
    state().scene.entities()[0].transform.position.y -= 3.0f;
    InputState close;
    close.closeRequested = true;
    EXPECT_FALSE(editor.frame(close));
    EXPECT_FALSE(promptShown());

    stopPlayMode(state());
    edit();
    startPlayMode(state());
    EXPECT_TRUE(editor.frame(close));
    EXPECT_TRUE(promptShown());
    // Play mode holds the mouse; the question lets go of it, or it could not be clicked.
    EXPECT_FALSE(editor.lastFrame().captureMouse);
    EXPECT_FALSE(answer("Save"));
    EXPECT_EQ(loadScene(starterPath()).entities().size(), 3u);
}

// Escape while the question is up answers the question, not the game: play
// mode goes on whatever becomes of the question.
TEST_F(UnsavedChanges, EscapeAtTheQuestionLeavesPlayModeRunning) {
    edit();
    startPlayMode(state());
    InputState close;
    close.closeRequested = true;
    EXPECT_TRUE(editor.frame(close));
    ASSERT_TRUE(promptShown());
    InputState escape;
    escape.escapePressed = true;
    EXPECT_TRUE(editor.frame(escape));
    EXPECT_TRUE(state().playing);
    EXPECT_TRUE(answer("Cancel"));
    EXPECT_TRUE(state().playing);
}

} // namespace
} // namespace halvek
