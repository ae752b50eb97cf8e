// The recovery file offered at start in whole editor frames: the status line
// and the Output tab name it, and each answer (Open it, Keep it for later,
// Delete it, Escape, the question closed some other way) leaves the scene,
// its file and the recovery file as it says.
#include "editor/frame/RecoveryPrompt.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/app/StartUp.h"
#include "editor/commands/SceneRecovery.h"
#include "editor/commands/SceneCommands.h"
#include "editor/frame/EditorFrame.h"
#include "engine/scene/SceneFile.h"
#include "engine/scene/SceneFormat.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;
using test::EditorHarness;

Scene level(int entities) {
    Scene scene("Level");
    for (int i = 0; i < entities; ++i) scene.createEntity("Rock " + std::to_string(i));
    scene.createEntity("PlayerStart").playerStart = PlayerStartComponent{true, true, 1.68f};
    return scene;
}

class RecoveryPrompt : public testing::Test {
protected:
    RecoveryPrompt()
        : editor([](const fs::path& root) {
              // No recovery folder of the machine's user takes part.
              ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
              const fs::path scene = root / "samples" / "Starter.fwscene";
              test::writeFile(scene, writeSceneText(level(2)));
              test::writeFile(root / "samples" / "Starter.recovery-20261215-140000.fwscene",
                              writeSceneText(level(3)));
              fs::last_write_time(scene, fs::last_write_time(scene) - std::chrono::hours(1));
          }) {}

    ~RecoveryPrompt() override { ::unsetenv("XDG_STATE_HOME"); }

    EditorState& state() { return editor.state(); }
    fs::path scenePath() { return editor.root() / "samples" / "Starter.fwscene"; }
    fs::path recoveryPath() { return editor.root() / "samples" / "Starter.recovery-20261215-140000.fwscene"; }
    bool promptShown() { return test::windowShown(kRecoveryPromptWindow); }
    bool answer(const char* button) {
        test::pressNextFrame(test::itemId(kRecoveryPromptWindow, {}, button));
        return editor.frame();
    }
    std::string title() { return editor.lastFrame().windowTitle; }

    EditorHarness editor;
};

TEST_F(RecoveryPrompt, EachAnswerLeavesTheFilesAsItSays) {
    struct Case {
        const char* name;
        std::function<void()> answer;
        bool opened;
        bool deleted;
        const char* status;  // how the status line starts
    };
    const Case cases[] = {
        {"Open it", [this] { answer("Open it"); }, true, false, "Opened the recovery file "},
        {"Keep it for later", [this] { answer("Keep it for later"); }, false, false, "Kept "},
        {"Delete it", [this] { answer("Delete it"); }, false, true, "Deleted the recovery file "},
        {"Escape",
         [this] {
             editor.setKey(test::kHarnessEscapeKey, true);
             editor.frame();
             editor.setKey(test::kHarnessEscapeKey, false);
         },
         false, false, "Kept "},
        {"closed by other means",
         [this] {
             ImGui::ClosePopupToLevel(0, false);
             editor.frame();
         },
         false, false, "Kept "},
    };
    const std::string saved = test::readFile(scenePath());
    const std::string recovered = test::readFile(recoveryPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(recoveryPath(), recovered);
        openScene(state(), scenePath());
        offerRecoveryFiles(state());
        ASSERT_TRUE(state().recoveryOffer);
        EXPECT_EQ(state().statusText, "A recovery file of Starter.fwscene is newer than the scene's file: " +
                                          recoveryPath().string());
        // Asked once a first frame has drawn the panels.
        editor.frame();
        editor.frame();
        ASSERT_TRUE(promptShown());
        EXPECT_EQ(state().outputLog.lines.back(), state().statusText);
        // While it waits, the shortcuts do nothing.
        editor.setCtrl(true);
        editor.setKey('S', true);
        editor.frame();
        editor.setKey('S', false);
        editor.setCtrl(false);
        EXPECT_EQ(test::readFile(scenePath()), saved);

        c.answer();
        EXPECT_FALSE(state().recoveryOffer);
        EXPECT_EQ(state().statusText.rfind(c.status, 0), 0u) << state().statusText;
        editor.frame();
        EXPECT_FALSE(promptShown());
        EXPECT_EQ(fs::exists(recoveryPath()), !c.deleted);
        // The scene's own file is never touched by the answer.
        EXPECT_EQ(test::readFile(scenePath()), saved);
        EXPECT_EQ(state().scenePath, scenePath());
        EXPECT_EQ(state().scene.entities().size(), c.opened ? 4u : 3u);
        EXPECT_EQ(title().find("Starter.fwscene*") != std::string::npos, c.opened) << title();
        if (c.opened) {
            // Save writes the scene's own file, never the recovery file.
            saveSceneAs(state(), state().scenePath);
            editor.frame();
            EXPECT_EQ(loadScene(scenePath()).entities().size(), 4u);
            EXPECT_EQ(test::readFile(recoveryPath()), recovered);
            EXPECT_EQ(title().find('*'), std::string::npos) << title();
            test::writeFile(scenePath(), saved);
            fs::last_write_time(scenePath(), fs::last_write_time(recoveryPath()) - std::chrono::hours(1));
        }
    }
}

