// The background copy of an import's files into the imported folder.
#include "editor/world/ImportCopy.h"

#include <cerrno>
#include <climits>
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

void setProgress(ImportCopies::Job& job, const std::string& file, std::uint64_t total, std::size_t index) {
    const std::lock_guard lock(job.mutex);
    job.progress.file = file;
    job.progress.done = 0;
    job.progress.total = total;
    job.progress.index = index;
}

// Writes one file beside its name in `folder`; false when cancelled or
// failed (`failure` says why, empty for a cancel).
bool stageOne(ImportCopies::Job& job, const std::shared_ptr<FileDescriptor>& folder,
              const std::filesystem::path& folderPath, const std::string& name, int sourceFd,
              const struct stat& source, const std::string& shownSource, CopiedImport& out, std::string& failure) {
    const auto size = static_cast<std::uint64_t>(source.st_size);
    const StagedCopy staged = stageCopy(folder->get(), name, sourceFd, size, source.st_mode, [&](std::uint64_t done) {
        {
            const std::lock_guard lock(job.mutex);
            job.progress.done = done;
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

// The files a .gltf names beside itself: every one found and judged first,
// then copied where it lies relative to the model. The refusal, empty when
// all were written (or the job was cancelled).
std::string stageNamedFiles(ImportCopies::Job& job, const std::string& copyName, CopiedImport& out,
                            std::vector<std::pair<std::shared_ptr<FileDescriptor>, std::string>>& written) {
    const ImportCopyRequest& request = job.request;
    const std::filesystem::path model(request.target);
    const std::string modelName = model.filename().string();
    const std::string copy = "/proc/self/fd/" + std::to_string(request.imported->get()) + "/" + copyName;
    const GltfReferences found = gltfReferencesOfFile(copy, &job.cancelled);
    if (job.cancelled.load()) return {};
    if (!found.refusal.empty()) return modelRefusalText(model, found.refusal);

    const std::filesystem::path realFolder = realPathOf(request.sourceFolder.get());
    struct Wanted {
        std::string relative;
        ReferencedFile file;
    };
    std::vector<Wanted> wanted;
    for (const std::string& relative : found.files) {
        // The model itself is there already.
        if (relative == modelName) continue;
        ReferencedFile file = openReferencedFile(request, realFolder, relative);
        if (!file.problem.empty()) return modelRefusalText(model, file.problem);
        const std::string beyond = beyondImportBudget(relative, static_cast<std::uint64_t>(file.info.st_size));
        if (!beyond.empty()) return modelRefusalText(model, beyond);
        wanted.push_back(Wanted{relative, std::move(file)});
    }

    std::map<std::filesystem::path, std::shared_ptr<FileDescriptor>> folders;
    folders.emplace(std::filesystem::path(), request.imported);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (job.cancelled.load()) return {};
        const std::string& relative = wanted[i].relative;
        const std::filesystem::path target = request.importedPath / relative;
        requireTargetInside(request.assetRoot, target);
        const std::filesystem::path inFolder = std::filesystem::path(relative).parent_path();
        auto folder = folders.find(inFolder);
        if (folder == folders.end()) {
            auto opened = std::make_shared<FileDescriptor>(
                openImportedSubfolder(request.imported->get(), request.importedPath, inFolder, out.madeFolders));
            folder = folders.emplace(inFolder, std::move(opened)).first;
        }
        requireTargetInside(request.assetRoot, target);
        const std::string name = target.filename().string();
        setProgress(job, name, static_cast<std::uint64_t>(wanted[i].file.info.st_size), i + 2);
        std::string failure;
        if (!stageOne(job, folder->second, target.parent_path(), name, wanted[i].file.fd.get(), wanted[i].file.info,
                      (request.sourceFolderPath / relative).string(), out, failure)) {
            if (failure.empty()) return {};
            return "Model not imported: " + modelName + ": " + failure;
        }
        written.emplace_back(folder->second, name);
    }
    return {};
}

// The job's work: what it wrote, or why the import is refused. A cancelled
// or refused job leaves nothing written.
CopiedImport copyImport(ImportCopies::Job& job) {
    const ImportCopyRequest& request = job.request;
    CopiedImport out;
    out.model = request.model;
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
        if (!alreadyThere) {
            setProgress(job, name, static_cast<std::uint64_t>(request.sourceInfo.st_size), 1);
            std::string failure;
            if (!stageOne(job, request.imported, request.importedPath, name, request.source.get(), request.sourceInfo,
                          request.shownSource, out, failure))
                out.refusal = failure;
            else
                written.emplace_back(request.imported, name);
            if (out.refusal.empty() && !job.cancelled.load() && request.sourceFolder.valid())
                out.refusal = stageNamedFiles(job, out.files.front().temporary, out, written);
        }
    } catch (const std::exception& e) {
        const std::string what = e.what();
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
    // Temporary files that copies cut off earlier left beside these names go,
    // with one listing of each folder.
    std::map<const FileDescriptor*, std::vector<std::string>> byFolder;
    for (const auto& [folder, file] : written) byFolder[folder.get()].push_back(file);
    for (const auto& [folder, names] : byFolder) removeStaleTemporariesOf(folder->get(), names);
    return out;
}

} // namespace

std::string beyondImportBudget(const std::string& name, std::uint64_t size) {
    if (size <= kModelImportBudget) return {};
    const std::uint64_t mebibytes = (size + (std::uint64_t{1} << 20) - 1) >> 20;
    return name + " is " + std::to_string(mebibytes) + " MiB, beyond the import budget of " +
           std::to_string(kModelImportBudget >> 20) + " MiB";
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

void ImportCopies::Queue::cancel(const std::string& target) {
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
            result = copyImport(*job);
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
