// Saving an entity as a prefab: where the file goes for any entity name, the
// button's status line, and a write that fails.
#include "editor/panels/inspector/PrefabSave.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/scene/SceneFile.h"
#include "tests/editor/inspector/InspectorTestSupport.h"

namespace halvek {
namespace {

// One entity name and the file name it must become under the prefabs folder.
struct PathCase {
    std::string name;
    std::string file;
};

// Separators, the colon, newlines and the characters ?<>|*" each become '_', so "../../x" gives
// ".._.._x". The dots stay because they are now inside a file name. Names that are empty or only
// dots and spaces become "prefab".
TEST(PrefabPath, EveryNameLandsDirectlyInThePrefabsFolder) {
    const std::filesystem::path root = "/project/assets";
    const PathCase cases[] = {
        {"Rock", "Rock.fwprefab"},
        {"Strom ček", "Strom ček.fwprefab"},
        {"../../x", ".._.._x.fwprefab"},
        {"/tmp/x", "_tmp_x.fwprefab"},
        {"a/b", "a_b.fwprefab"},
        {"a\\b", "a_b.fwprefab"},
        {"C:evil", "C_evil.fwprefab"},
        {"", "prefab.fwprefab"},
        {"..", "prefab.fwprefab"},
        {".", "prefab.fwprefab"},
        {" . ", "prefab.fwprefab"},
        {"a\nb", "a_b.fwprefab"},
        {"what?<>|*\"", "what______.fwprefab"},
    };
    for (const PathCase& c : cases) {
        const std::filesystem::path path = prefabPathFor(root, c.name);
        EXPECT_EQ(path.parent_path(), root / "prefabs") << c.name;
        EXPECT_EQ(path.filename().string(), c.file) << c.name;
        // A file name of ".." would look right before normalising and climb out after it, so the
        // folder is checked both ways.
        EXPECT_EQ(path.lexically_normal().parent_path(), root / "prefabs") << c.name;
    }
}

TEST(PrefabSave, ButtonWritesReplacesAndListsThePrefab) {
    test::InspectorEditor ui;
    ui.entity().name = "../Crate";
    ui.entity().mesh = MeshComponent{"models/crate.obj", 0, true};
    // A frame with the new name and mesh drawn before the press looks up the button.
    ui.editor.frame();
    const std::filesystem::path target = ui.state().assetRoot / "prefabs" / ".._Crate.fwprefab";
    std::filesystem::create_directories(target.parent_path());
    // An existing file at the target, so that the save must replace it.
    std::ofstream(target) << "old";

    ui.press({"Prefab"}, "Uložit jako prefab");
    EXPECT_EQ(ui.state().statusText, "Prefab saved: " + target.string());
    Scene loaded("check");
    // Loading the written file back shows it holds the entity, not the old text.
    instantiatePrefab(loaded, target, "");
    ASSERT_EQ(loaded.entities().size(), 1u);
    EXPECT_EQ(loaded.entities()[0].name, "../Crate");
    ASSERT_TRUE(loaded.entities()[0].mesh);
    bool listed = false;
    // The new prefab appears in the asset list only if a rescan followed the write.
    for (const AssetEntry& asset : ui.state().assets) listed = listed || asset.path == target;
    EXPECT_TRUE(listed);
    // Nothing named after the unsanitised name lands beside the assets folder.
    EXPECT_FALSE(std::filesystem::exists(ui.state().assetRoot.parent_path() / "Crate.fwprefab"));
}

TEST(PrefabSave, WriteFailureShowsTheMessageAndSkipsTheRescan) {
    test::InspectorEditor ui;
    ui.entity().name = "Crate";
    // A file where the prefabs folder should be.
    std::ofstream(ui.state().assetRoot / "prefabs") << "in the way";
    // With the list emptied, it can stay empty only if no rescan runs after the failed write.
    ui.state().assets.clear();
    ui.editor.frame();
    ui.press({"Prefab"}, "Uložit jako prefab");
    // rfind at position 0 tests the prefix only.
    EXPECT_EQ(ui.state().statusText.rfind("Prefab saved", 0), std::string::npos) << ui.state().statusText;
    EXPECT_FALSE(ui.state().statusText.empty());
    EXPECT_TRUE(ui.state().assets.empty());
}

TEST(PrefabSave, FailedRescanAfterTheWriteKeepsTheSavedMessage) {
    test::InspectorEditor ui;
    ui.entity().name = "Crate";
    // A link to itself cannot be resolved: the asset scan fails on it.
    std::filesystem::create_symlink("loop", ui.state().assetRoot / "loop");
    ui.editor.frame();
    ui.press({"Prefab"}, "Uložit jako prefab");
    const std::filesystem::path target = ui.state().assetRoot / "prefabs" / "Crate.fwprefab";
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    const std::string& status = ui.state().statusText;
    // The saved message still leads, and the rescan's error follows it.
    EXPECT_EQ(status.rfind("Prefab saved: " + target.string(), 0), 0u) << status;
    EXPECT_TRUE(test::shows(status, "Asset scan failed")) << status;
}

// A link in the prefabs folder (or the folder itself a link) that leads out of
// the assets is refused; one that stays inside is written through.
TEST(PrefabSave, LinksOutOfTheAssetFolderAreRefused) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        bool folderLink;
        bool inside;
    } cases[] = {{"file link out", false, false}, {"folder link out", true, false}, {"file link inside", false, true}};
    // A fresh editor for each case, so one case's links never reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::InspectorEditor ui;
        ui.entity().name = "Rock";
        const fs::path assets = ui.state().assetRoot;
        const fs::path outside = ui.editor.root() / "outside";
        fs::create_directories(outside);
        fs::create_directories(assets / "models");
        // Where the link leads. For the folder link, this is where a write through it would land.
        const fs::path pointedAt = c.inside ? assets / "models" / "Rock.fwprefab" : outside / "Rock.fwprefab";
        if (c.folderLink) {
            fs::create_directory_symlink(outside, assets / "prefabs");
        } else {
            fs::create_directories(assets / "prefabs");
            fs::create_symlink(pointedAt, assets / "prefabs" / "Rock.fwprefab");
        }
        ui.editor.frame();
        ui.press({"Prefab"}, "Uložit jako prefab");
        const std::string& status = ui.state().statusText;
        // The file appears where the link leads only when that place is inside the assets.
        EXPECT_EQ(fs::exists(pointedAt), c.inside) << status;
        if (c.inside) {
            EXPECT_EQ(status, "Prefab saved: " + (assets / "prefabs" / "Rock.fwprefab").string());
        } else {
            // The refusal names the prefab's path and the assets root it would have left.
            EXPECT_EQ(status, "Not written: " + (assets / "prefabs" / "Rock.fwprefab").string() + " leads outside " +
                                  assets.string());
        }
    }
}

} // namespace
} // namespace halvek
