// Replaces a file only once its new content is completely written: the bytes
// go to a temporary file beside the target, the stream is checked after the
// last write and after closing, the file is flushed to the disk, and only then
// is it renamed over the target. A failed save therefore never leaves a
// cut-off file behind, and a machine crash leaves the old or the new content.
// After the rename the folder is flushed too, so that the new name survives a
// power cut; a folder that cannot be flushed is logged but does not fail the
// save (the file is in place by then), and after such a crash the target may
// still show its old content.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/files/FolderDescriptor.h"

namespace halvek {

enum class FileReplaceStatus {
    Ok,
    CannotCreate, // the temporary file could not be opened
    WriteFailed,  // writing, flushing, closing or the rename failed; `reason` says which
};

struct FileReplaceResult {
    FileReplaceStatus status = FileReplaceStatus::Ok;
    std::string reason;
};

// Temporary files of a replacement are named "<target>.<n>-<k>.tmp". One that
// has not been written to for this long belongs to a save that was cut off
// (the process was killed or the machine went down): no running save leaves
// its file untouched that long.
inline constexpr std::chrono::seconds kStaleReplaceTemporaryAge{60};

// Writes the target's new content through `writeBody` (text mode). On any
// failure the temporary file is removed and an existing target stays as it
// was. The new file has the access rights of the one it replaces from the
// moment it is created (a private file stays private while it is written; a
// new one gets 0666 under the umask), and on success stale temporary files
// that cut-off replacements of the same target left beside it are removed.
// The target's folder is reached along trusted links only (walkTrustedLinks:
// this user's, or another user's where the system's protected-symlinks rule
// follows it to that user's own file, each judged as it is met): another
// link on the way fails the save, naming the link. A target that is such a
// symbolic link is resolved first: the file the link points to is replaced
// (and created when missing, behind this user's own link only) and the link
// is kept; any other link at the target is not followed but replaced. The
// temporary file is made afresh in the opened folder, never through a link,
// and renamed within it.
FileReplaceResult replaceFile(const std::filesystem::path& target,
                              const std::function<void(std::ostream&)>& writeBody);

// Rights the editor's own settings and layout files never get, whatever the
// umask or the file they replace had: nobody but their owner may change what
// the editor reads at its start.
inline constexpr mode_t kSettingsWithheldRights = S_IWGRP | S_IWOTH;

// replaceFile for the editor's own settings and layout files: as above, the
// new file less kSettingsWithheldRights.
FileReplaceResult replaceSettingsFile(const std::filesystem::path& target,
                                      const std::function<void(std::ostream&)>& writeBody);

// How a replacement flushes the temporary file and then the folder to the
// disk: given an open descriptor, 0 on success, else -1 with errno set, as
// fsync(2) does (which the overload above uses). Tests hand in one that
// records what it flushed or fails.
using DiskFlush = std::function<int(int fd)>;
FileReplaceResult replaceFile(const std::filesystem::path& target,
                              const std::function<void(std::ostream&)>& writeBody, const DiskFlush& flush);

// Names a new file may take before writeNewFile gives up.
inline constexpr int kNewFileNameAttempts = 100;

struct NewFile {
    FileReplaceResult result;
    std::filesystem::path path;  // the name it got; on failure the last one tried
};

// Writes `bytes` to a new file in `folder` that takes no name already taken,
// not even one taken while it is written: the file is made afresh beside
// its names with exactly `rights` (whatever the umask) from its first
// moment, written and flushed (`flush`, as for replaceFile), then given the
// first of nameFor(1), nameFor(2), ... (up to kNewFileNameAttempts) that is
// free at the moment of the rename, by a rename that never replaces. The
// folder is reached along trusted links only and never created.
NewFile writeNewFile(const std::filesystem::path& folder, const std::function<std::string(int n)>& nameFor,
                     std::string_view bytes, mode_t rights, const DiskFlush& flush);

// Replaces the target as replaceFile does with the rest of the open file
// `sourceFd`, the copy getting the access rights `rights` (the source's, say).
// Copying from the descriptor that was judged, never from a path opened
// again, copies exactly the file that was judged.
FileReplaceResult replaceFileWithCopy(const std::filesystem::path& target, int sourceFd, mode_t rights);

// A copy written beside its target and flushed, not yet in its place: the
// caller renames `temporary` over the target (or removes it). The first
// `size` bytes of the open file `sourceFd` are copied by positioned reads
// (fewer when it shrank; never more, whatever it grew to meanwhile) into a
// temporary file made afresh in the open folder `folderFd`, as replaceFile
// names and makes its temporary file. The copy is a new data file of this
// user: 0666 under the umask, whatever rights the source has (never a
// set-id, sticky or execute bit, nor write rights the umask withholds). `progress` is told the bytes copied so far between
// slices; when it answers false the copy stops, its file is removed, and
// the result says "cancelled". On any failure nothing is left behind.
struct StagedCopy {
    FileReplaceResult result;
    std::string temporary;  // its name in the folder, on success
    dev_t device = 0;       // the temporary file, as written
    ino_t inode = 0;
    std::uint64_t bytes = 0;  // copied
};
StagedCopy stageCopy(int folderFd, const std::string& name, int sourceFd, std::uint64_t size,
                     const std::function<bool(std::uint64_t copied)>& progress);

// Removes from the open folder the temporary files ("<name>.<n>-<k>.tmp")
// that runs which ended, killed or crashed, left there, whatever their age
// and target: only regular files of this user, and never one of this run or
// one another run holds locked while it writes it.
void removeLeftTemporaries(int folderFd);

// The same in the folder and the folders below it, `depth` levels down at
// most; folders of other users and links are not entered.
void removeLeftTemporariesBelow(int folderFd, int depth);

// A new, empty file put in place of the target at once and handed back open
// for writing: for a file that grows while others read it by its name, such
// as a log. It is made afresh beside the target as the temporary file of
// replaceFile is (the same walk along trusted links, missing folders on the
// way created), with `rights` under the umask, and renamed over the name
// before anything is written; another user's link under the name is
// replaced, never written through.
struct OpenReplacement {
    FileDescriptor fd;  // open only on success
    FileReplaceResult result;
};
OpenReplacement replaceWithOpenFile(const std::filesystem::path& target, mode_t rights);

} // namespace halvek
