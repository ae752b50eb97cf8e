// Loading and saving the dock layout file.
#include "render/ui/UiLayoutFile.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include <imgui.h>

#include "engine/core/FileReplace.h"
#include "platform/files/RegularFile.h"
#include "render/ui/UiLayoutText.h"
#include "engine/core/TerminalText.h"

namespace halvek {

bool loadUiLayout(const std::filesystem::path& file) {
    const auto reset = [&](const std::string& why) {
        std::cerr << "[Editor] The layout " << terminalText(file.string()) << " " << why << "; the layout was reset to the default\n";
        return false;
    };
    // As asset files are read: never blocking on a FIFO, never reading a
    // device, and no more than the size the file had when it was opened.
    std::string refusal;
    const RegularFile opened = openRegularFile(file, refusal);
    if (!opened.fd.valid()) {
        if (!refusal.empty()) return reset("is " + refusal);
        if (errno == ENOENT) return false;  // the first start
        return reset(std::string("cannot be read: ") + std::strerror(errno));
    }
    if (opened.size > kMaxUiLayoutBytes) return reset("is larger than 1 MiB");
    std::string text(static_cast<std::size_t>(opened.size), '\0');
    std::size_t got = 0;
    if (!readRegularFile(opened, text.data(), got)) return reset(std::string("cannot be read: ") + std::strerror(errno));
    text.resize(got);
    const UiLayoutText checked = checkUiLayoutText(text);
    if (!checked.problem.empty()) return reset("cannot be used (" + checked.problem + ")");
    ImGui::LoadIniSettingsFromMemory(checked.text.data(), checked.text.size());
    return true;
}

bool saveUiLayout(const std::filesystem::path& file) {
    std::size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    const FileReplaceResult result =
        replaceSettingsFile(file, [&](std::ostream& out) { out.write(text, static_cast<std::streamsize>(size)); });
    if (result.status == FileReplaceStatus::Ok) return true;
    std::cerr << "[Editor] Cannot save the layout " << terminalText(file.string()) << ": " << terminalText(result.reason) << '\n';
    return false;
}

void saveUiLayoutWhenAsked(const std::filesystem::path& file) {
    ImGuiIO& io = ImGui::GetIO();
    if (!io.WantSaveIniSettings) return;
    // Asked again only after the next change, whether this save worked or not.
    io.WantSaveIniSettings = false;
    saveUiLayout(file);
}

} // namespace halvek
