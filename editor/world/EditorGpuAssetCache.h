// The editor's path-keyed caches between asset files and the render backend:
// imported meshes, backend mesh and texture handles, the skinned copies of
// characters with painted weights (one per model and weight list, shared by
// the characters that paint alike), and the paths that failed (remembered with the importer's reason by
// file size and modification time, so a failing file is not parsed again every
// frame but is retried once it changes). Entries are keyed by the resolved
// file, so every spelling of a path that names one file shares one entry.
// Model files are imported by worker processes (ImportWorkers): in the
// editor in the background, the mesh missing until its worker is done.
// Texture files are decoded by the same workers (TextureDecodeThread waits
// for them): the frame draws the material's placeholder until the texture is
// uploaded. No image file is parsed in the editor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "editor/services/OutputLog.h"
#include "engine/assets/MeshData.h"
#include "engine/assets/PixelBytes.h"
#include "engine/assets/TextureMemoryBudget.h"
#include "engine/assets/import/MeshAsset.h"
#include "engine/assets/import/SkeletonInspector.h"
#include "engine/assets/worker/ImportWorkers.h"
#include "engine/scene/Components.h"
#include "render/api/MeshUpload.h"
#include "render/api/TexturePool.h"
#include "render/api/TextureUpload.h"

namespace halvek {

class IRenderBackend;
class Scene;
struct Entity;
struct DecodedTexture;
struct TextureDecodeThread;
struct TextureSizesAhead;

// The largest texture (its RGBA8 chain) whose image is made ready while its
// pixels are decoded: its worker's word on its size comes from the file's
// header, which may claim any size, so only a small image is made on it.
inline constexpr std::uint64_t kPreparedTextureMostBytes = std::uint64_t{12} << 20;

// What a failed import saw of its file; another stamp means another file.
struct AssetFileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    bool operator==(const AssetFileStamp&) const = default;
};

// The stamp of a file as it is now (exists false when it cannot be queried).
AssetFileStamp assetFileStamp(const std::filesystem::path& file);

// What the texture editor shows of a decoded texture file: its size and the
// levels the file stores (1 for any but a DDS), for the file as it was.
struct TextureFileSize {
    AssetFileStamp stamp;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t storedMips = 0;
};

// A remembered import failure: the file as it was, and the importer's reason.
struct AssetImportFailure {
    AssetFileStamp stamp;
    std::string reason;
};

// A skinned copy of a model with one weight list baked in, that list (a
// character whose list only hashes alike is compared with it), and how many
// characters draw it.
struct CharacterMesh {
    std::uint32_t handle = 0;
    std::uint32_t users = 0;
    std::vector<WeightOverride> weights;
};

// The GPU mesh a character draws now: its model's key and weight list hash,
// and the copy it holds a use of (`weightsKey` and `handle`; the key empty
// for the model's own mesh, which characters without painted weights share
// with other entities).
struct CharacterMeshUse {
    std::string meshKey;
    std::uint64_t weightsHash = 0;
    std::string weightsKey;
    std::uint32_t handle = 0;
};

// The sizes of a mesh whose vertices and indices were let go of once its GPU
// mesh held them; they are read back from there when asked for.
struct ReleasedGeometry {
    std::size_t vertexCount = 0;
    std::size_t indexCount = 0;
};

struct EditorGpuAssetCache {
    // Textures the backend takes from the editor in one run: every set of its
    // pool but the one of its default texture.
    static constexpr std::uint32_t kTexturePoolSize = kTextureUploadsPerRun;

    // Set once by main when the backend exists; tests hand in a fake.
    IRenderBackend* backend = nullptr;
    // Bound by EditorState to its status line and engine root: relative asset
    // paths ("assets/models/rock.obj") are found below the engine root.
    std::string* statusText = nullptr;
    // Bound to the Output tab: every report is a line of its own there.
    OutputLog* outputLog = nullptr;
    const std::filesystem::path* engineRoot = nullptr;

    // The worker processes every model file is imported in.
    ImportWorkers imports;
    // Set by the editor: a model imports in the background, and until
    // collectImports() takes its result the mesh is missing (the frame goes
    // on). Otherwise each import waits for its worker.
    bool importInBackground = false;

