// The copy of a dropped or imported file into the project's imported folder,
// made by a job on a thread of its own so that no frame reads or writes its
// bytes. A model and every file a .gltf names beside itself are held to the
// import budget, each and all together, by the sizes they had when they were
// opened, before any byte is copied, and copied only up to those sizes. An
// import lands where none of its names holds other bytes: the imported
// folder, or else a folder of its own below it; a file whose place holds its
// bytes already is not copied again. Each copy is a new file of the user
// (rights from the umask), written beside its name and flushed; the frame then puts them in place in one step (see
// AssetPlacement), after which the folders are flushed once. A job asked for
// again, cancelled or left when the editor closes removes what it wrote.
// For a .gltf the job reads its copy for the files it names (GltfReferences)
// and refuses the model, copying none of them, when one of them cannot come.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/files/FolderDescriptor.h"

namespace halvek {

// One file of an import, written beside its name and not yet in place.
struct StagedFile {
    std::shared_ptr<FileDescriptor> folder;  // the open folder it goes into
    std::filesystem::path folderPath;
    std::string name;       // its name there
    std::string temporary;  // the name it was written under
    dev_t device = 0;       // the copy as written
    ino_t inode = 0;
    struct stat source {};  // the file it was copied from, as judged
    std::string shownSource;
};

// Most folders of its own tried for an import whose names are taken in the
// imported folder by other bytes ("<stem>-2" ... "<stem>-<n>").
inline constexpr int kImportLandingAttempts = 1000;

// What a job made of one import.
struct CopiedImport {
    bool model = false;
    // Where the model lands: its target, or the same name in a folder of its
    // own below the imported folder when the target, or the place of a file
    // it names, holds other bytes.
    std::string path;
    // "Model not imported: ..." when the model cannot come with its files;
    // nothing of it is left written then.
    std::string refusal;
    // The model first (none when it is the file already at its name), then
    // the files it names.
    std::vector<StagedFile> files;
    // Folders made for the files it names, outermost first.
    std::vector<std::string> madeFolders;
};

// What the job is asked to copy. The source is opened and judged by the frame.
struct ImportCopyRequest {
    std::string target;  // "<imported folder>/<name>"
    FileDescriptor source;
    struct stat sourceInfo {};
    std::string shownSource;
    std::shared_ptr<FileDescriptor> imported;  // the imported folder, open
    std::filesystem::path importedPath;
    std::filesystem::path assetRoot;  // nothing is written outside it
    bool model = false;
    // For a .gltf whose named files come along: the folder it was opened
    // in (otherwise not valid).
    FileDescriptor sourceFolder;
    std::filesystem::path sourceFolderPath;  // for messages only
};

// How far a copy is: the file being copied, which of the import's files it
// is, and the bytes of all of them copied so far.
struct ImportCopyProgress {
    std::string file;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::size_t index = 0;  // from 1
    std::size_t files = 0;
    std::chrono::steady_clock::time_point started{};
};

// "<name> of <n> MiB is beyond the import budget of 512 MiB" when a file of
// `size` bytes is larger than a model import may be, else empty. Said as the
// importers say it, for modelRefusalText.
std::string beyondImportBudget(const std::string& name, std::uint64_t size);

// Removes the temporary files that copies of runs which ended part way
// (killed, crashed) left in the imported folder and the folders below it.
void removeLeftImportTemporaries(const std::filesystem::path& imported);

// Removes the folders an import made (outermost first in the list), each
// only while it is empty.
void removeMadeFolders(const std::vector<std::string>& madeFolders);

// Removes the files written for an import that is not taken in, and the
// folders made for them once empty.
void discardCopiedImport(const CopiedImport& copied);

// The jobs, one at a time in the order asked, by target path. Going away
// cancels every job; what they wrote is removed.
class ImportCopies {
public:
    // Queues the copy; an earlier job of the same target is cancelled.
    void start(ImportCopyRequest request);
    bool contains(const std::string& target) const;
    // The source the job of `target` copies, as judged; null when none runs.
    const struct stat* source(const std::string& target) const;
    // The job of `target` once it is done, taken out; empty while it runs
    // (with `wait`, it is waited for instead).
    std::optional<CopiedImport> take(const std::string& target, bool wait);
    // The places the import of `target` chose are in use no more (its files
    // are in place, or gone): later imports judge them by what lies there.
    void release(const std::string& target);
    // Cancels the job of `target`; what it wrote is removed.
    void cancel(const std::string& target);
    // How far the job of `target` is; empty when there is none.
    std::optional<ImportCopyProgress> progress(const std::string& target) const;

    struct Job;
    struct Queue;

private:
    // Made at the first job, with the thread; what destroys it comes from
    // there too.
    std::shared_ptr<Queue> queue_;
};

} // namespace halvek
