// The Viewport panel: the surface the scene is drawn on with its tool row,
// drops, sculpt strokes, planting, click and context-menu placement, and the
// editor's fly camera.
#include "editor/panels/ViewportPanel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <glm/geometric.hpp>
#include <imgui.h>

#include "editor/commands/EntityCommands.h"
#include "editor/commands/SceneCommands.h"
#include "editor/frame/DockLayout.h"
#include "editor/frame/EditorFrame.h"
#include "editor/panels/ViewportFocus.h"
#include "editor/services/TerrainSignature.h"
#include "editor/services/ViewportPicking.h"
#include "editor/state/EditorState.h"
#include "editor/tools/ViewportOverlay.h"
#include "editor/world/AssetPlacement.h"
#include "editor/world/TerrainEditing.h"
#include "engine/sim/TerrainGenerator.h"
#include "engine/sim/TerrainQuery.h"

namespace halvek {

namespace {
// Radians of turn per unit of input look delta.
constexpr float kLookRate = 0.0032f;
// About 83 degrees in radians, so mouse look stops short of looking straight up or down.
constexpr float kPitchLimit = 1.45f;
// Written to lastStrokePoint when a stroke ends; the first stamp of the next stroke overwrites it
// before the spacing test reads it.
const glm::vec3 kNoStrokePoint{99999.0f, 99999.0f, 99999.0f};

// Pixels from the surface's top-left corner, using the viewportOrigin that drawViewportPanel
// stores before it calls the helpers.
glm::vec2 mouseInViewport(const EditorState& state) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    return glm::vec2(mouse.x, mouse.y) - state.viewportOrigin;
}

// SameLine after every button keeps the tool row and the header text that follows on one line.
void toolButton(const char* label, const char* activeLabel, bool active, const std::function<void()>& onClick) {
    if (ImGui::SmallButton(active ? activeLabel : label)) onClick();
    ImGui::SameLine();
}

// brushTool 0 is select, 1 sculpt, 2 foliage and 3 weights; move and rotate also pick brushTool 0,
// so the gizmo modes go with the select tool.
void drawHeader(EditorState& state) {
    if (!state.playing) {
        toolButton("SELECT", "[SELECT]", state.brushTool == 0, [&] { state.brushTool = 0; });
        toolButton("W MOVE", "[W MOVE]", state.gizmoMode == 0, [&] {
            state.brushTool = 0;
            state.gizmoMode = 0;
        });
        toolButton("R ROTATE", "[R ROTATE]", state.gizmoMode == 1, [&] {
            state.brushTool = 0;
            state.gizmoMode = 1;
        });
        toolButton("SCULPT", "[SCULPT]", state.brushTool == 1, [&] { state.brushTool = 1; });
        toolButton("FOLIAGE", "[FOLIAGE]", state.brushTool == 2, [&] { state.brushTool = 2; });
        toolButton("WEIGHTS", "[WEIGHTS]", state.brushTool == 3, [&] { state.brushTool = 3; });
    }
    ImGui::TextDisabled("Perspektiva | Lit | F: zaměřit | RMB: kamera");
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(0.55f, 0.9f, 1.0f, 1.0f), "%s", frameRateText(state.fpsValue).c_str());
    ImGui::SameLine();
    if (state.playing) {
        ImGui::TextColored(ImVec4(0.45f, 1.0f, 0.55f, 1.0f), "PLAY | myš + WASD + Shift + Space | ESC stop");
    } else {
        ImGui::TextDisabled("EDIT");
    }
    ImGui::Separator();
}

// Payloads are read only when they have the size their sender writes.
void acceptDrops(EditorState& state) {
    // The drop target binds to the last item, so this must run right after the surface button. The
    // ground point is picked once and serves both payload types.
    if (state.playing || !ImGui::BeginDragDropTarget()) return;
    const glm::vec3 point = pickPointUnderMouse(state, mouseInViewport(state));
    if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload("HALVEK_ENTITY");
        payload != nullptr && payload->DataSize == static_cast<int>(sizeof(std::uint64_t))) {
        std::uint64_t id = 0;
        std::memcpy(&id, payload->Data, sizeof(id));
        // An id whose entity no longer exists is dropped without a change.
        if (const Entity* source = state.scene.findEntity(id)) {
            // The copy goes to the ground point under the mouse and becomes the selection.
            state.selectedEntityId = duplicateEntity(state.scene, *source, point).id;
            state.statusText = "Entita vložena do světa";
        }
    }
    if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload("HALVEK_ASSET_INDEX");
        payload != nullptr && payload->DataSize == static_cast<int>(sizeof(std::int32_t))) {
        std::int32_t index = 0;
        std::memcpy(&index, payload->Data, sizeof(index));
        insertAssetIntoWorld(state, index, point);
    }
    ImGui::EndDragDropTarget();
}

