// Recovery files beside the scene, or in this user's recovery folder.
#include "editor/commands/SceneRecovery.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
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

// The text of this user's own small file; nothing when it is not one or
// holds more than `most` bytes.
std::optional<std::string> ownSmallFileText(const fs::path& path, std::size_t most) {
    if (!ownFileWritten(path)) return std::nullopt;
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    std::string text(most + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > most) return std::nullopt;
    text.resize(got);
    return text;
}

// The scene file a note names; empty when it is not this user's own small file.
std::string noteText(const fs::path& note) {
    return ownSmallFileText(note, 16 * 1024).value_or(std::string());
}

// The record of the recovery files kept for later: their paths, each ended
// by a NUL byte (a file name may hold any other byte).
constexpr const char* kKeptRecordName = "kept";
constexpr std::size_t kKeptRecordBytes = 256 * 1024;

fs::path normalPath(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

// Whether `path` lies below `folder` (both absolute and normal).
bool isInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where the stem ends in a recovery file's name, or npos.
std::size_t recoveryStemEnd(std::string_view name) {
    constexpr std::string_view kMark = ".recovery-";
    constexpr std::string_view kExtension = ".fwscene";
    if (!name.ends_with(kExtension)) return std::string_view::npos;
    name.remove_suffix(kExtension.size());
    const std::size_t at = name.rfind(kMark);
    if (at == std::string_view::npos || at == 0) return std::string_view::npos;
    // "<8 digits>-<6 digits>", then "-<n>" when that name was taken.
    const std::string_view stamp = name.substr(at + kMark.size());
    if (stamp.size() < 15 || !allDigits(stamp.substr(0, 8)) || stamp[8] != '-' || !allDigits(stamp.substr(9, 6)))
        return std::string_view::npos;
    if (stamp.size() > 15 && (stamp[15] != '-' || !allDigits(stamp.substr(16)))) return std::string_view::npos;
    return at;
}

// What one search of folders holds in common.
struct Search {
    std::set<fs::path> kept;
    std::size_t entriesLeft = 0;
    std::vector<FoundRecovery> found;
    std::set<fs::path> seen;  // the files in `found`
};

Search startSearch(std::size_t entries) {
    const std::vector<fs::path> kept = keptRecoveryFiles();
    return Search{std::set<fs::path>(kept.begin(), kept.end()), entries, {}, {}};
}

// A recovery file of `scene`, offered when it is newer than the scene's
// file or was kept for later (also when the scene's file is gone since).
void consider(Search& search, const fs::path& file, const fs::path& scene, const fs::path& note) {
    const std::optional<fs::file_time_type> written = ownFileWritten(file);
    if (!written) return;
    if (search.seen.contains(file)) return;
    const bool kept = search.kept.contains(file);
    std::error_code error;
    const fs::file_time_type sceneWritten = fs::last_write_time(scene, error);
    const bool newer = !error && *written > sceneWritten;
    if (!newer && !kept) return;
    search.seen.insert(file);
    search.found.push_back(FoundRecovery{file, note, *written, scene, !newer});
}

// Looks through `folder` (and the folders below it, `depth` deep) for the
// recovery files of the scenes `wanted` takes: named for a scene beside them,
// or in the recovery folder (`byNote`) for the scene their note names. False
// when it stopped at the search's limit of entries.
bool searchFolder(Search& search, const fs::path& folder, int depth, bool byNote,
                  const std::function<bool(const fs::path& scene)>& wanted) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (search.entriesLeft == 0) return false;
        --search.entriesLeft;
        if (it.depth() >= depth) it.disable_recursion_pending();
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        const std::size_t stemEnd = recoveryStemEnd(name);
        if (stemEnd == std::string::npos) continue;
        fs::path scene;
        fs::path note;
        if (byNote) {
            note = recoveryOriginNote(path);
            const std::string named = noteText(note);
            if (named.empty() || named[0] != '/') continue;
            scene = fs::path(named).lexically_normal();
        } else {
            scene = path.parent_path() / (name.substr(0, stemEnd) + ".fwscene");
        }
        if (wanted(scene)) consider(search, path, scene, note);
    }
    return true;
}
} // namespace

bool isRecoveryFileName(std::string_view name) {
    return recoveryStemEnd(name) != std::string_view::npos;
}