// The scene's own unsaved work is not dropped for the recovered one.
TEST_F(RecoveryPrompt, OpenLeavesAnEditedSceneAsItIs) {
    offerRecoveryFiles(state());
    editor.frame();
    editor.frame();
    ASSERT_TRUE(promptShown());
    state().undoHistory.push("Vytvořit entitu");
    state().scene.createEntity("Edited");
    answer("Open it");
    EXPECT_FALSE(state().recoveryOffer);
    EXPECT_EQ(state().scene.entities().back().name, "Edited");
    EXPECT_NE(state().statusText.find("was not opened"), std::string::npos) << state().statusText;
    EXPECT_TRUE(fs::exists(recoveryPath()));
}

// Copies of every scene of the project are asked about at start, the
// starter's first, one question at a time. Open on another scene's copy opens
// it under that scene's file; a copy kept for later is asked about again at
// the next start although its scene was saved since; opening a scene asks
// about its newer copy there.
TEST(RecoveryPromptOfAProject, EveryScenesCopyIsAskedAboutInTurnAndKeptMeansKept) {
    EditorHarness editor([](const fs::path& root) {
        ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        const auto sceneWithCopy = [&](const fs::path& scene, int entities) {
            test::writeFile(scene, writeSceneText(level(1)));
            fs::last_write_time(scene, fs::last_write_time(scene) - std::chrono::hours(1));
            fs::path copy = scene.parent_path() / (scene.stem().string() + ".recovery-20261216-101500.fwscene");
            test::writeFile(copy, writeSceneText(level(entities)));
            // Half an hour ago: a save of the scene in the test is newer.
            fs::last_write_time(copy, fs::last_write_time(scene) + std::chrono::minutes(30));
        };
        sceneWithCopy(root / "samples" / "Starter.fwscene", 3);
        sceneWithCopy(root / "assets" / "scenes" / "sceneB.fwscene", 5);
        sceneWithCopy(root / "assets" / "scenes" / "sceneC.fwscene", 7);
    });
    EditorState& state = editor.state();
    const fs::path starter = editor.root() / "samples" / "Starter.fwscene";
    const fs::path sceneB = editor.root() / "assets" / "scenes" / "sceneB.fwscene";
    const fs::path sceneC = editor.root() / "assets" / "scenes" / "sceneC.fwscene";
    const auto copyOf = [](const fs::path& scene) {
        return scene.parent_path() / (scene.stem().string() + ".recovery-20261216-101500.fwscene");
    };
    const auto asked = [&] {
        editor.frame();
        return test::windowShown(kRecoveryPromptWindow) && state.recoveryOffer ? state.recoveryOffer->file : fs::path();
    };
    const auto answer = [&](const char* button) {
        test::pressNextFrame(test::itemId(kRecoveryPromptWindow, {}, button));
        editor.frame();
    };

    offerRecoveryFiles(state);
    EXPECT_EQ(state.statusText,
              "A recovery file of Starter.fwscene is newer than the scene's file: " + copyOf(starter).string());
    for (const fs::path& scene : {sceneB, sceneC})
        EXPECT_NE(std::find(state.outputLog.lines.begin(), state.outputLog.lines.end(),
                            "A recovery file of " + scene.filename().string() +
                                " is newer than the scene's file: " + copyOf(scene).string()),
                  state.outputLog.lines.end())
            << scene;
    editor.frame();
    ASSERT_EQ(asked(), copyOf(starter));
    answer("Keep it for later");
    ASSERT_EQ(asked(), copyOf(sceneB));
    answer("Open it");
    EXPECT_EQ(state.scenePath, sceneB);
    EXPECT_EQ(state.scene.entities().size(), 6u);
    // The open scene now holds the recovered work: sceneC's copy is not
    // opened over it, and is kept for the next start.
    ASSERT_EQ(asked(), copyOf(sceneC));
    answer("Open it");
    EXPECT_FALSE(state.recoveryOffer);
    EXPECT_EQ(state.scene.entities().size(), 6u);
    EXPECT_NE(editor.lastFrame().windowTitle.find("sceneB.fwscene*"), std::string::npos)
        << editor.lastFrame().windowTitle;
    saveSceneAs(state, state.scenePath);
    EXPECT_EQ(loadScene(sceneB).entities().size(), 6u);

    // The starter saved after its copy was kept; the next start asks again
    // about it (as kept) and about sceneC's, not about sceneB's, opened and
    // older than its scene now.
    fs::last_write_time(starter, fs::last_write_time(copyOf(starter)) + std::chrono::minutes(5));
    state.outputLog.lines.clear();
    state.scenePath = starter;  // as the next start has it
    offerRecoveryFiles(state);
    EXPECT_EQ(state.statusText, "A recovery file of Starter.fwscene was kept for later: " + copyOf(starter).string());
    std::vector<fs::path> offered{state.recoveryOffer->file};
    for (const RecoveryOffer& waiting : state.waitingRecoveryOffers) offered.push_back(waiting.file);
    EXPECT_EQ(offered, (std::vector<fs::path>{copyOf(starter), copyOf(sceneC)}));
    ASSERT_EQ(asked(), copyOf(starter));
    answer("Delete it");
    EXPECT_FALSE(fs::exists(copyOf(starter)));
    ASSERT_EQ(asked(), copyOf(sceneC));
    answer("Keep it for later");
    EXPECT_FALSE(state.recoveryOffer);

    // Opening sceneC asks about its copy there.
    openScene(state, sceneC);
    ASSERT_EQ(asked(), copyOf(sceneC));
    answer("Open it");
    EXPECT_EQ(state.scenePath, sceneC);
    EXPECT_EQ(state.scene.entities().size(), 8u);
    EXPECT_TRUE(keptRecoveryFiles().empty());
    ::unsetenv("XDG_STATE_HOME");
}

} // namespace
} // namespace halvek