// Checks the index against the asset list before reading its kind; -1 or a stale index gives
// false.
bool assetIs(const EditorState& state, std::int32_t index, AssetKind kind) {
    return index >= 0 && static_cast<std::size_t>(index) < state.assets.size() &&
           state.assets[static_cast<std::size_t>(index)].kind == kind;
}

// Only a mesh asset is planted; with any other selection the click does nothing.
void plantFoliage(EditorState& state) {
    const glm::vec3 point = pickPointUnderMouse(state, mouseInViewport(state));
    if (!assetIs(state, state.selectedAssetIndex, AssetKind::Mesh)) return;
    // The model may still be importing: the vegetation goes on whenever it is placed.
    insertAssetIntoWorld(state, state.selectedAssetIndex, point,
                         [](EditorState& placing, Entity& entity) { plantedVegetation(placing, entity); });
}

void drawContextMenu(EditorState& state) {
    // handleSurfaceClicks opens this popup on the right-button release; the point comes from
    // contextMenuPoint, where the right button was clicked, not from the current mouse.
    if (!ImGui::BeginPopup("ViewportContext")) return;
    const glm::vec3 point = pickPointUnderMouse(state, state.contextMenuPoint);
    if (ImGui::MenuItem("Přidat prázdnou entitu sem")) {
        Entity& entity = state.scene.createEntity("Entity");
        entity.transform.position = point;
        state.selectedEntityId = entity.id;
    }
    if (ImGui::MenuItem("Přidat Player Start sem")) {
        Entity& entity = state.scene.createEntity("PlayerStart");
        entity.playerStart = PlayerStartComponent{true, true, 1.68f};
        entity.transform.position = point;
        state.selectedEntityId = entity.id;
    }
    // The asset item appears only for a selected mesh or prefab.
    if ((assetIs(state, state.selectedAssetIndex, AssetKind::Mesh) ||
         assetIs(state, state.selectedAssetIndex, AssetKind::Prefab)) &&
        ImGui::MenuItem("Přidat vybraný asset sem")) {
        insertAssetIntoWorld(state, state.selectedAssetIndex, point);
    }
    if (const Entity* selected = state.scene.findEntity(state.selectedEntityId)) {
        // The actions go by id, and Duplicate looks the source up again, so none relies on the
        // pointer after earlier items have run.
        const std::uint64_t id = selected->id;
        ImGui::Separator();
        ImGui::TextDisabled("Vybráno: %s", selected->name.c_str());
        if (ImGui::MenuItem("Zaměřit")) focusViewportOnSelection(state);
        if (ImGui::MenuItem("Duplikovat sem")) {
            if (const Entity* source = state.scene.findEntity(id)) {
                state.selectedEntityId = duplicateEntity(state.scene, *source, point).id;
            }
        }
        // Snapping goes through snapEntityToTerrain with the entity's id.
        if (ImGui::MenuItem("Přichytit na terén")) snapEntityToTerrain(state, id);
        // The same command as the hierarchy's: one undo step, sounds stopped.
        if (ImGui::MenuItem("Odebrat ze světa")) removeEntityFromWorld(state, id);
    }
    ImGui::EndPopup();
}

