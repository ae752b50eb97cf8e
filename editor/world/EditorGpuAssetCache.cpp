// The editor's path-keyed caches between asset files and the render backend.
#include "editor/world/EditorGpuAssetCache.h"

#include <exception>
#include <system_error>
#include <vector>

#include "editor/services/AssetPath.h"
#include "engine/assets/import/TextureImporter.h"
#include "engine/scene/Entity.h"
#include "engine/sim/Skinning.h"
#include "render/api/IRenderBackend.h"

namespace halvek {

namespace {
AssetFileStamp stampOf(const std::filesystem::path& file) {
    AssetFileStamp stamp;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return stamp;
    const auto modified = std::filesystem::last_write_time(file, ec);
    if (ec) return stamp;
    stamp.exists = true;
    stamp.size = size;
    stamp.modified = modified;
    return stamp;
}

// True when the path failed before and its file is still the one that failed.
bool stillFailing(const std::unordered_map<std::string, AssetImportFailure>& failures, const std::string& path,
                  const std::filesystem::path& file) {
    const auto it = failures.find(path);
    return it != failures.end() && it->second.stamp == stampOf(file);
}

std::uint8_t textureFormat(TextureCompression compression) { return static_cast<std::uint8_t>(compression); }
} // namespace

void EditorGpuAssetCache::report(const std::string& message) {
    if (statusText) *statusText = message;
}

std::filesystem::path EditorGpuAssetCache::resolve(const std::string& path) const {
    return resolveAssetPath(engineRoot ? *engineRoot : std::filesystem::path(), path);
}

const std::string& EditorGpuAssetCache::key(const std::string& path) {
    static const std::string kNoRoot;
    const std::string& root = engineRoot ? engineRoot->native() : kNoRoot;
    if (root != keysRoot_) {
        // Only a key handed out before can have led to a handle of another file.
        if (!keys_.empty()) ++generation;
        keys_.clear();
        keysRoot_ = root;
    }
    if (const auto it = keys_.find(path); it != keys_.end()) return it->second;
    return keys_.emplace(path, resolve(path).string()).first->second;
}

bool EditorGpuAssetCache::sameFile(const std::string& a, const std::string& b) const {
    return resolve(a) == resolve(b);
}

const MeshAsset* EditorGpuAssetCache::loadMeshCached(const std::string& path) {
    return path.empty() ? nullptr : meshByKey(key(path));
}

const MeshAsset* EditorGpuAssetCache::meshByKey(const std::string& path) {
    if (const auto it = meshAssets.find(path); it != meshAssets.end()) return &it->second;
    const std::filesystem::path file(path);
    if (stillFailing(failedMeshImports, path, file)) return nullptr;
    if (importInBackground) {
        imports.request(ImportJobKind::Mesh, path);
        // A worker that could not even start has ended already.
        if (!imports.pending(ImportJobKind::Mesh, path)) collectImports();
        return nullptr;
    }
    FinishedImport done = imports.wait(ImportJobKind::Mesh, path);
    return accept(done);
}

const MeshAsset* EditorGpuAssetCache::accept(FinishedImport& done) {
    const std::filesystem::path file(done.path);
    if (done.kind == ImportJobKind::Skeleton) {
        if (auto* failure = std::get_if<ImportFailureText>(&done.record)) {
            SkeletonInfo refused;
            refused.message = failure->message;
            skeletons.insert_or_assign(done.path, std::move(refused));
        } else if (auto* skeleton = std::get_if<SkeletonInfo>(&done.record)) {
            skeletons.insert_or_assign(done.path, std::move(*skeleton));
        }
        return nullptr;
    }
    if (auto* mesh = std::get_if<MeshAsset>(&done.record)) {
        failedMeshImports.erase(done.path);
        return &meshAssets.insert_or_assign(done.path, std::move(*mesh)).first->second;
    }
    std::string reason = importerFailed(done.path);
    if (auto* failure = std::get_if<ImportFailureText>(&done.record)) reason = std::move(failure->message);
    report(reason);
    failedMeshImports[done.path] = AssetImportFailure{stampOf(file), std::move(reason)};
    return nullptr;
}

bool EditorGpuAssetCache::meshImportPending(const std::string& spelling) {
    return !spelling.empty() && imports.pending(ImportJobKind::Mesh, key(spelling));
}

void EditorGpuAssetCache::collectImports() {
    std::vector<FinishedImport> finished = imports.collect();
    if (finished.empty()) return;
    // Whoever kept a missing mesh's handle looks again.
    ++generation;
    for (FinishedImport& done : finished) accept(done);
}

const SkeletonInfo* EditorGpuAssetCache::skeletonCached(const std::string& spelling) {
    if (spelling.empty()) return nullptr;
    const std::string& path = key(spelling);
    if (const auto it = skeletons.find(path); it != skeletons.end()) return &it->second;
    if (importInBackground) {
        imports.request(ImportJobKind::Skeleton, path);
        if (imports.pending(ImportJobKind::Skeleton, path)) return nullptr;
        collectImports();
        const auto it = skeletons.find(path);
        return it == skeletons.end() ? nullptr : &it->second;
    }
    FinishedImport done = imports.wait(ImportJobKind::Skeleton, path);
    accept(done);
    const auto it = skeletons.find(path);
    return it == skeletons.end() ? nullptr : &it->second;
}

std::string EditorGpuAssetCache::meshImportFailure(const std::string& spelling) {
    if (spelling.empty()) return {};
    const auto it = failedMeshImports.find(key(spelling));
    return it == failedMeshImports.end() ? std::string() : it->second.reason;
}

std::uint32_t EditorGpuAssetCache::uploadMeshToGpu(const MeshAsset& mesh) {
    if (!backend) return 0;
    MeshData data;
    data.vertices = mesh.vertices;
    data.indices = mesh.indices;
    return backend->uploadMesh(data);
}

std::uint32_t EditorGpuAssetCache::gpuMeshForPath(const std::string& path) {
    return path.empty() ? 0 : gpuMeshByKey(key(path));
}

std::uint32_t EditorGpuAssetCache::gpuMeshByKey(const std::string& path) {
    if (const auto it = gpuMeshes.find(path); it != gpuMeshes.end()) return it->second;
    if (failedMeshes.contains(path)) return 0;
    const MeshAsset* asset = meshByKey(path);
    if (!asset) return 0;
    const std::uint32_t handle = uploadMeshToGpu(*asset);
    if (handle == 0) {
        failedMeshes.insert(path);
        return 0;
    }
    gpuMeshes.emplace(path, handle);
    return handle;
}

std::uint32_t EditorGpuAssetCache::gpuMeshForEntity(const Entity& entity) {
    if (!entity.mesh) return 0;
    if (!entity.character || entity.mesh->path.empty()) return gpuMeshForPath(entity.mesh->path);
    const std::string& path = key(entity.mesh->path);
    const MeshAsset* asset = meshByKey(path);
    if (!asset || asset->bones.empty()) return gpuMeshByKey(path);

    const std::string prefix = path + "#char:" + std::to_string(entity.id) + ":";
    const std::string instanceKey = prefix + std::to_string(Skinning::weightOverridesHash(*entity.character));
    if (const auto it = characterMeshes.find(instanceKey); it != characterMeshes.end()) return it->second;
    dropCharacterMeshes(prefix);
    MeshAsset copy = *asset;
    Skinning::applyWeightOverrides(copy, *entity.character);
    const std::uint32_t handle = uploadMeshToGpu(copy);
    if (handle != 0) characterMeshes.emplace(instanceKey, handle);
    return handle;
}

std::uint32_t EditorGpuAssetCache::gpuTextureForPath(const std::string& spelling) {
    if (spelling.empty()) return 0;
    const std::string& path = key(spelling);
    if (const auto it = gpuTextures.find(path); it != gpuTextures.end()) return it->second;
    if (failedTextures.contains(path) || !backend) return 0;
    if (texturesUploaded >= kTexturePoolSize) {
        if (!texturePoolFullReported) {
            texturePoolFullReported = true;
            report("Texture pool full: " + std::to_string(kTexturePoolSize) +
                   " textures uploaded this run; restart the editor to load more");
        }
        return 0;
    }
    const std::filesystem::path file(path);
    if (stillFailing(failedTextureImports, path, file)) return 0;
    TextureData data;
    try {
        TextureAsset asset = TextureImporter::load(file, false, decodeStorage);
        data.width = static_cast<std::int32_t>(asset.width);
        data.height = static_cast<std::int32_t>(asset.height);
        data.mipLevels = asset.mipCount;
        data.format = textureFormat(asset.compression);
        data.pixels = std::move(asset.data);
        failedTextureImports.erase(path);
    } catch (const std::exception& e) {
        failedTextureImports[path] = AssetImportFailure{stampOf(file), e.what()};
        report(e.what());
        return 0;
    }
    const std::uint32_t handle = backend->uploadTexture(data);
    // The backend has its own copy now: the larger block that fits the bound
    // is kept for the next decode, the other one is freed with `data`.
    const std::size_t room = data.pixels.capacity();
    if (room <= keptDecodeBlockBytes && room > decodeStorage.capacity()) decodeStorage = std::move(data.pixels);
    if (handle == 0) {
        failedTextures.insert(path);
        return 0;
    }
    ++texturesUploaded;
    gpuTextures.emplace(path, handle);
    return handle;
}

bool EditorGpuAssetCache::textureWouldImport(const std::string& spelling) {
    if (spelling.empty() || !backend) return false;
    const std::string& path = key(spelling);
    return !gpuTextures.contains(path) && !failedTextures.contains(path) && texturesUploaded < kTexturePoolSize &&
           !stillFailing(failedTextureImports, path, std::filesystem::path(path));
}

void EditorGpuAssetCache::invalidatePath(const std::string& spelling) {
    if (spelling.empty()) return;
    ++generation;
    const std::string path = key(spelling);
    imports.cancel(ImportJobKind::Mesh, path);
    imports.cancel(ImportJobKind::Skeleton, path);
    meshAssets.erase(path);
    skeletons.erase(path);
    failedMeshImports.erase(path);
    failedMeshes.erase(path);
    if (const auto it = gpuMeshes.find(path); it != gpuMeshes.end()) {
        if (backend) backend->destroyMesh(it->second);
        gpuMeshes.erase(it);
    }
    const std::string prefix = path + "#char:";
    dropCharacterMeshes(prefix);
    // The backend cannot free a texture; the old one keeps its pool slot.
    gpuTextures.erase(path);
    failedTextureImports.erase(path);
    failedTextures.erase(path);
}

void EditorGpuAssetCache::dropCharacterMeshes(const std::string& prefix) {
    for (auto it = characterMeshes.begin(); it != characterMeshes.end();) {
        if (it->first.starts_with(prefix)) {
            if (backend) backend->destroyMesh(it->second);
            it = characterMeshes.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace halvek
