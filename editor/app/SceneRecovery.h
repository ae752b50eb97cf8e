// The open scene written to a recovery file when the editor has to end
// without the user saving it (a frame the GPU did not finish, SIGTERM while a
// frame was stuck, a frame that could not be drawn): "<name>.recovery-<UTC
// date>-<time>.fwscene", with "-2", "-3", ... added when that name is taken,
// so neither the scene's own file nor an earlier recovery is written over.
// It goes beside the scene's file, with the rights that file has (a private
// scene's recovery is private too). Where that cannot be (a scene never
// saved, a folder that is gone or that this user cannot write, a folder
// whose entries others could move or delete, a write or rename that fails)
// it goes to this user's own recovery folder, recoveryFolder().
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace halvek {

// The first free recovery name beside `scenePath` (an empty path stands for
// "Untitled.fwscene" in the working folder) for the time `when`. The file
// written may still take a later one, when this one is taken meanwhile.
std::filesystem::path recoveryPathFor(const std::filesystem::path& scenePath, std::time_t when);

// The owner-only folder of this user that takes the recovery files that
// cannot go beside their scene: "$XDG_STATE_HOME/halvek/recovery", or
// "~/.local/state/halvek/recovery" when XDG_STATE_HOME is not set to an
// absolute path. Empty when no home folder is known.
std::filesystem::path recoveryFolder();

struct RecoveryWrite {
    bool ok = false;
    std::filesystem::path path;  // absolute
    std::string reason;          // why it failed
    // Set when the file went to recoveryFolder(): why not beside the scene.
    std::string notBeside;
};

// Writes the scene text to a fresh recovery file, never over another file:
// the name is taken only by a rename that does not replace, the next free
// one when it is taken meanwhile.
RecoveryWrite writeRecoveryFile(const std::filesystem::path& scenePath, const std::string& sceneText,
                                std::time_t when);

} // namespace halvek
