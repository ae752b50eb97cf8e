// The content browser's rules, the world clock and the texture editor's fit
// and file cache, without a UI.
#include "editor/panels/AssetBrowsing.h"

#include <gtest/gtest.h>

#include "editor/panels/AssetEditors.h"
#include "editor/panels/TextureEditorInfo.h"
#include "editor/panels/WorldPanel.h"
#include "editor/world/EditorGpuAssetCache.h"
#include "engine/scene/WorldSettings.h"
#include "tests/support/FakeRenderBackend.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

AssetEntry asset(const char* path, AssetKind kind = AssetKind::Mesh) {
    AssetEntry entry;
    entry.path = path;
    entry.kind = kind;
    return entry;
}

TEST(AssetBrowsing, VisibleAssetsForAFolderOrASearch) {
    const std::vector<AssetEntry> assets = {asset("/a/assets/rock.glb"), asset("/a/assets/models/Big ROCK.obj"),
                                            asset("/a/assets/models/tree.obj"), asset("/a/assets/žula/Kámen.png"),
                                            asset("/a/assets/models/sub/../crate.obj")};
    struct Case {
        const char* folder;
        const char* search;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {"/a/assets", "", {0}},
        {"/a/assets/models", "", {1, 2, 4}},       // lexically normal parents
        {"/a/assets/models/", "", {1, 2, 4}},
        {"/a/assets", "ROCK", {0, 1}},             // any folder, any case
        {"/a/assets/models", "rock.glb", {0}},
        {"/a/assets", "Kámen", {3}},              // bytes above 0x7F kept as they are
        {"/a/assets", "KÁMEN", {}},                // only ASCII letters fold
        {"/a/assets", "zzz", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visibleAssetIndices(assets, c.folder, c.search), c.shown) << c.folder << " / " << c.search;
    }
}

// A scene's recovery file is offered as what it is, never listed as a second
// scene beside it; a scene that only looks like one in part is listed.
TEST(AssetBrowsing, RecoveryFilesAreNotListedAsScenes) {
    const std::vector<AssetEntry> assets = {
        asset("/a/assets/scenes/sceneB.fwscene", AssetKind::Scene),
        asset("/a/assets/scenes/sceneB.recovery-20261216-101500.fwscene", AssetKind::Scene),
        asset("/a/assets/scenes/sceneB.recovery-20261216-101500-3.fwscene", AssetKind::Scene),
        asset("/a/assets/scenes/sceneB.recovery-notes.fwscene", AssetKind::Scene),
        asset("/a/assets/scenes/.recovery-20261216-101500.fwscene", AssetKind::Scene),
    };
    EXPECT_EQ(visibleAssetIndices(assets, "/a/assets/scenes", ""), (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(visibleAssetIndices(assets, "/a/assets", "recovery"), (std::vector<int>{3, 4}));
}

TEST(AssetBrowsing, FoldersBreadcrumbAndColumns) {
    const std::filesystem::path root = "/e/assets";
    EXPECT_EQ(folderUp(root, root), root);
    EXPECT_EQ(folderUp(root / "models", root), root);
    EXPECT_EQ(folderUp(root / "models" / "rocks", root), root / "models");
    EXPECT_EQ(folderUp("/e", root), root);  // never above the root

    test::TempDir dir;
    std::filesystem::create_directories(dir / "assets" / "models" / "rocks");
    EXPECT_EQ(breadcrumbText(dir / "assets", dir / "assets"), ".");
    EXPECT_EQ(breadcrumbText(dir / "assets" / "models" / "rocks", dir / "assets"), "models/rocks");

    struct Case {
        float width;
        int columns;
    };
    for (const Case c : {Case{0.0f, 1}, Case{149.0f, 1}, Case{299.0f, 1}, Case{300.0f, 2}, Case{9600.0f, 64},
                         Case{20000.0f, 64}, Case{-5.0f, 1}}) {
        EXPECT_EQ(assetGridColumns(c.width), c.columns) << c.width;
    }
}

TEST(AssetBrowsing, FolderListingReportsAndKeepsGoing) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "a" / "inner");
    test::writeFile(dir / "file.txt", "x");
    std::string error;
    EXPECT_EQ(listSubfolders(dir.path(), &error), (std::vector<std::filesystem::path>{dir / "a", dir / "b"}));
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(hasSubfolder(dir / "a"));
    EXPECT_FALSE(hasSubfolder(dir / "b"));
    EXPECT_TRUE(listSubfolders(dir / "missing", &error).empty());
    EXPECT_NE(error.find("Cannot list"), std::string::npos);
    EXPECT_FALSE(hasSubfolder(dir / "missing"));
}