    // Every map and set below is keyed by `key` of the caller's path.
    std::unordered_map<std::string, MeshAsset> meshAssets;
    std::unordered_map<std::string, AssetImportFailure> failedMeshImports;
    std::unordered_map<std::string, SkeletonInfo> skeletons;  // the model editor's bone listings
    std::unordered_map<std::string, std::uint32_t> gpuMeshes;
    std::unordered_set<std::string> failedMeshes;  // the backend refused the upload
    // Skinned copies by "<model key>#weights:<weight list hash>": one, unless
    // different lists hash alike; each keeps the list it bakes, and a
    // character shares a copy only when its own list is that list.
    std::unordered_map<std::string, std::vector<CharacterMesh>> characterMeshes;
    // The weight list hash characters are keyed by; tests set one that
    // makes different lists collide. Null: Skinning::weightOverridesHash.
    std::uint64_t (*weightsHash)(const CharacterComponent&) = nullptr;
    // By entity id: the mesh each character drew last.
    std::unordered_map<std::uint64_t, CharacterMeshUse> characterUses;
    // By model: the bones its vertices name (Skinning::bonesInUse), counted
    // before its lists are let go of.
    std::unordered_map<std::string, std::size_t> bonesInUse;
    // Models whose CPU vertices and indices live only in their GPU mesh now
    // (or in their upload, below).
    std::unordered_map<std::string, ReleasedGeometry> releasedGeometry;
    // A model's mesh on its way to the GPU: its lists, moved out of the
    // cached asset, and the backend's upload id. The mesh is drawn once the
    // upload is finished.
    struct MeshUploading {
        std::uint32_t upload = 0;
        MeshData data;
    };
    std::unordered_map<std::string, MeshUploading> meshesUploading;
    std::unordered_map<std::string, std::uint32_t> gpuTextures;
    std::unordered_map<std::string, AssetImportFailure> failedTextureImports;
    std::unordered_map<std::string, TextureFileSize> textureSizes;  // of the textures decoded
    std::unordered_set<std::string> failedTextures;  // the backend refused the upload
    std::uint32_t texturesUploaded = 0;
    // Counts the changes that can give a path another mesh, model or texture
    // handle than the one handed out before: an invalidated path and a new
    // engine root. Whoever keeps handles across frames compares it.
    std::uint64_t generation = 0;
    bool texturePoolFullReported = false;
    // Set by the editor: a texture file is read, decoded and given its mip
    // levels on the decode thread, and until collectTextures() uploads it
    // gpuTextureForPath answers 0 (the material's placeholder). Otherwise
    // each texture is decoded when first asked for.
    bool decodeTexturesInBackground = false;
    // Decodes asked for and not collected yet, by key, with their ticket: a
    // result whose ticket is no longer here (its path was invalidated) is
    // thrown away.
    std::unordered_map<std::string, std::uint64_t> texturesDecoding;
    std::uint64_t nextTextureTicket = 1;
    // What the decode threads run for each file, decodeTextureForUpload
    // with `imports` when empty (tests hold it on a latch).
    std::function<DecodedTexture(const std::string& key, const std::atomic<bool>& cancel)> textureDecode;
    std::shared_ptr<TextureDecodeThread> textureThread;  // started at the first background decode; after `imports`
    // Where the decode threads leave the sizes the workers said ahead of the
    // pixels, for the frame to take.
    std::shared_ptr<TextureSizesAhead> textureSizesSaid;
    // By key, the ticket of the decode and the backend's image made ready
    // for it (prepareTextureUpload) from the size its worker said ahead: the
    // image goes to the texture's upload, or is let go of once that decode is
    // no longer asked for.
    std::unordered_map<std::string, std::pair<std::uint64_t, std::uint32_t>> texturesPrepared;
    // The decoded texture being copied to the GPU, in pieces of at most
    // textureBytesPerStep, and the backend's id of that upload. It stays
    // among texturesDecoding (and draws the placeholder) until its last level
    // is in; its bytes are let go of as the pieces go.
    std::shared_ptr<DecodedTexture> textureUploading;
    std::uint32_t textureUploadId = 0;
    std::uint64_t textureBytesPerStep = kTextureUploadBytesPerStep;
    // A frame takes upload steps, one texture after another, until it has
    // spent textureUploadTime on them by textureClock, and at least one step.
    // The clock, when empty, is the time the calling thread has run: on a
    // loaded machine a frame's upload does the same work as on an idle one,
    // rather than less the more the thread waits for a core. Tests hand in a
    // clock of their own.
    std::chrono::nanoseconds textureUploadTime = kTextureUploadTimePerFrame;
    std::function<std::chrono::nanoseconds()> textureClock;

