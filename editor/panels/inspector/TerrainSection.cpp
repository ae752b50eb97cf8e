// Inspector section of a terrain: its shape and streaming values, the
// streaming figures, and the settings of the sculpt and planting tools that
// the viewport uses.
#include <algorithm>
#include <climits>
#include <cstddef>

#include <imgui.h>

#include "editor/panels/LabelColumn.h"
#include "editor/panels/inspector/InspectorSections.h"
#include "editor/panels/inspector/InspectorWidgets.h"
#include "editor/state/EditorState.h"
#include "editor/world/TerrainEditing.h"
#include "engine/sim/TerrainGenerator.h"

namespace halvek::inspector {

namespace {
// A failed regeneration (a one-tile terrain whose OBJ file cannot be written)
// is reported on the status line; the editor keeps running.
void regenerate(EditorState& state, Entity& entity) {
    regenerateTerrainOrReport(state, entity);
}

TerrainComponent addedTerrain() {
    TerrainComponent terrain;
    terrain.sourcePath.clear();
    terrain.tilesX = 1;
    terrain.tilesZ = 1;
    terrain.tileSize = 64.0f;
    terrain.streamRadius = 4;
    terrain.maxResidentTiles = 192;
    terrain.sizeX = 64.0f;
    terrain.sizeZ = 64.0f;
    terrain.resolution = 65;
    terrain.heightAmplitude = 6.0f;
    terrain.frequency = 0.075f;
    terrain.seed = 1;
    terrain.stamps.clear();
    return terrain;
}

// What the shape fields asked for this frame.
struct TerrainEdit {
    bool changed = false;      // a value was set by typing or a step button
    bool dragEnded = false;    // a drag that changed values was let go
};

// Follows the widget just drawn. A value that changes while the mouse drags
// it is not regenerated every frame: a 257-vertex terrain takes far longer
// than a frame to export and rescan, so its OBJ file is written once when the
// drag ends, while the streamed tiles follow the values at once (they are
// rebuilt whenever the terrain's shape changes).
void track(bool edited, TerrainEdit& edit) {
    const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    if (edited && !dragging) edit.changed = true;
    if (ImGui::IsItemDeactivatedAfterEdit()) edit.dragEnded = true;
}

TerrainEdit drawTerrainFields(EditorState& state, TerrainComponent& terrain) {
    TerrainEdit edit;
    track(sliderU16("Streaming tiles X", terrain.tilesX, 1, 256), edit);
    track(sliderU16("Streaming tiles Z", terrain.tilesZ, 1, 256), edit);
    track(dragFloat(state.tr("terrain.size_x"), terrain.sizeX, 1.0f, 2.0f, 131072.0f, "%.3f"), edit);
    track(dragFloat(state.tr("terrain.size_z"), terrain.sizeZ, 1.0f, 2.0f, 131072.0f, "%.3f"), edit);
    track(sliderU32(state.tr("terrain.resolution"), terrain.resolution, 3, 257), edit);
    track(dragFloat(state.tr("terrain.height"), terrain.heightAmplitude, 0.1f, 0.0f, 500.0f, "%.3f"), edit);
    track(dragFloat(state.tr("terrain.frequency"), terrain.frequency, 0.001f, 0.001f, 2.0f, "%.3f"), edit);
    int seed = static_cast<int>(std::min<std::uint32_t>(terrain.seed, INT_MAX));
    if (ImGui::InputInt(columnLabel(state.tr("terrain.seed")), &seed, 1, 100)) {
        terrain.seed = static_cast<std::uint32_t>(std::max(seed, 0));
        edit.changed = true;
    }
    // Streaming limits change which tiles are drawn, not the terrain's shape.
    sliderU16("Streaming radius (tiles)", terrain.streamRadius, 1, 16);
    sliderU16("Max resident tiles", terrain.maxResidentTiles, 16, 512);
    return edit;
}

void drawStreamingFigures(const EditorState& state, const Entity& entity, const TerrainComponent& terrain) {
    if (terrain.tilesX == 1 && terrain.tilesZ == 1) {
        textDisabledWrapped("Streaming tile 1/1 | source OBJ: %s", terrain.sourcePath.c_str());
    } else {
        const std::size_t resident = static_cast<std::size_t>(
            std::count_if(state.terrainTiles.begin(), state.terrainTiles.end(),
                          [&](const auto& tile) { return tile.second.entityId == entity.id; }));
        textDisabledWrapped("Streaming landscape: %u x %u = %u chunks | resident %zu / %u",
                            unsigned{terrain.tilesX}, unsigned{terrain.tilesZ},
                            unsigned{terrain.tilesX} * unsigned{terrain.tilesZ}, resident,
                            unsigned{terrain.maxResidentTiles});
    }
    textDisabledWrapped("GPU stream uploads %zu | evictions %zu | per-tile LOD resolution %u/%u/%u",
                        static_cast<std::size_t>(state.terrainStreamUploads),
                        static_cast<std::size_t>(state.terrainStreamEvictions),
                        TerrainGenerator::tileResolution(terrain.resolution, 0),
                        TerrainGenerator::tileResolution(terrain.resolution, 1),
                        TerrainGenerator::tileResolution(terrain.resolution, 2));
}

void drawSculptTools(EditorState& state, Entity& entity) {
    ImGui::Spacing();
    sectionHeading("Sculpt nástroje");
    static const char* const kModes[] = {"Zvednout", "Snížit", "Zarovnat"};
    comboIndex("Režim štětce", state.sculptMode, kModes, 3);
    sliderFloat("Poloměr štětce", state.brushRadius, 0.25f, 25.0f, "%.2f m");
    sliderFloat("Síla štětce", state.brushStrength, 0.02f, 2.5f, "%.2f");
    if (ImGui::Button(state.brushTool == 1 ? "✓ SCULPT aktivní" : "Aktivovat SCULPT")) {
        state.brushTool = state.brushTool == 1 ? 0 : 1;
    }
    if (buttonOnRow("Undo poslední tah") && !entity.terrain->stamps.empty()) {
        state.undoHistory.push("Terrain sculpt undo stamp");
        entity.terrain->stamps.pop_back();
        regenerate(state, entity);
    }
    if (buttonOnRow("Vyčistit sculpt") && !entity.terrain->stamps.empty()) {
        state.undoHistory.push("Vyčistit terrain sculpt");
        entity.terrain->stamps.clear();
        regenerate(state, entity);
    }
    textDisabledWrapped("Tahů: %zu | v SCULPT režimu LMB maluje přímo do terénu", entity.terrain->stamps.size());
}

void drawPlantingTools(EditorState& state) {
    ImGui::Spacing();
    sectionHeading("Sázení stromů / trávy / rostlin");
    const int index = state.selectedAssetIndex;
    const bool meshSelected = index >= 0 && index < static_cast<int>(state.assets.size()) &&
                              state.assets[static_cast<std::size_t>(index)].kind == AssetKind::Mesh;
    const std::string fileName =
        meshSelected ? state.assets[static_cast<std::size_t>(index)].path.filename().string() : std::string();
    textWrapped("Vybraný mesh: %s", meshSelected ? fileName.c_str() : "<vyber Mesh v Content Browseru>");
    sliderFloat("Náhodná scale min", state.foliageScaleMin, 0.1f, 3.0f, "%.3f");
    sliderFloat("Náhodná scale max", state.foliageScaleMax, 0.1f, 4.0f, "%.3f");
    if (state.foliageScaleMin > state.foliageScaleMax) state.foliageScaleMax = state.foliageScaleMin;
    ImGui::Checkbox("Nové stromy lze vykácet", &state.foliageChoppable);
    ImGui::Checkbox("Nové rostliny se hýbou ve větru", &state.foliageSway);
    ImGui::BeginDisabled(!meshSelected);
    // Checked again: activation by code reaches disabled buttons too.
    if (ImGui::Button(state.brushTool == 2 ? "✓ SÁZENÍ aktivní" : "Aktivovat SÁZENÍ") && meshSelected) {
        state.brushTool = state.brushTool == 2 ? 0 : 2;
    }
    ImGui::EndDisabled();
    textDisabledWrapped("V režimu SÁZENÍ klikni do terénu. Každý kus je normální editovatelná entita.");
}
} // namespace

void drawTerrainSection(EditorState& state, Entity& entity) {
    sectionHeading(state.tr("section.terrain"));
    if (!entity.terrain) {
        if (ImGui::Button(state.tr("terrain.add"))) {
            entity.terrain = addedTerrain();
            regenerate(state, entity);
        }
        return;
    }
    const TerrainEdit edit = drawTerrainFields(state, *entity.terrain);
    if (ImGui::Button(state.tr("terrain.regenerate")) || edit.changed || edit.dragEnded) regenerate(state, entity);
    drawStreamingFigures(state, entity, *entity.terrain);
    drawSculptTools(state, entity);
    drawPlantingTools(state);
}

} // namespace halvek::inspector