TEST(WorldPanel, DayClockAndKillZ) {
    WorldSettings world;
    world.dayNightCycle = true;
    world.dayLengthMinutes = 20.0f;
    world.timeOfDayHours = 12.0f;
    for (int i = 0; i < 60; ++i) advanceWorldClock(world, 1.0f / 60.0f);
    EXPECT_NEAR(world.timeOfDayHours, 12.02f, 1e-4f);
    world.timeOfDayHours = 23.99f;
    advanceWorldClock(world, 1.0f);
    EXPECT_NEAR(world.timeOfDayHours, 0.01f, 1e-3f);
    world.dayLengthMinutes = 0.01f;  // too short: the clock stands
    advanceWorldClock(world, 1.0f);
    EXPECT_NEAR(world.timeOfDayHours, 0.01f, 1e-3f);
    world.dayLengthMinutes = 20.0f;
    world.dayNightCycle = false;
    advanceWorldClock(world, 100.0f);
    EXPECT_NEAR(world.timeOfDayHours, 0.01f, 1e-3f);

    struct Case {
        float minY, maxY, killZ, expected;
    };
    for (const Case c : {Case{-100, 100, -500, -100}, Case{-100, 100, 500, 100}, Case{-100, 100, 5, 5}}) {
        world.worldMinY = c.minY;
        world.worldMaxY = c.maxY;
        world.killZ = c.killZ;
        clampKillZ(world);
        EXPECT_EQ(world.killZ, c.expected);
    }
}

TEST(TextureEditor, FitScaleAndFileCache) {
    EXPECT_FLOAT_EQ(textureFitScale(600.0f, 565.0f, 250, 250), 2.0f);   // enlarged to fit
    EXPECT_FLOAT_EQ(textureFitScale(600.0f, 565.0f, 4000, 1000), 0.15f);  // width decides
    EXPECT_FLOAT_EQ(textureFitScale(10.0f, 10.0f, 32, 32), 2.0f);        // at least 64 px of room
    EXPECT_FLOAT_EQ(textureFitScale(100.0f, 100.0f, 0, 0), 64.0f);       // no division by zero

    // The size comes from the texture's decode in a worker, once it is done;
    // the editor reads no header itself.
    test::TempDir dir;
    const std::string png = (dir / "t.png").string();
    ASSERT_EQ(test::runCommand("convert -size 8x4 xc:red '" + png + "'").exitCode, 0);
    test::FakeRenderBackend backend;
    EditorGpuAssetCache cache;
    cache.backend = &backend;
    TextureEditorInfo info;
    refreshTextureEditorInfo(info, cache, png);
    EXPECT_FALSE(info.loaded);  // not decoded yet
    ASSERT_NE(cache.gpuTextureForPath(png), 0u);
    refreshTextureEditorInfo(info, cache, png);
    EXPECT_EQ(info.width, 8);
    EXPECT_EQ(info.height, 4);
    EXPECT_EQ(info.mipLevels, 1u);
    EXPECT_TRUE(info.error.empty());
    // The same file is not asked again: a stale answer shows it was kept.
    info.width = 99;
    refreshTextureEditorInfo(info, cache, png);
    EXPECT_EQ(info.width, 99);
    // A changed file waits for its own decode.
    ASSERT_EQ(test::runCommand("convert -size 16x2 xc:blue '" + png + "'").exitCode, 0);
    std::filesystem::last_write_time(png, std::filesystem::last_write_time(png) + std::chrono::seconds(5));
    refreshTextureEditorInfo(info, cache, png);
    EXPECT_FALSE(info.loaded);
    cache.invalidatePath(png);
    ASSERT_NE(cache.gpuTextureForPath(png), 0u);
    refreshTextureEditorInfo(info, cache, png);
    EXPECT_EQ(info.width, 16);
    const std::string missing = (dir / "missing.png").string();
    EXPECT_EQ(cache.gpuTextureForPath(missing), 0u);
    refreshTextureEditorInfo(info, cache, missing);
    EXPECT_FALSE(info.error.empty());
}

} // namespace
} // namespace halvek
