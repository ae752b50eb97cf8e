// The editor's path-keyed caches between asset files and the render backend.
#include "editor/world/EditorGpuAssetCache.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <iterator>
#include <system_error>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#endif

#include "editor/services/AssetPath.h"
#include "editor/world/ImageDecodeInWorker.h"
#include "editor/world/ModelRefusal.h"
#include "editor/world/TextureDecodeThread.h"
#include "engine/assets/import/TextureImporter.h"
#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "engine/sim/Skinning.h"
#include "render/api/IRenderBackend.h"

namespace halvek {

AssetFileStamp assetFileStamp(const std::filesystem::path& file) {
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

namespace {
AssetFileStamp stampOf(const std::filesystem::path& file) { return assetFileStamp(file); }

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
    if (outputLog) addOutputLine(*outputLog, message);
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
    // Whatever asked for the model (a scene, the model editor, a placement),
    // the status line says in words that it was not imported and why.
    report(modelRefusalText(file, reason));
    failedMeshImports[done.path] = AssetImportFailure{stampOf(file), std::move(reason)};
    return nullptr;
}

bool EditorGpuAssetCache::meshImportPending(const std::string& spelling) {
    return !spelling.empty() && imports.pending(ImportJobKind::Mesh, key(spelling));
}

EditorGpuAssetCache::MeshImportState EditorGpuAssetCache::meshImportState(const std::string& spelling) {
    MeshImportState state;
    if (spelling.empty()) {
        state.failure = "Cannot import mesh: no path";
        return state;
    }
    const std::string path = key(spelling);
    const auto known = [&] {
        if (const auto it = meshAssets.find(path); it != meshAssets.end()) {
            state.mesh = &it->second;
            return true;
        }
        const auto failed = failedMeshImports.find(path);
        if (failed == failedMeshImports.end() || !stillFailing(failedMeshImports, path, std::filesystem::path(path)))
            return false;
        state.failure = failed->second.reason.empty() ? "Cannot import mesh: " + path : failed->second.reason;
        return true;
    };
    if (known()) return state;
    // Whether it runs is asked before the ended imports are collected: one
    // that ends in between is among them, or still pending.
    const bool running = imports.pending(ImportJobKind::Mesh, path);
    collectImports();
    if (known()) return state;
    if (!running) meshByKey(path);
    if (known()) return state;
    // Asked for and not known: its answer comes with a later collection.
    if (importInBackground) {
        state.pending = true;
    } else {
        state.failure = "Cannot import mesh: " + path;
    }
    return state;
}

void EditorGpuAssetCache::importMeshAhead(const std::string& spelling) {
    if (importInBackground && !spelling.empty()) meshByKey(key(spelling));
}

void EditorGpuAssetCache::importMeshFirst(const std::string& spelling) {
    if (!importInBackground || spelling.empty()) return;
    const std::string& path = key(spelling);
    if (meshAssets.contains(path) || stillFailing(failedMeshImports, path, std::filesystem::path(path))) return;
    imports.request(ImportJobKind::Mesh, path, ImportPriority::Interactive);
}

void EditorGpuAssetCache::collectImports() {
    // Said once each: the worker program itself cannot run.
    for (const std::string& notice : imports.takeNotices()) report(notice);
    // Images are taken by the threads that asked for them.
    std::vector<FinishedImport> finished = imports.collect({ImportJobKind::Mesh, ImportJobKind::Skeleton});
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
        // Only the model editor asks for bone listings: the user is waiting.
        imports.request(ImportJobKind::Skeleton, path, ImportPriority::Interactive);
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

const MeshAsset* EditorGpuAssetCache::loadMeshGeometry(const std::string& spelling) {
    if (spelling.empty()) return nullptr;
    const std::string& path = key(spelling);
    if (!meshByKey(path)) return nullptr;
    MeshAsset* asset = storedMesh(path);
    const auto released = releasedGeometry.find(path);
    if (released == releasedGeometry.end()) return asset;
    MeshData geometry;
    if (!copyGeometry(path, *asset, geometry)) return nullptr;
    asset->vertices = std::move(geometry.vertices);
    asset->indices = std::move(geometry.indices);
    releasedGeometry.erase(released);
    return asset;
}

std::size_t EditorGpuAssetCache::meshTriangleCount(const std::string& spelling) {
    const MeshAsset* asset = loadMeshCached(spelling);
    if (!asset) return 0;
    const auto released = releasedGeometry.find(key(spelling));
    return (released != releasedGeometry.end() ? released->second.indexCount : asset->indices.size()) / 3;
}

std::size_t EditorGpuAssetCache::meshVertexCount(const std::string& spelling) {
    const MeshAsset* asset = loadMeshCached(spelling);
    if (!asset) return 0;
    const auto released = releasedGeometry.find(key(spelling));
    return released != releasedGeometry.end() ? released->second.vertexCount : asset->vertices.size();
}

MeshAsset* EditorGpuAssetCache::storedMesh(const std::string& path) {
    const auto it = meshAssets.find(path);
    return it == meshAssets.end() ? nullptr : &it->second;
}

std::uint32_t EditorGpuAssetCache::uploadMeshToGpu(const MeshAsset& mesh) {
    if (!backend) return 0;
    MeshData data;
    data.vertices = mesh.vertices;
    data.indices = mesh.indices;
    return backend->uploadMesh(data);
}

std::uint32_t EditorGpuAssetCache::uploadAndRelease(const std::string& path, MeshAsset& asset) {
    if (!backend) return 0;
    // What the palette needs is read from the vertices while they are here.
    bonesInUse.try_emplace(path, Skinning::bonesInUse(asset));
    // The lists move to the upload's record: the only copy made is the GPU's
    // own, and once it holds the bytes nothing on the CPU reads them until a
    // character's weights or the weight brush ask (copyGeometry).
    MeshUploading& uploading = meshesUploading[path];
    uploading.data.vertices = std::move(asset.vertices);
    uploading.data.indices = std::move(asset.indices);
    asset.vertices = {};
    asset.indices = {};
    releasedGeometry[path] = ReleasedGeometry{uploading.data.vertices.size(), uploading.data.indices.size()};
    uploading.upload = backend->startMeshUpload(uploading.data);
    if (uploading.upload == 0) {
        asset.vertices = std::move(uploading.data.vertices);
        asset.indices = std::move(uploading.data.indices);
        releasedGeometry.erase(path);
        meshesUploading.erase(path);
        failedMeshes.insert(path);
        return 0;
    }
    return stepMeshUpload(path);
}

std::uint32_t EditorGpuAssetCache::stepMeshUpload(const std::string& path) {
    const auto it = meshesUploading.find(path);
    if (it == meshesUploading.end() || !backend) return 0;
    const MeshUploadStep step = backend->stepMeshUpload(it->second.upload, it->second.data);
    if (!step.finished) return 0;
    MeshData data = std::move(it->second.data);
    meshesUploading.erase(it);
    if (step.handle == 0) {
        // Refused: the lists go back, unless they were read back meanwhile.
        failedMeshes.insert(path);
        if (MeshAsset* asset = storedMesh(path); asset && releasedGeometry.erase(path) > 0) {
            asset->vertices = std::move(data.vertices);
            asset->indices = std::move(data.indices);
        }
        return 0;
    }
    gpuMeshes[path] = step.handle;
    const std::size_t bytes = data.vertices.size() * sizeof(Vertex) + data.indices.size() * sizeof(std::uint32_t);
    data = MeshData{};
#if defined(__GLIBC__)
    // A large model's lists, and the importer's working memory freed before
    // them, leave the heap with free pages the allocator would keep for the
    // rest of the run: they go back to the system, so the GPU copy is what
    // the model costs from here on.
    constexpr std::size_t kLargeMesh = std::size_t{1} << 20;
    if (bytes >= kLargeMesh) ::malloc_trim(0);
#else
    (void)bytes;
#endif
    return step.handle;
}

void EditorGpuAssetCache::stepMeshUploads() {
    for (auto it = meshesUploading.begin(); it != meshesUploading.end();) {
        const std::string path = it->first;
        ++it;
        stepMeshUpload(path);
        // Whoever kept its missing handle looks again once it is in (or refused).
        if (!meshesUploading.contains(path)) ++generation;
    }
}

bool EditorGpuAssetCache::copyGeometry(const std::string& path, const MeshAsset& asset, MeshData& out) {
    if (!releasedGeometry.contains(path)) {
        out.vertices = asset.vertices;
        out.indices = asset.indices;
        return true;
    }
    if (const auto uploading = meshesUploading.find(path); uploading != meshesUploading.end()) {
        out.vertices = uploading->second.data.vertices;
        out.indices = uploading->second.data.indices;
        return true;
    }
    const auto gpu = gpuMeshes.find(path);
    return backend && gpu != gpuMeshes.end() && backend->readMesh(gpu->second, out);
}

std::uint32_t EditorGpuAssetCache::gpuMeshForPath(const std::string& path) {
    return path.empty() ? 0 : gpuMeshByKey(key(path));
}

std::uint32_t EditorGpuAssetCache::gpuMeshByKey(const std::string& path) {
    if (const auto it = gpuMeshes.find(path); it != gpuMeshes.end()) return it->second;
    if (failedMeshes.contains(path) || meshesUploading.contains(path)) return 0;
    if (!meshByKey(path)) return 0;
    return uploadAndRelease(path, *storedMesh(path));
}

std::uint32_t EditorGpuAssetCache::gpuMeshForEntity(const Entity& entity) {
    if (!entity.mesh) return 0;
    if (!entity.character || entity.mesh->path.empty()) return gpuMeshForPath(entity.mesh->path);
    const std::string& path = key(entity.mesh->path);
    const MeshAsset* asset = meshByKey(path);
    if (!asset || asset->bones.empty()) return gpuMeshByKey(path);

    const CharacterComponent& character = *entity.character;
    const std::uint64_t hash = weightsHash ? weightsHash(character) : Skinning::weightOverridesHash(character);
    auto [use, added] = characterUses.try_emplace(entity.id);
    CharacterMeshUse& held = use->second;
    if (!added && held.handle != 0 && held.meshKey == path && held.weightsHash == hash &&
        drawsWeights(held, character.weightOverrides))
        return held.handle;

    // The list changed, or the character is new: give up what it drew before.
    if (!held.weightsKey.empty()) releaseCharacterMesh(held.weightsKey, held.handle);
    held = CharacterMeshUse{path, hash, {}, 0};
    if (character.weightOverrides.empty()) {
        // Nothing painted: the model's own mesh is what the copy would hold.
        held.handle = gpuMeshByKey(path);
        return held.handle;
    }
    std::string weightsKey = path + "#weights:" + std::to_string(hash);
    held.handle = acquireCharacterMesh(path, *asset, character, weightsKey);
    if (held.handle != 0) held.weightsKey = std::move(weightsKey);
    return held.handle;
}

namespace {

// True when two weight lists bake the same copy: the same overrides in the
// same order, each weight read as the hash reads it (-0 as +0).
bool sameWeights(const std::vector<WeightOverride>& a, const std::vector<WeightOverride>& b) {
    const auto bits = [](float weight) { return std::bit_cast<std::uint32_t>(weight == 0.0f ? 0.0f : weight); };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const WeightOverride& x, const WeightOverride& y) {
        return x.vertex == y.vertex && x.bone == y.bone && bits(x.weight) == bits(y.weight);
    });
}

} // namespace

bool EditorGpuAssetCache::drawsWeights(const CharacterMeshUse& use, const std::vector<WeightOverride>& weights) const {
    if (use.weightsKey.empty()) return weights.empty();
    const auto copies = characterMeshes.find(use.weightsKey);
    if (copies == characterMeshes.end()) return false;
    for (const CharacterMesh& copy : copies->second) {
        if (copy.handle == use.handle) return sameWeights(copy.weights, weights);
    }
    return false;
}

std::uint32_t EditorGpuAssetCache::acquireCharacterMesh(const std::string& meshKey, const MeshAsset& asset,
                                                        const CharacterComponent& character,
                                                        const std::string& weightsKey) {
    if (const auto it = characterMeshes.find(weightsKey); it != characterMeshes.end()) {
        for (CharacterMesh& copy : it->second) {
            if (!sameWeights(copy.weights, character.weightOverrides)) continue;
            ++copy.users;
            return copy.handle;
        }
    }
    if (!backend) return 0;
    MeshData data;
    if (!copyGeometry(meshKey, asset, data)) return 0;
    // The weights are baked into the one working copy, which then moves to
    // the backend and is freed as soon as the GPU holds it.
    MeshAsset baked;
    baked.vertices = std::move(data.vertices);
    baked.bones = asset.bones;
    Skinning::applyWeightOverrides(baked, character);
    data.vertices = std::move(baked.vertices);
    const std::uint32_t handle = backend->uploadMesh(data);
    if (handle != 0) characterMeshes[weightsKey].push_back(CharacterMesh{handle, 1, character.weightOverrides});
    return handle;
}

void EditorGpuAssetCache::releaseGoneCharacters(const Scene& scene) {
    if (characterUses.empty()) return;
    std::unordered_map<std::uint64_t, const Entity*> characters;
    for (const Entity& entity : scene.entities()) {
        if (entity.character && entity.mesh) characters.emplace(entity.id, &entity);
    }
    for (auto it = characterUses.begin(); it != characterUses.end();) {
        const auto found = characters.find(it->first);
        if (found != characters.end() && key(found->second->mesh->path) == it->second.meshKey) {
            ++it;
            continue;
        }
        if (!it->second.weightsKey.empty()) releaseCharacterMesh(it->second.weightsKey, it->second.handle);
        it = characterUses.erase(it);
    }
}

std::size_t EditorGpuAssetCache::paletteBoneCount(const std::string& spelling, const CharacterComponent& character) {
    const std::string& path = key(spelling);
    const MeshAsset* asset = meshByKey(path);
    if (!asset) return 0;
    auto known = bonesInUse.find(path);
    if (known == bonesInUse.end()) {
        // Lists let go of without a count (they were handed in, not
        // imported) leave only the whole skin to go by.
        const bool released = releasedGeometry.contains(path);
        known = bonesInUse.emplace(path, released ? asset->bones.size() : Skinning::bonesInUse(*asset)).first;
    }
    std::size_t count = known->second;
    // A painted weight can give a vertex a bone it did not use.
    for (const WeightOverride& o : character.weightOverrides) {
        if (o.bone < asset->bones.size()) count = std::max<std::size_t>(count, std::size_t{o.bone} + 1);
    }
    return count;
}

void EditorGpuAssetCache::releaseCharacterMesh(const std::string& weightsKey, std::uint32_t handle) {
    const auto it = characterMeshes.find(weightsKey);
    if (it == characterMeshes.end()) return;
    std::vector<CharacterMesh>& copies = it->second;
    const auto copy = std::find_if(copies.begin(), copies.end(),
                                   [handle](const CharacterMesh& c) { return c.handle == handle; });
    if (copy == copies.end() || --copy->users > 0) return;
    if (backend) backend->destroyMesh(copy->handle);
    copies.erase(copy);
    if (copies.empty()) characterMeshes.erase(it);
}

std::uint32_t EditorGpuAssetCache::gpuTextureForPath(const std::string& spelling) {
    if (spelling.empty()) return 0;
    const std::string& path = key(spelling);
    if (const auto it = gpuTextures.find(path); it != gpuTextures.end()) return it->second;
    if (failedTextures.contains(path) || !backend || texturesDecoding.contains(path)) return 0;
    // Decodes under way will each take a slot.
    if (texturesUploaded + texturesDecoding.size() >= kTexturePoolSize) {
        if (!texturePoolFullReported) {
            texturePoolFullReported = true;
            report("Texture pool full: " + std::to_string(kTexturePoolSize) +
                   " textures uploaded this run; restart the editor to load more");
        }
        return 0;
    }
    const std::filesystem::path file(path);
    if (stillFailing(failedTextureImports, path, file)) return 0;
    if (decodeTexturesInBackground) {
        if (!textureThread) {
            if (!textureSizesSaid) textureSizesSaid = std::make_shared<TextureSizesAhead>();
            TextureDecode run =
                textureDecode ? textureDecode
                              : TextureDecode([this, said = textureSizesSaid](const std::string& key,
                                                                              const std::atomic<bool>& cancel) {
                                    return decodeTextureForUpload(imports, key, cancel, [&said, &key](const TextureData& size) {
                                        said->add(key, size);
                                    });
                                });
            // As many at once as workers run, so that a slow file holds no other.
            textureThread = std::make_shared<TextureDecodeThread>(std::move(run), importWorkersRunning());
        }
        const std::uint64_t ticket = nextTextureTicket++;
        texturesDecoding[path] = ticket;
        textureThread->push(path, ticket);
        return 0;
    }
    TextureData data;
    try {
        TextureAsset asset = decodeImageInWorker(imports, ImportJobKind::Texture, path, nullptr);
        data.width = static_cast<std::int32_t>(asset.width);
        data.height = static_cast<std::int32_t>(asset.height);
        data.mipLevels = asset.mipCount;
        data.format = textureFormat(asset.compression);
        data.pixels = std::move(asset.data);
        data.mapped = std::move(asset.mapped);
        failedTextureImports.erase(path);
    } catch (const std::exception& e) {
        failedTextureImports[path] = AssetImportFailure{stampOf(file), e.what()};
        report(e.what());
        return 0;
    }
    rememberSize(path, data);
    // The backend has its own copy then; the pixels go with `data`.
    return uploadDecodedTexture(path, data);
}

void EditorGpuAssetCache::rememberSize(const std::string& path, const TextureData& data) {
    const bool rgba = static_cast<TextureCompression>(data.format) == TextureCompression::None;
    textureSizes[path] = TextureFileSize{stampOf(path), data.width, data.height, rgba ? 1u : data.mipLevels};
}

const TextureFileSize* EditorGpuAssetCache::textureFileSize(const std::string& spelling) {
    if (spelling.empty()) return nullptr;
    const std::string& path = key(spelling);
    const auto it = textureSizes.find(path);
    return it != textureSizes.end() && it->second.stamp == stampOf(path) ? &it->second : nullptr;
}

std::string EditorGpuAssetCache::textureImportFailure(const std::string& spelling) {
    if (spelling.empty()) return {};
    const std::string& path = key(spelling);
    const auto it = failedTextureImports.find(path);
    return it != failedTextureImports.end() && it->second.stamp == stampOf(path) ? it->second.reason : std::string();
}

std::uint32_t EditorGpuAssetCache::uploadDecodedTexture(const std::string& path, TextureData& data) {
    return keepTexture(path, backend ? backend->uploadTexture(data) : 0);
}

std::uint32_t EditorGpuAssetCache::keepTexture(const std::string& path, std::uint32_t handle) {
    if (handle == 0) {
        failedTextures.insert(path);
        return 0;
    }
    ++texturesUploaded;
    gpuTextures.emplace(path, handle);
    return handle;
}

namespace {

// Hands the whole pages of [from, to) back to the system: the bytes there
// are on the GPU and never read again.
void dropPages(std::uint8_t* from, std::uint8_t* to) {
#if defined(__linux__)
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
    (void)from;
    (void)to;
#endif
}

// The time the calling thread has run on a core.
std::chrono::nanoseconds threadRunTime() {
#if defined(__linux__)
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#endif
    return std::chrono::steady_clock::now().time_since_epoch();
}

} // namespace

bool EditorGpuAssetCache::startNextUpload() {
    std::vector<TextureDecodeThread::Done> finished = textureThread->take();
    for (std::size_t i = 0; i < finished.size(); ++i) {
        DecodedTexture& done = finished[i].result;
        done.key = std::move(finished[i].key);
        done.ticket = finished[i].ticket;
        const auto asked = texturesDecoding.find(done.key);
        if (asked == texturesDecoding.end() || asked->second != done.ticket) continue;  // invalidated meanwhile
        if (done.cancelled) {
            // Still asked for: its worker's job was ended for an earlier
            // request of the path (invalidated meanwhile). Not the file's
            // fault: decoded again.
            textureThread->push(done.key, done.ticket);
            continue;
        }
        if (!done.error.empty()) {
            texturesDecoding.erase(asked);
            report(done.error);
            failedTextureImports[done.key] = AssetImportFailure{done.stamp, std::move(done.error)};
            continue;
        }
        failedTextureImports.erase(done.key);
        rememberSize(done.key, done.data);
        auto uploading = std::make_shared<DecodedTexture>(std::move(done));
        finished.erase(finished.begin(), finished.begin() + static_cast<std::ptrdiff_t>(i + 1));
        textureThread->giveBack(std::move(finished));
        // The levels leave the CPU piece by piece as the GPU takes them, so a
        // texture is not held twice while it is copied.
        if (MappedPixels* mapped = uploading->data.mapped.get()) {
            uploading->data.uploaded = [mapped](std::uint64_t begin, std::uint64_t end) { mapped->letGo(begin, end); };
        } else {
            std::uint8_t* pixels = uploading->data.pixels.data();
            uploading->data.uploaded = [pixels](std::uint64_t begin, std::uint64_t end) {
                dropPages(pixels + begin, pixels + end);
            };
        }
        std::uint32_t prepared = 0;
        if (const auto made = texturesPrepared.find(uploading->key); made != texturesPrepared.end()) {
            prepared = made->second.second;
            texturesPrepared.erase(made);
        }
        textureUploadId = backend ? backend->startTextureUpload(uploading->data, textureBytesPerStep, prepared) : 0;
        textureUploading = std::move(uploading);
        if (textureUploadId == 0) {
            keepTexture(textureUploading->key, 0);
            endUpload(false);
        }
        return true;
    }
    return false;
}

void EditorGpuAssetCache::endUpload(bool cancel) {
    if (!textureUploading) return;
    if (cancel && backend && textureUploadId != 0) backend->cancelTextureUpload(textureUploadId);
    const auto asked = texturesDecoding.find(textureUploading->key);
    if (asked != texturesDecoding.end() && asked->second == textureUploading->ticket) texturesDecoding.erase(asked);
    const std::size_t bytes = textureUploading->data.pixels.capacity();
    textureUploading.reset();
    textureUploadId = 0;
#if defined(__GLIBC__)
    // A large texture's block leaves free pages the allocator would keep;
    // they go back to the system once the GPU holds the texture.
    if (bytes >= kKeptDecodeBlockBytes) ::malloc_trim(0);
#else
    (void)bytes;
#endif
}

void EditorGpuAssetCache::prepareSaidTextures() {
    if (textureSizesSaid && backend) {
        for (const auto& [key, size] : textureSizesSaid->take()) {
            const auto asked = texturesDecoding.find(key);
            if (asked == texturesDecoding.end() || texturesPrepared.contains(key) ||
                (textureUploading && textureUploading->key == key) || size.width < 1 || size.height < 1 ||
                rgbaChainBytes(static_cast<std::uint64_t>(size.width), static_cast<std::uint64_t>(size.height)) >
                    kPreparedTextureMostBytes)
                continue;
            if (const std::uint32_t made = backend->prepareTextureUpload(size))
                texturesPrepared[key] = {asked->second, made};
        }
    }
    const std::size_t dropped = std::erase_if(texturesPrepared, [this](const auto& made) {
        const auto asked = texturesDecoding.find(made.first);
        if (asked != texturesDecoding.end() && asked->second == made.second.first) return false;
        if (backend) backend->dropPreparedTexture(made.second.second);
        return true;
    });
#if defined(__GLIBC__)
    // An image made ready for a decode that failed or was given up had its
    // memory faulted in: on a CPU device that memory is the heap's, and it
    // goes back to the system rather than stay with the process.
    if (dropped > 0) ::malloc_trim(0);
#else
    (void)dropped;
#endif
}

void EditorGpuAssetCache::collectTextures() {
    if (!textureThread) return;
    if (textureUploading) {
        // Given up when its path was invalidated meanwhile.
        const auto asked = texturesDecoding.find(textureUploading->key);
        if (asked == texturesDecoding.end() || asked->second != textureUploading->ticket) endUpload(true);
    }
    prepareSaidTextures();
    // Pieces go for the frame's upload time, the textures one after another;
    // what is left waits for the next frames. The first piece goes whatever
    // the time, so every frame moves the uploads on.
    const auto now = [this] { return textureClock ? textureClock() : threadRunTime(); };
    const auto start = now();
    for (bool first = true;; first = false) {
        if (!first && now() - start >= textureUploadTime) return;
        while (!textureUploading) {
            if (!startNextUpload()) return;
        }
        const TextureUploadStep step = backend ? backend->stepTextureUpload(textureUploadId, textureUploading->data)
                                               : TextureUploadStep{true, 0};
        if (step.busy) return;
        if (!step.finished) continue;
        const bool arrived = keepTexture(textureUploading->key, step.handle) != 0;
        endUpload(false);
        // Whoever kept a placeholder for a texture looks again.
        if (arrived) ++generation;
    }
}

bool EditorGpuAssetCache::textureDecodePending(const std::string& spelling) {
    return !spelling.empty() && texturesDecoding.contains(key(spelling));
}

void EditorGpuAssetCache::stopTextureDecodes() {
    endUpload(true);
    textureThread.reset();
    texturesDecoding.clear();
    prepareSaidTextures();
    if (textureSizesSaid) textureSizesSaid->take();
}

bool EditorGpuAssetCache::textureWouldImport(const std::string& spelling) {
    if (spelling.empty() || !backend) return false;
    const std::string& path = key(spelling);
    return !gpuTextures.contains(path) && !failedTextures.contains(path) && !texturesDecoding.contains(path) &&
           texturesUploaded + texturesDecoding.size() < kTexturePoolSize &&
           !stillFailing(failedTextureImports, path, std::filesystem::path(path));
}

void EditorGpuAssetCache::invalidatePath(const std::string& spelling) {
    if (spelling.empty()) return;
    ++generation;
    const std::string path = key(spelling);
    imports.cancel(ImportJobKind::Mesh, path);
    imports.cancel(ImportJobKind::Skeleton, path);
    imports.cancel(ImportJobKind::Texture, path);
    meshAssets.erase(path);
    skeletons.erase(path);
    failedMeshImports.erase(path);
    failedMeshes.erase(path);
    if (const auto it = gpuMeshes.find(path); it != gpuMeshes.end()) {
        if (backend) backend->destroyMesh(it->second);
        gpuMeshes.erase(it);
    }
    if (const auto it = meshesUploading.find(path); it != meshesUploading.end()) {
        if (backend) backend->cancelMeshUpload(it->second.upload);
        meshesUploading.erase(it);
    }
    releasedGeometry.erase(path);
    bonesInUse.erase(path);
    // Every copy of the model goes, whoever drew it.
    for (auto it = characterUses.begin(); it != characterUses.end();) {
        it = it->second.meshKey == path ? characterUses.erase(it) : std::next(it);
    }
    const std::string prefix = path + "#weights:";
    for (auto it = characterMeshes.begin(); it != characterMeshes.end();) {
        if (it->first.starts_with(prefix)) {
            for (const CharacterMesh& copy : it->second) {
                if (backend) backend->destroyMesh(copy.handle);
            }
            it = characterMeshes.erase(it);
        } else {
            ++it;
        }
    }
    // The backend cannot free a texture; the old one keeps its pool slot. A
    // decode under way is thrown away when it ends.
    gpuTextures.erase(path);
    texturesDecoding.erase(path);
    textureSizes.erase(path);
    failedTextureImports.erase(path);
    failedTextures.erase(path);
}

} // namespace halvek
