// The About, manual, notices and MCP help windows and the Output panel.
#include "editor/panels/DocumentPanels.h"

#include <string>
#include <string_view>

#include <imgui.h>

#include "editor/frame/DockLayout.h"
#include "editor/panels/DocumentWindow.h"
#include "editor/state/EditorState.h"
#include "engine/core/TerminalText.h"
#include "platform/desktop/DesktopCalls.h"

// The maker shown in the About window; set these when building a release.
#ifndef HALVEK_MAKER_NAME
#define HALVEK_MAKER_NAME "Halvek Engine developers"
#endif
#ifndef HALVEK_MAKER_REGISTRATION
#define HALVEK_MAKER_REGISTRATION "Registration: not set"
#endif
#ifndef HALVEK_MAKER_ADDRESS
#define HALVEK_MAKER_ADDRESS "Address: not set"
#endif
#ifndef HALVEK_MAKER_EMAIL
#define HALVEK_MAKER_EMAIL "Contact: not set"
#endif
#ifndef HALVEK_MAKER_WEBSITE
#define HALVEK_MAKER_WEBSITE "https://example.org/halvek"
#endif

namespace halvek {

namespace {

// Returns before Begin while the window is hidden, so no window is created and no End is owed. The
// close box writes false into showAbout through the pointer given to Begin.
void drawAboutWindow(EditorState& state) {
    if (!state.showAbout) return;
    ImGui::SetNextWindowSize(ImVec2(570.0f, 390.0f), ImGuiCond_FirstUseEver);
    // The title comes from localize, while the body's strings go through state.tr. End below is
    // called whether or not Begin returned true.
    if (ImGui::Begin(localize(state.language, "panel.about"), &state.showAbout)) {
        // The larger scale applies to the title line only. It is reset before the separator so the
        // rest of the window draws at normal size.
        ImGui::SetWindowFontScale(1.35f);
        ImGui::TextUnformatted(state.tr("about.title"));
        ImGui::SetWindowFontScale(1.0f);
        ImGui::Separator();
        // The version number is written into the code here, not read from the build.
        ImGui::Text("%s: 0.2.0", state.tr("about.version"));
        ImGui::TextWrapped("%s", state.tr("about.engine"));
        ImGui::Spacing();
        ImGui::TextUnformatted(HALVEK_MAKER_NAME);
        ImGui::TextUnformatted(HALVEK_MAKER_REGISTRATION);
        ImGui::TextUnformatted(HALVEK_MAKER_ADDRESS);
        ImGui::TextUnformatted(HALVEK_MAKER_EMAIL);
        ImGui::Spacing();
        ImGui::TextUnformatted("ACE-Step/KOTU: embedded Halvek audio component (4-step game profile)");
        ImGui::TextUnformatted("MCP: Halvek first-party AI development bridge");
        ImGui::TextUnformatted("AMD FSR / NVIDIA DLSS / Steamworks: optional vendor plugins");
        ImGui::Spacing();
        // The website text is both the button's label and the URL it opens. When openUrl fails,
        // its error replaces the status line; success leaves the status line alone.
        if (ImGui::Button(HALVEK_MAKER_WEBSITE)) {
            std::string error;
            if (!platform::openUrl(HALVEK_MAKER_WEBSITE, error)) state.statusText = error;
        }
        ImGui::Separator();
    }
    ImGui::End();
}

// PanelScope decides whether the panel is drawn this frame. When it converts to false, nothing is
// submitted.
void drawOutputPanel(EditorState& state) {
    PanelScope panel(state, EditorPanel::Output);
    if (!panel) return;
    // Without a backend, both the renderer and GPU names read "none". The backend name is a
    // string_view, so it is printed with %.*s and an explicit length rather than as a
    // zero-terminated string.
    const std::string_view backend = state.backend ? state.backend->backendName() : std::string_view("none");
    const std::string gpu = state.backend ? state.backend->gpuName() : std::string("none");
    ImGui::Text("Renderer: %.*s | GPU: %s", static_cast<int>(backend.size()), backend.data(), gpu.c_str());
    ImGui::Text("Mode: %s", state.playing ? "PLAY / PLAYER PREVIEW" : "EDIT");
    ImGui::TextUnformatted("AI: Qwen 1.5B + ACE-Step/KOTU engine components");
    ImGui::TextDisabled(
        "EDIT: klik do Viewportu = fokus/výběr | WASD vždy po fokusu | RMB rozhlížení | PLAY: myš + WASD + "
        "Shift + Space | ESC stop");
    ImGui::Separator();
    // Every message of the run, newest last (the status line's); the view
    // follows new lines while it is scrolled to the end.
    if (ImGui::BeginChild("##OutputLines")) {
        for (const std::string& line : state.outputLog.lines) ImGui::TextWrapped("%s", line.c_str());
        // The status text, passed through terminalText, is added only when it differs from the
        // last logged line, so it is not printed twice. Example: log ending "Scene saved" with
        // status "Scene saved" shows that line once.
        if (const std::string status = terminalText(state.statusText);
            state.outputLog.lines.empty() || state.outputLog.lines.back() != status)
            ImGui::TextWrapped("%s", status.c_str());
        // SetScrollHereY(1.0f) aligns the current cursor position with the bottom edge, which
        // keeps the newest line in view.
        if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
    }
    // EndChild is called even when BeginChild returned false, as ImGui pairs them unconditionally.
    ImGui::EndChild();
}

} // namespace

// Only builds the path and does not check that the file exists; a missing file shows as "Document
// not found." in the document window.
std::filesystem::path manualPath(const std::filesystem::path& engineRoot, UiLanguage language) {
    return engineRoot / "docs" / languageCode(language) / "USER_MANUAL.md";
}

std::filesystem::path aiGuidePath(const std::filesystem::path& engineRoot, UiLanguage language) {
    return engineRoot / "docs" / languageCode(language) / "AI_DEVELOPMENT.md";
}

// The notices have no language folder, so every language shows the same file.
std::filesystem::path noticesPath(const std::filesystem::path& engineRoot) {
    return engineRoot / "docs" / "THIRD_PARTY_NOTICES.md";
}

// Each window checks its own visibility flag, so hidden ones draw nothing. The three document
// paths are still built every frame, because they are arguments.
void drawDocumentPanels(EditorState& state) {
    drawAboutWindow(state);
    // The manual and the MCP guide follow state.language, so switching language shows the other
    // file on the next frame.
    drawDocumentPanel(state.showManual, localize(state.language, "panel.manual"),
                      manualPath(state.engineRoot, state.language));
    drawDocumentPanel(state.showThirdPartyNotices, localize(state.language, "menu.thirdparty"),
                      noticesPath(state.engineRoot));
    drawDocumentPanel(state.showMcpHelp, localize(state.language, "menu.mcp"),
                      aiGuidePath(state.engineRoot, state.language));
    drawOutputPanel(state);
}

} // namespace halvek
