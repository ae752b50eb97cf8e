// The question about a recovery file found at start and its three answers.
#include "editor/frame/RecoveryPrompt.h"

#include <system_error>

#include <imgui.h>

#include "editor/commands/RecoveryOffers.h"
#include "editor/commands/SceneCommands.h"
#include "editor/frame/UnsavedChangesPrompt.h"
#include "editor/state/EditorState.h"

namespace halvek {

namespace {
// The file is offered again at every start until it is opened or deleted:
// the record of kept files says so whatever is saved meanwhile.
std::string keepInRecord(const std::filesystem::path& file) {
    const std::string problem = setRecoveryKept(file, true);
    return problem.empty() ? std::string() : " (but the note that keeps it could not be written: " + problem + ")";
}

void keepForLater(EditorState& state) {
    const RecoveryOffer offer = *state.recoveryOffer;
    state.statusText = "Kept the recovery file " + offer.file.string() +
                       " for later: it is offered again at the next start" + keepInRecord(offer.file);
    askNextRecoveryOffer(state);
}

void openIt(EditorState& state) {
    const RecoveryOffer offer = *state.recoveryOffer;
    // The open scene's own unsaved work is not dropped for it.
    if (hasUnsavedChanges(state)) {
        state.statusText = "The recovery file " + offer.file.string() +
                           " was not opened: the open scene holds unsaved changes; it is offered again at the next "
                           "start" +
                           keepInRecord(offer.file);
        askNextRecoveryOffer(state);
        return;
    }
    // A file that could not be opened stays where it is; the status line says why.
    if (openRecoveredScene(state, offer.file, offer.scene)) (void)setRecoveryKept(offer.file, false);
    askNextRecoveryOffer(state);
}

void deleteIt(EditorState& state) {
    const RecoveryOffer offer = *state.recoveryOffer;
    askNextRecoveryOffer(state);
    std::error_code error;
    if (!std::filesystem::remove(offer.file, error) || error) {
        state.statusText = "The recovery file " + offer.file.string() + " could not be deleted: " +
                           (error ? error.message() : std::string("it is no longer there"));
        return;
    }
    if (!offer.note.empty()) std::filesystem::remove(offer.note, error);
    (void)setRecoveryKept(offer.file, false);
    state.statusText = "Deleted the recovery file " + offer.file.string();
}
} // namespace

std::string recoveryQuestion(const EditorState& state) {
    return state.recoveryOffer ? recoveryOfferLine(*state.recoveryOffer) : std::string();
}

void drawRecoveryPrompt(EditorState& state) {
    if (!state.recoveryOffer || state.leave.kind != LeaveKind::None) return;
    // Asked once the first frame has drawn every panel, so that none appears after it.
    if (state.recoveryOffer->ask && state.frameCounter > 0) {
        ImGui::OpenPopup(kRecoveryPromptWindow);
        state.recoveryOffer->ask = false;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    if (!ImGui::BeginPopupModal(kRecoveryPromptWindow, nullptr, kFlags)) {
        // Closed by other means than its buttons: the file is kept.
        if (!state.recoveryOffer->ask) keepForLater(state);
        return;
    }
    ImGui::TextUnformatted(recoveryQuestion(state).c_str());
    ImGui::TextUnformatted("It holds work an earlier run could not save.");
    ImGui::Spacing();
    enum class Answer { None, Open, Keep, Delete } answer = Answer::None;
    if (ImGui::Button("Open it", ImVec2(140.0f, 0.0f))) answer = Answer::Open;
    ImGui::SameLine();
    if (ImGui::Button("Keep it for later", ImVec2(140.0f, 0.0f)) ||
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        answer = Answer::Keep;
    ImGui::SameLine();
    if (ImGui::Button("Delete it", ImVec2(140.0f, 0.0f))) answer = Answer::Delete;
    if (answer != Answer::None) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();

    switch (answer) {
    case Answer::Open: openIt(state); break;
    case Answer::Keep: keepForLater(state); break;
    case Answer::Delete: deleteIt(state); break;
    case Answer::None: break;
    }
}

} // namespace halvek
