// Export file names and where the export lands.
#include "editor/project/SceneExport.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "editor/services/SafeFileName.h"
#include "editor/state/EditorState.h"
#include "engine/scene/SceneFile.h"
#include "tests/support/EditorHarness.h"

namespace halvek {
namespace {

TEST(SafeFileName, ReplacesSeparatorsAndForbiddenCharacters) {
    struct Case {
        std::string_view name;
        const char* expected;
    };
    // The cases check that path separators and the characters <>:"|?* become underscores, as do
    // tab, newline, NUL and DEL. An empty name falls back to "scene", and non-ASCII letters pass
    // through unchanged.
    const Case cases[] = {
        {"Level 1", "Level 1.fwscene"},
        {"a/b", "a_b.fwscene"},
        {"", "scene.fwscene"},
        {"a\\b", "a_b.fwscene"},
        {"../../etc/passwd", ".._.._etc_passwd.fwscene"},
        {"..", "...fwscene"},
        {"<>:\"|?*", "_______.fwscene"},
        {std::string_view("tab\there\nnul\0x\x7f", 15), "tab_here_nul_x_.fwscene"},
        {"Hrad Černá Hora", "Hrad Černá Hora.fwscene"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(safeFileName(c.name, "scene", ".fwscene"), c.expected) << c.name;
    }
}

TEST(SceneExport, AlwaysLandsDirectlyInTheExportsFolder) {
    const std::filesystem::path root = "/engine";
    // These names include separators, an empty name, dot segments, an absolute path, a bare ".."
    // and a drive-letter path. Each must produce a file directly under root/exports, never in a
    // subfolder or above it.
    for (const char* name : {"a/b", "", "../x", "/abs", "..", "c:\\d"}) {
        const std::filesystem::path path = sceneExportPath(root, name);
        EXPECT_EQ(path.parent_path(), root / "exports") << name;
        EXPECT_NE(path.filename(), "..");
    }
}

TEST(SceneExport, WritesTheSceneAndReportsIt) {
    test::EditorHarness editor;
    EditorState& state = editor.state();
    // The slash in the scene name must come out as an underscore in the exported file name.
    state.scene = Scene("dungeon/level");
    state.scene.createEntity("Torch");
    exportScene(state);
    const std::filesystem::path expected = editor.root() / "exports" / "dungeon_level.fwscene";
    ASSERT_TRUE(std::filesystem::is_regular_file(expected)) << state.statusText;
    EXPECT_EQ(state.statusText, "Export scény: " + expected.string());
    // Loading the written file back shows the entity was actually serialised, not just that a file
    // appeared.
    const Scene loaded = loadScene(expected);
    ASSERT_EQ(loaded.entities().size(), 1u);
    EXPECT_EQ(loaded.entities().front().name, "Torch");
}

TEST(SceneExport, FailureGoesToTheStatusLine) {
    test::EditorHarness editor;
    EditorState& state = editor.state();
    // A file where the exports folder should be.
    test::writeFile(editor.root() / "exports", "not a folder");
    // The entity count is recorded so the test can show a failed export leaves the scene
    // untouched.
    const std::size_t entities = state.scene.entities().size();
    exportScene(state);
    EXPECT_EQ(state.statusText.rfind("Export selhal: ", 0), 0u) << state.statusText;
    EXPECT_EQ(state.scene.entities().size(), entities);
}

// A link planted under the export's name must not carry the write out of exports/.
TEST(SceneExport, ALinkOutOfTheExportsFolderIsRefused) {
    test::EditorHarness editor;
    EditorState& state = editor.state();
    state.scene = Scene("Level");
    const std::filesystem::path victim = editor.root() / "outside" / "victim.txt";
    test::writeFile(victim, "keep");
    std::filesystem::create_directories(editor.root() / "exports");
    const std::filesystem::path planted = editor.root() / "exports" / "Level.fwscene";
    // The symlink sits exactly at the export's target name and points at a file outside exports/.
    std::filesystem::create_symlink(victim, planted);
    exportScene(state);
    // The refusal names both the link and the exports folder it would leave.
    EXPECT_EQ(state.statusText, "Export selhal: Not written: " + planted.string() + " leads outside " +
                                    (editor.root() / "exports").string());
    // The outside file keeps its content and the link is not replaced by a regular file.
    EXPECT_EQ(test::readFile(victim), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
}

} // namespace
} // namespace halvek