void handleSurfaceClicks(EditorState& state) {
    // A left click with the select tool records the mouse and raises viewportClickPending;
    // drawViewportPanel clears the flag at the start of each frame, so it lasts one frame.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        ImGui::SetWindowFocus();
        state.viewportFocused = true;
        if (!state.playing) {
            if (state.brushTool == 0) {
                state.viewportMouse = mouseInViewport(state);
                state.viewportClickPending = true;
            } else if (state.brushTool == 2) {
                plantFoliage(state);
            }
        }
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
        ImGui::SetWindowFocus();
        state.viewportFocused = true;
        state.contextMenuPoint = mouseInViewport(state);
        // In play mode the right click still focuses the viewport but asks for no menu.
        state.contextMenuRequested = !state.playing;
    }
    // The request is kept across frames until the right button either moves more than 5 px or is
    // released.
    if (state.contextMenuRequested) {
        // The right button also turns the camera: a drag is not a menu click.
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Right, 5.0f)) {
            state.contextMenuRequested = false;
        } else if (ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
            ImGui::OpenPopup("ViewportContext");
            state.contextMenuRequested = false;
        }
    }
    // Drawn every frame so an open popup stays open until it is closed.
    drawContextMenu(state);
}
} // namespace

// A ray from the edit camera through the pixel, tested against terrain up to 500 m; with no hit,
// the camera's own position is returned.
glm::vec3 pickPointUnderMouse(const EditorState& state, const glm::vec2& pointInViewport) {
    const glm::vec3 direction = screenPointToRay(pointInViewport.x, pointInViewport.y, state.viewportSize,
                                                 state.camera.yaw, state.camera.pitch);
    return raycastTerrain(state.scene, state.camera.position, direction, 500.0f).value_or(state.camera.position);
}

void keepTilesOutsideStamp(EditorState& state, const Entity& terrainEntity, const TerrainStamp& stamp,
                           std::uint64_t signatureBefore) {
    // A terrain tile built before the stamp, whose rectangle lies farther than the reach from the
    // stamp's centre, is given the new signature.
    const TerrainComponent& terrain = *terrainEntity.terrain;
    const std::uint64_t after = terrainSignature(terrain);
    // Zero or negative sizes are held to 0.01 and tile counts to at least 1, so the divisions
    // below stay finite.
    const float width = std::max(std::fabs(terrain.sizeX), 0.01f);
    const float depth = std::max(std::fabs(terrain.sizeZ), 0.01f);
    const float tileW = width / static_cast<float>(std::max<int>(terrain.tilesX, 1));
    const float tileD = depth / static_cast<float>(std::max<int>(terrain.tilesZ, 1));
    // Normals and skirts read one cell past a tile's edge: two cells of the
    // coarsest level of detail keep a safe distance.
    const float cells = static_cast<float>(TerrainGenerator::tileResolution(terrain.resolution, 2) - 1);
    const float reach = std::max(stamp.radius, 0.01f) + 2.0f * std::max(tileW, tileD) / cells;
    for (auto& [key, tile] : state.terrainTiles) {
        // Only tiles of this terrain that were current before the stamp; tiles already stale stay
        // stale.
        if (tile.entityId != terrainEntity.id || tile.signature != signatureBefore) continue;
        // The terrain is centred on its origin: width 256 with 4 tiles gives tiles 64 m wide, and
        // tile 0 starts at -128.
        const float x0 = static_cast<float>(tile.tileX) * tileW - width / 2.0f;
        const float z0 = static_cast<float>(tile.tileZ) * tileD - depth / 2.0f;
        // Each tile rectangle is tested against a square of half-side reach around the stamp;
        // merely touching counts as apart.
        const bool apart = stamp.x + reach <= x0 || stamp.x - reach >= x0 + tileW || stamp.z + reach <= z0 ||
                           stamp.z - reach >= z0 + tileD;
        if (apart) tile.signature = after;
    }
}

// E.g. radius 5 gives 0.9 m; below a radius of about 0.67 the 0.12 m floor applies.
float sculptStampSpacing(float brushRadius) { return std::max(brushRadius * 0.18f, 0.12f); }

