// The content browser, the World panel with the selection preview and the
// model editor in whole headless editor frames with the fake backend.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/commands/AssetRescan.h"
#include "editor/frame/DockLayout.h"
#include "editor/panels/ContentBrowser.h"
#include "tests/support/EditorHarness.h"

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

// The text the Assets panel shows in one frame (the panel drawn alone).
std::string browserText(EditorHarness& editor) {
    return editor.ui().frame([&] {
        updateDockLayout(editor.state());
        drawContentBrowser(editor.state());
    });
}

TEST(ContentBrowser, ThumbnailsUploadOnceAndABrokenTextureShowsItsLabel) {
    EditorHarness editor([](const std::filesystem::path& root) {
        makePng(root / "assets" / "textures" / "good.png", "16x16");
        test::writeFile(root / "assets" / "textures" / "broken.png", "not a picture");
    });
    EditorState& state = editor.state();
    state.browserFolder = state.assetRoot / "textures";
    for (int i = 0; i < 3; ++i) editor.frame();
    EXPECT_EQ(editor.backend().uploadedTextures.size(), 1u);
    const std::string text = browserText(editor);
    EXPECT_TRUE(test::shows(text, "[TEXTURE]")) << text;
    EXPECT_TRUE(test::shows(text, "broken.png"));
    EXPECT_TRUE(test::shows(text, "good.png"));
    EXPECT_EQ(editor.backend().uploadedTextures.size(), 1u);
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
    EXPECT_EQ(editor.backend().uploadedTextures.size(), static_cast<std::size_t>(kThumbnailImportsPerFrame));
    for (int i = 0; i < 4; ++i) editor.frame();
    EXPECT_EQ(editor.backend().uploadedTextures.size(), 10u);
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
    // The first frame tries the four broken files; from then on they are known
    // failures and the valid texture after them gets its turn.
    for (int i = 0; i < 3; ++i) editor.frame();
    EXPECT_EQ(editor.backend().uploadedTextures.size(), 1u);
    EXPECT_TRUE(state.gpuCache.gpuTextures.contains((state.assetRoot / "mixed" / "b.png").string()));
    // A broken file that is replaced is tried again.
    makePng(state.assetRoot / "mixed" / "a2.png", "4x4");
    editor.frame();
    EXPECT_EQ(editor.backend().uploadedTextures.size(), 2u);
    EXPECT_TRUE(state.gpuCache.gpuTextures.contains((state.assetRoot / "mixed" / "a2.png").string()));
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
    EXPECT_EQ(state.scene.world.sunMesh, state.assets[ball].path.string());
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

TEST(ModelEditor, ClickingABoneInTheTreeSetsThePaintBone) {
    EditorHarness editor([](const std::filesystem::path& root) {
        std::filesystem::create_directories(root / "assets" / "models");
        std::filesystem::copy_file(std::filesystem::path(HALVEK_SOURCE_DIR) / "tests" / "engine" / "assets" /
                                       "import" / "fixtures" / "rigged.glb",
                                   root / "assets" / "models" / "rigged.glb");
    });
    EditorState& state = editor.state();
    const int rig = assetIndex(state, "rigged.glb");
    ASSERT_GE(rig, 0);
    state.modelEditorAsset = rig;
    state.modelEditorOpen = true;
    editor.frame();
    editor.frame();
    const SkeletonInfo& skeleton = state.skeletonInfoCache.at(state.assets[rig].path.string());
    ASSERT_FALSE(skeleton.bones.empty());
    ImGuiWindow* tree = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string(window->Name).find("##SkeletonTree") != std::string::npos) tree = window;
    }
    ASSERT_NE(tree, nullptr);
    // The first root bone's node, found by moving the mouse down the tree until it hovers it.
    void* const firstNode = reinterpret_cast<void*>(static_cast<std::intptr_t>(1));
    const ImGuiID nodeId = ImHashData(&firstNode, sizeof(firstNode), tree->ID);
    ImGuiIO& io = ImGui::GetIO();
    bool found = false;
    for (float y = tree->Pos.y; y < tree->Pos.y + tree->Size.y && !found; y += 4.0f) {
        io.MousePos = ImVec2(tree->Pos.x + 60.0f, y);
        editor.frame();
        found = ImGui::GetCurrentContext()->HoveredIdPreviousFrame == nodeId;
    }
    ASSERT_TRUE(found);
    io.MouseDown[0] = true;
    editor.frame();
    io.MouseDown[0] = false;
    editor.frame();
    EXPECT_EQ(state.paintBone, 0);
}

} // namespace
} // namespace halvek
