// Recovery files beside the scene, or in this user's recovery folder.
#include "editor/app/SceneRecovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/FileReplace.h"
#include "platform/files/FolderDescriptor.h"
#include "engine/core/McpBridgeFolders.h"

namespace halvek {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUntitled = "Untitled.fwscene";

// "<stem>.recovery-<stamp>[-<n>].fwscene"
std::string recoveryName(const fs::path& scene, std::time_t when, int n) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char stamp[32] = {};
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &utc);
    std::string name = scene.stem().string() + ".recovery-" + stamp;
    if (n > 1) name.append("-").append(std::to_string(n));
    return name.append(".fwscene");
}

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// Why the recovery cannot go beside the scene before anything is written
// there; empty when it may be tried.
// `rights` gets the scene file's rights once it is found.
std::string besideProblem(const fs::path& scene, mode_t& rights) {
    ForeignLink foreign;
    const FileDescriptor file = openAlongTrustedLinks(scene, O_PATH, foreign);
    struct stat info {};
    if (!foreign.at.empty()) return foreignLinkProblem(foreign);
    if (!file.valid() || ::fstat(file.get(), &info) != 0) return scene.string() + " is not there";
    if (!S_ISREG(info.st_mode)) return scene.string() + " is not a regular file";
    rights = info.st_mode & 0777;
    const fs::path folder = scene.parent_path();
    ForeignLink foreignFolder;
    const FileDescriptor opened = openAlongTrustedLinks(folder, O_RDONLY | O_DIRECTORY, foreignFolder);
    if (!foreignFolder.at.empty()) return foreignLinkProblem(foreignFolder);
    if (!opened.valid() || ::fstat(opened.get(), &info) != 0)
        return folder.string() + " cannot be opened: " + std::strerror(errno);
    // Another user who may move or delete the folder's entries could take
    // the recovery away again.
    if (std::string problem = movableEntriesProblem(folder, info.st_mode, info.st_uid); !problem.empty())
        return problem;
    if (::faccessat(opened.get(), ".", W_OK, AT_EACCESS) != 0) return folder.string() + " is not writable by this user";
    return {};
}

// Opens (making it when missing) the owner-only `name` inside the open
// folder; throws std::runtime_error naming `shown` when it is not one.
FileDescriptor ownerOnlyFolderIn(int parent, const std::string& name, const fs::path& shown) {
    if (::mkdirat(parent, name.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + shown.string() + ": " + std::strerror(errno));
    OpenedFolder folder = openFolderThroughOwnLink(parent, name);
    if (folder.access != FolderAccess::OwnerOnly || !folder.fd.valid()) {
        const std::string problem = openedFolderProblem(shown, folder);
        throw std::runtime_error(problem.empty() ? "cannot open " + shown.string() : problem);
    }
    return std::move(folder.fd);
}

// Makes recoveryFolder() when missing: the folders up to the state folder
// under the umask, along trusted links only, the last two owner-only.
void prepareRecoveryFolder(const fs::path& folder) {
    const fs::path halvek = folder.parent_path();
    const FileDescriptor state = openFolderAlongTrustedLinks(AT_FDCWD, halvek.parent_path(), true);
    const FileDescriptor own = ownerOnlyFolderIn(state.get(), halvek.filename().string(), halvek);
    (void)ownerOnlyFolderIn(own.get(), folder.filename().string(), folder);
}

} // namespace

fs::path recoveryPathFor(const fs::path& scenePath, std::time_t when) {
    const fs::path scene = scenePath.empty() ? fs::path(kUntitled) : scenePath;
    for (int n = 1;; ++n) {
        const fs::path candidate = scene.parent_path() / recoveryName(scene, when, n);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) return candidate;
    }
}

fs::path recoveryFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return fs::path(state) / "halvek" / "recovery";
    const fs::path home = homeFolder();
    return home.empty() ? fs::path() : home / ".local" / "state" / "halvek" / "recovery";
}