    // The file an asset path names (resolveAssetPath below the engine root).
    std::filesystem::path resolve(const std::string& path) const;
    // The cache key of a path: its resolved file as text; empty for an empty
    // path. Remembered per spelling, so a frame's lookups resolve nothing.
    const std::string& key(const std::string& path);
    // True when two asset paths name the same file once resolved, as a scene's
    // relative mesh path and the asset list's full path of one model do.
    bool sameFile(const std::string& a, const std::string& b) const;

    // The imported mesh, null for an empty path or a failed import. The
    // pointer stays valid until the path is invalidated. Once the model's GPU
    // mesh is uploaded its vertices and indices are no longer kept here (the
    // lists are empty, see releasedGeometry): a caller that reads them asks
    // loadMeshGeometry instead.
    const MeshAsset* loadMeshCached(const std::string& path);
    // loadMeshCached with the vertices and indices present: read back from the
    // GPU mesh when they were let go of, and kept from then on (weight
    // painting reads them every frame). Null when that read fails.
    const MeshAsset* loadMeshGeometry(const std::string& path);
    // The triangles of the imported mesh, also after its lists were let go of.
    std::size_t meshTriangleCount(const std::string& path);
    // The vertex count of a cached mesh, whether its lists are on the CPU or
    // live only in its GPU mesh; 0 when the model is not imported.
    std::size_t meshVertexCount(const std::string& path);
    // Why the mesh of a path failed to import, as the importer said; empty
    // when no failure is remembered. A remembered failure is not reported
    // again by loadMeshCached, so an explicit request asks for it here.
    std::string meshImportFailure(const std::string& path);
    // True while the mesh of a path is being imported in the background.
    bool meshImportPending(const std::string& path);
    // Where the import of a path's mesh stands, asked once: imports that
    // ended are collected before the answer, so that a worker ending
    // meanwhile is never taken for a failure. Starts the import when it was
    // never asked for.
    struct MeshImportState {
        const MeshAsset* mesh = nullptr;  // imported
        bool pending = false;             // still importing
        std::string failure;              // why not, as the importer said; neither of the above
    };
    MeshImportState meshImportState(const std::string& path);
    // With importInBackground, starts the model's import now unless it is
    // imported, under way or a failure of the unchanged file: the editor asks
    // for a scene's models before its first frame, so that their workers run
    // while the renderer starts. The frames take the result as usual.
    void importMeshAhead(const std::string& path);
    // With importInBackground, starts the model's import ahead of every
    // queued scene import: the user or a client asked for this model now
    // (placement, a dropped file, the model editor, an MCP import).
    void importMeshFirst(const std::string& path);
    // Takes the results of background imports that ended: meshes become
    // available (and `generation` moves on), failures are remembered and
    // reported, and so is a worker program that cannot run. Called once per
    // frame.
    void collectImports();
    // The bone listing of a model file for the model editor, read by a worker
    // like its mesh; null while it is being read in the background.
    const SkeletonInfo* skeletonCached(const std::string& path);
    // Hands the vertices and indices to the backend; 0 when it refused.
    std::uint32_t uploadMeshToGpu(const MeshAsset& mesh);
    std::uint32_t gpuMeshForPath(const std::string& path);
    // A character whose mesh has bones and who painted weights draws a copy
    // with those weights baked in, shared with every character of that model
    // that painted the same list; the copy is destroyed when its last
    // character paints otherwise. Other entities, and characters without
    // painted weights, share the mesh of their path.
    std::uint32_t gpuMeshForEntity(const Entity& entity);
    // Gives up what characters gone from `scene` drew: deleted ones, those
    // whose creation was undone, those no longer characters or now of
    // another model. A skinned copy no other entity draws is destroyed; a
    // character that comes back (its delete undone) has its copy baked again
    // when next drawn. Called once per frame.
    void releaseGoneCharacters(const Scene& scene);
    // The bones a character's palette needs: those its model's vertices
    // name, and those its painted weights add; 0 when the model is not in.
    std::size_t paletteBoneCount(const std::string& path, const CharacterComponent& character);
    std::uint32_t gpuTextureForPath(const std::string& path);
    // True when gpuTextureForPath would read and upload the file now: not
    // resident, not being decoded, not refused by the backend, room left in
    // the pool, and not a failed import whose file is still unchanged.
    bool textureWouldImport(const std::string& path);
    // True while the texture of a path is being decoded in the background.
    bool textureDecodePending(const std::string& path);
    // The size of the path's texture as decoded, null until it was (or when
    // the file changed since).
    const TextureFileSize* textureFileSize(const std::string& path);
    // Why the path's texture failed to decode, for the unchanged file; empty otherwise.
    std::string textureImportFailure(const std::string& path);
    // Takes what the decode thread finished and copies pieces of the decoded
    // textures to the GPU, in the order they were decoded, for the frame's
    // upload time: each texture is handed out (and `generation` moves on)
    // when its last piece is in. Remembers and reports failures. Called once
    // per frame.
    void collectTextures();
    // Takes a step of every mesh upload under way: each mesh is handed out
    // (and `generation` moves on) once its step finishes it. Called once per
    // frame.
    void stepMeshUploads();
    // Ends the decode thread, cancelling the decode and the upload under way.
    void stopTextureDecodes();

