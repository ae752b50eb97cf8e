// A starter scene that fails to open: the editor says which file failed and
// why, and no way of saving (File > Save, Ctrl+S, the console's "save", the
// bridge's save_scene) writes the blank scene over that file.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/bridge/McpBridge.h"
#include "editor/commands/SceneCommands.h"
#include "editor/panels/EditorConsole.h"
#include "engine/core/McpBridgeFolders.h"
#include "engine/scene/SceneFile.h"
#include "tests/support/EditorHarness.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;
using test::EditorHarness;

// A starter scene of twelve lines; `transform` is the Terrain's transform
// line, which is line 6.
std::string starterText(const std::string& transform) {
    return "FWSCENE 7\n"
           "name=Starter\n"
           "world=1|1|12|20|1|0.22|0.18|0.36|0.62|0.006|0.01|0.025|0.55|0.28|0.12|1|1|1|1|1|1||||-2048|8192|-512|1\n"
           "entity=1|Terrain\n"
           "enabled=1|1\n" +
           transform +
           "\n"
           "terrain=1||64|64|65|6|0.075|1|1|1|64|4|192\n"
           "entity=2|Crate\n"
           "enabled=2|1\n"
           "transform=2|3|0|1|0|0|0|1|1|1\n"
           "entity=3|PlayerStart\n"
           "playerstart=3|1|1|1.68\n";
}

struct Starter {
    const char* name;
    std::string text;
    std::string reason;  // what the editor says after the file's path
};

const Starter kStarters[] = {
    {"number out of range", starterText("transform=1|1|1e39|0|0|0|0|1|1|1"),
     ": line 6, transform: 1e39 is out of range"},
    {"damaged number", starterText("transform=1|1|abc|0|0|0|0|1|1|1"), ": line 6, transform: abc is not a number"},
    {"unknown header", "FWSCENE 9\n" + starterText("transform=1|0|0|0|0|0|0|1|1|1").substr(10), ""},
};

// Waits (up to 20 s) until the save dialog has answered (the harness's
// dialog program answers at once); true when it did.
bool saveDialogAnswered(EditorState& state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(state.saveSceneDialog.mutex);
            if (state.saveSceneDialog.answered) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The files of the engine root and its samples folder that end in ".fwscene"
// or ".bak", and a ".fwscene" made of an empty path in the current folder: a
// save that went anywhere shows up here.
std::string sceneFilesIn(const fs::path& root) {
    std::string out = fs::exists(fs::current_path() / ".fwscene") ? "./.fwscene\n" : "";
    for (const fs::path& folder : {root, root / "samples"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".fwscene" || ext == ".bak") out += entry.path().string() + "\n";
        }
    }
    return out;
}

void pressSaveInTheFileMenu(EditorHarness& editor) {
    editor.frame();
    test::pressNextFrame(test::itemId("##MainMenuBar", {"##menubar"}, "Soubor"));
    editor.frame();
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_FALSE(g.OpenPopupStack.empty());
    const std::string menu = g.OpenPopupStack.back().Window->Name;
    test::pressNextFrame(test::itemId(menu.c_str(), {}, "Uložit scénu"));
    editor.frame();
}

void pressCtrlS(EditorHarness& editor) {
    editor.frame();
    editor.setCtrl(true);
    editor.setKey('S', true);
    editor.frame();
    editor.setKey('S', false);
    editor.setCtrl(false);
}

