// The content browser, the World panel with the selection preview and the
// model editor in whole headless editor frames with the fake backend.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/commands/AssetRescan.h"
#include "editor/panels/ContentBrowser.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/ItemSearch.h"
#include "tests/support/TestPaths.h"

namespace halvek {
namespace {

using test::EditorHarness;

void makePng(const std::filesystem::path& path, const char* size) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(test::runCommand(std::string("convert -size ") + size + " xc:orange '" + path.string() + "'").exitCode,
              0);
}

int assetIndex(const EditorState& state, const std::string& fileName) {
    for (std::size_t i = 0; i < state.assets.size(); ++i) {
        if (state.assets[i].path.filename() == fileName) return static_cast<int>(i);
    }
    return -1;
}

// Draws frames until `done` holds (true) or a minute has gone (false).
template <typename Done> bool framesUntil(EditorHarness& editor, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        editor.frame();
        std::this_thread::yield();
    }
    return true;
}

// The text the Assets panel shows in one frame (the panel drawn alone).
std::string browserText(EditorHarness& editor) {
    return editor.panelFrame(drawContentBrowser);
}

TEST(ContentBrowser, ThumbnailsUploadOnceAndABrokenTextureShowsItsLabel) {
    EditorHarness editor([](const std::filesystem::path& root) {
        makePng(root / "assets" / "textures" / "good.png", "16x16");
        test::writeFile(root / "assets" / "textures" / "broken.png", "not a picture");
    });
    EditorState& state = editor.state();
    state.browserFolder = state.assetRoot / "textures";
    const auto& writes = editor.backend().thumbnailWrites;
    ASSERT_TRUE(framesUntil(editor, [&] { return !writes.empty() && state.browserThumbnails.decoding.empty(); }));
    for (int i = 0; i < 3; ++i) editor.frame();
    EXPECT_EQ(writes.size(), 1u);
    const std::string text = browserText(editor);
    EXPECT_TRUE(test::shows(text, "[TEXTURE]")) << text;
    EXPECT_TRUE(test::shows(text, "broken.png"));
    EXPECT_TRUE(test::shows(text, "good.png"));
    EXPECT_EQ(writes.size(), 1u);
    // Thumbnails live in a pool of their own: no texture slot was taken.
    EXPECT_TRUE(editor.backend().uploadedTextures.empty());
}

// A texture is shown by a thumbnail of at most 128 pixels a side, a smaller
// one as it is; its full decode is neither uploaded nor kept, and a texture
// the scene has at full size already is shown through that one.
TEST(ContentBrowser, LargeTexturesAreShownByTheirThumbnailOnly) {
    EditorHarness editor([](const std::filesystem::path& root) {
        makePng(root / "assets" / "big" / "wide.png", "1024x512");
        makePng(root / "assets" / "big" / "small.png", "64x64");
        makePng(root / "assets" / "big" / "used.png", "256x256");
    });
    EditorState& state = editor.state();
    const std::string used = (state.assetRoot / "big" / "used.png").string();
    const std::uint32_t sceneHandle = state.gpuCache.gpuTextureForPath(used);
    ASSERT_NE(sceneHandle, 0u);
    state.browserFolder = state.assetRoot / "big";
    const auto& writes = editor.backend().thumbnailWrites;
    ASSERT_TRUE(framesUntil(editor, [&] { return writes.size() >= 2; }));
    for (int i = 0; i < 3; ++i) editor.frame();
    ASSERT_EQ(writes.size(), 2u);
    const std::string wide = (state.assetRoot / "big" / "wide.png").string();
    EXPECT_FALSE(state.gpuCache.gpuTextures.contains(wide));
    EXPECT_TRUE(state.browserThumbnails.made.contains(wide));
    EXPECT_FALSE(state.browserThumbnails.made.contains(used));
    EXPECT_EQ(state.browserThumbnails.thumbnailFor(state.gpuCache, used).textureId,
              editor.backend().textureId(sceneHandle));
    std::vector<std::pair<int, int>> sizes;
    for (const auto& [slot, picture] : writes) sizes.emplace_back(picture.width, picture.height);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{64, 64}, {128, 64}}));
    EXPECT_EQ(editor.backend().uploadedTextures.size(), 1u); // only the scene's own texture
}

