// The console's command table on an editor state without a window.
#include "editor/panels/EditorConsole.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/state/EditorState.h"
#include "engine/scene/SceneFile.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

// A fresh console log holds only this greeting.
const std::string kGreeting = "Halvek Engine CMD připravena. Napiš help.";

// The temporary folder serves as engine root and holds the asset root and scene path, so commands
// that write files stay inside it; scrolling starts off so a test can see a command turn it on.
struct ConsoleFixture {
    test::TempDir dir;
    EditorState state;
    ConsoleFixture() {
        state.engineRoot = dir.path();
        state.assetRoot = dir / "assets";
        state.scenePath = dir / "scene.fwscene";
        state.consoleScrollToBottom = false;
    }
};

// The command table checks each line's echo, reply and scroll flag on its own fresh fixture.
TEST(EditorConsole, CommandTable) {
    struct Case {
        const char* line;
        std::vector<std::string> added;  // history lines after the greeting; "*" = the status text
        bool scrolls;
    };
    const std::string help = EditorConsole::kHelpLine;
    // Lines are trimmed and matched without ASCII case, Czech aliases work, blank lines add
    // nothing and do not scroll, and an unknown command echoes its first word with only ASCII
    // letters lowered, so "ŽLUŤ" becomes "ŽluŤ" because Ž and Ť are multibyte.
    const Case cases[] = {
        {" HELP ", {"> HELP", help}, true},
        {"pomoc", {"> pomoc", help}, true},
        {"entity   Big Rock", {"> entity   Big Rock", "Entita vytvořena"}, true},
        {"entity", {"> entity", "Entita vytvořena"}, true},
        {"Play", {"> Play", "*"}, true},
        {"spustit", {"> spustit", "*"}, true},
        {"   ", {}, false},
        {"\t\n", {}, false},
        {"žluť", {"> žluť", "Neznámý příkaz: žluť. Napiš help."}, true},
        {"ŽLUŤ kůň", {"> ŽLUŤ kůň", "Neznámý příkaz: ŽluŤ. Napiš help."}, true},  // byte-wise: only ASCII letters lower
        {"zamerit", {"> zamerit", "Není vybraná entita"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ConsoleFixture f;
        // Id 0 means nothing is selected, which makes "zamerit" report that no entity is selected.
        f.state.selectedEntityId = 0;
        EditorConsole::execute(f.state, c.line);
        std::vector<std::string> expected{kGreeting};
        // The play reply varies, so "*" is compared against the state's status text after the
        // command runs.
        for (const std::string& line : c.added) expected.push_back(line == "*" ? f.state.statusText : line);
        EXPECT_EQ(f.state.consoleLog, expected);
        EXPECT_EQ(f.state.consoleScrollToBottom, c.scrolls);
    }
}

// The entity name is the rest of the line after the first space run, inner spaces kept ("Big
// Rock"); with no name the entity is called "New Entity" and is selected either way.
TEST(EditorConsole, CommandsActOnTheEditor) {
    ConsoleFixture f;
    EditorState& state = f.state;
    EditorConsole::execute(state, "entity   Big  Rock");
    ASSERT_EQ(state.scene.entities().size(), 1u);
    EXPECT_EQ(state.scene.entities().back().name, "Big  Rock");
    EXPECT_EQ(state.selectedEntityId, state.scene.entities().back().id);
    EditorConsole::execute(state, "ENTITA");
    EXPECT_EQ(state.scene.entities().back().name, "New Entity");

    EditorConsole::execute(state, "Play");
    EXPECT_TRUE(state.playing);
    EXPECT_TRUE(state.statusText.starts_with("PLAY: "));
    EditorConsole::execute(state, "zastavit");
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(state.consoleLog.back(), "Simulation stopped");
    // Play, stop and entity creation from the console all leave the undo history empty.
    EXPECT_TRUE(state.undoHistory.undoScenes.empty()) << "no console command takes an undo step";

    EditorConsole::execute(state, "clear");
    // Clear removes the greeting too, leaving the log empty.
    EXPECT_TRUE(state.consoleLog.empty());
}

// Saving during play writes the authored scene: the entity made in play is missing from the file,
// and the saved file holds the authored entity plus the player start inserted on save.
TEST(EditorConsole, SaveWritesTheAuthoredSceneAndReportsFailures) {
    ConsoleFixture f;
    EditorState& state = f.state;
    state.scene.createEntity("Authored");
    state.scenePath = f.dir / "plain";  // saved as given: no extension added
    EditorConsole::execute(state, "spustit");
    state.scene.createEntity("Made in play");
    EditorConsole::execute(state, "uloz");
    EXPECT_EQ(state.statusText, "Scene saved");
    EXPECT_EQ(state.consoleLog.back(), "Scene saved");
    const Scene saved = loadScene(f.dir / "plain");
    ASSERT_EQ(saved.entities().size(), 2u);  // the authored entity and the inserted player start
    EXPECT_EQ(saved.entities().front().name, "Authored");

    // A folder where the file should go: the writer's message, no prefix.
    std::filesystem::create_directories(f.dir / "taken.fwscene" / "inside");
    state.scenePath = f.dir / "taken.fwscene";
    EditorConsole::execute(state, "save");
    EXPECT_NE(state.statusText, "Scene saved");
    EXPECT_FALSE(state.statusText.empty());
    EXPECT_EQ(state.consoleLog.back(), state.statusText);
}

// The terrain command creates a selected "Terrain" entity with terrain and a green, rough
// material, exports its source file under the engine root or at an absolute path, then focuses the
// viewport.
TEST(EditorConsole, TerrainCreatesRegeneratesAndFocusesOrShowsTheFailure) {
    {
        ConsoleFixture f;
        // The asset folder must exist for the terrain export to succeed.
        std::filesystem::create_directories(f.state.assetRoot);
        EditorConsole::execute(f.state, "teren");
        ASSERT_EQ(f.state.scene.entities().size(), 1u);
        const Entity& terrain = f.state.scene.entities().back();
        EXPECT_EQ(terrain.name, "Terrain");
        ASSERT_TRUE(terrain.terrain.has_value());
        ASSERT_TRUE(terrain.material.has_value());
        EXPECT_EQ(terrain.material->baseColor, glm::vec4(0.24f, 0.31f, 0.18f, 1.0f));
        EXPECT_FLOAT_EQ(terrain.material->roughness, 0.92f);
        EXPECT_EQ(f.state.selectedEntityId, terrain.id);
        EXPECT_TRUE(std::filesystem::exists(f.state.engineRoot / terrain.terrain->sourcePath) ||
                    std::filesystem::exists(terrain.terrain->sourcePath));
        EXPECT_EQ(f.state.statusText, "Viewport zaměřen na: Terrain");
        EXPECT_EQ(f.state.consoleLog.back(), f.state.statusText);
    }
    {
        // A file where the asset folder should be: the export fails, the
        // console shows why, and the editor goes on.
        ConsoleFixture f;
        // A plain file at the asset root makes the export fail, yet the entity is still created
        // and selected, the failure follows the "> terrain" echo, and later commands still run.
        test::writeFile(f.state.assetRoot, "not a folder");
        EditorConsole::execute(f.state, "terrain");
        ASSERT_EQ(f.state.scene.entities().size(), 1u);
        EXPECT_EQ(f.state.selectedEntityId, f.state.scene.entities().back().id);
        EXPECT_NE(f.state.statusText, "Viewport zaměřen na: Terrain");
        EXPECT_FALSE(f.state.statusText.empty());
        EXPECT_EQ(f.state.consoleLog.back(), f.state.statusText);
        EXPECT_EQ(f.state.consoleLog[f.state.consoleLog.size() - 2], "> terrain");
        EditorConsole::execute(f.state, "help");
        EXPECT_EQ(f.state.consoleLog.back(), EditorConsole::kHelpLine);
    }
}

} // namespace
} // namespace halvek
