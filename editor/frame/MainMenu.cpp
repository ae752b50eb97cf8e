// Menus and toolbar of the editor's main menu bar.
#include "editor/frame/MainMenu.h"

#include <exception>
#include <filesystem>
#include <string>

#include <fcntl.h>

#include <imgui.h>

#include "editor/commands/AssetRescan.h"
#include "editor/commands/EditorPrefs.h"
#include "editor/commands/EntityCommands.h"
#include "editor/commands/SceneCommands.h"
#include "editor/frame/DockLayout.h"
#include "editor/frame/UnsavedChangesPrompt.h"
#include "editor/panels/ViewportFocus.h"
#include "editor/play/PlayMode.h"
#include "editor/project/PackageWindow.h"
#include "editor/project/SceneExport.h"
#include "editor/state/EditorState.h"
#include "engine/core/TerminalText.h"
#include "platform/files/FolderDescriptor.h"
#include "platform/desktop/DesktopCalls.h"

#ifndef HALVEK_WEBSITE_URL
// A build can define this to another address; editorWebsiteUrl returns whichever one is set.
#define HALVEK_WEBSITE_URL "https://halvek.dev"
#endif

namespace halvek {

namespace {
// False when Exit was chosen and nothing unsaved holds it back.
bool fileMenu(EditorState& state) {
    // A closed File menu chooses nothing, so the editor goes on.
    if (!ImGui::BeginMenu(state.tr("menu.file"))) return true;
    if (ImGui::MenuItem("Načíst scénu...", "Ctrl+O")) showOpenSceneDialog(state);
    if (ImGui::MenuItem(state.tr("menu.save"), "Ctrl+S")) saveSceneAs(state, state.scenePath);
    if (ImGui::MenuItem("Uložit jako...", "Ctrl+Shift+S")) showSaveSceneDialog(state);
    ImGui::Separator();
    if (ImGui::MenuItem(state.tr("menu.export_scene"))) exportScene(state);
    // The click is tested first, so a rescan runs only when the item is chosen, and the status is
    // set only when the rescan reports success.
    if (ImGui::MenuItem(state.tr("menu.refresh")) && rescanAssets(state)) {
        state.statusText = "Asset registry refreshed";
    }
    ImGui::Separator();
    // drawMainMenuBar returns at once on false, so the menu and the bar are ended here before
    // leaving. A false from leaveScene keeps the editor running.
    if (ImGui::MenuItem(state.tr("menu.exit")) && leaveScene(state, LeaveKind::Exit)) {
        ImGui::EndMenu();
        ImGui::EndMainMenuBar();
        return false;
    }
    ImGui::EndMenu();
    return true;
}

void editMenu(EditorState& state) {
    if (!ImGui::BeginMenu(state.tr("menu.edit"))) return;
    UndoHistory& history = state.undoHistory;
    // Each label names the last entry of its list, or is plain "Undo" or "Redo" when that list is
    // empty.
    const std::string undoLabel = history.undoLabels.empty() ? "Undo" : "Undo: " + history.undoLabels.back();
    const std::string redoLabel = history.redoLabels.empty() ? "Redo" : "Redo: " + history.redoLabels.back();
    // Play mode keeps the history for afterwards but cannot use it.
    if (ImGui::MenuItem(undoLabel.c_str(), "Ctrl+Z", false, history.canUndo())) history.undo();
    // Disabled while canRedo is false, just as Undo is disabled while canUndo is false.
    if (ImGui::MenuItem(redoLabel.c_str(), "Ctrl+Y", false, history.canRedo())) history.redo();
    ImGui::Separator();
    if (ImGui::MenuItem(state.tr("menu.focus_selected"))) focusViewportOnSelection(state);
    ImGui::EndMenu();
}

void entityMenu(EditorState& state) {
    if (!ImGui::BeginMenu(state.tr("menu.entity"))) return;
    if (ImGui::MenuItem(state.tr("menu.create_empty"))) createEmptyEntity(state, true);
    if (ImGui::MenuItem(state.tr("menu.create_player"))) {
        // The history step is pushed before the insert; the toolbar's Add menu inserts a Player
        // Start without one.
        state.undoHistory.push("Vytvořit Player Start");
        insertPlayerStart(state);
    }
    if (ImGui::MenuItem(state.tr("menu.create_terrain"))) state.newTerrainRequested = true;
    if (ImGui::MenuItem("Vytvořit Trigger")) createTriggerEntity(state);
    // Delete is listed only while an entity is selected, with an id of 0 standing for none.
    if (state.selectedEntityId != 0 && ImGui::MenuItem(state.tr("menu.delete"))) {
        deleteSelectedEntity(state, "Entity deleted");
    }
    ImGui::EndMenu();
}

void openExportsFolder(EditorState& state) {
    try {
        const std::filesystem::path exports = state.engineRoot / "exports";
        (void)openFolderAlongTrustedLinks(AT_FDCWD, exports, true);
        std::string error;
        if (!platform::openUrl(platform::fileUrl(std::filesystem::absolute(exports)), error)) {
            // A failed open is reported on the status line with the platform's error text.
            state.statusText = "Cannot open " + exports.string() + ": " + error;
        }
    } catch (const std::exception& e) {
        state.statusText = e.what();
    }
}

void projectMenu(EditorState& state) {
    if (!ImGui::BeginMenu(state.tr("menu.project"))) return;
    if (ImGui::MenuItem(state.tr("menu.package_game"))) openPackageWindow(state);
    if (ImGui::MenuItem(state.tr("menu.export_scene"))) exportScene(state);
    if (ImGui::MenuItem(state.tr("menu.open_exports"))) openExportsFolder(state);
    ImGui::EndMenu();
}

void windowMenu(EditorState& state) {
    if (!ImGui::BeginMenu(state.tr("menu.window"))) return;
    for (std::size_t i = 0; i < kEditorPanelCount; ++i) {
        const EditorPanelInfo& info = editorPanelInfo(static_cast<EditorPanel>(i));
        bool& shown = state.*info.shown;
        // The check mark mirrors the panel's show flag, reached through the member pointer. It is
        // the same flag that the panel's tab close box clears.
        if (ImGui::MenuItem(state.tr(info.titleKey), nullptr, shown)) shown = !shown;
    }
    ImGui::Separator();
    // This is only a request: updateDockLayout runs before the menu bar in a frame, so it applies
    // the reset in the next frame.
    if (ImGui::MenuItem(state.tr("menu.reset_layout"))) state.resetLayoutRequested = true;
    ImGui::EndMenu();
}

void helpMenu(EditorState& state) {
    if (!ImGui::BeginMenu(state.tr("menu.help"))) return;
    // These items only set state flags.
    if (ImGui::MenuItem(state.tr("menu.about"))) state.showAbout = true;
    if (ImGui::MenuItem(state.tr("menu.manual"))) state.showManual = true;
    if (ImGui::MenuItem(state.tr("menu.thirdparty"))) state.showThirdPartyNotices = true;
    if (ImGui::MenuItem(state.tr("menu.mcp"))) state.showMcpHelp = true;
    if (ImGui::MenuItem(state.tr("menu.website"))) {
        std::string error;
        if (!platform::openUrl(editorWebsiteUrl(), error)) state.statusText = "Cannot open the website: " + error;
    }
    if (ImGui::BeginMenu(state.tr("menu.language"))) {
        static constexpr const char* kNames[] = {"Čeština", "English", "Deutsch"};
        // The index is the UiLanguage value and must match the order of kNames. A choice is saved
        // at once, keeping the current layout version.
        for (UiLanguage language = 0; language < 3; ++language) {
            if (ImGui::MenuItem(kNames[language], nullptr, state.language == language)) {
                state.language = language;
                saveEditorPrefs(state.prefsPath, state.language, state.layoutVersion);
            }
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}

void toolbar(EditorState& state) {
    if (ImGui::BeginMenu("+ PŘIDAT")) {
        if (ImGui::MenuItem(state.tr("menu.create_player"))) insertPlayerStart(state);
        // The toolbar passes false where the Entity menu passes true.
        if (ImGui::MenuItem(state.tr("menu.create_empty"))) createEmptyEntity(state, false);
        if (ImGui::MenuItem(state.tr("menu.create_terrain"))) state.newTerrainRequested = true;
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (!state.playing) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.45f, 1.0f, 0.55f, 1.0f));
        const bool start = ImGui::MenuItem("▶ SPUSTIT");
        // Popped before acting, so the style stack stays balanced even if starting or stopping
        // play throws.
        ImGui::PopStyleColor();
        if (start) startPlayMode(state);
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.35f, 1.0f));
        const bool stop = ImGui::MenuItem("■ ZASTAVIT");
        ImGui::PopStyleColor();
        if (stop) stopPlayMode(state);
    }
    // The status line, in sight whichever tabs are chosen below: what the last
    // command did or why it was refused.
    ImGui::Separator();
    // Passed through terminalText, as frame failure messages are before they go to standard error.
    ImGui::TextUnformatted(terminalText(state.statusText).c_str());
}
} // namespace

const char* editorWebsiteUrl() {
    return HALVEK_WEBSITE_URL;
}

bool drawMainMenuBar(EditorState& state) {
    // When the bar is not drawn there is nothing to end, and the editor goes on.
    if (!ImGui::BeginMainMenuBar()) return true;
    // fileMenu has already ended the bar when it returns false.
    if (!fileMenu(state)) return false;
    editMenu(state);
    entityMenu(state);
    projectMenu(state);
    windowMenu(state);
    helpMenu(state);
    toolbar(state);
    ImGui::EndMainMenuBar();
    return true;
}

} // namespace halvek
