// The editor's whole state, owned by the editor's main for the run and reached
// by reference by the frame and the editor services. Not copyable: the undo
// history and `tr` are bound to fields of this very object.
#pragma once

#include "editor/services/FileDialogSlot.h"
#include "editor/services/Localization.h"
#include "editor/services/UndoHistory.h"
#include "editor/state/EditorCamera.h"
#include "engine/scene/Scene.h"
#include "platform/dialogs/NativeFileDialogs.h"

#include <cstdint>
#include <string>
#include <utility>

#include <glm/vec2.hpp>

namespace halvek {

struct EditorState {
    EditorState() = default;
    // For hosts and tests that run a different dialog program.
    explicit EditorState(NativeFileDialogOptions dialogOptions) : fileDialogs(std::move(dialogOptions)) {}
    EditorState(const EditorState&) = delete;
    EditorState& operator=(const EditorState&) = delete;

    // Document and history.
    Scene scene{"Untitled"};
    std::uint64_t selectedEntityId = 0;  // 0 = nothing selected
    bool playing = false;
    std::string statusText = "Ready";
    UndoHistory undoHistory{UndoTarget{scene, playing, statusText, selectedEntityId}};
    UiLanguage language = UiLanguageCzech;
    Translator tr{language};

    // Filter of the open and save scene dialogs.
    DialogFileFilter sceneFileFilter{"Halvek Scene", "fwscene"};
    // Native dialog answers, taken by the frame once per frame each.
    FileDialogSlot openSceneDialog;
    FileDialogSlot saveSceneDialog;
    FileDialogSlot packageFolderDialog;

    // Viewport.
    EditorCamera camera;
    glm::vec2 viewportOrigin{0.0f, 0.0f};
    glm::vec2 viewportSize{960.0f, 540.0f};

    // Renderer.
    std::uint32_t defaultMesh = 0;  // handle of the default sphere
    int qualityProfile = 2;         // "High"

    // Declared after the slots so that it is destroyed first: its destructor
    // ends the open dialogs and joins their threads before the slots go away.
    NativeFileDialogs fileDialogs;
};

} // namespace halvek