std::vector<fs::path> keptRecoveryFiles() {
    std::vector<fs::path> kept;
    const fs::path folder = recoveryFolder();
    if (folder.empty()) return kept;
    const std::optional<std::string> text = ownSmallFileText(folder / kKeptRecordName, kKeptRecordBytes);
    if (!text) return kept;
    for (std::size_t at = 0; at < text->size();) {
        const std::size_t end = text->find('\0', at);
        if (end == std::string::npos) break;  // a record cut short ends with its last whole entry
        if (end > at && (*text)[at] == '/') kept.emplace_back(text->substr(at, end - at));
        at = end + 1;
    }
    return kept;
}

std::string setRecoveryKept(const fs::path& file, bool kept) {
    const fs::path path = normalPath(file);
    const std::vector<fs::path> before = keptRecoveryFiles();
    // Entries whose file is gone (deleted by hand) go with this write.
    std::vector<fs::path> after;
    for (const fs::path& entry : before) {
        std::error_code error;
        if (entry != path && fs::exists(fs::symlink_status(entry, error))) after.push_back(entry);
    }
    if (kept) after.push_back(path);
    if (after == before) return {};
    // The newest entries are kept when the record would grow past its size.
    std::size_t bytes = 0;
    std::size_t first = after.size();
    while (first > 0 && bytes + after[first - 1].native().size() + 1 <= kKeptRecordBytes)
        bytes += after[--first].native().size() + 1;
    const fs::path folder = recoveryFolder();
    if (folder.empty()) return "no home folder is known to keep the record in";
    try {
        prepareRecoveryFolder(folder);
    } catch (const std::exception& e) {
        return e.what();
    }
    const FileReplaceResult written = replaceSettingsFile(folder / kKeptRecordName, [&](std::ostream& out) {
        for (std::size_t i = first; i < after.size(); ++i) out << after[i].native() << '\0';
    });
    return written.status == FileReplaceStatus::Ok ? std::string() : written.reason;
}

std::vector<FoundRecovery> findRecoveryFiles(const fs::path& scenePath) {
    if (scenePath.empty()) return {};
    const fs::path scene = normalPath(scenePath);
    Search search = startSearch(RecoverySearchLimits{}.entries);
    const auto thisScene = [&](const fs::path& named) { return named == scene; };
    searchFolder(search, scene.parent_path(), 0, false, thisScene);
    if (const fs::path folder = recoveryFolder().lexically_normal(); !folder.empty() && folder != scene.parent_path()) {
        search.entriesLeft = RecoverySearchLimits{}.entries;
        searchFolder(search, folder, 0, true, thisScene);
    }
    std::sort(search.found.begin(), search.found.end(),
              [](const FoundRecovery& a, const FoundRecovery& b) { return a.written > b.written; });
    return std::move(search.found);
}

RecoverySearch findProjectRecoveryFiles(const std::vector<fs::path>& folders, const RecoverySearchLimits& limits) {
    RecoverySearch result;
    std::vector<fs::path> roots;
    for (const fs::path& folder : folders)
        if (!folder.empty()) roots.push_back(normalPath(folder));
    // A folder inside another is searched with it.
    const std::vector<fs::path> given = roots;
    std::erase_if(roots, [&](const fs::path& root) {
        return std::any_of(given.begin(), given.end(), [&](const fs::path& other) { return isInside(root, other); });
    });
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    const auto inProject = [&](const fs::path& scene) {
        return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return isInside(scene, root); });
    };
    Search search = startSearch(limits.entries);
    for (const fs::path& root : roots) {
        if (!searchFolder(search, root, limits.depth, false, inProject)) {
            result.stoppedIn = root;
            break;
        }
    }
    if (const fs::path folder = recoveryFolder().lexically_normal(); !folder.empty()) {
        search.entriesLeft = limits.entries;
        if (!searchFolder(search, folder, 0, true, inProject) && result.stoppedIn.empty()) result.stoppedIn = folder;
    }
    std::sort(search.found.begin(), search.found.end(), [](const FoundRecovery& a, const FoundRecovery& b) {
        return a.scene != b.scene ? a.scene < b.scene : a.written > b.written;
    });
    result.found = std::move(search.found);
    return result;
}

} // namespace halvek
