// The editor operations a bridge request can name, carried out on the live
// editor state; none of them records an undo step.
#include "editor/bridge/McpOperations.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "editor/bridge/McpArgs.h"
#include "editor/commands/SceneCommands.h"
#include "editor/services/QualityProfiles.h"
#include "editor/state/EditorState.h"
#include "editor/world/AssetPlacement.h"
#include "editor/world/ModelRefusal.h"
#include "editor/world/TerrainEditing.h"
#include "render/raytracing/RayTracingPath.h"
#include "render/upscale/UpscalerChoice.h"

namespace halvek {

namespace {
using nlohmann::json;
using Operation = json (*)(EditorState&, const json&);

// Vectors go out as three-element JSON arrays [x, y, z], the form listEntities uses for position,
// rotation and scale.
json vec3Json(const glm::vec3& v) { return json::array({v.x, v.y, v.z}); }

// Operations that query or set rendering go through this first, so a missing backend fails the
// whole request with a thrown error before any setting in the state is touched.
IRenderBackend& backendOf(EditorState& state) {
    if (!state.backend) throw std::runtime_error("No render backend");
    return *state.backend;
}

// Index of `name` in `names` plus `first`, or the field unchanged.
template <std::size_t N>
std::uint8_t pickName(const json& args, const char* member, const std::array<std::string_view, N>& names,
                      std::uint8_t first, std::uint8_t current) {
    // A missing member keeps the current value, and so does a member whose text is none of the
    // names; neither fails. Example: with first 1 and names {"Auto","Hardware",...}, "Auto" gives
    // 1 and "Hardware" gives 2.
    if (!args.contains(member)) return current;
    const std::string text = mcpargs::text(args, member, "");
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<std::uint8_t>(first + i);
    return current;
}

// The backend is checked before anything is built, so without a renderer the status request throws
// instead of answering in part; ray tracing and upscaler report the paths the backend resolved,
// and engine_version is fixed text.
json status(EditorState& state, const json&) {
    IRenderBackend& backend = backendOf(state);
    return {{"ok", true},
            {"engine_version", "0.2.0"},
            {"scene", state.scene.name()},
            {"entities", state.scene.entities().size()},
            {"selected", state.selectedEntityId},
            {"quality", std::string(qualityProfileAt(state.qualityProfile).name)},
            {"ray_tracing", rayTracingModeName(backend.rayTracingStatus().resolvedPath)},
            {"upscaler", upscalerName(backend.upscalingStatus().resolvedBackend)},
            {"gpu", backend.gpuName()}};
}

// An entity without a mesh reports an empty "mesh" string, and "terrain" is only a flag saying
// whether the entity has a terrain component, not its settings.
json listEntities(EditorState& state, const json&) {
    json entities = json::array();
    for (const Entity& entity : state.scene.entities()) {
        entities.push_back({{"id", entity.id},
                            {"name", entity.name},
                            {"position", vec3Json(entity.transform.position)},
                            {"rotation", vec3Json(entity.transform.rotationDegrees)},
                            {"scale", vec3Json(entity.transform.scale)},
                            {"mesh", entity.mesh ? entity.mesh->path : std::string()},
                            {"terrain", entity.terrain.has_value()}});
    }
    return {{"ok", true}, {"entities", std::move(entities)}};
}

// The new entity becomes the selection; without a "name" argument it is called "AI Entity".
json createEntity(EditorState& state, const json& args) {
    const std::string name = mcpargs::text(args, "name", "AI Entity");
    Entity& entity = state.scene.createEntity(name);
    state.selectedEntityId = entity.id;
    state.statusText = "MCP: entity created";
    return {{"ok", true}, {"entity_id", entity.id}, {"name", entity.name}};
}

json setTransform(EditorState& state, const json& args) {
    const std::uint64_t id = mcpargs::u64(args, "entity_id", 0);
    // An id of 0 is not looked up at all, so a request without entity_id (default 0) fails as
    // "Entity not found".
    Entity* entity = id == 0 ? nullptr : state.scene.findEntity(id);
    if (!entity) throw std::runtime_error("Entity not found");
    Transform& transform = entity->transform;
    // Only the members present in the request are read; rotation is given in degrees.
    if (args.contains("position")) mcpargs::readVec3(args["position"], transform.position, "position");
    if (args.contains("rotation")) mcpargs::readVec3(args["rotation"], transform.rotationDegrees, "rotation");
    if (args.contains("scale")) mcpargs::readVec3(args["scale"], transform.scale, "scale");
    state.selectedEntityId = id;
    state.statusText = "MCP: transform changed";
    return {{"ok", true}, {"entity_id", id}};
}

json importModel(EditorState& state, const json& args) {
    const std::string path = mcpargs::text(args, "path", "");
    if (path.empty()) throw std::runtime_error("path is required");
    // The importing check comes before the ok check, so a model still importing in the background
    // is answered as success at once. Only a failure known right away is thrown here, so it
    // reaches the caller as an exception instead of going through fileImportAnswer's failure
    // branch.
    const FileImportResult result = importFile(state, path);
    if (!result.importing.empty()) return {{"ok", true}, {"importing", result.importing}};
    if (!result.ok) throw std::runtime_error(result.error);
    return fileImportAnswer(state, result);
}

json createTerrain(EditorState& state, const json& args) {
    // Every argument is read before the scene changes, so a bad one leaves no entity.
    TerrainComponent terrain;
    // The request's names differ from the fields in places: height_scale sets heightAmplitude.
    terrain.sizeX = mcpargs::f32(args, "size_x", 64.0f);
    terrain.sizeZ = mcpargs::f32(args, "size_z", 64.0f);
    terrain.resolution = mcpargs::u32(args, "resolution", 65);
    terrain.heightAmplitude = mcpargs::f32(args, "height_scale", 6.0f);
    terrain.frequency = mcpargs::f32(args, "frequency", 0.075f);
    terrain.seed = mcpargs::u32(args, "seed", 1);
    const std::string name = mcpargs::text(args, "name", "Terrain");

    Entity& created = state.scene.createEntity(name);
    created.terrain = terrain;
    created.material = MaterialComponent{{0.24f, 0.31f, 0.18f, 1.0f}, 0.92f, 0.0f, 0.0f, {}};
    const std::uint64_t id = created.id;
    state.selectedEntityId = id;
    // The entity is fetched again by id before regenerateTerrain, and the answer reports
    // terrain->sourcePath as it stands after regenerateTerrain has run.
    Entity& entity = *state.scene.findEntity(id);
    regenerateTerrain(state, entity);
    return {{"ok", true}, {"entity_id", id}, {"mesh", entity.terrain->sourcePath}};
}

// Each setting defaults to its current value, so an omitted argument leaves it as it is. The
// answer echoes only time of day and the cycle flag, not day length or sky.
json setWorld(EditorState& state, const json& args) {
    WorldSettings& world = state.scene.world;
    world.timeOfDayHours = mcpargs::f32(args, "time_of_day", world.timeOfDayHours);
    world.dayNightCycle = mcpargs::boolean(args, "day_night", world.dayNightCycle);
    world.dayLengthMinutes = mcpargs::f32(args, "day_length_minutes", world.dayLengthMinutes);
    world.skyEnabled = mcpargs::boolean(args, "sky_enabled", world.skyEnabled);
    state.statusText = "MCP: world changed";
    return {{"ok", true}, {"time_of_day", world.timeOfDayHours}, {"day_night", world.dayNightCycle}};
}

json setQuality(EditorState& state, const json& args) {
    const std::string profile = mcpargs::text(args, "profile", "High");
    // An unknown profile name leaves the current profile in place and still answers ok, so the
    // "profile" in the answer tells which one is in effect. Without the argument, "High" is looked
    // up.
    if (const std::optional<int> index = findQualityProfile(profile)) state.qualityProfile = *index;
    state.statusText = "MCP: quality profile changed";
    return {{"ok", true}, {"profile", std::string(qualityProfileAt(state.qualityProfile).name)}};
}

// The settings in the state take the request's values before the backend applies them, so they
// hold those values whatever apply returns. "ok" is the backend's result and "status" its message.
json setRayTracing(EditorState& state, const json& args) {
    IRenderBackend& backend = backendOf(state);
    RayTracingSettings& rt = state.rayTracing;
    rt.enabled = mcpargs::boolean(args, "enabled", rt.enabled);
    // Mode names count from 1: Auto is 1 and Software CPU is 4. Quality names count from 0: Low is
    // 0 and Ultra is 3.
    rt.mode = pickName<4>(args, "mode", {"Auto", "Hardware", "Software GPU", "Software CPU"}, 1, rt.mode);
    rt.quality = pickName<4>(args, "quality", {"Low", "Medium", "High", "Ultra"}, 0, rt.quality);
    rt.shadows = mcpargs::boolean(args, "shadows", rt.shadows);
    rt.reflections = mcpargs::boolean(args, "reflections", rt.reflections);
    rt.ambientOcclusion = mcpargs::boolean(args, "ao", rt.ambientOcclusion);
    const bool ok = backend.applyRayTracingSettings(rt, state.rendererMessage);
    return {{"ok", ok},
            {"status", state.rendererMessage},
            {"active", rayTracingModeName(backend.rayTracingStatus().resolvedPath)}};
}

json setUpscaling(EditorState& state, const json& args) {
    IRenderBackend& backend = backendOf(state);
    UpscalingSettings& up = state.upscaling;
    up.enabled = mcpargs::boolean(args, "enabled", up.enabled);
    // As for ray tracing, mode names start at 1 (Auto 1, NVIDIA DLSS 3) and quality names at 0
    // (Native AA 0, Ultra Performance 4).
    up.backend = pickName<3>(args, "mode", {"Auto", "AMD FSR 3.1", "NVIDIA DLSS"}, 1, up.backend);
    up.quality = pickName<5>(args, "quality", {"Native AA", "Quality", "Balanced", "Performance", "Ultra Performance"},
                             0, up.quality);
    up.sharpness = mcpargs::f32(args, "sharpness", up.sharpness);
    const bool ok = backend.applyUpscalingSettings(up, state.rendererMessage);
    // The status is read after apply, so the active backend and ratio are what the backend settled
    // on, not what was asked for.
    const UpscalingStatus& status = backend.upscalingStatus();
    return {{"ok", ok},
            {"status", state.rendererMessage},
            {"active", upscalerName(status.resolvedBackend)},
            {"ratio", status.upscaleRatio}};
}

json saveCurrentScene(EditorState& state, const json&) {
    // The same writer as File > Save: the authored scene. A scene without a
    // file (its starter failed to open) is not saved: the answer asks for a
    // file to be chosen in the editor.
    writeAuthoredScene(state, state.scenePath);
    state.statusText = "MCP: scene saved";
    return {{"ok", true}, {"path", state.scenePath.string()}};
}

// A function-local static, built once on first use. Its string_view keys point at literals, so
// they stay valid for the table's life. Keys are the request's "op" values, for example "set_rt"
// for setRayTracing.
const std::unordered_map<std::string_view, Operation>& operations() {
    static const std::unordered_map<std::string_view, Operation> table{
        {"status", status},           {"list_entities", listEntities}, {"create_entity", createEntity},
        {"set_transform", setTransform}, {"import_model", importModel}, {"create_terrain", createTerrain},
        {"set_world", setWorld},      {"set_quality", setQuality},     {"set_rt", setRayTracing},
        {"set_upscaling", setUpscaling}, {"save_scene", saveCurrentScene},
    };
    return table;
}
} // namespace

// A failed import is answered with "ok": false instead of thrown, and its error also goes to the
// status line.
nlohmann::json fileImportAnswer(EditorState& state, const FileImportResult& result) {
    if (!result.ok) {
        state.statusText = "MCP error: " + result.error;
        return {{"ok", false}, {"error", result.error}};
    }
    // The client is told the entity by name and what it holds, not the
    // renderer's handle the status line shows.
    const std::string status = result.entityName.empty() ? state.statusText
                                                         : modelImportedText(result.entityName, result.triangles);
    // entity_id is the current selection, not a field of the result.
    return {{"ok", true}, {"entity_id", state.selectedEntityId}, {"status", status}};
}

// The name is looked up first, so an unknown op throws before anything is marked edited.
nlohmann::json runMcpOperation(EditorState& state, const std::string& op, const nlohmann::json& args) {
    const auto& table = operations();
    const auto it = table.find(op);
    if (it == table.end()) throw std::runtime_error("Unknown MCP editor operation: " + op);
    // The operations that write the scene report it before they do.
    static constexpr std::string_view kSceneWrites[] = {"create_entity", "set_transform", "import_model",
                                                        "create_terrain", "set_world"};
    // The mark comes before the operation runs, so set_transform on a missing entity has already
    // marked the scene edited when it throws. set_quality, set_rt, set_upscaling and save_scene
    // are not in the list and never mark the scene.
    if (std::find(std::begin(kSceneWrites), std::end(kSceneWrites), op) != std::end(kSceneWrites))
        markSceneEdited(state);
    return it->second(state, args);
}

} // namespace halvek
