// The unsaved-changes question and the ways out that wait on it.
#include "editor/frame/UnsavedChangesPrompt.h"

#include <mutex>
#include <utility>

#include <imgui.h>

#include "editor/commands/SceneCommands.h"
#include "editor/state/EditorState.h"

namespace halvek {

namespace {
constexpr const char* kPromptId = kUnsavedChangesPromptWindow;

// Carries out the way out; true when the editor ends now.
bool carryOut(EditorState& state) {
    const LeaveRequest request = std::exchange(state.leave, LeaveRequest{});
    if (request.kind == LeaveKind::Exit) return true;
    if (request.kind == LeaveKind::OpenScene) openScene(state, request.openPath);
    return false;
}

void dropLeave(EditorState& state) { state.leave = LeaveRequest{}; }

// Cancel, also for a question answered by Escape or closed some other way.
void cancelLeave(EditorState& state) {
    dropLeave(state);
    state.statusText = "Cancelled: the scene stays open with its unsaved changes";
}

// Save from the question: through the save dialog for a scene without a file,
// else to its file. True when the way out may go on now.
bool saveForLeave(EditorState& state) {
    if (state.scenePath.empty()) {
        state.leave.waitingForSaveAs = true;
        showSaveSceneDialog(state);
        return false;
    }
    saveSceneAs(state, state.scenePath);
    if (hasUnsavedChanges(state)) {
        // The status line says why the save failed; everything stays.
        dropLeave(state);
        return false;
    }
    return true;
}
} // namespace

std::string sceneDisplayName(const EditorState& state) {
    if (!state.scenePath.empty()) return state.scenePath.filename().string();
    return authoredScene(state).name();
}

std::string unsavedChangesQuestion(const EditorState& state) {
    return "Save changes to " + sceneDisplayName(state) + "?";
}

bool leaveScene(EditorState& state, LeaveKind kind, const std::filesystem::path& openPath) {
    // A question already asked stays; closing the window while it waits
    // turns it into the question before the editor ends.
    if (state.leave.kind != LeaveKind::None) {
        if (kind == LeaveKind::Exit && !state.leave.waitingForSaveAs) state.leave.kind = LeaveKind::Exit;
        return false;
    }
    state.leave = LeaveRequest{kind, openPath, false, false};
    if (!hasUnsavedChanges(state)) return carryOut(state);
    state.leave.ask = true;
    return false;
}

bool drawUnsavedChangesPrompt(EditorState& state) {
    if (state.leave.kind == LeaveKind::None || state.leave.waitingForSaveAs) return true;
    if (state.leave.ask) {
        ImGui::OpenPopup(kPromptId);
        state.leave.ask = false;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    if (!ImGui::BeginPopupModal(kPromptId, nullptr, kFlags)) {
        // Closed by other means than its buttons: Cancel, nothing is left waiting.
        cancelLeave(state);
        return true;
    }
    ImGui::TextUnformatted(unsavedChangesQuestion(state).c_str());
    ImGui::Spacing();
    enum class Answer { None, Save, DontSave, Cancel } answer = Answer::None;
    if (ImGui::Button("Save", ImVec2(110.0f, 0.0f))) answer = Answer::Save;
    ImGui::SameLine();
    if (ImGui::Button("Don't save", ImVec2(110.0f, 0.0f))) answer = Answer::DontSave;
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(110.0f, 0.0f)) ||
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        answer = Answer::Cancel;
    if (answer != Answer::None) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();

    switch (answer) {
    case Answer::Save: return !(saveForLeave(state) && carryOut(state));
    case Answer::DontSave: return !carryOut(state);
    case Answer::Cancel: cancelLeave(state); return true;
    case Answer::None: break;
    }
    return true;
}

bool saveDialogAnswered(EditorState& state) {
    const std::lock_guard lock(state.saveSceneDialog.mutex);
    return state.saveSceneDialog.answered;
}

bool continueAfterSaveAs(EditorState& state, bool saveAnswered) {
    if (!saveAnswered || !state.leave.waitingForSaveAs) return false;
    // Cancelled, or the save failed (the status line says why): everything stays.
    if (state.scenePath.empty() || hasUnsavedChanges(state)) {
        dropLeave(state);
        return false;
    }
    return carryOut(state);
}

} // namespace halvek
