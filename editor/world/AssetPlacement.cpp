// Asset placement and file import: assets of the list placed into the scene,
// and files dropped on the window copied into the imported folder and placed.
#include "editor/world/AssetPlacement.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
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
#include "editor/world/ImportCopy.h"
#include "editor/world/ImportStatusLine.h"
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
    const EditorGpuAssetCache::MeshImportState import = state.gpuCache.meshImportState(path);
    importing = import.pending;
    state.statusText = before;
    if (importing) {
        state.statusText = "Importing model: " + path;
    } else if (!import.mesh) {
        state.statusText = modelRefusalText(path, import.failure);
    }
    return import.mesh;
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
    removeMadeFolders(copy.madeFolders);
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

bool isGltfText(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".gltf";
}

// Puts one file the copy job wrote in place of its name. With `remember` (a
// model, or a file copied with one) the copy is kept in importedCopies until
// the import ends, so that a refusal can take it back, and a file or link at
// its name that is not an earlier copy of ours keeps a second name
// meanwhile; it is never written through. Nothing is put in place when the
// file at the name is the source itself. Throws std::runtime_error,
// `refusedAs` heading a file that cannot be kept aside.
void putInPlace(EditorState& state, const StagedFile& file, bool remember, const std::string& refusedAs) {
    const int folderFd = file.folder->get();
    const std::string& name = file.name;
    const std::string path = (file.folderPath / name).string();
    struct stat existing {};
    const bool existed = ::fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && existing.st_dev == file.source.st_dev && existing.st_ino == file.source.st_ino) {
        ::unlinkat(folderFd, file.temporary.c_str(), 0);
        return;
    }
    ImportedCopy record;
    bool linkKeptAside = false;
    const auto gaveUp = [&](const std::string& why) {
        ::unlinkat(folderFd, file.temporary.c_str(), 0);
        return std::runtime_error(refusedAs + " in " + file.folderPath.string() + " cannot be kept aside (" + why +
                                  ")");
    };
    if (const auto earlier = state.importedCopies.find(path); earlier != state.importedCopies.end()) {
        record = earlier->second;
    } else if (!existed) {
        record.madeByImport = true;
    } else if (remember && (S_ISREG(existing.st_mode) || S_ISLNK(existing.st_mode))) {
        // Never written over while the import may still refuse the copy.
        record.keptAs = keepUnderSecondName(folderFd, name);
        if (record.keptAs.empty()) throw gaveUp(std::generic_category().message(errno));
        // Nor written through: a link at the name gives the name up to the
        // copy, its second name holding it.
        if (S_ISLNK(existing.st_mode)) {
            if (::unlinkat(folderFd, name.c_str(), 0) != 0) {
                const int error = errno;
                ::unlinkat(folderFd, record.keptAs.c_str(), 0);
                throw gaveUp(std::generic_category().message(error));
            }
            linkKeptAside = true;
        }
    }
    if (::renameat(folderFd, file.temporary.c_str(), folderFd, name.c_str()) != 0) {
        const int error = errno;
        if (linkKeptAside) {
            ::renameat(folderFd, record.keptAs.c_str(), folderFd, name.c_str());
        } else if (!record.keptAs.empty() && !state.importedCopies.contains(path)) {
            ::unlinkat(folderFd, record.keptAs.c_str(), 0);
        }
        ::unlinkat(folderFd, file.temporary.c_str(), 0);
        throw std::runtime_error("Cannot copy " + file.shownSource + " to " + path + ": " +
                                 std::generic_category().message(error));
    }
    state.gpuCache.invalidatePath(path);
    if (!remember) return;
    record.device = file.device;
    record.inode = file.inode;
    record.sourceDevice = file.source.st_dev;
    record.sourceInode = file.source.st_ino;
    record.sourceSize = file.source.st_size;
    record.sourceModified = file.source.st_mtim;
    state.importedCopies[path] = record;
}

