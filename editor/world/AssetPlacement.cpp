// Asset placement and file import: assets of the list placed into the scene,
// and files dropped on the window copied into the imported folder and placed.
#include "editor/world/AssetPlacement.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include "editor/commands/AssetRescan.h"
#include "editor/services/AssetPath.h"
#include "editor/world/GltfReferenceScan.h"
#include "editor/world/ModelRefusal.h"
#include "editor/state/EditorState.h"
#include "engine/core/FileReplace.h"
#include "engine/core/FolderConfinement.h"
#include "platform/files/FolderDescriptor.h"
#include "platform/files/RegularFile.h"
#include "engine/scene/SceneFile.h"

namespace halvek {

namespace {
enum class DroppedKind { Model, Texture, Unsupported };

FileImportResult failedImport(std::string error) {
    FileImportResult result;
    result.ok = false;
    result.error = std::move(error);
    return result;
}

DroppedKind droppedKind(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view model : {".gltf", ".glb", ".fbx", ".obj"})
        if (ext == model) return DroppedKind::Model;
    for (std::string_view texture : {".png", ".jpg", ".jpeg", ".tga", ".bmp", ".dds"})
        if (ext == texture) return DroppedKind::Texture;
    return DroppedKind::Unsupported;
}

// A new mesh entity of the placement: mesh path and the default material.
Entity& createMeshEntity(EditorState& state, const std::string& name, const std::string& meshPath) {
    Entity& entity = state.scene.createEntity(name);
    entity.mesh = MeshComponent{meshPath, 0, true};
    entity.material = MaterialComponent{};
    return entity;
}

// The imported mesh of a path. A failure, also one the cache reported
// earlier, is said again with the importer's reason, since the user asked for
// this placement. A model still importing in the background gives null with
// `importing` set. The status line is left as it was otherwise.
const MeshAsset* loadForPlacement(EditorState& state, const std::string& path, bool& importing) {
    const std::string before = state.statusText;
    state.gpuCache.importMeshFirst(path);
    const MeshAsset* asset = state.gpuCache.loadMeshCached(path);
    importing = !asset && state.gpuCache.meshImportPending(path);
    state.statusText = before;
    if (importing) {
        state.statusText = "Importing model: " + path;
    } else if (!asset) {
        const std::string failure = state.gpuCache.meshImportFailure(path);
        state.statusText = modelRefusalText(path, failure.empty() ? "Cannot import mesh: " + path : failure);
    }
    return asset;
}

// The mesh placement once the model is there: its undo step, then the entity.
std::uint64_t placeImportedMesh(EditorState& state, const PendingPlacement& placement) {
    state.undoHistory.push("Vložit mesh");
    Entity& entity = createMeshEntity(state, placement.name, placement.stored);
    entity.transform.position = placement.point;
    state.selectedEntityId = entity.id;
    const std::uint64_t id = entity.id;
    const std::size_t triangles = state.gpuCache.meshTriangleCount(placement.path);
    const std::uint32_t handle = state.gpuCache.gpuMeshForPath(placement.path);
    state.statusText =
        "Mesh vložen do světa GPU#" + std::to_string(handle) + " | " + std::to_string(triangles) + " tris";
    if (placement.placed) {
        if (Entity* placed = state.scene.findEntity(id)) placement.placed(state, *placed);
    }
    return id;
}

// Gives the file `name` of the folder a second, hidden name beside it (the
// first of ".<name>.before-import", "...-2", ... not taken); empty when none
// could be made.
std::string keepUnderSecondName(int folder, const std::string& name) {
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string keptAs(1, '.');
        keptAs += name;
        keptAs += ".before-import";
        if (attempt > 1) {
            keptAs += '-';
            keptAs += std::to_string(attempt);
        }
        if (::linkat(folder, name.c_str(), folder, keptAs.c_str(), 0) == 0) return keptAs;
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

// Puts one remembered copy back as it was before the import: removed, or
// replaced by the file that stood at its name before (only that file, as it
// was written). Says what became of it, empty when all went as it should.
std::string takeBackFile(EditorState& state, const std::string& path, const ImportedCopy& copy) {
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    std::string said;
    try {
        const FileDescriptor folder = openFolderAlongTrustedLinks(AT_FDCWD, file.parent_path(), false);
        struct stat there {};
        const bool ours = ::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(there.st_mode) && there.st_dev == copy.device && there.st_ino == copy.inode;
        if (!copy.keptAs.empty()) {
            if (::renameat(folder.get(), copy.keptAs.c_str(), folder.get(), name.c_str()) != 0)
                said = " | the earlier " + name + " could not be put back from " + copy.keptAs + ": " +
                       std::generic_category().message(errno);
        } else if (copy.madeByImport && ours && ::unlinkat(folder.get(), name.c_str(), 0) != 0) {
            said = " | its copy " + name + " could not be removed: " + std::generic_category().message(errno);
        }
    } catch (const std::exception& e) {
        said = " | its copy " + name + " could not be taken back: " + e.what();
    }
    state.gpuCache.invalidatePath(path);
    state.modelInfoCache.erase(path);
    state.skeletonInfoCache.erase(path);
    return said;
}

// Takes back what a refused import copied: the model and the files copied
// with it, and the folders made for them once they are empty again. Says
// what could not be taken back, empty when all went as it should.
std::string takeBackRefusedCopy(EditorState& state, const std::string& path) {
    const auto it = state.importedCopies.find(path);
    if (it == state.importedCopies.end()) return {};
    ImportedCopy copy = std::move(it->second);
    state.importedCopies.erase(it);
    std::string said;
    for (const std::string& companion : copy.companions) {
        const auto found = state.importedCopies.find(companion);
        if (found == state.importedCopies.end()) continue;
        ImportedCopy record = std::move(found->second);
        state.importedCopies.erase(found);
        said += takeBackFile(state, companion, record);
    }
    said += takeBackFile(state, path, copy);
    for (auto folder = copy.madeFolders.rbegin(); folder != copy.madeFolders.rend(); ++folder) {
        const std::filesystem::path made(*folder);
        try {
            const FileDescriptor parent = openFolderAlongTrustedLinks(AT_FDCWD, made.parent_path(), false);
            // A folder that holds anything by now stays.
            ::unlinkat(parent.get(), made.filename().c_str(), AT_REMOVEDIR);
        } catch (const std::exception&) {
            // It stays; nothing of the import is in it.
        }
    }
    const std::string status = state.statusText;
    rescanAssets(state);
    state.statusText = status;
    return said;
}

// An imported copy that became a model: the earlier files kept aside go.
void forgetImportedCopy(EditorState& state, const std::string& path) {
    const auto it = state.importedCopies.find(path);
    if (it == state.importedCopies.end()) return;
    const std::string keptAs = it->second.keptAs;
    const std::vector<std::string> companions = std::move(it->second.companions);
    state.importedCopies.erase(it);
    for (const std::string& companion : companions) forgetImportedCopy(state, companion);
    if (keptAs.empty()) return;
    try {
        const FileDescriptor folder =
            openFolderAlongTrustedLinks(AT_FDCWD, std::filesystem::path(path).parent_path(), false);
        ::unlinkat(folder.get(), keptAs.c_str(), 0);
    } catch (const std::exception&) {
        // The second name stays; the model is imported all the same.
    }
}

// Copies the open regular file `sourceFd` into the open folder `folderFd`
// (`folder` by path) as `name`, replacing the name, never writing through
// what stands there; nothing is written when that file is the source itself.
// With `remember` (a model, or a file copied with one) the copy is kept in
// importedCopies until the import ends, so that a refusal can take it back,
// and a file or link at its name that is not an earlier copy of ours keeps a
// second name meanwhile. Throws std::runtime_error, `refusedAs` heading a file that
// cannot be kept aside.
void copyIntoFolder(EditorState& state, int sourceFd, const struct stat& sourceInfo, int folderFd,
                    const std::filesystem::path& folder, const std::string& name, bool remember,
                    const std::string& shownSource, const std::string& refusedAs) {
    const std::filesystem::path target = folder / name;
    struct stat existing {};
    const bool existed = ::fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && existing.st_dev == sourceInfo.st_dev && existing.st_ino == sourceInfo.st_ino) return;
    const std::string path = target.string();
    ImportedCopy record;
    bool linkKeptAside = false;
    if (const auto earlier = state.importedCopies.find(path); earlier != state.importedCopies.end()) {
        record = earlier->second;
    } else if (!existed) {
        record.madeByImport = true;
    } else if (remember && (S_ISREG(existing.st_mode) || S_ISLNK(existing.st_mode))) {
        // Never written over while the import may still refuse the copy.
        record.keptAs = keepUnderSecondName(folderFd, name);
        if (record.keptAs.empty())
            throw std::runtime_error(refusedAs + " in " + folder.string() + " cannot be kept aside (" +
                                     std::generic_category().message(errno) + ")");
        // Nor written through: a link at the name gives the name up to the
        // copy, its second name holding it.
        if (S_ISLNK(existing.st_mode)) {
            if (::unlinkat(folderFd, name.c_str(), 0) != 0) {
                const int error = errno;
                ::unlinkat(folderFd, record.keptAs.c_str(), 0);
                throw std::runtime_error(refusedAs + " in " + folder.string() + " cannot be kept aside (" +
                                         std::generic_category().message(error) + ")");
            }
            linkKeptAside = true;
        }
    }
    const FileReplaceResult copied = replaceFileWithCopy(target, sourceFd, sourceInfo.st_mode);
    if (copied.status != FileReplaceStatus::Ok) {
        if (linkKeptAside) {
            ::renameat(folderFd, record.keptAs.c_str(), folderFd, name.c_str());
        } else if (!record.keptAs.empty() && !state.importedCopies.contains(path)) {
            ::unlinkat(folderFd, record.keptAs.c_str(), 0);
        }
        throw std::runtime_error("Cannot copy " + shownSource + " to " + path +
                                 (copied.reason.empty() ? "" : ": " + copied.reason));
    }
    struct stat written {};
    if (remember && ::fstatat(folderFd, name.c_str(), &written, AT_SYMLINK_NOFOLLOW) == 0) {
        record.device = written.st_dev;
        record.inode = written.st_ino;
        record.sourceDevice = sourceInfo.st_dev;
        record.sourceInode = sourceInfo.st_ino;
        record.sourceSize = sourceInfo.st_size;
        record.sourceModified = sourceInfo.st_mtim;
        state.importedCopies[path] = record;
    }
}

bool isGltfText(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".gltf";
}

// Where the open descriptor leads, every link followed; empty when unknown.
std::filesystem::path realPathOf(int fd) {
    char buffer[PATH_MAX + 1];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(self.c_str(), buffer, PATH_MAX);
    if (length <= 0) return {};
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
}

// A file a .gltf names, opened for reading below the folder it was copied
// from, or what stands in the way (the importer's manner).
struct ReferencedFile {
    FileDescriptor fd;
    struct stat info {};
    std::string problem;
};

// Links on the way are followed as walkTrustedLinks follows them, and the
// file they lead to must lie below the model's folder, links followed too.
ReferencedFile openReferencedFile(const PendingGltfScan& scan, const std::filesystem::path& realFolder,
                                  const std::string& relative) {
    ReferencedFile out;
    const std::string named = "glTF refers to " + relative;
    LinkWalk walk = walkTrustedLinks(scan.sourceFolder.get(), relative);
    if (!walk.foreign.at.empty()) {
        out.problem = named + ", which cannot be read: " + foreignLinkProblem(walk.foreign);
        return out;
    }
    if (!walk.fd.valid()) {
        const int error = walk.error != 0 ? walk.error : ENOENT;
        out.problem = error == ENOENT || error == ENOTDIR
                          ? named + ", missing beside it in " + scan.sourceFolderPath.string()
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

// Copies the files the copied .gltf `path` names beside it into the
// imported folder, keeping where they lie relative to it, each remembered
// with the model. Every one is found first, so a missing one copies none.
// The refusal text, empty when all were copied.
std::string copyReferencedFiles(EditorState& state, const std::string& path, const PendingGltfScan& scan,
                                const std::vector<std::string>& files) {
    const std::filesystem::path model(path);
    const std::string modelName = model.filename().string();
    const std::filesystem::path realFolder = realPathOf(scan.sourceFolder.get());
    std::vector<std::string> wanted;
    for (const std::string& relative : files) {
        // The model itself is there already.
        if (relative == modelName) continue;
        const ReferencedFile found = openReferencedFile(scan, realFolder, relative);
        if (!found.problem.empty()) return modelRefusalText(model, found.problem);
        wanted.push_back(relative);
    }
    if (wanted.empty()) return {};
    ImportedCopy& record = state.importedCopies[path];
    try {
        const std::filesystem::path folder = model.parent_path();
        const FileDescriptor imported = openFolderAlongTrustedLinks(AT_FDCWD, folder, false);
        for (const std::string& relative : wanted) {
            const ReferencedFile source = openReferencedFile(scan, realFolder, relative);
            if (!source.problem.empty()) return modelRefusalText(model, source.problem);
            const std::filesystem::path target = folder / relative;
            requireTargetInside(state.assetRoot, target);
            const std::filesystem::path inFolder = std::filesystem::path(relative).parent_path();
            const FileDescriptor targetFolder =
                inFolder.empty() ? openFolderAlongTrustedLinks(imported.get(), ".", false)
                                 : openImportedSubfolder(imported.get(), folder, inFolder, record.madeFolders);
            requireTargetInside(state.assetRoot, target);
            const std::string name = target.filename().string();
            copyIntoFolder(state, source.fd.get(), source.info, targetFolder.get(), target.parent_path(), name, true,
                           (scan.sourceFolderPath / relative).string(),
                           "Model not imported: " + modelName + ": the file " + relative);
            if (state.importedCopies.contains(target.string())) record.companions.push_back(target.string());
            state.gpuCache.invalidatePath(target.string());
        }
    } catch (const std::exception& e) {
        const std::string what = e.what();
        return what.starts_with("Model not imported: ") ? what : "Model not imported: " + modelName + ": " + what;
    }
    return {};
}
} // namespace

std::uint64_t insertAssetIntoWorld(EditorState& state, std::int32_t index, const glm::vec3& point,
                                   const PlacedEntityAction& placed) {
    if (index < 0 || static_cast<std::size_t>(index) >= state.assets.size()) return 0;
    const AssetEntry asset = state.assets[static_cast<std::size_t>(index)];
    const std::string path = asset.path.string();
    // What the scene keeps: relative to the engine root for assets below it.
    const std::string stored = storedAssetPath(state.engineRoot, asset.path);
    try {
        switch (asset.kind) {
        case AssetKind::Mesh: {
            bool importing = false;
            const MeshAsset* mesh = loadForPlacement(state, path, importing);
            // A refused model records no step and makes no entity.
            if (!mesh && !importing) return 0;
            PendingPlacement placement{path, stored, asset.path.stem().string(), point, placed};
            // The model is placed once its worker is done.
            if (importing) {
                state.pendingPlacements.push_back(std::move(placement));
                return 0;
            }
            return placeImportedMesh(state, placement);
        }
        case AssetKind::Prefab: {
            state.undoHistory.push("Vložit prefab");
            Entity& entity = instantiatePrefab(state.scene, asset.path, "");
            entity.transform.position = point;
            state.selectedEntityId = entity.id;
            state.statusText = "Prefab vložen do světa";
            return entity.id;
        }
        case AssetKind::Texture: {
            Entity* selected = state.scene.findEntity(state.selectedEntityId);
            if (!selected) break;
            state.undoHistory.push("Přiřadit texturu");
            selected = state.scene.findEntity(state.selectedEntityId);
            if (!selected->material) selected->material = MaterialComponent{};
            selected->material->textures[0] = stored;
            state.gpuCache.gpuTextureForPath(path);
            state.statusText = "Textura přiřazena vybrané entitě | Ctrl+Z vrátí změnu";
            return selected->id;
        }
        case AssetKind::Audio: {
            state.undoHistory.push("Vložit zvuk");
            Entity& entity = state.scene.createEntity(asset.path.stem().string());
            entity.transform.position = point;
            AudioSourceComponent source;
            source.clip = stored;
            entity.audioSource = source;
            state.selectedEntityId = entity.id;
            state.statusText = "3D Audio Source vložen do světa";
            return entity.id;
        }
        default:
            break;
        }
        state.statusText = "Tento typ assetu nelze přímo vložit do 3D světa";
        return 0;
    } catch (const std::exception& e) {
        state.statusText = e.what();
        return 0;
    }
}

namespace {
// True while the model copied to `path` from the file `sourceInfo` describes
// imports, and that file has not changed since.
bool stillImportingUnchanged(EditorState& state, const std::string& path, const struct stat& sourceInfo) {
    const auto copy = state.importedCopies.find(path);
    if (copy == state.importedCopies.end()) return false;
    const ImportedCopy& record = copy->second;
    const bool sameSource = record.sourceDevice == sourceInfo.st_dev && record.sourceInode == sourceInfo.st_ino &&
                            record.sourceSize == sourceInfo.st_size &&
                            record.sourceModified.tv_sec == sourceInfo.st_mtim.tv_sec &&
                            record.sourceModified.tv_nsec == sourceInfo.st_mtim.tv_nsec;
    return sameSource && (state.gltfScans.contains(path) || state.gpuCache.meshImportPending(path));
}
} // namespace

FileImportResult importFile(EditorState& state, const std::filesystem::path& file) {
    const std::string notReadable = "Not a readable file: " + file.string();
    try {
        // The file is opened once and judged by what was opened; the copy
        // reads that same descriptor, so a name flipped meanwhile changes
        // nothing of what is copied.
        ForeignLink foreign;
        const FileDescriptor source = openAlongTrustedLinks(file, O_RDONLY | O_NOCTTY | O_NONBLOCK, foreign);
        if (!foreign.at.empty()) {
            state.statusText = "Not read: " + foreignLinkProblem(foreign);
            return failedImport(state.statusText);
        }
        if (!source.valid()) {
            // Said only for a file that is there but cannot be read.
            struct stat there {};
            if (::stat(file.c_str(), &there) == 0 && S_ISREG(there.st_mode)) state.statusText = notReadable;
            return failedImport(notReadable);
        }
        struct stat sourceInfo {};
        if (::fstat(source.get(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode)) return failedImport(notReadable);
        const DroppedKind kind = droppedKind(file);
        if (kind == DroppedKind::Unsupported) {
            state.statusText = "Unsupported dropped asset: " + file.filename().string();
            return failedImport(state.statusText);
        }
        // Folders are made and the copy written along trusted links only; the
        // copy replaces the name, never writing through what stands there.
        const std::filesystem::path folder = state.assetRoot / "imported";
        const FileDescriptor imported = openFolderAlongTrustedLinks(AT_FDCWD, folder, true);
        const std::filesystem::path target = folder / file.filename();
        requireTargetInside(state.assetRoot, target);
        const std::string name = file.filename().string();
        struct stat existing {};
        const bool alreadyThere = ::fstatat(imported.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  existing.st_dev == sourceInfo.st_dev && existing.st_ino == sourceInfo.st_ino;
        const std::string path = target.string();
        // Asked for again while its import runs, and unchanged since it was
        // copied: that import goes on, not copied and started over.
        if (kind == DroppedKind::Model && stillImportingUnchanged(state, path, sourceInfo)) {
            state.statusText = "Importing model: " + path;
            FileImportResult importing;
            importing.importing = path;
            return importing;
        }
        // The buffers and images a .gltf names beside it come along; which
        // they are is read off the main thread, and its import starts once
        // they are copied. One already in the imported folder has them there.
        const bool bringsFiles = kind == DroppedKind::Model && !alreadyThere && isGltfText(file);
        const std::filesystem::path from = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
        FileDescriptor sourceFolder;
        if (bringsFiles) sourceFolder = openFolderAlongTrustedLinks(AT_FDCWD, from, false);
        // A model's copy is remembered until its import ends, so that a
        // refusal can take it back.
        copyIntoFolder(state, source.get(), sourceInfo, imported.get(), folder, name, kind == DroppedKind::Model,
                       file.string(), "Model not imported: " + name + ": the file of that name");
        if (bringsFiles) state.gltfScans.start(path, std::move(sourceFolder), from);
        // The copy may replace an earlier one under the same path: whatever
        // the caches hold for that path is stale now.
        state.gpuCache.invalidatePath(path);
        state.modelInfoCache.erase(path);
        state.skeletonInfoCache.erase(path);
        rescanAssets(state);

        if (kind == DroppedKind::Texture) {
            state.statusText = "Texture imported: " + file.filename().string();
            return {};
        }
        state.statusText.clear();
        if (std::optional<FileImportResult> placed = finishFileImport(state, path)) return *placed;
        state.statusText = "Importing model: " + path;
        FileImportResult importing;
        importing.importing = path;
        return importing;
    } catch (const std::exception& e) {
        state.statusText = e.what();
        return failedImport(state.statusText);
    }
}

std::optional<FileImportResult> finishFileImport(EditorState& state, const std::string& path) {
    try {
        if (state.gltfScans.contains(path)) {
            // The files a copied .gltf names are copied before its import starts.
            std::optional<PendingGltfScan> scan = state.gltfScans.take(path, !state.gpuCache.importInBackground);
            if (!scan) return std::nullopt;
            const std::string refusal = scan->result->error.empty()
                                            ? copyReferencedFiles(state, path, *scan, scan->result->files)
                                            : modelRefusalText(path, scan->result->error);
            if (!refusal.empty()) {
                state.statusText = refusal + takeBackRefusedCopy(state, path);
                return failedImport(state.statusText);
            }
            // Anything that tried the model meanwhile saw it without them.
            state.gpuCache.invalidatePath(path);
            state.modelInfoCache.erase(path);
            state.skeletonInfoCache.erase(path);
            const std::string status = state.statusText;
            rescanAssets(state);
            state.statusText = status;
        }
        state.gpuCache.importMeshFirst(path);
        const MeshAsset* mesh = state.gpuCache.loadMeshCached(path);
        if (!mesh && state.gpuCache.meshImportPending(path)) return std::nullopt;
        if (!mesh) {
            const std::string failure = state.gpuCache.meshImportFailure(path);
            state.statusText = modelRefusalText(path, failure.empty() ? "Cannot import mesh: " + path : failure);
            state.statusText += takeBackRefusedCopy(state, path);
            return failedImport(state.statusText);
        }
        forgetImportedCopy(state, path);
        const std::filesystem::path target(path);
        const std::size_t triangles = state.gpuCache.meshTriangleCount(path);
        Entity& entity = createMeshEntity(state, target.stem().string(), storedAssetPath(state.engineRoot, target));
        state.selectedEntityId = entity.id;
        FileImportResult result;
        result.entityName = entity.name;
        result.triangles = triangles;
        const std::uint32_t handle = state.gpuCache.gpuMeshForPath(path);
        state.statusText = "Dropped model imported GPU#" + std::to_string(handle) + " | " +
                           std::to_string(triangles) + " tris";
        return result;
    } catch (const std::exception& e) {
        state.statusText = e.what();
        return failedImport(state.statusText);
    }
}

void finishDroppedImports(EditorState& state) {
    std::erase_if(state.droppedImports,
                  [&](const std::string& path) { return finishFileImport(state, path).has_value(); });
    finishPendingPlacements(state);
}

void finishPendingPlacements(EditorState& state) {
    if (state.pendingPlacements.empty()) return;
    // Taken out first: placing may start other work that adds to the list.
    std::vector<PendingPlacement> waiting = std::move(state.pendingPlacements);
    state.pendingPlacements.clear();
    for (PendingPlacement& placement : waiting) {
        try {
            const std::string before = state.statusText;
            const MeshAsset* mesh = state.gpuCache.loadMeshCached(placement.path);
            state.statusText = before;
            if (!mesh && state.gpuCache.meshImportPending(placement.path)) {
                state.pendingPlacements.push_back(std::move(placement));
                continue;
            }
            if (!mesh) {
                const std::string failure = state.gpuCache.meshImportFailure(placement.path);
                state.statusText = modelRefusalText(
                    placement.path, failure.empty() ? "Cannot import mesh: " + placement.path : failure);
                continue;
            }
            placeImportedMesh(state, placement);
        } catch (const std::exception& e) {
            state.statusText = e.what();
        }
    }
}

void importDroppedFile(EditorState& state, const std::filesystem::path& file) {
    const FileImportResult result = importFile(state, file);
    if (!result.importing.empty()) state.droppedImports.push_back(result.importing);
}

} // namespace halvek
