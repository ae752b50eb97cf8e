// The background copy of an import's files into the imported folder.
#include "editor/world/ImportCopy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <condition_variable>
#include <deque>
#include <thread>
#include <unordered_map>
#include <exception>
#include <map>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "editor/world/ModelRefusal.h"
#include "engine/assets/import/GltfReferences.h"
#include "engine/assets/import/ModelImportLimits.h"
#include "engine/core/FileReplace.h"
#include "engine/core/FolderConfinement.h"
#include "platform/files/RegularFile.h"

namespace halvek {

struct ImportCopies::Queue {
    std::unordered_map<std::string, std::shared_ptr<Job>> jobs;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> queue;
    bool stopping = false;
    // The places each job's import is to take, by its target, from the
    // moment it chose them until its files are in place or discarded.
    std::map<std::string, std::vector<std::string>> claims;
    std::thread thread;  // last: it starts once the rest is ready

    Queue() : thread([this] { run(); }) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    ~Queue();
    void cancel(const std::string& target);
    void run();
};

struct ImportCopies::Job {
    ImportCopyRequest request;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable finished;
    ImportCopyProgress progress;  // under `mutex`
    bool done = false;            // `result` is set
    CopiedImport result;
};

namespace {

// Where the open descriptor leads, every link followed; empty when unknown.
std::filesystem::path realPathOf(int fd) {
    char buffer[PATH_MAX + 1];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(self.c_str(), buffer, PATH_MAX);
    if (length <= 0) return {};
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
}

// A file a .gltf names, opened for reading below the folder it was opened in,
// or what stands in the way (the importer's manner).
struct ReferencedFile {
    FileDescriptor fd;
    struct stat info {};
    std::string problem;
};

// Links on the way are followed as walkTrustedLinks follows them, and the
// file they lead to must lie below the model's folder, links followed too.
ReferencedFile openReferencedFile(const ImportCopyRequest& request, const std::filesystem::path& realFolder,
                                  const std::string& relative) {
    ReferencedFile out;
    const std::string named = "glTF refers to " + relative;
    LinkWalk walk = walkTrustedLinks(request.sourceFolder.get(), relative);
    if (!walk.foreign.at.empty()) {
        out.problem = named + ", which cannot be read: " + foreignLinkProblem(walk.foreign);
        return out;
    }
    if (!walk.fd.valid()) {
        const int error = walk.error != 0 ? walk.error : ENOENT;
        out.problem = error == ENOENT || error == ENOTDIR
                          ? named + ", missing beside it in " + request.sourceFolderPath.string()
                          : named + ", which cannot be read: " + std::generic_category().message(error);
        return out;
    }
    const std::filesystem::path real = realPathOf(walk.fd.get());
    if (realFolder.empty() || real.empty() || !liesBelow(realFolder, real)) {
        out.problem = named + ", which leads outside its folder to " + real.string();
        return out;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(walk.fd.get());
    out.fd = FileDescriptor(::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!out.fd.valid() || ::fstat(out.fd.get(), &out.info) != 0) {
        out.problem = named + ", which cannot be read: " + std::generic_category().message(errno);
        out.fd = FileDescriptor();
    } else if (!S_ISREG(out.info.st_mode)) {
        out.problem = named + ", which is " + notARegularFile(out.info.st_mode);
        out.fd = FileDescriptor();
    }
    return out;
}

// Opens the folder `relative` below the open imported folder, making the
// missing ones on the way; those made are added to `made`, outermost first.
FileDescriptor openImportedSubfolder(int importedFd, const std::filesystem::path& imported,
                                     const std::filesystem::path& relative, std::vector<std::string>& made) {
    FileDescriptor current(::openat(importedFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::filesystem::path at = imported;
    for (const std::filesystem::path& part : relative) {
        at /= part;
        struct stat there {};
        if (::fstatat(current.get(), part.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (::mkdirat(current.get(), part.c_str(), 0777) == 0) {
                made.push_back(at.string());
            } else if (errno != EEXIST) {
                throw std::filesystem::filesystem_error("Cannot make folder", at,
                                                        std::error_code(errno, std::generic_category()));
            }
        }
        current = openFolderAlongTrustedLinks(current.get(), part, false);
    }
    return current;
}

// Marks the start of the import's file `index` (from 1) of `files`, `done`
// bytes of the import's `total` copied before it.
void setProgress(ImportCopies::Job& job, const std::string& file, std::size_t index, std::size_t files,
                 std::uint64_t done, std::uint64_t total) {
    const std::lock_guard lock(job.mutex);
    job.progress.file = file;
    job.progress.index = index;
    job.progress.files = files;
    job.progress.done = done;
    job.progress.total = total;
}

// Writes one file beside its name in `folder`; false when cancelled or
// failed (`failure` says why, empty for a cancel). `before` bytes of the
// import were copied ahead of it.
bool stageOne(ImportCopies::Job& job, const std::shared_ptr<FileDescriptor>& folder,
              const std::filesystem::path& folderPath, const std::string& name, int sourceFd,
              const struct stat& source, const std::string& shownSource, std::uint64_t before, CopiedImport& out,
              std::string& failure) {
    const auto size = static_cast<std::uint64_t>(source.st_size);
    const StagedCopy staged = stageCopy(folder->get(), name, sourceFd, size, [&](std::uint64_t done) {
        {
            const std::lock_guard lock(job.mutex);
            job.progress.done = before + done;
        }
        return !job.cancelled.load();
    });
    if (staged.result.status != FileReplaceStatus::Ok) {
        if (!job.cancelled.load())
            failure = "Cannot copy " + shownSource + " to " + (folderPath / name).string() +
                      (staged.result.reason.empty() ? "" : ": " + staged.result.reason);
        return false;
    }
    out.files.push_back(
        StagedFile{folder, folderPath, name, staged.temporary, staged.device, staged.inode, source, shownSource});
    return true;
}

// One file of an import: the model or a file it names, open as judged.
struct ComingFile {
    std::string relative;  // below the folder the model lands in
    int fd = -1;
    struct stat info {};
    std::string shown;
    FileDescriptor owned;  // for the files a model names
    bool there = false;    // the same bytes lie at its place already
};

// What stands where a file of the import would land.
enum class PlaceHolds { Nothing, SameBytes, Other };

// Whether the open files `a` and `b`, both `size` bytes long, hold the same
// bytes; read a slice at a time.
bool sameBytes(int a, int b, std::uint64_t size, const std::atomic<bool>& cancelled) {
    std::vector<char> left(std::min<std::uint64_t>(size, std::uint64_t{1} << 20));
    std::vector<char> right(left.size());
    for (std::uint64_t at = 0; at < size;) {
        if (cancelled.load()) return false;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left.size(), size - at));
        if (readFileAt(a, left.data(), want, at) != static_cast<std::int64_t>(want) ||
            readFileAt(b, right.data(), want, at) != static_cast<std::int64_t>(want) ||
            std::memcmp(left.data(), right.data(), want) != 0)
            return false;
        at += want;
    }
    return true;
}

PlaceHolds placeHolds(int importedFd, const std::filesystem::path& relative, const ComingFile& file,
                      const std::atomic<bool>& cancelled) {
    const FileDescriptor there(
        ::openat(importedFd, relative.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!there.valid()) return errno == ENOENT ? PlaceHolds::Nothing : PlaceHolds::Other;
    struct stat info {};
    if (::fstat(there.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != file.info.st_size)
        return PlaceHolds::Other;
    return sameBytes(there.get(), file.fd, static_cast<std::uint64_t>(info.st_size), cancelled) ? PlaceHolds::SameBytes
                                                                                                 : PlaceHolds::Other;
}

// The folder below the imported one where the import lands: the imported
// folder itself while each of its files' places is free or holds the same
// bytes, otherwise the first "<stem>-2", "<stem>-3", ... where that holds.
// Files whose place holds their bytes are marked, not copied again. A place
// another copy of this run has written for and not yet put in place counts
// as taken. Empty, with `refusal` set, when none is found.
std::optional<std::filesystem::path> landingFolder(ImportCopies::Job& job, std::vector<ComingFile>& coming,
                                                   const std::function<bool(const std::string&)>& claimed,
                                                   std::string& refusal) {
    const ImportCopyRequest& request = job.request;
    const std::filesystem::path target(request.target);
    const std::string stem = target.stem().string();
    for (int attempt = 1; attempt <= kImportLandingAttempts; ++attempt) {
        const std::filesystem::path folder =
            attempt == 1 ? std::filesystem::path() : std::filesystem::path(stem + "-" + std::to_string(attempt));
        bool fits = true;
        for (ComingFile& file : coming) {
            const std::filesystem::path relative = folder / file.relative;
            const PlaceHolds holds = claimed((request.importedPath / relative).string())
                                         ? PlaceHolds::Other
                                         : placeHolds(request.imported->get(), relative, file, job.cancelled);
            if (job.cancelled.load()) return std::nullopt;
            file.there = holds == PlaceHolds::SameBytes;
            if (holds == PlaceHolds::Other) {
                fits = false;
                break;
            }
        }
        if (fits) return folder;
    }
    refusal = "Cannot copy " + request.shownSource + ": the imported folder holds " +
              std::to_string(kImportLandingAttempts) + " other imports of the name " + target.filename().string();
    return std::nullopt;
}

// The files a .gltf names beside itself, found in the model as judged, each
// opened and judged by itself; empty, with the refusal set, when one cannot
// come. `modelName` itself is left out: it comes as the model.
std::vector<ComingFile> namedFiles(ImportCopies::Job& job, const std::string& modelText,
                                   std::vector<std::string>& names, std::string& refusal) {
    const ImportCopyRequest& request = job.request;
    const std::filesystem::path model(request.target);
    const std::string modelName = model.filename().string();
    const GltfReferences found = gltfReferencesOfFile(modelText, &job.cancelled);
    std::vector<ComingFile> coming;
    if (job.cancelled.load()) return coming;
    if (!found.refusal.empty()) {
        refusal = modelRefusalText(model, found.refusal);
        return coming;
    }
    names = found.files;
    const std::filesystem::path realFolder = realPathOf(request.sourceFolder.get());
    for (const std::string& relative : found.files) {
        if (relative == modelName) continue;
        ReferencedFile file = openReferencedFile(request, realFolder, relative);
        if (!file.problem.empty()) {
            refusal = modelRefusalText(model, file.problem);
            return {};
        }
        const std::string beyond = beyondImportBudget(relative, static_cast<std::uint64_t>(file.info.st_size));
        if (!beyond.empty()) {
            refusal = modelRefusalText(model, beyond);
            return {};
        }
        ComingFile named;
        named.relative = relative;
        named.fd = file.fd.get();
        named.info = file.info;
        named.shown = (request.sourceFolderPath / relative).string();
        named.owned = std::move(file.fd);
        coming.push_back(std::move(named));
    }
    return coming;
}

// The job's work: what it wrote, or why the import is refused. A cancelled
// or refused job leaves nothing written. Everything the import brings is
// found and judged, the budget included, and where it lands chosen, before
// the first byte is copied.
CopiedImport copyImport(ImportCopies::Job& job, const std::function<void(std::vector<std::string>)>& claim,
                        const std::function<bool(const std::string&)>& claimed) {
    const ImportCopyRequest& request = job.request;
    CopiedImport out;
    out.model = request.model;
    out.path = request.target;
    const std::filesystem::path target(request.target);
    const std::string name = target.filename().string();
    std::vector<std::pair<std::shared_ptr<FileDescriptor>, std::string>> written;
    try {
        struct stat there {};
        const bool alreadyThere = ::fstatat(request.imported->get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  there.st_dev == request.sourceInfo.st_dev &&
                                  there.st_ino == request.sourceInfo.st_ino;
        // The model already at its name is imported where it lies, with the
        // files it has there.
        if (alreadyThere) return out;
        std::vector<ComingFile> coming(1);
        coming[0].relative = name;
        coming[0].fd = request.source.get();
        coming[0].info = request.sourceInfo;
        coming[0].shown = request.shownSource;
        std::vector<std::string> names;
        const std::string modelText = "/proc/self/fd/" + std::to_string(request.source.get());
        if (request.sourceFolder.valid()) {
            std::vector<ComingFile> named = namedFiles(job, modelText, names, out.refusal);
            for (ComingFile& file : named) coming.push_back(std::move(file));
        }
        if (job.cancelled.load()) return out;
        if (!out.refusal.empty()) throw std::runtime_error(out.refusal);
        // The model with every file it brings is held to the budget as one.
        std::uint64_t total = 0;
        for (const ComingFile& file : coming) total += static_cast<std::uint64_t>(file.info.st_size);
        if (coming.size() > 1) {
            const std::string beyond = beyondImportBudget(name + " with the files it names", total);
            if (!beyond.empty()) throw std::runtime_error(modelRefusalText(target, beyond));
        }
        const std::optional<std::filesystem::path> folder = landingFolder(job, coming, claimed, out.refusal);
        if (!folder) throw std::runtime_error(out.refusal);
        out.path = (request.importedPath / *folder / name).string();
        std::vector<std::string> places;
        for (const ComingFile& file : coming) places.push_back((request.importedPath / *folder / file.relative).string());
        claim(std::move(places));

        std::size_t files = 0;
        total = 0;
        for (const ComingFile& file : coming) {
            if (file.there) continue;
            ++files;
            total += static_cast<std::uint64_t>(file.info.st_size);
        }
        std::map<std::filesystem::path, std::shared_ptr<FileDescriptor>> folders;
        folders.emplace(std::filesystem::path(), request.imported);
        std::uint64_t done = 0;
        std::size_t index = 0;
        for (const ComingFile& file : coming) {
            if (file.there) continue;
            if (job.cancelled.load()) break;
            const std::filesystem::path relative = *folder / file.relative;
            const std::filesystem::path at = request.importedPath / relative;
            requireTargetInside(request.assetRoot, at);
            const std::filesystem::path inFolder = relative.parent_path();
            auto open = folders.find(inFolder);
            if (open == folders.end()) {
                auto opened = std::make_shared<FileDescriptor>(
                    openImportedSubfolder(request.imported->get(), request.importedPath, inFolder, out.madeFolders));
                open = folders.emplace(inFolder, std::move(opened)).first;
            }
            requireTargetInside(request.assetRoot, at);
            const std::string fileName = at.filename().string();
            setProgress(job, fileName, ++index, files, done, total);
            std::string failure;
            if (!stageOne(job, open->second, at.parent_path(), fileName, file.fd, file.info, file.shown, done, out,
                          failure)) {
                if (failure.empty()) break;
                if (&file != &coming.front()) throw std::runtime_error("Model not imported: " + name + ": " + failure);
                out.refusal = failure;
                break;
            }
            written.emplace_back(open->second, fileName);
            done += static_cast<std::uint64_t>(file.info.st_size);
            // The files were judged by what the model said as it was opened;
            // what was copied of it must name the same ones.
            if (&file == &coming.front() && request.sourceFolder.valid()) {
                const StagedFile& copy = out.files.front();
                const std::string copied =
                    "/proc/self/fd/" + std::to_string(copy.folder->get()) + "/" + copy.temporary;
                const GltfReferences again = gltfReferencesOfFile(copied, &job.cancelled);
                if (!job.cancelled.load() && (!again.refusal.empty() || again.files != names))
                    throw std::runtime_error("Model not imported: " + name +
                                             ": it changed while it was copied; import it again");
            }
        }
    } catch (const std::exception& e) {
        const std::string what = e.what();
        if (!job.cancelled.load())
            out.refusal = !request.model || what.starts_with("Model not imported: ")
                              ? what
                              : "Model not imported: " + name + ": " + what;
    }
    if (!out.refusal.empty() || job.cancelled.load()) {
        discardCopiedImport(out);
        out.files.clear();
        out.madeFolders.clear();
        return out;
    }
    // Temporary files that copies cut off earlier left in the folders
    // written go, with one listing of each folder.
    std::vector<const FileDescriptor*> cleaned;
    for (const auto& [open, file] : written) {
        if (std::find(cleaned.begin(), cleaned.end(), open.get()) != cleaned.end()) continue;
        cleaned.push_back(open.get());
        removeLeftTemporaries(open->get());
    }
    return out;
}

} // namespace

std::string beyondImportBudget(const std::string& name, std::uint64_t size) {
    if (size <= kModelImportBudget) return {};
    const std::uint64_t mebibytes = (size + (std::uint64_t{1} << 20) - 1) >> 20;
    return name + " is " + std::to_string(mebibytes) + " MiB, beyond the import budget of " +
           std::to_string(kModelImportBudget >> 20) + " MiB";
}

void removeLeftImportTemporaries(const std::filesystem::path& imported) {
    // Deep enough for any folder an import makes: its own folder, then the
    // folders of the paths a .gltf names.
    constexpr int kDepth = 32;
    try {
        const FileDescriptor folder = openFolderAlongTrustedLinks(AT_FDCWD, imported, false);
        removeLeftTemporariesBelow(folder.get(), kDepth);
    } catch (const std::exception&) {
        // No imported folder yet, or one not to be entered: nothing to sweep.
    }
}

void removeMadeFolders(const std::vector<std::string>& madeFolders) {
    for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder) {
        const std::filesystem::path made(*folder);
        try {
            const FileDescriptor parent = openFolderAlongTrustedLinks(AT_FDCWD, made.parent_path(), false);
            // A folder that holds anything by now stays.
            ::unlinkat(parent.get(), made.filename().c_str(), AT_REMOVEDIR);
        } catch (const std::exception&) {
            // It stays; nothing of the import is in it.
        }
    }
}

void discardCopiedImport(const CopiedImport& copied) {
    for (const StagedFile& file : copied.files) {
        struct stat there {};
        // Only the file written, whatever stands under its name by now.
        if (::fstatat(file.folder->get(), file.temporary.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == file.device && there.st_ino == file.inode)
            ::unlinkat(file.folder->get(), file.temporary.c_str(), 0);
    }
    removeMadeFolders(copied.madeFolders);
}

ImportCopies::Queue::~Queue() {
    while (!jobs.empty()) cancel(jobs.begin()->first);
    {
        const std::lock_guard lock(mutex);
        stopping = true;
        queue.clear();
    }
    wake.notify_all();
    thread.join();
}

void ImportCopies::start(ImportCopyRequest request) {
    if (!queue_) queue_ = std::make_shared<Queue>();
    const std::string target = request.target;
    queue_->cancel(target);
    auto job = std::make_shared<Job>();
    job->progress.files = 1;
    job->progress.started = std::chrono::steady_clock::now();
    job->progress.file = std::filesystem::path(target).filename().string();
    job->progress.total = static_cast<std::uint64_t>(request.sourceInfo.st_size);
    job->request = std::move(request);
    queue_->jobs.emplace(target, job);
    {
        const std::lock_guard lock(queue_->mutex);
        queue_->queue.push_back(std::move(job));
    }
    queue_->wake.notify_one();
}

bool ImportCopies::contains(const std::string& target) const { return queue_ && queue_->jobs.contains(target); }

const struct stat* ImportCopies::source(const std::string& target) const {
    if (!queue_) return nullptr;
    const auto it = queue_->jobs.find(target);
    return it == queue_->jobs.end() ? nullptr : &it->second->request.sourceInfo;
}

std::optional<CopiedImport> ImportCopies::take(const std::string& target, bool wait) {
    if (!queue_) return std::nullopt;
    const auto it = queue_->jobs.find(target);
    if (it == queue_->jobs.end()) return std::nullopt;
    const std::shared_ptr<Job> job = it->second;
    std::unique_lock lock(job->mutex);
    if (wait) job->finished.wait(lock, [&] { return job->done; });
    if (!job->done) return std::nullopt;
    CopiedImport result = std::move(job->result);
    job->result = CopiedImport{};
    lock.unlock();
    queue_->jobs.erase(it);
    return result;
}

void ImportCopies::cancel(const std::string& target) {
    if (queue_) queue_->cancel(target);
}

void ImportCopies::release(const std::string& target) {
    if (!queue_) return;
    const std::lock_guard lock(queue_->mutex);
    queue_->claims.erase(target);
}

void ImportCopies::Queue::cancel(const std::string& target) {
    {
        const std::lock_guard lock(mutex);
        claims.erase(target);
    }
    const auto it = jobs.find(target);
    if (it == jobs.end()) return;
    const std::shared_ptr<Job> job = it->second;
    jobs.erase(it);
    const std::lock_guard lock(job->mutex);
    job->cancelled.store(true);
    // Done and not taken: its files are removed here; otherwise the job
    // removes them itself as it stops.
    if (job->done) {
        discardCopiedImport(job->result);
        job->result = CopiedImport{};
    }
}

std::optional<ImportCopyProgress> ImportCopies::progress(const std::string& target) const {
    if (!queue_) return std::nullopt;
    const auto it = queue_->jobs.find(target);
    if (it == queue_->jobs.end()) return std::nullopt;
    const std::lock_guard lock(it->second->mutex);
    return it->second->progress;
}

void ImportCopies::Queue::run() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            job = std::move(queue.front());
            queue.pop_front();
        }
        CopiedImport result;
        if (!job->cancelled.load()) {
            {
                const std::lock_guard lock(job->mutex);
                job->progress.started = std::chrono::steady_clock::now();
            }
            const std::string target = job->request.target;
            result = copyImport(
                *job,
                [&](std::vector<std::string> places) {
                    const std::lock_guard lock(mutex);
                    claims[target] = std::move(places);
                },
                [&](const std::string& place) {
                    const std::lock_guard lock(mutex);
                    for (const auto& [owner, places] : claims)
                        if (owner != target && std::find(places.begin(), places.end(), place) != places.end())
                            return true;
                    return false;
                });
        }
        const std::lock_guard lock(job->mutex);
        // Cancelled meanwhile: nobody takes it.
        if (job->cancelled.load()) {
            discardCopiedImport(result);
        } else {
            job->result = std::move(result);
        }
        job->done = true;
        job->finished.notify_all();
        // The sources stay open no longer than their job.
        job->request.source = FileDescriptor();
        job->request.sourceFolder = FileDescriptor();
    }
}

} // namespace halvek