TEST(FailedStarterScene, SaysWhichFileFailedAndWhy) {
    for (const Starter& s : kStarters) {
        SCOPED_TRACE(s.name);
        testing::internal::CaptureStderr();
        EditorHarness editor([&](const fs::path& root) { test::writeFile(root / "samples" / "Starter.fwscene", s.text); });
        const std::string err = testing::internal::GetCapturedStderr();
        const fs::path starter = editor.root() / "samples" / "Starter.fwscene";
        const std::string reason = s.reason.empty() ? "Invalid scene header: " + starter.string()
                                                    : starter.string() + s.reason;
        const EditorState& state = editor.state();
        EXPECT_NE(err.find("[Editor] starter scene load failed, using blank scene: " + reason + "\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(state.statusText, "Starter scene load failed, using blank scene: " + reason);
        EXPECT_EQ(state.consoleLog.back(), "[Editor] starter scene load failed, using blank scene: " + reason);
        EXPECT_TRUE(state.scenePath.empty());
    }
}

TEST(FailedStarterScene, NoSaveWritesOverTheFile) {
    struct SavePath {
        const char* name;
        std::function<void(EditorHarness&)> save;
        bool asksWithTheDialog;
    };
    const SavePath savePaths[] = {
        {"File > Save", pressSaveInTheFileMenu, true},
        {"Ctrl+S", pressCtrlS, true},
        {"console save", [](EditorHarness& e) { EditorConsole::execute(e.state(), "save"); }, false},
        {"bridge save_scene",
         [](EditorHarness& e) {
             const fs::path mcp = e.root() / "runtime" / "mcp";
             createMcpBridgeFolders(mcp);
             test::writeFile(mcp / "inbox" / "save.json", R"({"op":"save_scene"})");
             McpBridge::processInbox(e.state());
         },
         false},
    };
    for (const Starter& s : kStarters) {
        for (const SavePath& p : savePaths) {
            SCOPED_TRACE(std::string(s.name) + ", " + p.name);
            EditorHarness editor(
                [&](const fs::path& root) { test::writeFile(root / "samples" / "Starter.fwscene", s.text); });
            const fs::path starter = editor.root() / "samples" / "Starter.fwscene";
            const std::string filesBefore = sceneFilesIn(editor.root());
            EditorState& state = editor.state();
            state.scene.createEntity("Made after the failed open");

            p.save(editor);

            EXPECT_EQ(test::readFile(starter), s.text);
            EXPECT_EQ(sceneFilesIn(editor.root()), filesBefore);
            EXPECT_TRUE(state.scenePath.empty());
            const std::string noFile = "Scene not saved: it has no file yet (" + starter.string() +
                                       " failed to open and is left as it was). Choose a file to save it to "
                                       "with File > Save As (Ctrl+Shift+S).";
            if (p.asksWithTheDialog) {
                EXPECT_TRUE(saveDialogAnswered(state));
            } else if (std::string(p.name) == "console save") {
                EXPECT_EQ(state.statusText, noFile);
                EXPECT_EQ(state.consoleLog.back(), noFile);
            } else {
                EXPECT_EQ(test::readFile(editor.root() / "runtime" / "mcp" / "outbox" / "save.json"),
                          R"({"error":")" + noFile + R"(","ok":false})");
                EXPECT_EQ(state.statusText, "MCP error: " + noFile);
            }
        }
    }
}

// The file chosen in the save dialog becomes the scene's file; choosing the
// file that failed keeps it as "<file>.bak" first, once.
TEST(FailedStarterScene, SaveAsGivesTheSceneAFile) {
    const Starter& s = kStarters[0];
    {
        EditorHarness editor([&](const fs::path& root) { test::writeFile(root / "samples" / "Starter.fwscene", s.text); });
        EditorState& state = editor.state();
        const fs::path chosen = editor.root() / "mine.fwscene";
        const std::string list = chosen.string();
        const char* answer[] = {list.c_str(), nullptr};
        onFileDialogResult(&state.saveSceneDialog, answer, 0);
        editor.frame();
        EXPECT_EQ(state.scenePath, chosen);
        EXPECT_EQ(loadScene(chosen).entities().size(), state.scene.entities().size());
        EXPECT_EQ(test::readFile(editor.root() / "samples" / "Starter.fwscene"), s.text);
        // From now on File > Save writes to it without asking.
        state.scene.createEntity("Later");
        pressCtrlS(editor);
        EXPECT_EQ(loadScene(chosen).entities().size(), state.scene.entities().size());
    }
    {
        EditorHarness editor([&](const fs::path& root) { test::writeFile(root / "samples" / "Starter.fwscene", s.text); });
        EditorState& state = editor.state();
        const fs::path starter = editor.root() / "samples" / "Starter.fwscene";
        saveSceneAs(state, starter);
        EXPECT_EQ(test::readFile(editor.root() / "samples" / "Starter.fwscene.bak"), s.text);
        EXPECT_NO_THROW(loadScene(starter));
        EXPECT_EQ(state.scenePath, starter);
        // The status line says where the old file went.
        EXPECT_EQ(state.statusText, "Scéna uložena: " + starter.string() +
                                        " | the file that failed to open was kept as " + starter.string() + ".bak");
        test::writeFile(editor.root() / "samples" / "Starter.fwscene.bak", "old");
        saveSceneAs(state, starter);
        EXPECT_EQ(test::readFile(editor.root() / "samples" / "Starter.fwscene.bak"), "old");
        EXPECT_EQ(state.statusText, "Scéna uložena: " + starter.string());
    }
}

// File > Open of a damaged file keeps the open scene and its file; the
// status names the damaged file and its fault, and saving never reaches it.
TEST(FailedOpen, KeepsTheOpenSceneAndItsFile) {
    EditorHarness editor;
    EditorState& state = editor.state();
    const fs::path good = editor.root() / "good.fwscene";
    const fs::path damaged = editor.root() / "damaged.fwscene";
    saveScene(Scene("Good"), good);
    test::writeFile(damaged, kStarters[1].text);
    openScene(state, good);
    openScene(state, damaged);
    EXPECT_EQ(state.statusText, "Načtení selhalo: " + damaged.string() + kStarters[1].reason);
    EXPECT_EQ(state.scenePath, good);
    EXPECT_EQ(state.scene.name(), "Good");
    pressCtrlS(editor);
    EXPECT_EQ(test::readFile(damaged), kStarters[1].text);
    EXPECT_EQ(state.statusText, "Scéna uložena: " + good.string());
}

} // namespace
} // namespace halvek
