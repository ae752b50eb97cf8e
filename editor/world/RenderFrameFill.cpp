// The render frame fill: camera, light, sky, sky bodies, markers, terrain tiles
// and meshes of one frame.
#include "editor/world/RenderFrameFill.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <cstring>
#include <string_view>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/glm.hpp>
#include <imgui.h>

#include "editor/services/EditModeDrawItems.h"
#include "editor/services/QualityProfiles.h"
#include "editor/state/EditorState.h"
#include "editor/world/TerrainEditing.h"
#include "engine/jobs/JobSystem.h"
#include "engine/sim/Skinning.h"
#include "platform/desktop/DesktopCalls.h"

namespace halvek {

namespace {

// From this length on, the fill's list is made on a job worker.
constexpr std::size_t kListMadeAside = 4096;
// Copies of paths the kept items may hold beyond two per entity.
constexpr std::size_t kKeptPathsSlack = 1024;
constexpr float kNearPlane = 0.05f;
constexpr float kVerticalFov = 1.0471976f;
constexpr float kTwoPi = 6.28318530718f;
constexpr float kHalfPi = 1.57079632679f;
// The default star spheres (radius 0.1 to 0.18) stand 220 m away, which is
// less than a pixel at any viewport size: the sky showed no stars. Five times
// that, a star is two to four pixels across in a 450-pixel-high viewport and
// keeps its size relative to the others.
constexpr float kDefaultStarScale = 5.0f;

glm::vec3 viewDirection(float yaw, float pitch) {
    return glm::normalize(
        glm::vec3(std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)));
}

float farPlaneOf(const EditorState& state) {
    return std::max(qualityProfileAt(state.qualityProfile).drawDistance + 50.0f, 500.0f);
}

std::int32_t roundPixels(float value) { return static_cast<std::int32_t>(std::lround(value)); }

// One sun or moon item at the sky distance in `direction`.
void addSkyBody(const EditorState& state, std::uint32_t mesh, float skyDistance, RenderFrame& frame,
                const glm::vec3& direction, float scale, const glm::vec4& color, float emissive) {
    DrawItem item;
    item.mesh = mesh;
    item.model = glm::scale(glm::translate(glm::mat4(1.0f), glm::normalize(direction) * skyDistance),
                            glm::vec3(scale));
    item.color = color;
    item.roughness = 0.85f;
    item.metallic = 0.0f;
    item.emissive = emissive;
    item.boundsRadius = 1.5f * scale;
    item.lodEnabled = false;
    item.isStatic = false;
    item.occluder = false;
    item.castsShadow = false;
    item.sky = true;
    (void)state;
    frame.drawItems.push_back(std::move(item));
}

std::uint32_t skyMesh(EditorState& state, const std::string& path) {
    return path.empty() ? state.defaultMesh : state.gpuCache.gpuMeshForPath(path);
}

void addSkyAndStars(EditorState& state, float dayFactor, RenderFrame& frame) {
    const WorldSettings& world = state.scene.world;
    const float skyDistance = std::min(240.0f, frame.farPlane * 0.72f);
    if (world.showSun && dayFactor > 0.03f) {
        addSkyBody(state, skyMesh(state, world.sunMesh), skyDistance, frame, -frame.lightDirection,
                   world.sunScale * 5.5f, {1.0f, 0.82f, 0.34f, 1.0f}, world.sunIntensity * 2.8f);
    }
    if (world.showMoon && dayFactor < 0.97f) {
        addSkyBody(state, skyMesh(state, world.moonMesh), skyDistance, frame, frame.lightDirection,
                   world.moonScale * 3.6f, {0.64f, 0.72f, 0.88f, 1.0f}, 1.25f);
    }
    const float level = std::clamp((1.0f - dayFactor) * world.starBrightness, 0.0f, 4.0f);
    if (!world.showStars || !(level > 0.02f)) return;
    const bool customStar = !world.starMesh.empty();
    const std::uint32_t mesh = skyMesh(state, world.starMesh);
    for (int i = 0; i < 36; ++i) {
        const float fi = static_cast<float>(i);
        const float azimuth = fi * 2.399963f + 0.41f;
        const float y = std::fabs(std::sin(fi * 1.731f)) * 0.78f + 0.18f;
        const float r = std::sqrt(std::max(1.0f - y * y, 0.01f));
        const glm::vec3 d = glm::normalize(glm::vec3(std::cos(azimuth) * r, y, std::sin(azimuth) * r));
        const float k = customStar ? 0.35f : kDefaultStarScale * (0.1f + static_cast<float>((17 * i) % 7) * 0.08f / 6.0f);
        DrawItem star;
        star.mesh = mesh;
        star.model = glm::scale(glm::translate(glm::mat4(1.0f), d * skyDistance * 0.92f), glm::vec3(k));
        star.color = {0.72f + 0.25f * level, 0.78f + 0.18f * level, 1.0f, 1.0f};
        star.roughness = 1.0f;
        star.metallic = 0.0f;
        star.emissive = 1.8f * level;
        star.boundsRadius = 1.5f * k;
        star.lodEnabled = false;
        star.isStatic = false;
        star.occluder = false;
        star.castsShadow = false;
        star.sky = true;
        frame.drawItems.push_back(std::move(star));
    }
}

// What a mesh item takes from its model and the wind once its look is set:
// the model's own box for culling instead of the default unit sphere, and
// for a plant in the wind the matrix of its swayed copy (the scene keeps its
// rotation). `windClock` is the fill's clock in seconds.
void finishMeshItem(const Entity& entity, const MeshAsset* asset, float windClock, DrawItem& item) {
    if (asset) {
        item.boundsCenter = (asset->boundsMin + asset->boundsMax) * 0.5f;
        item.boundsRadius = std::max(glm::length(asset->boundsMax - asset->boundsMin) * 0.5f, 0.001f);
    }
    if (entity.vegetation && entity.vegetation->windMotion) {
        Transform swayed = entity.transform;
        const glm::vec3& p = swayed.position;
        const float w = std::sin(p.z * 0.11f + p.x * 0.17f + windClock * entity.vegetation->windSpeed) *
                        entity.vegetation->windStrength * 8.0f;
        swayed.rotationDegrees.z += w;
        swayed.rotationDegrees.x += 0.35f * w;
        item.model = swayed.toMatrix();
    }
}

void addMeshEntity(EditorState& state, const Entity& entity, float windClock, RenderFrame& frame) {
    const std::uint32_t mesh = entity.character ? state.gpuCache.gpuMeshForEntity(entity)
                                                : state.gpuCache.gpuMeshForPath(entity.mesh->path);
    const std::uint32_t texture = entity.material && !entity.material->textures[0].empty()
                                      ? state.gpuCache.gpuTextureForPath(entity.material->textures[0])
                                      : 0;
    const MeshAsset* asset = mesh != 0 ? state.gpuCache.loadMeshCached(entity.mesh->path) : nullptr;
    std::vector<glm::mat4> palette;
    if (entity.character && asset && !asset->bones.empty()) {
        const std::size_t bones = state.gpuCache.paletteBoneCount(entity.mesh->path, *entity.character);
        palette = Skinning::buildPalette(*asset, *entity.character, bones);
    }
    const bool selected = entity.id == state.selectedEntityId && !state.playing;
    appendMeshEntity(entity, selected, frame, mesh, texture, palette.empty() ? nullptr : &palette);
    finishMeshItem(entity, asset, windClock, frame.drawItems.back());
}

bool sameVec3(const glm::vec3& a, const glm::vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool sameTransform(const Transform& a, const Transform& b) {
    return sameVec3(a.position, b.position) && sameVec3(a.rotationDegrees, b.rotationDegrees) &&
           sameVec3(a.scale, b.scale);
}

// Whether the entry was built from what the entity holds now.
bool entryMatches(const FrameItemCacheEntry& entry, const Entity& entity, bool selected) {
    if (!entry.valid || entry.selected != selected) return false;
    if (!sameTransform(entry.transform, entity.transform) || entry.meshPath != entity.mesh->path) return false;
    if (entry.hasMaterial != entity.material.has_value()) return false;
    if (!entity.material) return true;
    const MaterialComponent& m = *entity.material;
    return entry.baseColor == m.baseColor && entry.roughness == m.roughness && entry.metallic == m.metallic &&
           entry.emissive == m.emissive && entry.texturePath == m.textures[0];
}

// `meshPath` and `texturePath` view the cache's own copies of the entity's
// paths (an empty texture path for none).
void remember(FrameItemCacheEntry& entry, const Entity& entity, bool selected, std::string_view meshPath,
              std::string_view texturePath) {
    entry.valid = true;
    entry.transform = entity.transform;
    entry.meshPath = meshPath;
    entry.selected = selected;
    entry.hasMaterial = entity.material.has_value();
    entry.texturePath = texturePath;
    if (entity.material) {
        entry.baseColor = entity.material->baseColor;
        entry.roughness = entity.material->roughness;
        entry.metallic = entity.material->metallic;
        entry.emissive = entity.material->emissive;
    }
}

// A character (its palette follows the animation) and a plant in the wind (it
// sways with the clock) are built every frame.
bool keepable(const Entity& entity) {
    return !entity.character && !(entity.vegetation && entity.vegetation->windMotion);
}

bool selectedInEditMode(const EditorState& state, const Entity& entity) {
    return entity.id == state.selectedEntityId && !state.playing;
}

// Whether a freshly built item is kept for the next frames. An item whose
// mesh or texture is not resident is not kept, so that a failed import is
// retried every frame as before.
bool keepsBuiltItem(const Entity& entity, const DrawItem& item) {
    const bool textureWanted = entity.material && !entity.material->textures[0].empty();
    return keepable(entity) && item.mesh != 0 && (!textureWanted || item.texture != 0);
}

// The mesh item of a character at scene position `index`, built on this
// thread: its mesh and palette are its own, and it is never kept.
void addCharacterItem(EditorState& state, std::size_t index, const Entity& entity, float windClock,
                      RenderFrame& frame) {
    state.frameItems.entries[index].valid = false;
    addMeshEntity(state, entity, windClock, frame);
}

// The mesh item of a waiting build, made on a job worker from the handles
// the fill resolved, and kept when the rule above allows. Touches only the
// cache entry of its own scene position.
DrawItem buildWaiting(FrameItemCache& kept, const Entity& entity, const WaitingBuild& build, float windClock) {
    DrawItem item = meshEntityItem(entity, build.selected, build.mesh, build.texture, nullptr);
    finishMeshItem(entity, build.asset, windClock, item);
    FrameItemCacheEntry& entry = kept.entries[build.position];
    entry.valid = false;
    if (keepsBuiltItem(entity, item)) {
        remember(entry, entity, build.selected, build.meshPath, build.texturePath);
        kept.items[build.position] = item;
    }
    return item;
}

// The asset handles of the mesh entities a fill builds, looked up once per
// distinct path in the order the entities come: the asset cache loads and
// uploads, so it is asked on the fill's thread only, and in the order it was
// asked before (mesh, texture, then the imported model of a resident mesh).
// Each path is also looked up once in the kept items' own copies of paths.
class PathHandles {
public:
    using KeptPaths = std::unordered_map<std::string, std::unique_ptr<PathLine[]>>;
    PathHandles(EditorGpuAssetCache& cache, KeptPaths& keptPaths) : cache_(cache), keptPaths_(keptPaths) {}

    WaitingBuild resolve(const Entity& entity) {
        WaitingBuild build;
        const std::string& meshPath = entity.mesh->path;
        Mesh* mesh = lastMesh_ != nullptr && *lastMeshPath_ == meshPath ? lastMesh_ : nullptr;
        bool newMesh = false;
        if (mesh == nullptr) {
            auto [it, added] = meshes_.try_emplace(meshPath);
            if (added) {
                it->second.handle = cache_.gpuMeshForPath(meshPath);
                it->second.kept = keep(meshPath);
            }
            newMesh = added;
            lastMeshPath_ = &it->first;
            lastMesh_ = mesh = &it->second;
        }
        if (entity.material && !entity.material->textures[0].empty()) {
            const std::string& texturePath = entity.material->textures[0];
            if (lastTexture_ == nullptr || *lastTexturePath_ != texturePath) {
                auto [it, added] = textures_.try_emplace(texturePath);
                if (added) {
                    it->second.handle = cache_.gpuTextureForPath(texturePath);
                    it->second.kept = keep(texturePath);
                }
                lastTexturePath_ = &it->first;
                lastTexture_ = &it->second;
            }
            build.texture = lastTexture_->handle;
            build.texturePath = lastTexture_->kept;
        }
        if (newMesh && mesh->handle != 0) mesh->asset = cache_.loadMeshCached(meshPath);
        build.mesh = mesh->handle;
        build.asset = mesh->asset;
        build.meshPath = mesh->kept;
        return build;
    }

private:
    struct Mesh {
        std::uint32_t handle = 0;
        const MeshAsset* asset = nullptr;
        std::string_view kept;
    };
    struct Texture {
        std::uint32_t handle = 0;
        std::string_view kept;
    };

    // The cache's own copy of a path, made on first use.
    std::string_view keep(const std::string& path) {
        auto [it, added] = keptPaths_.try_emplace(path);
        if (added) {
            it->second = std::make_unique<PathLine[]>(path.size() / sizeof(PathLine) + 1);
            std::memcpy(it->second.get(), path.data(), path.size());
        }
        return {reinterpret_cast<const char*>(it->second.get()), path.size()};
    }

    EditorGpuAssetCache& cache_;
    KeptPaths& keptPaths_;
    // Node-based maps: the last hit is remembered by address.
    std::unordered_map<std::string, Mesh> meshes_;
    std::unordered_map<std::string, Texture> textures_;
    const std::string* lastMeshPath_ = nullptr;
    Mesh* lastMesh_ = nullptr;
    const std::string* lastTexturePath_ = nullptr;
    Texture* lastTexture_ = nullptr;
};

// A burst of builds (the first frame of a newly opened scene, one move of
// many entities) does not keep its queue's memory for the frames after it.
void letGoOfBurst(std::vector<WaitingBuild>& builds) {
    if (builds.capacity() > kListMadeAside && builds.size() < builds.capacity() / 4)
        std::vector<WaitingBuild>().swap(builds);
}

// Whether the entity's only item is its mesh item, built from its mesh and
// texture paths alone: enabled, a visible mesh, no terrain, no character and,
// in edit mode, no marker.
bool plainMeshEntity(const EditorState& state, const Entity& entity) {
    if (!entity.enabled || !entity.mesh || !entity.mesh->visible || entity.terrain || entity.character) return false;
    return state.playing || (!entity.playerStart && !entity.audioSource);
}

bool sameAssetPaths(const Entity& a, const Entity& b) {
    if (a.mesh->path != b.mesh->path) return false;
    const bool aTextured = a.material && !a.material->textures[0].empty();
    const bool bTextured = b.material && !b.material->textures[0].empty();
    return aTextured == bTextured && (!aTextured || a.material->textures[0] == b.material->textures[0]);
}

// Drops every kept item when the asset handles or the engine root they were
// resolved against changed, fits the entries to the scene, and decides on the
// job workers which positions copy their kept item unchanged: an enabled,
// visible mesh entity with no marker, no terrain and the inputs of its entry.
// The same pass marks the plain mesh entities to build, and among them the
// unselected ones with the asset paths of the one before, so that the fill's
// own walk reads no more of them than it must. The items of a grown scene
// may still be in the making when it returns: until the future is ready
// nobody touches them.
std::future<void> checkKeptItems(EditorState& state) {
    FrameItemCache& kept = state.frameItems;
    const std::string& root = state.engineRoot.native();
    const std::vector<Entity>& entities = state.scene.entities();
    const std::size_t count = entities.size();
    // The copies of paths are let go with the entries once there are many
    // more of them than the scene could use (paths renamed again and again).
    const bool manyPaths = kept.paths.size() > 2 * count + kKeptPathsSlack;
    if (kept.assetGeneration != state.gpuCache.generation || kept.engineRoot != root || manyPaths) {
        kept.entries.clear();
        kept.items.clear();
        kept.paths.clear();
        kept.assetGeneration = state.gpuCache.generation;
        kept.engineRoot = root;
    }
    std::future<void> itemsMade;
    if (kept.entries.size() < count && JobSystem::instance().workerCount() > 0) {
        // A larger scene (a newly opened one): a job worker writes the new
        // items while this thread writes the new entries; the items are only
        // read and written again once the fill builds (the walk builds only
        // characters itself, and their items are never kept). The storage is taken
        // here, so that it comes from this thread's heap.
        if (kept.items.capacity() < count) kept.items.reserve(count);
        itemsMade = JobSystem::instance().submit([&kept, count] { kept.items.resize(count); });
        kept.entries.resize(count);
    } else if (kept.entries.size() != count) {
        kept.entries.resize(count);
        kept.entries.shrink_to_fit();
        kept.items.resize(count);
        kept.items.shrink_to_fit();
    }
    kept.reusable.assign(count, 0);
    kept.plain.assign(count, 0);
    const EditorState& read = state;
    JobSystem::instance().parallelFor(
        count,
        [&](std::uint64_t i) {
            const Entity& entity = entities[i];
            if (!entity.enabled || !entity.mesh || !entity.mesh->visible || entity.terrain) return;
            if (!read.playing && (entity.playerStart || entity.audioSource)) return;
            const bool selected = selectedInEditMode(read, entity);
            if (keepable(entity) && entryMatches(kept.entries[i], entity, selected)) {
                kept.reusable[i] = 1;
                return;
            }
            if (entity.character) return;
            const bool asBefore =
                i > 0 && !selected && plainMeshEntity(read, entities[i - 1]) && sameAssetPaths(entity, entities[i - 1]);
            kept.plain[i] = asBefore ? 2 : 1;
        },
        2048);
    return itemsMade;
}
} // namespace

glm::mat4 editorProjection(float aspect, float nearPlane, float farPlane) {
    const float t = std::tan(kVerticalFov * 0.5f);
    glm::mat4 p(0.0f);
    p[0][0] = 1.0f / (std::max(0.2f, aspect) * t);
    p[1][1] = -1.0f / t;
    p[2][2] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    p[2][3] = -1.0f;
    p[3][2] = -(2.0f * farPlane * nearPlane) / (farPlane - nearPlane);
    return p;
}

glm::vec4 skyClearColor(const WorldSettings& world) {
    if (!world.skyEnabled) return {0.018f, 0.024f, 0.031f, 1.0f};
    const float s = sunElevationFactor(world.timeOfDayHours);
    const glm::vec3 base = world.nightSkyColor + (world.daySkyColor - world.nightSkyColor) * s;
    const float h = (1.0f - std::fabs(2.0f * s - 1.0f)) * 0.28f;
    return {base * (1.0f - h) + world.horizonColor * h, 1.0f};
}

glm::vec3 sunLightDirection(float hours) {
    const float a = hours / 24.0f * kTwoPi - kHalfPi;
    return glm::normalize(glm::vec3(-0.82f * std::cos(a), -std::sin(a), -0.38f));
}

void writeFrameCamera(EditorState& state, const InputState& input, RenderFrame& frame) {
    float aspect = 16.0f / 9.0f;
    if (state.viewportSize.x > 32.0f && state.viewportSize.y > 32.0f) {
        aspect = state.viewportSize.x / state.viewportSize.y;
    } else if (input.windowHeight > 0) {
        aspect = static_cast<float>(input.windowWidth) / static_cast<float>(input.windowHeight);
    }
    const float farPlane = farPlaneOf(state);
    const glm::mat4 projection = editorProjection(aspect, kNearPlane, farPlane);

    const glm::vec3 eye = state.playing ? state.playerEye : state.camera.position;
    const float yaw = state.playing ? state.playerYaw : state.camera.yaw;
    const float pitch = state.playing ? state.playerPitch : state.camera.pitch;
    const glm::mat4 view = glm::lookAtRH(eye, eye + viewDirection(yaw, pitch), glm::vec3(0.0f, 1.0f, 0.0f));
    glm::mat4 skyView = view;
    skyView[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    frame.viewProjection = projection * view;
    frame.skyViewProjection = projection * skyView;
    frame.cameraPosition = eye;
    frame.nearPlane = kNearPlane;
    frame.farPlane = farPlane;
    frame.verticalFov = kVerticalFov;
    frame.captureMouse = state.playing;

    if (state.showViewport) {
        ImVec2 origin(0.0f, 0.0f);
        ImVec2 scale(1.0f, 1.0f);
        if (ImGui::GetCurrentContext() != nullptr) {
            origin = ImGui::GetMainViewport()->Pos;
            scale = ImGui::GetIO().DisplayFramebufferScale;
        }
        frame.viewport = {roundPixels((state.viewportOrigin.x - origin.x) * scale.x),
                          roundPixels((state.viewportOrigin.y - origin.y) * scale.y),
                          roundPixels(state.viewportSize.x * scale.x), roundPixels(state.viewportSize.y * scale.y)};
    }
}

void fillRenderFrame(EditorState& state, RenderFrame& frame) {
    const WorldSettings& world = state.scene.world;
    const float dayFactor = sunElevationFactor(world.timeOfDayHours);
    frame.clearColor = skyClearColor(world);
    frame.lightDirection = sunLightDirection(world.timeOfDayHours);
    applyQualityProfile(qualityProfileAt(state.qualityProfile), frame);
    frame.dynamicResolution = state.dynamicResolution;
    frame.renderScale = 1.0f;
    if (world.skyEnabled) addSkyAndStars(state, dayFactor, frame);

    // The frame's list is made on a job worker while this thread checks items
    // and resolves asset handles: a long list of default items costs a write
    // of every slot, and only its length is needed up front. That is the last
    // fill's length, or for a scene of another size one slot per entity and
    // room for markers and tiles, so that the first frame of a newly opened
    // scene makes its list aside too (a short guess only costs a move of the
    // list, a long one a few default items let go).
    FrameItemCache& cache = state.frameItems;
    const std::vector<Entity>& entities = state.scene.entities();
    std::size_t listLength = cache.lastFrameSize;
    if (cache.entries.size() != entities.size())
        listLength = frame.drawItems.size() + entities.size() + entities.size() / 16 + state.terrainTiles.size() + 256;
    std::future<std::vector<DrawItem>> madeList;
    // The storage is taken here, so that it comes from this thread's heap and
    // goes back to it like every other frame's list; the worker only writes it.
    if (listLength >= kListMadeAside && JobSystem::instance().workerCount() > 0) {
        auto storage = std::make_shared<std::vector<DrawItem>>();
        storage->reserve(listLength);
        madeList = JobSystem::instance().submit([storage, n = listLength] {
            storage->resize(n);
            return std::move(*storage);
        });
    }

    ++state.terrainStreamFrame;
    std::future<void> keptItemsMade = checkKeptItems(state);
    // Also when the walk throws, the worker is done with the kept items
    // before anything else may touch them.
    struct WaitForItems {
        std::future<void>& made;
        ~WaitForItems() {
            if (made.valid()) made.wait();
        }
    } waitForItems{keptItemsMade};
    const float windClock = static_cast<float>(platform::ticksMs()) * 0.001f;
    const std::vector<std::uint8_t>& reusable = cache.reusable;
    const std::vector<std::uint8_t>& plain = cache.plain;
    const std::vector<DrawItem>& keptItems = cache.items;
    // This thread walks the scene and only plans the list: reused items are
    // counted, mesh items to build get their asset handles and wait for the
    // job workers, and what it appends itself (sky, markers, tiles,
    // characters) stays in `frame.drawItems` for now. Each stretch of one
    // source records the frame slot it starts at, so every item's slot in the
    // final list is known without moving anything yet.
    std::vector<FillSegment>& segments = cache.segments;
    std::vector<WaitingBuild>& builds = cache.builds;
    segments.clear();
    builds.clear();
    frame.drawItems.reserve(frame.drawItems.size() + state.terrainTiles.size() + 64);
    std::size_t slotCount = 0;
    auto place = [&](FillSegment::Source source, std::size_t from, std::size_t n) {
        if (n == 0) return;
        if (!segments.empty()) {
            const FillSegment& last = segments.back();
            if (last.source == source && last.from + (slotCount - last.slot) == from) {
                slotCount += n;
                return;
            }
        }
        segments.push_back({source, slotCount, from});
        slotCount += n;
    };
    std::size_t listedPlaced = 0;
    auto placeListed = [&] {
        place(FillSegment::Source::Listed, listedPlaced, frame.drawItems.size() - listedPlaced);
        listedPlaced = frame.drawItems.size();
    };
    placeListed();
    PathHandles handles(state.gpuCache, cache.paths);
    auto queueBuild = [&](std::size_t index, const Entity& entity) {
        WaitingBuild build = handles.resolve(entity);
        build.position = index;
        build.selected = selectedInEditMode(state, entity);
        builds.push_back(build);
        place(FillSegment::Source::Built, builds.size() - 1, 1);
    };
    for (std::size_t index = 0; index < entities.size(); ++index) {
        if (reusable[index] != 0) {
            std::size_t end = index + 1;
            while (end < entities.size() && reusable[end] != 0) ++end;
            place(FillSegment::Source::Kept, index, end - index);
            index = end - 1;
            continue;
        }
        if (plain[index] != 0) {
            // Paths as the entity before, which was built too: its handles.
            if (plain[index] == 2 && reusable[index - 1] == 0) {
                WaitingBuild build = builds.back();
                build.position = index;
                build.selected = false;
                builds.push_back(build);
                place(FillSegment::Source::Built, builds.size() - 1, 1);
            } else {
                queueBuild(index, entities[index]);
            }
            continue;
        }
        const Entity& entity = entities[index];
        if (!entity.enabled) continue;
        const bool selected = entity.id == state.selectedEntityId;
        if (!state.playing) {
            if (entity.playerStart) appendPlayerStartMarker(entity, frame, selected);
            if (entity.audioSource) appendAudioSourceMarker(entity, frame, selected);
            placeListed();
        }
        if (entity.terrain) {
            streamTerrainTiles(state, entity, frame.cameraPosition, frame);
            placeListed();
            continue;
        }
        if (!entity.mesh) {
            if (!state.playing && selected && !entity.playerStart && !entity.audioSource) {
                appendMeshEntity(entity, true, frame, 0, 0, nullptr);
                placeListed();
            }
            continue;
        }
        if (!entity.mesh->visible) continue;
        if (entity.character) {
            addCharacterItem(state, index, entity, windClock, frame);
            placeListed();
            continue;
        }
        queueBuild(index, entity);
    }
    evictTerrainTiles(state);
    cache.lastFrameSize = slotCount;
    if (keptItemsMade.valid()) keptItemsMade.get();
    if (segments.empty() || (segments.size() == 1 && segments[0].source == FillSegment::Source::Listed)) {
        letGoOfBurst(builds);
        return;
    }

    // The final list: the one made aside, fitted to this frame's length. The
    // job workers copy the reused items, build the waiting ones and move the
    // appended ones into their slots; the caller takes one chunk.
    std::vector<DrawItem> listed = std::move(frame.drawItems);
    std::vector<DrawItem> list = madeList.valid() ? madeList.get() : std::vector<DrawItem>();
    list.resize(slotCount);
    DrawItem* slots = list.data();
    JobSystem::instance().parallelFor(
        slotCount,
        [&](std::uint64_t k) {
            // The stretch holding slot k: the last one starting at or before it.
            const FillSegment& segment = *std::prev(std::upper_bound(
                segments.begin(), segments.end(), k,
                [](std::uint64_t at, const FillSegment& s) { return at < s.slot; }));
            const std::size_t at = segment.from + (k - segment.slot);
            switch (segment.source) {
            case FillSegment::Source::Kept:
                slots[k] = keptItems[at];
                break;
            case FillSegment::Source::Listed:
                slots[k] = std::move(listed[at]);
                break;
            case FillSegment::Source::Built:
                slots[k] = buildWaiting(cache, entities[builds[at].position], builds[at], windClock);
                break;
            }
        },
        2048);
    frame.drawItems = std::move(list);
    letGoOfBurst(builds);
}

} // namespace halvek