// A thumbnail decodes off the frame: frames go on showing the placeholder
// until it is done, and a decode for a texture a rescan took out of the list
// is thrown away.
TEST(ContentBrowser, LargeThumbnailsDecodeWhileFramesGoOn) {
    EditorHarness editor([](const std::filesystem::path& root) {
        makePng(root / "assets" / "big" / "a_wide.png", "1024x512");
        makePng(root / "assets" / "big" / "b_tall.png", "256x512");
    });
    EditorState& state = editor.state();
    state.browserFolder = state.assetRoot / "big";
    const std::string wide = (state.assetRoot / "big" / "a_wide.png").string();
    const std::string tall = (state.assetRoot / "big" / "b_tall.png").string();
    // What the held decode and the test share lives as long as the decode's
    // thread needs it, which may be past the test's own locals: the decode
    // threads end with the editor.
    struct Hold {
        std::promise<void> started, release, finished;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> startedOnce = false;
    };
    const auto hold = std::make_shared<Hold>();
    // Let go however the test ends, before the editor waits for its threads.
    struct LetGo {
        std::shared_ptr<Hold> hold;
        ~LetGo() {
            try {
                hold->release.set_value();
            } catch (const std::future_error&) {  // let go already
            }
        }
    } letGo{hold};
    state.browserThumbnails.decode = [hold, wide, &imports = state.gpuCache.imports](const std::string& key) {
        DecodedThumbnail thumbnail = decodeThumbnail(imports, key, nullptr);
        if (key == wide && !hold->startedOnce.exchange(true)) {
            hold->started.set_value();
            // Held until the test lets it go: a frame that waited for it
            // would never come back.
            hold->released.wait();
            hold->finished.set_value();
        }
        return thumbnail;
    };
    const auto& writes = editor.backend().thumbnailWrites;
    editor.frame();
    hold->started.get_future().wait();
    // The decode is held: frames still come, and the tile shows its placeholder.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(editor.frame());
    const std::string text = browserText(editor);
    EXPECT_TRUE(test::shows(text, "[TEXTURE]")) << text;
    // b_tall.png, asked for after it, is not held by it: files decode side by side.
    ASSERT_TRUE(framesUntil(editor, [&] { return state.browserThumbnails.made.contains(tall); }));
    EXPECT_FALSE(state.browserThumbnails.made.contains(wide));

    // a_wide.png leaves the list while it decodes: its finished thumbnail is
    // never written.
    std::filesystem::remove(wide);
    ASSERT_TRUE(rescanAssets(state));
    hold->release.set_value();
    hold->finished.get_future().wait();
    ASSERT_TRUE(framesUntil(editor, [&] { return state.browserThumbnails.decoding.empty(); }));
    for (int i = 0; i < 3; ++i) editor.frame();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].second.width, 64);
    EXPECT_EQ(writes[0].second.height, 128);
    EXPECT_FALSE(state.browserThumbnails.made.contains(wide));
    EXPECT_FALSE(state.browserThumbnails.failures.contains(wide));
    EXPECT_TRUE(state.browserThumbnails.decoding.empty());
}

TEST(ContentBrowser, ThumbnailImportsAreSpreadOverFrames) {
    EditorHarness editor([](const std::filesystem::path& root) {
        const char* names[] = {"t0.png", "t1.png", "t2.png", "t3.png", "t4.png",
                               "t5.png", "t6.png", "t7.png", "t8.png", "t9.png"};
        for (const char* name : names) makePng(root / "assets" / "many" / name, "4x4");
    });
    EditorState& state = editor.state();
    state.browserFolder = state.assetRoot / "many";
    editor.frame();
    EXPECT_EQ(state.browserThumbnails.nextTicket - 1, static_cast<std::uint64_t>(kThumbnailImportsPerFrame));
    ASSERT_TRUE(framesUntil(editor, [&] { return editor.backend().thumbnailWrites.size() >= 10; }));
    for (int i = 0; i < 3; ++i) editor.frame();
    EXPECT_EQ(editor.backend().thumbnailWrites.size(), 10u);
    EXPECT_EQ(state.browserThumbnails.nextTicket - 1, 10u);
}

TEST(ContentBrowser, BrokenTexturesListedFirstLeaveTheImportsToTheOthers) {
    EditorHarness editor([](const std::filesystem::path& root) {
        for (const char* name : {"a1.png", "a2.png", "a3.png", "a4.png"}) {
            test::writeFile(root / "assets" / "mixed" / name, "garbage");
        }
        makePng(root / "assets" / "mixed" / "b.png", "8x8");
    });
    EditorState& state = editor.state();
    state.browserFolder = state.assetRoot / "mixed";
    const std::string b = (state.assetRoot / "mixed" / "b.png").string();
    const std::string a2 = (state.assetRoot / "mixed" / "a2.png").string();
    // The first frame asks for the four broken files; once they are known
    // failures the valid texture after them gets its turn.
    ASSERT_TRUE(framesUntil(editor, [&] { return state.browserThumbnails.made.contains(b); }));
    EXPECT_EQ(editor.backend().thumbnailWrites.size(), 1u);
    // A broken file that is replaced is tried again.
    makePng(a2, "4x4");
    ASSERT_TRUE(framesUntil(editor, [&] { return state.browserThumbnails.made.contains(a2); }));
    EXPECT_EQ(editor.backend().thumbnailWrites.size(), 2u);
    const std::string text = browserText(editor);
    EXPECT_TRUE(test::shows(text, "[TEXTURE]")) << text;
}

