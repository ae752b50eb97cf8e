// The editor state wires its services to its own fields: `tr` follows the
// language field, the undo history works on the state's scene and status line.
#include "editor/state/EditorState.h"

#include <gtest/gtest.h>

namespace halvek {
namespace {

TEST(EditorState, StartValuesAndBoundServices) {
    EditorState state;
    EXPECT_EQ(state.scene.name(), "Untitled");
    EXPECT_EQ(state.statusText, "Ready");
    EXPECT_EQ(state.language, UiLanguageCzech);
    EXPECT_EQ(state.qualityProfile, 2);
    EXPECT_EQ(state.viewportSize, glm::vec2(960.0f, 540.0f));
    EXPECT_EQ(state.camera.position, glm::vec3(13.0f, 10.0f, -16.0f));
    EXPECT_FLOAT_EQ(state.camera.yaw, -0.576f);
    EXPECT_FLOAT_EQ(state.camera.pitch, -0.389f);
    EXPECT_STREQ(state.sceneFileFilter.name, "Halvek Scene");
    EXPECT_STREQ(state.sceneFileFilter.pattern, "fwscene");

    EXPECT_STREQ(state.tr("menu.file"), "Soubor");
    state.language = UiLanguageGerman;
    EXPECT_STREQ(state.tr("menu.file"), "Datei");

    state.selectedEntityId = state.scene.createEntity("PlayerStart").id;
    state.undoHistory.push("Vytvořit entitu");
    state.selectedEntityId = state.scene.createEntity("Rock").id;
    state.undoHistory.undo();
    EXPECT_EQ(state.scene.entities().size(), 1u);
    EXPECT_EQ(state.selectedEntityId, 1u);
    EXPECT_EQ(state.statusText, "Undo: Vytvořit entitu");

    state.playing = true;
    state.undoHistory.redo();
    EXPECT_EQ(state.scene.entities().size(), 1u);
}

} // namespace
} // namespace halvek