// Puts what the copy job wrote for the import of `path` in place, the model
// first, then the files it brings, each remembered with it; then flushes
// every folder written, once. The refusal text, empty when all are in place;
// a refused model's copies are taken back.
std::string putCopiesInPlace(EditorState& state, const std::string& path, const CopiedImport& copied) {
    const std::string modelName = std::filesystem::path(path).filename().string();
    std::size_t placed = 0;
    bool madeFoldersKept = false;
    try {
        for (const StagedFile& file : copied.files) {
            const bool isModel = placed == 0 && file.name == modelName &&
                                 file.folderPath == std::filesystem::path(path).parent_path();
            const std::string refusedAs = isModel ? "Model not imported: " + modelName + ": the file of that name"
                                                  : "Model not imported: " + modelName + ": the file " + file.name;
            putInPlace(state, file, copied.model, refusedAs);
            ++placed;
            if (!copied.model) continue;
            ImportedCopy& record = state.importedCopies[path];
            const std::string companion = (file.folderPath / file.name).string();
            if (isModel) {
                record.madeFolders.insert(record.madeFolders.end(), copied.madeFolders.begin(),
                                          copied.madeFolders.end());
                madeFoldersKept = true;
            } else if (state.importedCopies.contains(companion)) {
                record.companions.push_back(companion);
            }
        }
    } catch (const std::exception& e) {
        CopiedImport rest;
        rest.files.assign(copied.files.begin() + static_cast<std::ptrdiff_t>(std::min(placed + 1, copied.files.size())),
                          copied.files.end());
        if (!madeFoldersKept) rest.madeFolders = copied.madeFolders;
        discardCopiedImport(rest);
        const std::string what = e.what();
        if (!copied.model) return what;
        const std::string text = what.starts_with("Model not imported: ") ? what
                                                                         : "Model not imported: " + modelName + ": " + what;
        return text + takeBackRefusedCopy(state, path);
    }
    // The new names live in their folders: each is flushed once, so that
    // they survive a power cut.
    std::vector<int> flushed;
    for (const StagedFile& file : copied.files) {
        const int folder = file.folder->get();
        if (std::find(flushed.begin(), flushed.end(), folder) != flushed.end()) continue;
        flushed.push_back(folder);
        ::fsync(folder);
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
                state.importsStarted.try_emplace(path, std::chrono::steady_clock::now());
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
// The path the model asked for as `asked` lies at: where its copy landed.
std::string landedPath(const EditorState& state, const std::string& asked) {
    const auto landed = state.importLandings.find(asked);
    return landed == state.importLandings.end() ? asked : landed->second;
}

bool sameSource(dev_t device, ino_t inode, off_t size, const struct timespec& modified, const struct stat& now) {
    return device == now.st_dev && inode == now.st_ino && size == now.st_size &&
           modified.tv_sec == now.st_mtim.tv_sec && modified.tv_nsec == now.st_mtim.tv_nsec;
}

// True while the model copied (or being copied) to `path` from the file
// `sourceInfo` describes imports, and that file has not changed since.
bool stillImportingUnchanged(EditorState& state, const std::string& path, const struct stat& sourceInfo) {
    if (const struct stat* copying = state.importCopies.source(path))
        return sameSource(copying->st_dev, copying->st_ino, copying->st_size, copying->st_mtim, sourceInfo);
    const std::string landed = landedPath(state, path);
    const auto copy = state.importedCopies.find(landed);
    if (copy == state.importedCopies.end()) return false;
    const ImportedCopy& record = copy->second;
    return sameSource(record.sourceDevice, record.sourceInode, record.sourceSize, record.sourceModified, sourceInfo) &&
           state.gpuCache.meshImportPending(landed);
}

FileImportResult importingResult(const std::string& path) {
    FileImportResult importing;
    importing.importing = path;
    return importing;
}

// finishFileImport without its clock.
std::optional<FileImportResult> finishImportOf(EditorState& state, const std::string& asked) {
    try {
        std::string path = landedPath(state, asked);
        if (state.importCopies.contains(asked)) {
            // The model is imported once it and the files it names are copied.
            const std::optional<CopiedImport> copied =
                state.importCopies.take(asked, !state.gpuCache.importInBackground);
            if (!copied) return std::nullopt;
            // Once in place (or refused), the places it took are judged by
            // what lies there.
            struct Release {
                ImportCopies& copies;
                const std::string& target;
                ~Release() { copies.release(target); }
            } release{state.importCopies, asked};
            if (!copied->refusal.empty()) {
                state.statusText = copied->refusal;
                return failedImport(state.statusText);
            }
            if (!copied->path.empty() && copied->path != asked) {
                path = copied->path;
                state.importLandings[asked] = path;
            }
            const std::string refusal = putCopiesInPlace(state, path, *copied);
            if (!refusal.empty()) {
                state.statusText = refusal;
                return failedImport(state.statusText);
            }
            // Anything that tried the model meanwhile saw it without its
            // files: whatever the caches hold for it is stale now. A model
            // whose files all lay there already is drawn as it was.
            if (!copied->files.empty()) {
                state.gpuCache.invalidatePath(path);
                state.modelInfoCache.erase(path);
                state.skeletonInfoCache.erase(path);
            }
            const std::string status = state.statusText;
            rescanAssets(state);
            state.statusText = status;
            if (!copied->model) {
                state.statusText = "Texture imported: " + std::filesystem::path(path).filename().string();
                return FileImportResult{};
            }
        }
        state.gpuCache.importMeshFirst(path);
        const EditorGpuAssetCache::MeshImportState import = state.gpuCache.meshImportState(path);
        if (import.pending) return std::nullopt;
        if (!import.mesh) {
            state.statusText = modelRefusalText(path, import.failure);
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
} // namespace

FileImportResult importFile(EditorState& state, const std::filesystem::path& file) {
    const std::string notReadable = "Not a readable file: " + file.string();
    try {
        // The file is opened once and judged by what was opened; the copy
        // reads that same descriptor, so a name flipped meanwhile changes
        // nothing of what is copied.
        ForeignLink foreign;
        FileDescriptor source = openAlongTrustedLinks(file, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, foreign);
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
        auto imported = std::make_shared<FileDescriptor>(openFolderAlongTrustedLinks(AT_FDCWD, folder, true));
        const std::filesystem::path target = folder / file.filename();
        requireTargetInside(state.assetRoot, target);
        const std::string name = file.filename().string();
        struct stat existing {};
        const bool alreadyThere = ::fstatat(imported->get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  existing.st_dev == sourceInfo.st_dev && existing.st_ino == sourceInfo.st_ino;
        const std::string path = target.string();
        // Asked for again while its import runs, and unchanged since it was
        // copied: that import goes on, not copied and started over.
        if (kind == DroppedKind::Model && stillImportingUnchanged(state, path, sourceInfo)) {
            state.statusText = "Importing model: " + path;
            return importingResult(path);
        }
        // A model larger than the import budget is refused before any byte
        // of it is copied.
        if (kind == DroppedKind::Model) {
            const std::string beyond = beyondImportBudget(name, static_cast<std::uint64_t>(sourceInfo.st_size));
            if (!beyond.empty()) {
                state.statusText = modelRefusalText(target, beyond);
                return failedImport(state.statusText);
            }
        }
        ImportCopyRequest request;
        request.target = path;
        request.source = std::move(source);
        request.sourceInfo = sourceInfo;
        request.shownSource = file.string();
        request.imported = std::move(imported);
        request.importedPath = folder;
        request.assetRoot = state.assetRoot;
        request.model = kind == DroppedKind::Model;
        // The buffers and images a .gltf names beside it come along; which
        // they are is read by the copy job, and its import starts once they
        // are copied. One already in the imported folder has them there.
        if (kind == DroppedKind::Model && !alreadyThere && isGltfText(file)) {
            request.sourceFolderPath = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
            request.sourceFolder = openFolderAlongTrustedLinks(AT_FDCWD, request.sourceFolderPath, false);
        }
        // The bytes are copied off the frame; an earlier copy of this target
        // still under way is cancelled, what it wrote removed.
        state.importCopies.start(std::move(request));
        state.importsStarted[path] = std::chrono::steady_clock::now();
        state.statusText.clear();
        if (std::optional<FileImportResult> done = finishFileImport(state, path)) return *done;
        state.statusText = (kind == DroppedKind::Model ? "Importing model: " : "Copying ") + path;
        return importingResult(path);
    } catch (const std::exception& e) {
        state.statusText = e.what();
        return failedImport(state.statusText);
    }
}

std::optional<FileImportResult> finishFileImport(EditorState& state, const std::string& path) {
    const std::optional<FileImportResult> result = finishImportOf(state, path);
    if (result) {
        state.importsStarted.erase(path);
        state.importLandings.erase(path);
    }
    return result;
}

void finishDroppedImports(EditorState& state) {
    std::erase_if(state.droppedImports,
                  [&](const std::string& path) { return finishFileImport(state, path).has_value(); });
    finishPendingPlacements(state);
    sayImportProgress(state, std::chrono::steady_clock::now());
}

void finishPendingPlacements(EditorState& state) {
    if (state.pendingPlacements.empty()) return;
    // Taken out first: placing may start other work that adds to the list.
    std::vector<PendingPlacement> waiting = std::move(state.pendingPlacements);
    state.pendingPlacements.clear();
    for (PendingPlacement& placement : waiting) {
        try {
            const std::string before = state.statusText;
            const EditorGpuAssetCache::MeshImportState import = state.gpuCache.meshImportState(placement.path);
            state.statusText = before;
            if (import.pending) {
                state.pendingPlacements.push_back(std::move(placement));
                continue;
            }
            state.importsStarted.erase(placement.path);
            if (!import.mesh) {
                state.statusText = modelRefusalText(placement.path, import.failure);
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
