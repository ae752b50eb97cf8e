// The open scene written beside its file when the editor has to end without
// the user saving it (a frame the GPU did not finish, SIGTERM while a frame
// was stuck, a frame that could not be drawn): "<name>.recovery-<UTC
// date>-<time>.fwscene", with "-2", "-3", ... added when that name is taken,
// so neither the scene's own file nor an earlier recovery is written over.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace halvek {

// The first free recovery name beside `scenePath` (an empty path stands for
// "Untitled.fwscene" in the working folder) for the time `when`.
std::filesystem::path recoveryPathFor(const std::filesystem::path& scenePath, std::time_t when);

struct RecoveryWrite {
    bool ok = false;
    std::filesystem::path path;
    std::string reason;  // why it failed
};

// Writes the scene text to a fresh recovery file through the safe replace.
RecoveryWrite writeRecoveryFile(const std::filesystem::path& scenePath, const std::string& sceneText,
                                std::time_t when);

} // namespace halvek
