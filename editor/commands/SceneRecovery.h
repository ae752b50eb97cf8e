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
// start the recovery files of every scene of the project are found again
// (findProjectRecoveryFiles), and those of a scene when it is opened
// (findRecoveryFiles): each is offered while it is newer than its scene's
// file, or until it is opened or deleted once the user kept it for later.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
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

// Whether `name` is a recovery file's: "<stem>.recovery-<8 digits>-<6
// digits>[-<n>].fwscene" with a stem that is not empty. The Asset Browser
// does not list these as scenes.
bool isRecoveryFileName(std::string_view name);

struct FoundRecovery {
    std::filesystem::path path;   // the recovery file
    std::filesystem::path note;   // its origin note (in recoveryFolder()), else empty
    std::filesystem::file_time_type written;
    std::filesystem::path scene;  // the scene file it belongs to
    // Offered because the user kept it for later, not because it is newer
    // than its scene's file.
    bool kept = false;
};

// The recovery files of the scene at `scenePath` to offer, newest first:
// "<stem>.recovery-*.fwscene" beside the scene, and those in
// recoveryFolder() whose note names this very file; each written after the
// scene's file last changed, or kept for later (keptRecoveryFiles). Only this
// user's own regular files count: a file another user placed in a shared
// folder is never offered as the user's work. None for an empty path.
std::vector<FoundRecovery> findRecoveryFiles(const std::filesystem::path& scenePath);

// How far a search of a project's folders goes: a large folder is not read
// whole at start. Entries looked at in all (again as many in the recovery
// folder), and folders below each one searched.
struct RecoverySearchLimits {
    std::size_t entries = 50'000;
    int depth = 12;
};

struct RecoverySearch {
    // Grouped by scene file, each scene's newest first.
    std::vector<FoundRecovery> found;
    // The folder whose search stopped at the limit of entries, else empty.
    std::filesystem::path stoppedIn;
};

// The recovery files to offer of every scene in `folders` and below them, as
// findRecoveryFiles judges them: beside their scenes, and those in
// recoveryFolder() whose note names a scene in those folders.
RecoverySearch findProjectRecoveryFiles(const std::vector<std::filesystem::path>& folders,
                                        const RecoverySearchLimits& limits = {});

// The recovery files the user kept for later, from a record in
// recoveryFolder(): each is offered at every start, whatever is saved
// meanwhile, until it is opened or deleted.
std::vector<std::filesystem::path> keptRecoveryFiles();

// Adds `file` to that record or takes it out (entries whose file is gone
// go too). Empty when it was written, else why not.
std::string setRecoveryKept(const std::filesystem::path& file, bool kept);

} // namespace halvek
