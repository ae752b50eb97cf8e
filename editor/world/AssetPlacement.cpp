// Asset placement and file import: assets of the list placed into the scene,
// and files dropped on the window copied into the imported folder and placed.
#include "editor/world/AssetPlacement.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "editor/commands/AssetRescan.h"
#include "editor/services/AssetPath.h"
#include "editor/state/EditorState.h"
#include "engine/core/FileReplace.h"
#include "engine/core/FolderConfinement.h"
#include "platform/files/FolderDescriptor.h"
#include "engine/scene/SceneFile.h"

namespace halvek {

namespace {
enum class DroppedKind { Model, Texture, Unsupported };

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

// The imported mesh of a path; a failure that the cache reported earlier is
// reported again with the importer's reason, since the user asked for this
// placement. A model still importing in the background gives null with
// `importing` set.
const MeshAsset* loadForPlacement(EditorState& state, const std::string& path, bool& importing) {
    const std::string before = state.statusText;
    state.statusText.clear();
    state.gpuCache.importMeshFirst(path);
    const MeshAsset* asset = state.gpuCache.loadMeshCached(path);
    importing = !asset && state.gpuCache.meshImportPending(path);
    if (importing) {
        state.statusText = "Importing model: " + path;
        return nullptr;
    }
    if (!asset && state.statusText.empty()) state.statusText = state.gpuCache.meshImportFailure(path);
    if (!asset && state.statusText.empty()) state.statusText = "Cannot import mesh: " + path;
    if (asset) state.statusText = before;
    return asset;
}
} // namespace

std::uint64_t insertAssetIntoWorld(EditorState& state, std::int32_t index, const glm::vec3& point) {
    if (index < 0 || static_cast<std::size_t>(index) >= state.assets.size()) return 0;
    const AssetEntry asset = state.assets[static_cast<std::size_t>(index)];
    const std::string path = asset.path.string();
    // What the scene keeps: relative to the engine root for assets below it.
    const std::string stored = storedAssetPath(state.engineRoot, asset.path);
    try {
        switch (asset.kind) {
        case AssetKind::Mesh: {
            state.undoHistory.push("Vložit mesh");
            bool importing = false;
            const MeshAsset* mesh = loadForPlacement(state, path, importing);
            if (!mesh && !importing) return 0;
            Entity& entity = createMeshEntity(state, asset.path.stem().string(), stored);
            entity.transform.position = point;
            state.selectedEntityId = entity.id;
            const std::uint64_t id = entity.id;
            // The model shows once its worker is done; a refusal goes to the
            // status line then and the entity stays without a model.
            if (importing) return id;
            const std::size_t triangles = state.gpuCache.meshTriangleCount(path);
            const std::uint32_t handle = state.gpuCache.gpuMeshForPath(path);
            state.statusText = "Mesh vložen do světa GPU#" + std::to_string(handle) + " | " +
                               std::to_string(triangles) + " tris";
            return id;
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
            return {false, state.statusText, {}};
        }
        if (!source.valid()) {
            // Said only for a file that is there but cannot be read.
            struct stat there {};
            if (::stat(file.c_str(), &there) == 0 && S_ISREG(there.st_mode)) state.statusText = notReadable;
            return {false, notReadable, {}};
        }
        struct stat sourceInfo {};
        if (::fstat(source.get(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode)) return {false, notReadable, {}};
        const DroppedKind kind = droppedKind(file);
        if (kind == DroppedKind::Unsupported) {
            state.statusText = "Unsupported dropped asset: " + file.filename().string();
            return {false, state.statusText, {}};
        }
        // Folders are made and the copy written along trusted links only; the
        // copy replaces the name, never writing through what stands there.
        const std::filesystem::path folder = state.assetRoot / "imported";
        const FileDescriptor imported = openFolderAlongTrustedLinks(AT_FDCWD, folder, true);
        const std::filesystem::path target = folder / file.filename();
        requireTargetInside(state.assetRoot, target);
        struct stat existing {};
        const bool alreadyThere =
            ::fstatat(imported.get(), file.filename().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            existing.st_dev == sourceInfo.st_dev && existing.st_ino == sourceInfo.st_ino;
        if (!alreadyThere) {
            const FileReplaceResult copied = replaceFileWithCopy(target, source.get(), sourceInfo.st_mode);
            if (copied.status != FileReplaceStatus::Ok)
                throw std::runtime_error("Cannot copy " + file.string() + " to " + target.string() +
                                         (copied.reason.empty() ? "" : ": " + copied.reason));
        }
        // The copy may replace an earlier one under the same path: whatever
        // the caches hold for that path is stale now.
        const std::string path = target.string();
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
        return {false, state.statusText, {}};
    }
}

std::optional<FileImportResult> finishFileImport(EditorState& state, const std::string& path) {
    try {
        state.gpuCache.importMeshFirst(path);
        const MeshAsset* mesh = state.gpuCache.loadMeshCached(path);
        if (!mesh && state.gpuCache.meshImportPending(path)) return std::nullopt;
        if (!mesh) {
            const std::string failure = state.gpuCache.meshImportFailure(path);
            state.statusText = failure.empty() ? "Cannot import mesh: " + path : failure;
            return FileImportResult{false, state.statusText, {}};
        }
        const std::filesystem::path target(path);
        const std::size_t triangles = state.gpuCache.meshTriangleCount(path);
        Entity& entity = createMeshEntity(state, target.stem().string(), storedAssetPath(state.engineRoot, target));
        state.selectedEntityId = entity.id;
        const std::uint32_t handle = state.gpuCache.gpuMeshForPath(path);
        state.statusText = "Dropped model imported GPU#" + std::to_string(handle) + " | " +
                           std::to_string(triangles) + " tris";
        return FileImportResult{};
    } catch (const std::exception& e) {
        state.statusText = e.what();
        return FileImportResult{false, state.statusText, {}};
    }
}

void finishDroppedImports(EditorState& state) {
    std::erase_if(state.droppedImports,
                  [&](const std::string& path) { return finishFileImport(state, path).has_value(); });
}

void importDroppedFile(EditorState& state, const std::filesystem::path& file) {
    const FileImportResult result = importFile(state, file);
    if (!result.importing.empty()) state.droppedImports.push_back(result.importing);
}

} // namespace halvek