    // Forgets everything known about a path (imported mesh, GPU mesh and its
    // character copies, texture, failures), so the file is read again.
    void invalidatePath(const std::string& path);

private:
    // Keys by spelling, for the engine root they were resolved against.
    std::unordered_map<std::string, std::string> keys_;
    std::string keysRoot_;

    void report(const std::string& message);
    void rememberSize(const std::string& key, const TextureData& data);
    // Hands a decoded texture to the backend; its handle, 0 when refused.
    std::uint32_t uploadDecodedTexture(const std::string& key, TextureData& data);
    // Keeps the handle of a texture the backend took (0: refused).
    std::uint32_t keepTexture(const std::string& key, std::uint32_t handle);
    // Starts the upload of the next decode still asked for; false when none.
    bool startNextUpload();
    // Makes images ready for the sizes said ahead, and lets go of those
    // whose decode is no longer asked for.
    void prepareSaidTextures();
    // Lets go of the texture being uploaded, cancelling its upload when
    // `cancel` (and the backend is there to be told).
    void endUpload(bool cancel);
    const MeshAsset* meshByKey(const std::string& key);
    // Keeps what one worker's import ended with; the mesh when it is one.
    const MeshAsset* accept(FinishedImport& done);
    std::uint32_t gpuMeshByKey(const std::string& key);
    MeshAsset* storedMesh(const std::string& key);
    // Starts the upload of the asset's lists, moved out of it, and takes its
    // first step; the handle when that finished it (0 otherwise, and on a
    // refusal, when the lists go back into the asset).
    std::uint32_t uploadAndRelease(const std::string& key, MeshAsset& asset);
    // One more step of the upload of `key`; its handle once it is in. The
    // lists are let go of then.
    std::uint32_t stepMeshUpload(const std::string& key);
    // The vertices and indices of a cached mesh, copied from the CPU lists or
    // read back from its GPU mesh. False when neither holds them.
    bool copyGeometry(const std::string& key, const MeshAsset& asset, MeshData& out);
    // The skinned copy of a model for one weight list, made on first use.
    std::uint32_t acquireCharacterMesh(const std::string& meshKey, const MeshAsset& asset,
                                       const CharacterComponent& character, const std::string& weightsKey);
    // Gives up a character's use of a copy; the last user destroys it.
    void releaseCharacterMesh(const std::string& weightsKey, std::uint32_t handle);
    // True when the mesh a character drew last is still the one for `weights`.
    bool drawsWeights(const CharacterMeshUse& use, const std::vector<WeightOverride>& weights) const;
};

} // namespace halvek
