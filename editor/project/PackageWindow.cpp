// The Build/Package window and the background packaging job.
#include "editor/project/PackageWindow.h"

#include <exception>
#include <filesystem>
#include <stop_token>
#include <system_error>
#include <utility>

#include <imgui.h>

#include "editor/commands/SceneCommands.h"
#include "editor/panels/SectionHeading.h"
#include "editor/project/PackageCommand.h"
#include "editor/state/EditorState.h"

namespace halvek {

// This only opens the window and puts a hint on the status line; nothing is started here.
void openPackageWindow(EditorState& state) {
    state.packageWindowOpen = true;
    if (!state.packageBuild.targetFolder) state.statusText = "Vyber cílovou složku pro build.";
}

// The thread starts at once. Destroying the returned jthread requests a stop and joins, so its
// owner waits for a running build.
std::jthread startPackageWorker(std::function<void()> body) {
    // The stop request is never consulted: a started build runs to its end.
    return std::jthread([body = std::move(body)](std::stop_token) { body(); });
}

void startEditorPackageBuild(EditorState& state, PackageWorkerStarter startWorker) {
    EditorPackageBuild& build = state.packageBuild;
    // This repeats the button's disabled condition, so a call from elsewhere cannot start a second
    // build or a build without a target.
    if (build.running.load() || !build.targetFolder) return;
    // The flags are reset before the thread exists, so the window shows the build as running at
    // once and no earlier result lingers.
    build.running.exchange(true);
    build.finished.exchange(false);
    build.exitCode.exchange(0);
    state.showOutput = true;
    state.packageWindowOpen = true;

    PackageJob job;
    job.logPath = packageLogFile(state.engineRoot);
    build.logPath = job.logPath;
    std::error_code ignored;
    // The previous build's log is removed so its text is not shown for the new build. A missing
    // file is not an error.
    std::filesystem::remove(job.logPath, ignored);
    // The build makes the log's folder, along this user's links only.
    build.log.reset(job.logPath);
    // The environment variables are read again at every start.
    job.sourceFolder = packageSourceFolder().string();
    job.targetFolder = build.targetFolder->string();
    job.plugins = packagePluginList(build.includeFsr, build.includeDlss);
    job.makeZip = build.makeZip;

    // A joinable worker here has already cleared running, so the join waits at most for its last
    // steps before the slot is reused.
    if (build.worker.joinable()) {
        build.worker.request_stop();
        build.worker.join();
    }
    try {
        // The worker writes straight into this build's atomics through the captured reference. The
        // job is moved into the thread, so later edits to the options do not reach it.
        build.worker = startWorker(
            [job = std::move(job), &build] { runEditorPackageBuild(job, build.running, build.finished, build.exitCode); });
    } catch (const std::exception& e) {
        // The thread never started, so the flags go back to idle and the start button works again.
        build.running.exchange(false);
        build.finished.exchange(false);
        build.exitCode.exchange(0);
        state.statusText = std::string("Balení hry se nespustilo: ") + e.what();
        return;
    }
    state.statusText = "Balení hry běží na pozadí...";
}

void drawPackageWindow(EditorState& state) {
    if (!state.packageWindowOpen) return;
    EditorPackageBuild& build = state.packageBuild;
    ImGui::SetNextWindowSize(ImVec2(880.0f, 640.0f), ImGuiCond_FirstUseEver);
    if (!ImGui::Begin("Build / Package Windows x64", &state.packageWindowOpen)) {
        ImGui::End();
        return;
    }
    // The flags are read once per frame so every part of the window shows the same state.
    const bool running = build.running.load();
    const bool finished = build.finished.load();
    const int exitCode = build.exitCode.load();

    const std::string target = build.targetFolder ? build.targetFolder->string() : "<není vybrán>";
    ImGui::TextWrapped("Cíl: %s", target.c_str());
    ImGui::SameLine();
    // These controls are locked while building, because the folder and options were already copied
    // into the job at start.
    ImGui::BeginDisabled(running);
    if (ImGui::Button("Vybrat složku...")) showPackageFolderDialog(state);
    ImGui::EndDisabled();

    sectionHeading("Obsah balíčku");
    ImGui::BeginDisabled(running);
    ImGui::Checkbox("AMD FidelityFX FSR 3.1", &build.includeFsr);
    ImGui::Checkbox("NVIDIA DLSS / Streamline", &build.includeDlss);
    ImGui::Checkbox("Vytvořit také ZIP", &build.makeZip);
    ImGui::EndDisabled();
    ImGui::TextDisabled("Core engine, Vulkan renderer, SDL3, shadery, scéna a použité assets jsou součástí buildu "
                        "vždy. Volitelné vendor pluginy vybíráš zde.");
    ImGui::Separator();

    ImGui::BeginDisabled(running || !build.targetFolder);
    if (ImGui::Button("▶ ZKOMPILOVAT A ZABALIT", ImVec2(235.0f, 34.0f))) startEditorPackageBuild(state);
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (running) {
        ImGui::TextColored(ImVec4(0.55f, 0.9f, 1.0f, 1.0f), "BUILD PROBÍHÁ...");
    } else if (finished) {
        if (exitCode == 0) {
            ImGui::TextColored(ImVec4(0.4f, 1.0f, 0.5f, 1.0f), "HOTOVO");
        } else {
            ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.3f, 1.0f), "CHYBA (%d)", exitCode);
        }
    } else {
        ImGui::NewLine();
    }

    // Only what the log gained since the last frame is read.
    if (build.log.path() != build.logPath) build.log.reset(build.logPath);
    build.log.refresh();
    const std::string& log = build.log.text();
    // What the log reader reports as done takes precedence over the running flag.
    const char* overlay = build.log.done() ? "Hotovo" : (running ? "Kompilace / balení..." : "Připraveno");
    ImGui::ProgressBar(build.log.progress(), ImVec2(-1.0f, 0.0f), overlay);

    sectionHeading("Build log / CMD");
    if (ImGui::BeginChild("##PackageLog", ImVec2(0.0f, 0.0f), true,
                          ImGuiWindowFlags_HorizontalScrollbar)) {
        if (log.empty()) {
            ImGui::TextDisabled("Po spuštění se zde objeví MSBuild, CTest, kopírování souborů a komprese.");
        } else {
            ImGui::TextUnformatted(log.data(), log.data() + log.size());
            // The view sticks to the bottom only while running, so a finished log can be scrolled
            // freely.
            if (running) ImGui::SetScrollHereY(1.0f);
        }
    }
    // EndChild and End are called whatever the Begin calls returned, as Dear ImGui requires.
    ImGui::EndChild();
    ImGui::End();
}

} // namespace halvek
