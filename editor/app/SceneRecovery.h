// The open scene written to a recovery file when the editor has to end
// without the user saving it (a frame the GPU did not finish, SIGTERM while a
// frame was stuck, a frame that could not be drawn): "<name>.recovery-<UTC
// date>-<time>.fwscene", with "-2", "-3", ... added when that name is taken,
// so neither the scene's own file nor an earlier recovery is written over.
// It goes beside the scene's file, with the rights that file has (a private
// scene's recovery is private too). Where that cannot be (a scene never
// saved, a folder that is gone or that this user cannot write, a folder
// whose entries others could move or delete, a write or rename that fails)
// it goes to this user's own recovery folder, recoveryFolder(), with a note
// "<recovery file>.origin" beside it naming the scene's file. At the next
// start the recovery files of the starter scene newer than its file are found
// again (findRecoveryFiles) and offered.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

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

// The note beside a recovery file in recoveryFolder() that names its scene.
std::filesystem::path recoveryOriginNote(const std::filesystem::path& recoveryFile);

struct FoundRecovery {
    std::filesystem::path path;  // the recovery file
    std::filesystem::path note;  // its origin note (in recoveryFolder()), else empty
    std::filesystem::file_time_type written;
};

// The recovery files of the scene at `scenePath` written after its file last
// changed, newest first: "<stem>.recovery-*.fwscene" beside the scene, and
// those in recoveryFolder() whose note names this very file. Only this
// user's own regular files count: a file another user placed in a shared
// folder is never offered as the user's work. None for an empty path or a
// scene file that is not there.
std::vector<FoundRecovery> findRecoveryFiles(const std::filesystem::path& scenePath);

} // namespace halvek