void applySculptStamp(EditorState& state, Entity& terrainEntity, const glm::vec3& point) {
    TerrainComponent& terrain = *terrainEntity.terrain;
    const Transform& t = terrainEntity.transform;
    // Scales near zero count as 1, so the division below cannot blow up; the stamp is kept in
    // terrain-local x and z.
    const float sx = std::fabs(t.scale.x) <= 0.0001f ? 1.0f : t.scale.x;
    const float sz = std::fabs(t.scale.z) <= 0.0001f ? 1.0f : t.scale.z;
    TerrainStamp stamp;
    // Modes outside 0..2 are clamped to the nearest end.
    stamp.mode = static_cast<std::uint8_t>(std::clamp(state.sculptMode, 0, 2));
    stamp.x = (point.x - t.position.x) / sx;
    stamp.z = (point.z - t.position.z) / sz;
    stamp.radius = state.brushRadius;
    stamp.strength = state.brushStrength;
    // The height under the centre is sampled before this stamp is added, so it reflects the
    // earlier stamps only.
    stamp.targetHeight = TerrainGenerator::sampleHeight(terrain, stamp.x, stamp.z);

    // Taken before the push, so keepTilesOutsideStamp can tell which tiles were current before
    // this stamp.
    const std::uint64_t before = terrainSignature(terrain);
    terrain.stamps.push_back(stamp);
    keepTilesOutsideStamp(state, terrainEntity, stamp, before);
    state.sculptStrokeActive = true;
    state.lastStrokePoint = point;
    // The count is every stamp on this terrain, not only those of the current stroke.
    state.statusText = "Terrain sculpt: " + std::to_string(terrain.stamps.size()) + " tahů";
}

void updateSculptStroke(EditorState& state, bool buttonDown, bool buttonReleased, const glm::vec3& point) {
    // The same test as `sculpting` in drawViewportPanel, so the point is only picked on frames
    // where it is used.
    if (buttonDown && !state.playing && state.brushTool == 1 && state.viewportHovered) {
        Entity* entity = state.scene.findEntity(state.selectedEntityId);
        if (entity != nullptr && entity->terrain) {
            if (!state.sculptStrokeActive) {
                // The undo step is pushed before the first stamp, and the entity is looked up
                // again afterwards instead of reusing the earlier pointer.
                state.undoHistory.push("Terrain sculpt tah");
                entity = state.scene.findEntity(state.selectedEntityId);
                state.sculptStrokeEntityId = entity->id;
                applySculptStamp(state, *entity, point);
            } else if (glm::distance(state.lastStrokePoint, point) >= sculptStampSpacing(state.brushRadius)) {
                markSceneEdited(state);
                applySculptStamp(state, *entity, point);
            }
        }
    }
    // Release ends the stroke even if the mouse has left the viewport or the tool has changed,
    // since hover and tool are not checked here.
    if (state.sculptStrokeActive && buttonReleased) {
        state.sculptStrokeActive = false;
        state.lastStrokePoint = kNoStrokePoint;
        // The stroke's file export and asset rescan, once for the whole stroke.
        // The stamps kept the resident tiles current, so they stay.
        if (Entity* entity = state.scene.findEntity(state.sculptStrokeEntityId); entity != nullptr && entity->terrain) {
            // When the refresh succeeds, the stroke's status line is put back; on failure the
            // refresh's report stays.
            const std::string strokeStatus = state.statusText;
            if (refreshTerrainSourceOrReport(state, *entity)) state.statusText = strokeStatus;
        }
        state.sculptStrokeEntityId = 0;
    }
}

void plantedVegetation(EditorState& state, Entity& entity) {
    VegetationComponent vegetation;
    vegetation.harvestable = state.foliageChoppable;
    vegetation.windMotion = state.foliageSway;
    vegetation.interaction = vegetation.harvestable ? "chop" : "none";
    entity.vegetation = vegetation;
    // id 1 gives 2654435761 % 1000 = 761, so t = 761 / 999 ≈ 0.76; t runs from 0 to 1.
    const float t = static_cast<float>((entity.id * 2654435761ull) % 1000ull) / 999.0f;
    // The scale lies between the brush's minimum and maximum, and the turn about Y covers 0 to 360
    // degrees, both fixed by the id.
    const float scale = state.foliageScaleMin + (state.foliageScaleMax - state.foliageScaleMin) * t;
    entity.transform.scale = glm::vec3(scale);
    entity.transform.rotationDegrees.y = t * 360.0f;
    state.statusText = "Vegetace zasazena: " + entity.name;
}

