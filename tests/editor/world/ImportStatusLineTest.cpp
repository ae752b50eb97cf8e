// What the status line says of imports that take long, and when another
// message keeps the line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "editor/world/AssetPlacement.h"
#include "editor/world/ImportStatusLine.h"
#include "tests/support/EditorHarness.h"

namespace halvek::test {
namespace {

using namespace std::chrono_literals;

TEST(ImportStatusLine, TextsOfACopyAndOfALongImport) {
    struct Case {
        ImportCopyProgress progress;
        std::string text;
    };
    const Case cases[] = {
        {{"tree.bin", 340'000'000, 1'200'000'000, 1, 1, {}}, "Copying tree.bin: 340 of 1,200 MB"},
        {{"scene.bin", 12'400'000, 36'000'000, 416, 1'000, {}}, "Copying scene.bin: file 416 of 1,000, 12 of 36 MB"},
        {{"b0003.bin", 108, 36'036, 4, 1'001, {}}, "Copying b0003.bin: file 4 of 1,001, 0 of 1 MB"},
        {{"huge.glb", 1'610'612'736, 1'610'612'736, 1, 1, {}}, "Copying huge.glb: 1,610 of 1,611 MB"},
    };
    for (const Case& c : cases) EXPECT_EQ(copyProgressText(c.progress), c.text);
    EXPECT_EQ(importRunningText("/p/assets/imported/tree.gltf", 3725s), "Still importing tree.gltf: 3,725 s so far");
}

// Drops a small model whose import, once its copy is in place, runs until
// the editor ends.
void dropAModelWhoseImportNeverEnds(EditorHarness& editor) {
    EditorState& state = editor.state();
    const std::filesystem::path hang = editor.root() / "hang.sh";
    writeFile(hang, "#!/bin/sh\nexec sleep 600\n");
    std::filesystem::permissions(hang, std::filesystem::perms::owner_all);
    state.gpuCache.importInBackground = true;
    state.gpuCache.imports.settings.program = hang;
    writeFile(editor.root() / "outside" / "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    importDroppedFile(state, editor.root() / "outside" / "tri.obj");
}

// An import that runs long says so every second while it runs; another
// message keeps the line for a while, then the word on the import comes back.
TEST(ImportStatusLine, ALongImportKeepsSayingHowLongItRan) {
    EditorHarness editor;
    EditorState& state = editor.state();
    const auto begun = std::chrono::steady_clock::now();
    dropAModelWhoseImportNeverEnds(editor);
    // The copy is put in place and the worker started by the frames.
    while (state.importCopies.contains(state.droppedImports.at(0))) finishDroppedImports(state);
    ASSERT_TRUE(state.gpuCache.meshImportPending(state.droppedImports.at(0)));
    state.importsStarted[state.droppedImports.at(0)] = begun;
    const std::string importing = "Importing model: " + state.droppedImports.at(0);
    state.statusText = importing;

    sayImportProgress(state, begun + 5s);
    EXPECT_EQ(state.statusText, importing);
    sayImportProgress(state, begun + 12s);
    EXPECT_EQ(state.statusText, "Still importing tri.obj: 12 s so far");
    sayImportProgress(state, begun + 13s);
    EXPECT_EQ(state.statusText, "Still importing tri.obj: 13 s so far");
    state.statusText = "Scene saved";
    sayImportProgress(state, begun + 14s);
    sayImportProgress(state, begun + 18s);
    EXPECT_EQ(state.statusText, "Scene saved");
    sayImportProgress(state, begun + 19s);
    EXPECT_EQ(state.statusText, "Still importing tri.obj: 19 s so far");

    // The frames show the word on the status line, not in the Output tab.
    state.statusText = importing;
    state.importsStarted[state.droppedImports.at(0)] = std::chrono::steady_clock::now() - 20s;
    editor.frame();
    EXPECT_TRUE(state.statusText.starts_with("Still importing tri.obj: ")) << state.statusText;
    for (const std::string& line : state.outputLog.lines) EXPECT_FALSE(line.starts_with("Still importing")) << line;
}

// Once a copy that showed how far it was has ended, the line says again that
// the model is importing, rather than keep the copy's last figures while the
// import runs on.
TEST(ImportStatusLine, AnEndedCopyGivesTheLineBackToTheImport) {
    EditorHarness editor;
    EditorState& state = editor.state();
    dropAModelWhoseImportNeverEnds(editor);
    const std::string path = state.droppedImports.at(0);
    const std::string importing = "Importing model: " + path;
    ASSERT_EQ(state.statusText, importing);
    // Its copy is still there to be taken, whether or not its bytes are all written.
    sayImportProgress(state, std::chrono::steady_clock::now() + 1s);
    EXPECT_TRUE(state.statusText.starts_with("Copying tri.obj: 0 of 1 MB")) << state.statusText;
    while (state.importCopies.contains(path)) finishDroppedImports(state);
    ASSERT_TRUE(state.gpuCache.meshImportPending(path));
    EXPECT_EQ(state.statusText, importing);
}

} // namespace
} // namespace halvek::test