RecoveryWrite writeRecoveryFile(const fs::path& scenePath, const std::string& sceneText, std::time_t when) {
    RecoveryWrite result;
    std::error_code error;
    const fs::path scene = scenePath.empty() ? fs::path(kUntitled) : fs::absolute(scenePath, error).lexically_normal();
    const auto nameFor = [&](int n) { return recoveryName(scene, when, n); };
    const DiskFlush flush = [](int fd) { return ::fsync(fd); };

    mode_t rights = S_IRUSR | S_IWUSR;
    if (scenePath.empty()) {
        result.notBeside = "the scene was never saved";
    } else if (error) {
        result.notBeside = scenePath.string() + ": " + error.message();
    } else {
        result.notBeside = besideProblem(scene, rights);
        if (result.notBeside.empty()) {
            const NewFile beside = writeNewFile(scene.parent_path(), nameFor, sceneText, rights, flush);
            result.path = beside.path;
            if (beside.result.status == FileReplaceStatus::Ok) {
                result.ok = true;
                return result;
            }
            result.notBeside = "cannot write " + beside.path.string() + ": " + beside.result.reason;
        }
    }
    // The copy of a file others may read keeps those rights in this user's
    // own folder too; one without a file is this user's only.
    const fs::path folder = recoveryFolder();
    if (folder.empty()) {
        result.reason = result.notBeside + "; and no home folder is known to keep it in";
        return result;
    }
    try {
        prepareRecoveryFolder(folder);
    } catch (const std::exception& e) {
        result.path = folder / nameFor(1);
        result.reason = result.notBeside + "; " + e.what();
        return result;
    }
    const NewFile kept = writeNewFile(folder, nameFor, sceneText, rights, flush);
    result.path = kept.path;
    result.ok = kept.result.status == FileReplaceStatus::Ok;
    if (!result.ok) {
        result.reason = result.notBeside + "; " + kept.result.reason;
        return result;
    }
    // Which scene it belongs to, for the next start to offer it. Without the
    // note the file is still there, only not offered.
    if (!scenePath.empty()) {
        // A note by that name is one left by a recovery file removed by hand:
        // the file's own name was free.
        const fs::path note = recoveryOriginNote(kept.path);
        ::unlink(note.c_str());
        const std::string noteName = note.filename().string();
        (void)writeNewFile(folder, [&](int) { return noteName; }, scene.string(), S_IRUSR | S_IWUSR, flush);
    }
    return result;
}

fs::path recoveryOriginNote(const fs::path& recoveryFile) {
    fs::path note = recoveryFile;
    note += ".origin";
    return note;
}

namespace {
// This user's own regular file (not a link), and when it was last written.
std::optional<fs::file_time_type> ownFileWritten(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return written;
}

// The scene file a note names; empty when it is not this user's own small file.
std::string noteText(const fs::path& note) {
    constexpr std::size_t kMost = 16 * 1024;
    if (!ownFileWritten(note)) return {};
    const FileDescriptor fd(::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return {};
    std::string text(kMost + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMost) return {};
    text.resize(got);
    return text;
}

// The recovery files in `folder` named for `stem`, written after `after`.
void collectRecoveries(const fs::path& folder, const std::string& stem, fs::file_time_type after,
                       const std::string& originMustBe, std::vector<FoundRecovery>& found) {
    const std::string prefix = stem + ".recovery-";
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(".fwscene")) continue;
        const std::optional<fs::file_time_type> written = ownFileWritten(it->path());
        if (!written || *written <= after) continue;
        FoundRecovery copy{it->path(), {}, *written};
        if (!originMustBe.empty()) {
            copy.note = recoveryOriginNote(it->path());
            if (noteText(copy.note) != originMustBe) continue;
        }
        found.push_back(std::move(copy));
    }
}
} // namespace

std::vector<FoundRecovery> findRecoveryFiles(const fs::path& scenePath) {
    std::vector<FoundRecovery> found;
    if (scenePath.empty()) return found;
    std::error_code error;
    const fs::path scene = fs::absolute(scenePath, error).lexically_normal();
    if (error) return found;
    const fs::file_time_type sceneWritten = fs::last_write_time(scene, error);
    if (error) return found;
    const std::string stem = scene.stem().string();
    collectRecoveries(scene.parent_path(), stem, sceneWritten, {}, found);
    if (const fs::path folder = recoveryFolder(); !folder.empty() && folder != scene.parent_path())
        collectRecoveries(folder, stem, sceneWritten, scene.string(), found);
    std::sort(found.begin(), found.end(),
              [](const FoundRecovery& a, const FoundRecovery& b) { return a.written > b.written; });
    return found;
}

} // namespace halvek