void drawViewportPanel(EditorState& state, const InputState&) {
    // Reset before the show check, so a hidden viewport reports no hover, focus, click or overlay
    // window.
    state.viewportHovered = false;
    state.viewportFocused = false;
    state.viewportClickPending = false;
    state.viewportOverlayWindow = 0;
    if (!state.showViewport) return;

    // Clear backgrounds, so the panel paints nothing over the surface; both pops come after the
    // scope closes, so the colours hold for the whole panel.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    {
        PanelScope panel(state, EditorPanel::Viewport);
        if (panel) {
            drawHeader(state);
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            const ImVec2 available = ImGui::GetContentRegionAvail();
            state.viewportOrigin = glm::vec2(origin.x, origin.y);
            // At least 8 px each way, so the picking ray and the button never get a size of zero.
            state.viewportSize = glm::vec2(std::max(available.x, 8.0f), std::max(available.y, 8.0f));
            // Both buttons are enabled so IsItemClicked can see right clicks on the surface as
            // well as left ones.
            ImGui::InvisibleButton("##ViewportSurface", ImVec2(state.viewportSize.x, state.viewportSize.y),
                                   ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
            rememberViewportSurface(state, state.viewportOrigin, state.viewportOrigin + state.viewportSize);
            // Hover still counts while another item is active.
            state.viewportHovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
            state.viewportFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);

            // Drops and clicks read the surface button as the last item, so nothing may be drawn
            // between it and them.
            acceptDrops(state);
            const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
            const bool released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
            const bool sculpting = down && !state.playing && state.brushTool == 1 && state.viewportHovered;
            // Picking only while sculpting; the zero point passed otherwise is never used.
            updateSculptStroke(state, down, released,
                               sculpting ? pickPointUnderMouse(state, mouseInViewport(state)) : glm::vec3(0.0f));
            handleSurfaceClicks(state);
        }
    }
    ImGui::PopStyleColor(2);
}

void updateViewportCamera(EditorState& state, float dt, const InputState& input) {
    auto keyDown = [&](char letter, bool pressedOnly) {
        // The key code comes from keyForLabel; with no mapping, or a code out of range, the letter
        // counts as not down.
        const int key = state.keyForLabel != nullptr ? state.keyForLabel(letter) : -1;
        if (key < 0 || key >= IM_ARRAYSIZE(ImGui::GetIO().KeysDown)) return false;
        return pressedOnly ? ImGui::IsKeyPressed(key, false) : ImGui::IsKeyDown(key);
    };
    if (!state.playing && state.viewportFocused && keyDown('F', true)) focusViewportOnSelection(state);
    if (state.playing) {
        // Cleared every play frame, so edit mode starts without capture until the right button is
        // held again.
        state.mouseCaptureApplied = false;  // play mode captures the mouse itself
        return;
    }

    const bool textInput = ImGui::GetIO().WantTextInput;
    // The camera turns only while the viewport is focused, the right button is held and no text
    // field is taking keys.
    const bool wanted = state.viewportFocused && ImGui::IsMouseDown(ImGuiMouseButton_Right) && !textInput;
    state.mouseCaptureApplied = wanted;
    EditorCamera& camera = state.camera;
    if (wanted) {
        camera.yaw -= input.lookDeltaX * kLookRate;
        camera.pitch = std::clamp(camera.pitch - input.lookDeltaY * kLookRate, -kPitchLimit, kPitchLimit);
    }
    const glm::vec3 forward = cameraForward(camera.yaw, camera.pitch);
    glm::vec3 flat(forward.x, 0.0f, forward.z);
    // With no horizontal part left, the walk direction falls back to +Z.
    flat = glm::length(flat) > 1e-6f ? glm::normalize(flat) : glm::vec3(0.0f, 0.0f, 1.0f);
    const glm::vec3 side = glm::normalize(glm::vec3(flat.z, 0.0f, -flat.x));  // to the left of the view

    if (state.viewportFocused && !textInput) {
        // E.g. speed 10 at dt 0.016 moves 0.16 m per frame, or 0.4 m with Shift.
        const float step = (input.keyShift ? 2.5f : 1.0f) * state.cameraSpeed * dt;
        if (input.keyW) camera.position += flat * step;
        if (input.keyS) camera.position -= flat * step;
        if (input.keyA) camera.position += side * step;
        if (input.keyD) camera.position -= side * step;
        if (keyDown('E', false)) camera.position.y += step;
        if (keyDown('Q', false)) camera.position.y -= step;
    }
    const float wheel = ImGui::GetIO().MouseWheel;
    // The wheel needs only hover, not focus, and moves 1.5 m per notch along the full view
    // direction, pitch included.
    if (state.viewportHovered && std::fabs(wheel) > 0.001f) camera.position += forward * (wheel * 1.5f);
}

} // namespace halvek
