// Selection preview: text and a draw-list picture of the selected entity.
#include "editor/panels/SelectionPreview.h"

#include <algorithm>
#include <filesystem>

#include <imgui.h>

#include "editor/panels/LabelColumn.h"
#include "editor/panels/SectionHeading.h"
#include "editor/state/EditorState.h"
#include "engine/assets/AssetKind.h"

namespace halvek {

namespace {
// Height of the picture in pixels; the fixed pixel offsets in drawPicture, such as 67 for the
// terrain line, are laid out for this height.
constexpr float kPictureHeight = 92.0f;

// Draws over the space at screen point p, size s, that the caller has already reserved. Kinds are
// tested in the order terrain, player start, mesh, and an entity with none of the three gets a
// circle with a cross.
void drawPicture(const Entity& entity, ImVec2 p, ImVec2 s) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(p.x + s.x, p.y + s.y);
    draw->AddRectFilled(p, end, IM_COL32(20, 24, 30, 210), 4.0f);
    draw->AddRect(p, end, IM_COL32(95, 110, 130, 255), 4.0f, 0, 1.0f);
    // The centre sits a little below the middle, 52% of the height down, e.g. 47.8 px down on a 92
    // px picture.
    const ImVec2 c(p.x + 0.5f * s.x, p.y + 0.52f * s.y);
    if (entity.terrain) {
        // Five points of a ridge line: the ends are 18 px in from the sides, and the heights are
        // fixed offsets from the top, so a wider picture only stretches it sideways.
        const ImVec2 points[] = {{p.x + 18.0f, p.y + 67.0f},
                                 {p.x + 0.32f * s.x, p.y + 38.0f},
                                 {c.x, p.y + 58.0f},
                                 {p.x + 0.7f * s.x, p.y + 28.0f},
                                 {p.x + s.x - 18.0f, p.y + 64.0f}};
        draw->AddPolyline(points, 5, IM_COL32(128, 164, 111, 255), ImDrawFlags_None, 3.0f);
    } else if (entity.playerStart) {
        // A head circle over a body rectangle, with an orange line from the centre pointing right
        // and up as the facing.
        draw->AddCircleFilled(ImVec2(c.x, c.y - 18.0f), 9.0f, IM_COL32(50, 215, 120, 255));
        draw->AddRectFilled(ImVec2(c.x - 7.0f, c.y - 8.0f), ImVec2(c.x + 7.0f, c.y + 25.0f),
                            IM_COL32(50, 190, 105, 255));
        draw->AddLine(c, ImVec2(c.x + 30.0f, c.y - 8.0f), IM_COL32(245, 170, 65, 255), 4.0f);
    } else if (entity.mesh) {
        const ImU32 colour = IM_COL32(135, 180, 225, 255);
        // A 48 by 44 px rectangle and a copy moved 13 px right and 10 px up, joined at two
        // corners, give a box outline.
        const ImVec2 a(c.x - 24.0f, c.y - 22.0f);
        const ImVec2 b(c.x + 24.0f, c.y + 22.0f);
        const ImVec2 shift(13.0f, -10.0f);
        draw->AddRect(a, b, colour, 0.0f, 0, 2.0f);
        draw->AddRect(ImVec2(a.x + shift.x, a.y + shift.y), ImVec2(b.x + shift.x, b.y + shift.y), colour, 0.0f, 0,
                      2.0f);
        draw->AddLine(a, ImVec2(a.x + shift.x, a.y + shift.y), colour, 2.0f);
        draw->AddLine(b, ImVec2(b.x + shift.x, b.y + shift.y), colour, 2.0f);
    } else {
        const ImU32 colour = IM_COL32(160, 160, 170, 255);
        draw->AddCircle(c, 20.0f, colour, 0, 2.0f);
        draw->AddLine(ImVec2(c.x - 14.0f, c.y), ImVec2(c.x + 14.0f, c.y), colour, 2.0f);
        draw->AddLine(ImVec2(c.x, c.y - 14.0f), ImVec2(c.x, c.y + 14.0f), colour, 2.0f);
    }
}
} // namespace

// Player start is tested before terrain here, while drawPicture tests terrain first; an entity
// with both reads "Player Start" under a terrain picture.
const char* selectionKindName(const Entity& entity) {
    if (entity.playerStart) return "Player Start";
    if (entity.terrain) return "Terrain";
    if (entity.mesh) return "Mesh entita";
    return "Prázdná entita";
}

void drawSelectionPreview(EditorState& state) {
    sectionHeading("Náhled výběru");
    // A selected entity wins: the asset is shown only when no entity is found for
    // selectedEntityId.
    const Entity* entity = state.scene.findEntity(state.selectedEntityId);
    if (entity != nullptr) {
        ImGui::Text("%s", entity->name.c_str());
        const glm::vec3& at = entity->transform.position;
        ImGui::TextDisabled("%s | X %.2f  Y %.2f  Z %.2f", selectionKindName(*entity), at.x, at.y, at.z);
        // The cursor is taken before the button so the picture covers exactly the space the button
        // takes.
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // The UI library refuses a zero-sized button; a very narrow window still gets one pixel.
        const ImVec2 s(std::max(ImGui::GetContentRegionAvail().x, 1.0f), kPictureHeight);
        // The invisible button reserves the space and moves the cursor below it, so the mesh line
        // that follows is placed under the picture.
        ImGui::InvisibleButton("##SelectionPreview", s);
        drawPicture(*entity, p, s);
        if (entity->mesh && !entity->mesh->path.empty()) {
            // Only the file name is shown, not the folder part of the mesh path.
            const std::string file = std::filesystem::path(entity->mesh->path).filename().string();
            textWrapped("Mesh: %s", file.c_str());
        }
        return;
    }
    const int index = state.selectedAssetIndex;
    // A negative index (no selection) or one past the end of the asset list falls through to the
    // hint below.
    if (index >= 0 && index < static_cast<int>(state.assets.size())) {
        const AssetEntry& asset = state.assets[static_cast<std::size_t>(index)];
        ImGui::Text("%s", asset.path.filename().string().c_str());
        ImGui::TextDisabled("Asset: %s", assetKindName(asset.kind));
        return;
    }
    ImGui::TextDisabled("Vyber entitu nebo asset vlevo/dole.");
}

} // namespace halvek
