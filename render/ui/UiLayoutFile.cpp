// Loading and saving the dock layout file.
#include "render/ui/UiLayoutFile.h"

#include <cerrno>
#include <iostream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <imgui.h>

#include "engine/core/FileReplace.h"
#include "engine/core/FolderDescriptor.h"

namespace halvek {

void loadUiLayout(const std::filesystem::path& file) {
    // Without blocking: a FIFO under the name must not hang the start.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    std::string text;
    try {
        text = readUpTo(fd.get(), kMaxUiLayoutBytes);
    } catch (const std::system_error&) {
        return;
    }
    if (text.size() > kMaxUiLayoutBytes) {
        std::cerr << "[Editor] " << file.string() << " is larger than 1 MiB; the default layout is used\n";
        return;
    }
    ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
}

bool saveUiLayout(const std::filesystem::path& file) {
    std::size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    const FileReplaceResult result =
        replaceSettingsFile(file, [&](std::ostream& out) { out.write(text, static_cast<std::streamsize>(size)); });
    if (result.status == FileReplaceStatus::Ok) return true;
    std::cerr << "[Editor] Cannot save the layout " << file.string() << ": " << result.reason << '\n';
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