TEST(ContentBrowser, UnreadableFolderKeepsTheBrowserDrawing) {
    EditorHarness editor;
    EditorState& state = editor.state();
    state.browserFolder = state.assetRoot / "gone";
    const std::string text = browserText(editor);
    EXPECT_TRUE(test::shows(text, "Nahoru"));
    EXPECT_TRUE(state.statusText.starts_with("Cannot list")) << state.statusText;
    EXPECT_TRUE(editor.frame());
}

TEST(ContentBrowser, UseAsSunTakesOneUndoStep) {
    EditorHarness editor([](const std::filesystem::path& root) {
        test::writeFile(root / "assets" / "models" / "ball.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        makePng(root / "assets" / "textures" / "t.png", "4x4");
    });
    EditorState& state = editor.state();
    const int ball = assetIndex(state, "ball.obj");
    ASSERT_GE(ball, 0);
    useAssetAsSkyModel(state, ball, SkyModelSlot::Sun);
    EXPECT_EQ(state.scene.world.sunMesh, "assets/models/ball.obj");
    ASSERT_EQ(state.undoHistory.undoLabels.size(), 1u);
    EXPECT_EQ(state.undoHistory.undoLabels.back(), "Změnit model Slunce");
    // Not a mesh, or an index the list no longer has: nothing.
    useAssetAsSkyModel(state, assetIndex(state, "t.png"), SkyModelSlot::Moon);
    useAssetAsSkyModel(state, 99, SkyModelSlot::Stars);
    EXPECT_TRUE(state.scene.world.moonMesh.empty());
    EXPECT_EQ(state.undoHistory.undoLabels.size(), 1u);
    state.undoHistory.undo();
    EXPECT_TRUE(state.scene.world.sunMesh.empty());
}

// The chosen asset is held by its file: a rescan that lists a new file before
// it keeps it chosen (and the model editor on its model); once its file is
// gone nothing is chosen.
TEST(ContentBrowser, TheChosenAssetStaysChosenAcrossRescans) {
    EditorHarness editor([](const std::filesystem::path& root) {
        test::writeFile(root / "assets" / "grass.png", "x");
        test::writeFile(root / "assets" / "tree.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    });
    EditorState& state = editor.state();
    state.browserFolder = state.assetRoot;
    state.selectedAssetIndex = assetIndex(state, "grass.png");
    state.modelEditorAsset = assetIndex(state, "tree.obj");
    ASSERT_GE(state.selectedAssetIndex, 0);
    ASSERT_GE(state.modelEditorAsset, 0);

    test::writeFile(state.assetRoot / "crate.png", "x");  // lists before grass.png
    ASSERT_TRUE(rescanAssets(state));
    EXPECT_EQ(state.selectedAssetIndex, assetIndex(state, "grass.png"));
    EXPECT_EQ(state.modelEditorAsset, assetIndex(state, "tree.obj"));
    EXPECT_TRUE(test::shows(browserText(editor), "Vybráno: grass.png"));

    std::filesystem::remove(state.assetRoot / "grass.png");
    ASSERT_TRUE(rescanAssets(state));
    EXPECT_EQ(state.selectedAssetIndex, -1);
    EXPECT_EQ(state.modelEditorAsset, assetIndex(state, "tree.obj"));
    EXPECT_FALSE(test::shows(browserText(editor), "Vybráno"));
}

TEST(WorldPanel, ANarrowWorldWindowDrawsWithoutAborting) {
    EditorHarness editor;
    EditorState& state = editor.state();
    state.scene.createEntity("Box").mesh = MeshComponent{};
    state.selectedEntityId = state.scene.entities().back().id;
    // The right region is about 0.186 of the width: 268 px wide gives a 50 px panel.
    ImGui::GetIO().DisplaySize = ImVec2(268.0f, 600.0f);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(editor.frame());
    ImGui::GetIO().DisplaySize = ImVec2(40.0f, 40.0f);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(editor.frame());
    EXPECT_EQ(editor.windowStackAfterFrame(), 1);
}

void copyFixtureModel(const std::filesystem::path& root, const char* name) {
    std::filesystem::create_directories(root / "assets" / "models");
    std::filesystem::copy_file(
        std::filesystem::path(halvek::test::sourceDir()) / "tests" / "engine" / "assets" / "import" / "fixtures" / name,
        root / "assets" / "models" / name);
}

// The id of bone `bone`'s node in the skeleton tree; its ancestors' nodes are
// opened so that it is drawn in the next frame.
ImGuiID openTreeDownTo(ImGuiWindow* tree, const SkeletonInfo& skeleton, int bone) {
    std::vector<int> chain;
    for (int b = bone; b >= 0; b = skeleton.bones[static_cast<std::size_t>(b)].parent) chain.insert(chain.begin(), b);
    ImGuiID id = tree->ID;
    for (const int b : chain) {
        void* const node = reinterpret_cast<void*>(static_cast<std::intptr_t>(b + 1));
        id = ImHashData(&node, sizeof(node), id);
        if (b != bone) tree->StateStorage.SetInt(id, 1);
    }
    return id;
}

// Moves the mouse down the tree until it hovers the node, then clicks it.
bool clickTreeNode(EditorHarness& editor, ImGuiWindow* tree, ImGuiID nodeId) {
    const auto frame = [&] { editor.frame(); };
    if (test::findItemInColumn(tree, tree->Pos.x + 60.0f, nodeId, frame).x < 0.0f) return false;
    test::clickInPlace(frame);
    return true;
}

TEST(ModelEditor, ClickingABoneInTheTreeSetsThePaintBone) {
    EditorHarness editor([](const std::filesystem::path& root) { copyFixtureModel(root, "rigged.glb"); });
    EditorState& state = editor.state();
    const int rig = assetIndex(state, "rigged.glb");
    ASSERT_GE(rig, 0);
    state.modelEditorAsset = rig;
    state.modelEditorOpen = true;
    editor.frame();
    editor.frame();
    const SkeletonInfo& skeleton = state.skeletonInfoCache.at(state.assets[rig].path.string());
    ASSERT_FALSE(skeleton.bones.empty());
    ImGuiWindow* tree = test::findWindowContaining("##SkeletonTree");
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(clickTreeNode(editor, tree, openTreeDownTo(tree, skeleton, 0)));
    EXPECT_EQ(state.paintBone, 0);
}

// A model with two skins whose mesh is drawn with the second: the bone picked
// in the tree is the bone the Inspector's paint list and the brush use.
TEST(ModelEditor, ABoneOfATwoSkinModelIsTheSameBoneInTheInspector) {
    EditorHarness editor([](const std::filesystem::path& root) { copyFixtureModel(root, "two_skins.gltf"); });
    EditorState& state = editor.state();
    const int model = assetIndex(state, "two_skins.gltf");
    ASSERT_GE(model, 0);
    Entity& body = state.scene.createEntity("Body");
    body.mesh = MeshComponent{"assets/models/two_skins.gltf", 0, true};
    body.character = CharacterComponent{};
    state.selectedEntityId = body.id;
    state.modelEditorAsset = model;
    state.modelEditorOpen = true;
    editor.frame();
    editor.frame();
    const SkeletonInfo& skeleton = state.skeletonInfoCache.at(state.assets[model].path.string());
    const MeshAsset* mesh = state.gpuCache.loadMeshCached("assets/models/two_skins.gltf");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(skeleton.bones.size(), mesh->bones.size());
    for (std::size_t i = 0; i < std::min(skeleton.bones.size(), mesh->bones.size()); ++i) {
        EXPECT_EQ(skeleton.bones[i].name, mesh->bones[i].name) << i;
    }

    ImGuiWindow* tree = test::findWindowContaining("##SkeletonTree");
    ASSERT_NE(tree, nullptr);
    for (const char* name : {"Hand", "Arm"}) {
        int bone = -1;
        for (std::size_t i = 0; i < skeleton.bones.size(); ++i) {
            if (skeleton.bones[i].name == name) bone = static_cast<int>(i);
        }
        ASSERT_GE(bone, 0) << name;
        ASSERT_TRUE(clickTreeNode(editor, tree, openTreeDownTo(tree, skeleton, bone))) << name;
        editor.frame();  // the Inspector's paint list checks the bone against the mesh
        ASSERT_GE(state.paintBone, 0) << name;
        ASSERT_LT(state.paintBone, static_cast<int>(mesh->bones.size())) << name;
        EXPECT_EQ(mesh->bones[static_cast<std::size_t>(state.paintBone)].name, name);
    }
}

} // namespace
} // namespace halvek
