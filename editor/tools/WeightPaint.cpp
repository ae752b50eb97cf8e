// The weight brush: paints the skin weights of one bone of the selected
// character on its posed vertices under the mouse. The baked mesh and skinned
// positions are kept between frames and patched per painted vertex.
#include "editor/tools/WeightPaint.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>
#include <string>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>
#include <imgui.h>

#include "editor/commands/SceneCommands.h"
#include "editor/services/ViewportPicking.h"
#include "editor/state/EditorState.h"
#include "editor/tools/ViewportOverlay.h"
#include "engine/sim/Skinning.h"

namespace halvek {

namespace {
// Each byte is xored into the hash, which is then multiplied by this prime.
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

// The bone fills the low 16 bits and the 32-bit vertex sits above them, so every vertex and bone
// pair gets its own key.
std::uint64_t pairKey(std::uint32_t vertex, std::uint16_t bone) {
    return (static_cast<std::uint64_t>(vertex) << 16) | bone;
}

void mixBytes(std::uint64_t& h, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * kFnvPrime;
}

void mixFloat(std::uint64_t& h, float value) {
    // Negative zero is mapped to positive zero first, so both hash alike.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value == 0.0f ? 0.0f : value);
    mixBytes(h, &bits, sizeof(bits));
}

// byPair maps a pair key to its list position, and byVertex maps a vertex to its positions in list
// order. indexed tells the readers and writers whether these maps may be used.
void buildIndex(WeightPaintCache& cache, const CharacterComponent& character) {
    cache.byPair.clear();
    cache.byVertex.clear();
    cache.indexed = true;
    const auto& list = character.weightOverrides;
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        if (!cache.byPair.emplace(pairKey(list[i].vertex, list[i].bone), i).second) {
            // The same pair twice: reads take the last, writes the first; the
            // plain lookups keep that.
            cache.indexed = false;
            cache.byPair.clear();
            cache.byVertex.clear();
            return;
        }
        cache.byVertex[list[i].vertex].push_back(i);
    }
}

// Stores everything upToDate compares. It then bakes the overrides into a copy of the mesh, builds
// the palette from the current pose and skins every vertex once.
void rebuild(WeightPaintCache& cache, const Entity& entity, const MeshAsset& mesh) {
    const CharacterComponent& character = *entity.character;
    cache.valid = true;
    cache.entityId = entity.id;
    cache.meshPath = entity.mesh->path;
    cache.source = &mesh;
    cache.sourceVertices = mesh.vertices.size();
    cache.overridesHash = Skinning::weightOverridesHash(character);
    cache.poseHash = weightPaintPoseHash(character);
    // Only what skinning reads: the vertices and the bones.
    cache.baked = MeshAsset{};
    cache.baked.vertices = mesh.vertices;
    cache.baked.bones = mesh.bones;
    Skinning::applyWeightOverrides(cache.baked, character);
    cache.palette = Skinning::buildPalette(mesh, character);
    cache.skinned.resize(cache.baked.vertices.size());
    for (std::size_t i = 0; i < cache.baked.vertices.size(); ++i) {
        cache.skinned[i] = Skinning::skinnedPosition(cache.baked.vertices[i], cache.palette);
    }
    buildIndex(cache, character);
}

// The pointer and vertex count catch a different mesh under the same path. The two hashes catch
// override or pose changes made anywhere.
bool upToDate(const WeightPaintCache& cache, const Entity& entity, const MeshAsset& mesh) {
    return cache.valid && cache.entityId == entity.id && cache.meshPath == entity.mesh->path && cache.source == &mesh &&
           cache.sourceVertices == mesh.vertices.size() &&
           cache.overridesHash == Skinning::weightOverridesHash(*entity.character) &&
           cache.poseHash == weightPaintPoseHash(*entity.character);
}

// The painted weight of a vertex for a bone, as Skinning::weightOverride gives it.
float readWeight(const WeightPaintCache& cache, const MeshAsset& mesh, const CharacterComponent& character,
                 std::uint32_t vertex, std::uint16_t bone) {
    if (!cache.indexed) return Skinning::weightOverride(mesh, character, vertex, bone);
    if (vertex >= mesh.vertices.size()) return 0.0f;
    if (const auto found = cache.byPair.find(pairKey(vertex, bone)); found != cache.byPair.end()) {
        return std::clamp(character.weightOverrides[found->second].weight, 0.0f, 1.0f);
    }
    // Without an override, the vertex's own weight for the bone is read. A bone not among its four
    // joints reads as 0.
    const Vertex& v = mesh.vertices[vertex];
    for (int k = 0; k < 4; ++k) {
        if (v.joints[k] == bone) return std::clamp(v.weights[k], 0.0f, 1.0f);
    }
    return 0.0f;
}

// Skinning::setWeightOverride through the index; removals are only marked
// here and dropped from the list together at the end of the frame.
void writeWeight(WeightPaintCache& cache, CharacterComponent& character, std::uint32_t vertex, std::uint16_t bone,
                 float weight, std::vector<std::uint32_t>& removed) {
    if (!cache.indexed) {
        Skinning::setWeightOverride(character, vertex, bone, weight);
        return;
    }
    const float w = std::clamp(weight, 0.0f, 1.0f);
    auto& list = character.weightOverrides;
    const auto found = cache.byPair.find(pairKey(vertex, bone));
    // A weight at or below 0.0001 removes an existing override, so the mesh's own weight shows
    // again. If there is no override, nothing changes.
    if (w > 0.0001f) {
        if (found != cache.byPair.end()) {
            list[found->second].weight = w;
        } else {
            // New entries go at the end, so positions already held in removed and in the index
            // stay valid.
            const auto position = static_cast<std::uint32_t>(list.size());
            list.push_back({vertex, bone, w});
            cache.byPair.emplace(pairKey(vertex, bone), position);
            cache.byVertex[vertex].push_back(position);
        }
    } else if (found != cache.byPair.end()) {
        // The entry stays in the list until dropRemoved, so every other position in the index
        // stays correct for the rest of the frame.
        removed.push_back(found->second);
        std::erase(cache.byVertex[vertex], found->second);
        cache.byPair.erase(found);
    }
}

void dropRemoved(WeightPaintCache& cache, CharacterComponent& character, std::vector<std::uint32_t>& removed) {
    if (removed.empty()) return;
    std::vector<bool> gone(character.weightOverrides.size(), false);
    // This relies on erase_if testing each element once, in list order, so index tracks the
    // element's position.
    for (const std::uint32_t position : removed) gone[position] = true;
    std::size_t index = 0;
    std::erase_if(character.weightOverrides, [&](const WeightOverride&) { return gone[index++]; });
    // Erasing shifts positions, so both maps are built again.
    buildIndex(cache, character);
}

// Bakes one vertex again from the source and the vertex's overrides in list order.
void rebakeVertex(WeightPaintCache& cache, const MeshAsset& mesh, const CharacterComponent& character,
                  std::uint32_t vertex) {
    // Starting from the source vertex keeps earlier paint from stacking. Overrides naming a bone
    // the mesh lacks are skipped.
    Vertex& v = cache.baked.vertices[vertex];
    v = mesh.vertices[vertex];
    if (const auto found = cache.byVertex.find(vertex); found != cache.byVertex.end()) {
        for (const std::uint32_t position : found->second) {
            const WeightOverride& o = character.weightOverrides[position];
            if (o.bone < mesh.bones.size()) Skinning::applyWeightOverride(v, o);
        }
    }
    // The palette from rebuild is reused, since the pose is checked by upToDate and has not
    // changed.
    cache.skinned[vertex] = Skinning::skinnedPosition(v, cache.palette);
}

// Steps 1 to 7 of a frame; the stroke's end is handled by the caller.
void paintFrame(EditorState& state, const RenderFrame& frame) {
    Entity* entity = state.scene.findEntity(state.selectedEntityId);
    if (entity == nullptr || !entity->mesh || entity->mesh->path.empty() || !entity->character) return;
    // The brush reads every vertex: the CPU lists come back from the GPU mesh
    // when the cache let go of them.
    const MeshAsset* mesh = state.gpuCache.loadMeshCached(entity->mesh->path);
    if (mesh == nullptr || mesh->bones.empty()) return;
    mesh = state.gpuCache.loadMeshGeometry(entity->mesh->path);
    if (mesh == nullptr) return;
    const auto boneCount = static_cast<std::int32_t>(mesh->bones.size());
    // An out-of-range bone falls back to 0, which exists because the mesh has bones.
    if (state.paintBone < 0 || state.paintBone >= boneCount) state.paintBone = 0;
    const auto bone = static_cast<std::uint16_t>(state.paintBone);

    WeightPaintCache& cache = state.weightPaint;
    // The cache is rebuilt only when the entity, mesh, overrides or pose have changed.
    if (!upToDate(cache, *entity, *mesh)) rebuild(cache, *entity, *mesh);
    const glm::mat4 model = entity->transform.toMatrix();
    const ImVec2 mouseRaw = ImGui::GetIO().MousePos;
    const glm::vec2 mouse(mouseRaw.x, mouseRaw.y);
    const float radius = state.weightBrushRadius;
    // The brush and its dots show on the viewport's surface only, and the
    // brush paints only where it shows.
    const ViewportOverlay overlay(state);
    ImDrawList* draw = overlay.draw();
    // When the viewport drew nothing this frame, the overlay is empty and takesMouse is false.
    // That is why draw is used only behind that check or a null test.
    const bool onSurface = overlay.takesMouse(mouse);
    if (onSurface) {
        draw->AddCircle(mouseRaw, radius, state.eraseWeights ? IM_COL32(255, 90, 90, 230) : IM_COL32(90, 210, 255, 230),
                        64, 2.0f);
    }

    const bool painting = onSurface && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    // One undo step is pushed per stroke, on its first painting frame. The entity is looked up
    // again after the push.
    if (painting && !state.weightStrokeActive) {
        state.undoHistory.push("Weight Paint tah");
        state.weightStrokeActive = true;
        entity = state.scene.findEntity(state.selectedEntityId);
        if (entity == nullptr) return;
    }
    CharacterComponent& character = *entity->character;

    std::vector<std::uint32_t> removed;
    std::vector<std::uint32_t> painted;
    const auto vertexCount = static_cast<std::uint32_t>(cache.skinned.size());
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        // Cached skinned positions are placed by the entity's transform and projected. Vertices
        // that do not project, or that lie outside the radius, are skipped.
        const glm::vec3 world = glm::vec3(model * glm::vec4(cache.skinned[i], 1.0f));
        const std::optional<glm::vec2> screen =
            worldToScreen(world, frame.viewProjection, state.viewportOrigin, state.viewportSize);
        if (!screen) continue;
        const float d = glm::length(*screen - mouse);
        if (d > radius) continue;
        const float w = readWeight(cache, *mesh, character, i, bone);
        // Dots fade with the weight but never below 8% of full dot opacity, so unweighted vertices
        // stay visible.
        const auto alpha = static_cast<int>(std::clamp(w, 0.08f, 1.0f) * 230.0f);
        if (draw != nullptr) draw->AddCircleFilled(ImVec2(screen->x, screen->y), 2.0f, IM_COL32(255, 190, 40, alpha));
        if (painting) {
            const float u = 1.0f - d / std::max(radius, 1.0f);
            // Smoothstep falloff is scaled by 0.72: 0.72 at the centre and 0 at the rim. At half
            // the radius f is 0.36, so painting toward 1 takes a weight of 0.2 to 0.488, and
            // erasing takes it to 0.128.
            const float f = u * u * (3.0f - 2.0f * u) * 0.72f;
            const float next = state.eraseWeights ? (1.0f - f) * w : w + (state.targetWeight - w) * f;
            writeWeight(cache, character, i, bone, next, removed);
            painted.push_back(i);
        }
    }
    // With no painted vertices, the scene is not marked edited and the cache stays as it is.
    if (painted.empty()) return;
    markSceneEdited(state);
    // Removals are dropped before rebaking, because rebakeVertex reads the list through byVertex,
    // which dropRemoved rebuilds.
    dropRemoved(cache, character, removed);
    if (cache.indexed) {
        for (const std::uint32_t i : painted) rebakeVertex(cache, *mesh, character, i);
        // Storing the new hash keeps upToDate from forcing a full rebuild next frame for changes
        // already patched in.
        cache.overridesHash = Skinning::weightOverridesHash(character);
    } else {
        // Without a usable index, the whole cache is rebuilt from the changed list.
        rebuild(cache, *entity, *mesh);
    }
    state.statusText = "Weight Paint: " + std::to_string(painted.size()) + " vrcholů | kost " +
                       mesh->bones[static_cast<std::size_t>(state.paintBone)].name;
}
} // namespace

std::uint64_t weightPaintPoseHash(const CharacterComponent& character) {
    // Each pose override mixes in its bone name, an end mark, and its offset, rotation and scale,
    // in list order. A reordered list therefore hashes differently.
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const BonePoseOverride& pose : character.poseOverrides) {
        mixBytes(h, pose.bone.data(), pose.bone.size());
        h = (h ^ 0xFFu) * kFnvPrime;  // ends the name
        for (const glm::vec3* v : {&pose.offset, &pose.rotationDegrees, &pose.scale}) {
            mixFloat(h, v->x);
            mixFloat(h, v->y);
            mixFloat(h, v->z);
        }
    }
    return h;
}

void applyWeightPainting(EditorState& state, const InputState&, const RenderFrame& frame) {
    if (state.playing || !state.showViewport || state.brushTool != 3) {
        // The baked copy and skinned positions are kept only while the brush is out.
        if (state.weightPaint.valid) state.weightPaint = WeightPaintCache{};
        return;
    }
    paintFrame(state, frame);
    // The stroke ends here rather than in paintFrame, so a release is seen even in frames where
    // paintFrame returns early.
    if (state.weightStrokeActive && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) state.weightStrokeActive = false;
}

} // namespace halvek
