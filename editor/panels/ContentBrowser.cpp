// Content browser window: folder tree, asset grid, actions and footer.
#include "editor/panels/ContentBrowser.h"

#include <cstring>
#include <functional>
#include <string>

#include <imgui.h>

#include "editor/commands/AssetRescan.h"
#include "editor/commands/SceneCommands.h"
#include "editor/frame/DockLayout.h"
#include "editor/frame/UnsavedChangesPrompt.h"
#include "editor/panels/AssetBrowsing.h"
#include "editor/panels/CelestialMeshSlot.h"
#include "editor/play/PlayAudio.h"
#include "editor/services/AssetPath.h"
#include "editor/services/ViewportPicking.h"
#include "editor/state/EditorState.h"
#include "editor/world/AssetPlacement.h"
#include "engine/assets/AssetKind.h"
#include "platform/desktop/DesktopCalls.h"

namespace halvek {

namespace {

// Per-frame context handed through the folder tree and the file grid. The thumbnail budget starts
// at kThumbnailImportsPerFrame and drops by one for each texture decoded this frame.
struct BrowserFrame {
    EditorState& state;
    int thumbnailImportsLeft = kThumbnailImportsPerFrame;
    std::string listingError;  // the first folder that could not be listed this frame
};

// The path is made absolute and turned into a file URL for the platform. If that fails, the status
// line names the path and gives the platform's message.
void openWithSystem(EditorState& state, const std::filesystem::path& path) {
    std::string error;
    if (!platform::openUrl(platform::fileUrl(std::filesystem::absolute(path)), error)) {
        state.statusText = "Cannot open " + path.string() + ": " + error;
    }
}

void openTextureEditor(EditorState& state, int index) {
    state.textureEditorAsset = index;
    state.textureEditorOpen = true;
}

void openModelEditor(EditorState& state, int index) {
    state.modelEditorAsset = index;
    state.modelEditorOpen = true;
}

std::vector<std::filesystem::path> subfolders(BrowserFrame& frame, const std::filesystem::path& folder) {
    std::string error;
    // Each listing may report an error, but only the first one of the frame is kept. Later
    // failures never overwrite it.
    std::vector<std::filesystem::path> folders = listSubfolders(folder, &error);
    if (!error.empty() && frame.listingError.empty()) frame.listingError = error;
    return folders;
}

// Draws the folder tree recursively under `folder`. Opening a node takes the arrow or a double
// click. A click anywhere on a node makes it the browser's current folder.
void drawFolderTree(BrowserFrame& frame, const std::filesystem::path& folder) {
    EditorState& state = frame.state;
    for (const std::filesystem::path& child : subfolders(frame, folder)) {
        const bool leaf = !hasSubfolder(child);
        ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnDoubleClick | ImGuiTreeNodeFlags_OpenOnArrow |
                                   ImGuiTreeNodeFlags_SpanAvailWidth;
        if (leaf) flags |= ImGuiTreeNodeFlags_Leaf;
        if (child == state.browserFolder) flags |= ImGuiTreeNodeFlags_Selected;
        const std::string label = child.filename().string();
        // The ID is the full path, so folders with the same name under different parents stay
        // apart even though they share the "##folder" label.
        ImGui::PushID(child.string().c_str());
        const bool open = ImGui::TreeNodeEx("##folder", flags, "%s", label.c_str());
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) state.browserFolder = child;
        if (open) {
            // Children are listed only for open, non-leaf nodes, so the recursion reads only the
            // expanded part of the disk tree.
            if (!leaf) drawFolderTree(frame, child);
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

// A point in front of the camera on the terrain, or 8 units along the view.
glm::vec3 pointAheadOfCamera(const EditorState& state) {
    // A ray through the centre of the viewport, from the camera's yaw and pitch.
    const glm::vec3 dir = screenPointToRay(state.viewportSize.x * 0.5f, state.viewportSize.y * 0.5f,
                                           state.viewportSize, state.camera.yaw, state.camera.pitch);
    // Terrain is searched up to 500 units away. A miss falls back to the fixed distance along the
    // ray.
    if (const auto hit = raycastTerrain(state.scene, state.camera.position, dir, 500.0f)) return *hit;
    return state.camera.position + dir * 8.0f;
}


void assetContextMenu(EditorState& state, int index) {
    // The popup ID includes the index, so each tile has its own menu. Opening a menu also selects
    // its asset.
    const std::string popup = "AssetContext##" + std::to_string(index);
    if (ImGui::BeginPopupContextItem(popup.c_str())) {
        state.selectedAssetIndex = index;
        // A copy, so the entry stays usable for the rest of the menu whatever the actions do to
        // the asset list.
        const AssetEntry asset = state.assets[static_cast<std::size_t>(index)];
        ImGui::TextDisabled("%s", asset.path.filename().string().c_str());
        if (ImGui::MenuItem("Otevřít")) {
            if (asset.kind == AssetKind::Texture) {
                openTextureEditor(state, index);
            } else if (asset.kind == AssetKind::Mesh) {
                openModelEditor(state, index);
            } else {
                openWithSystem(state, asset.path);
            }
        }
        const bool placeable =
            asset.kind == AssetKind::Mesh || asset.kind == AssetKind::Prefab || asset.kind == AssetKind::Audio;
        if (placeable && ImGui::MenuItem("Přidat do světa")) insertAssetIntoWorld(state, index, pointAheadOfCamera(state));
        if (asset.kind == AssetKind::Texture && ImGui::MenuItem("Přiřadit vybrané entitě")) {
            // Textures use the same insertion call as placeable assets, with a zero position.
            insertAssetIntoWorld(state, index, glm::vec3(0.0f));
        }
        if (asset.kind == AssetKind::Mesh) {
            ImGui::Separator();
            if (ImGui::MenuItem("Použít jako Slunce")) useAssetAsSkyModel(state, index, SkyModelSlot::Sun);
            if (ImGui::MenuItem("Použít jako Měsíc")) useAssetAsSkyModel(state, index, SkyModelSlot::Moon);
            if (ImGui::MenuItem("Použít jako model hvězd")) useAssetAsSkyModel(state, index, SkyModelSlot::Stars);
        }
        ImGui::Separator();
        if (ImGui::MenuItem("Otevřít soubor ve Windows")) openWithSystem(state, asset.path);
        ImGui::EndPopup();
    }
}

// Double-click action by kind. Kinds not listed do nothing.
void doubleClickAsset(EditorState& state, int index) {
    const AssetEntry& asset = state.assets[static_cast<std::size_t>(index)];
    const std::string name = asset.path.filename().string();
    switch (asset.kind) {
    case AssetKind::Texture:
        openTextureEditor(state, index);
        state.statusText = "Texture Editor: " + name;
        break;
    case AssetKind::Mesh:
        openModelEditor(state, index);
        state.statusText = "Model / Skeleton Editor: " + name;
        break;
    case AssetKind::Audio: {
        // Only one preview voice plays at a time; the previous one is stopped before a new clip
        // starts.
        if (state.previewVoice != 0) {
            state.audio.stopVoice(state.previewVoice);
            state.previewVoice = 0;
        }
        // A clip ID of zero means nothing loaded, so no voice plays. The status line still names
        // the file.
        if (const std::uint32_t clip = loadAudioClipCached(state, asset.path.string()); clip != 0) {
            state.previewVoice = state.audio.play(clip, 1.0f, 1.0f, false);
        }
        state.statusText = "Audio preview: " + name;
        break;
    }
    case AssetKind::Scene: {
        // Replacing the scene asks first, as File > Open does, when it holds
        // unsaved changes. The path is copied: opening replaces the asset list's owner.
        const std::filesystem::path path = asset.path;
        leaveScene(state, LeaveKind::OpenScene, path);
        break;
    }
    default:
        break;
    }
}

// The tile's button; true when it was drawn as a button the user can act on.
void assetTileButton(BrowserFrame& frame, int index) {
    EditorState& state = frame.state;
    const AssetEntry& asset = state.assets[static_cast<std::size_t>(index)];
    // Thumbnails are drawn 6 pixels smaller in each direction with a 3-pixel frame padding. This
    // gives 132 + 2×3 = 138, the same tile size as the label buttons.
    const ImVec2 size(138.0f, 86.0f);
    const char* label = "[ASSET]";
    switch (asset.kind) {
    case AssetKind::Texture: {
        const std::string key = asset.path.string();
        ThumbnailImage thumbnail;
        // Only tiles in view ask for their thumbnails, and only a thumbnail
        // that would be decoded now takes from the frame's imports; resident
        // ones and remembered failures cost nothing.
        if (ImGui::IsRectVisible(size)) {
            const bool charged = state.browserThumbnails.wouldImport(state.gpuCache, key);
            // A visible texture that still needs decoding waits once the budget is used up. For
            // example, with a budget of 2, the third such tile shows "[TEXTURE]" this frame and
            // asks again on a later one.
            if (!charged || frame.thumbnailImportsLeft > 0) {
                if (charged) --frame.thumbnailImportsLeft;
                thumbnail = state.browserThumbnails.thumbnailFor(state.gpuCache, key);
            }
        }
        if (thumbnail.textureId != 0) {
            ImGui::PushID("##thumb");
            // The GL-style texture number is widened through uintptr_t to fit ImGui's
            // pointer-sized texture ID.
            ImGui::ImageButton(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(thumbnail.textureId)),
                               ImVec2(size.x - 6.0f, size.y - 6.0f), ImVec2(thumbnail.u0, thumbnail.v0),
                               ImVec2(thumbnail.u1, thumbnail.v1), 3, ImVec4(0.06f, 0.07f, 0.08f, 1.0f),
                               ImVec4(1, 1, 1, 1));
            ImGui::PopID();
            // A drawn thumbnail replaces the label button, so no second button is added.
            return;
        }
        label = "[TEXTURE]";
        break;
    }
    case AssetKind::Mesh: label = "[MESH]"; break;
    case AssetKind::Audio: label = "[AUDIO]"; break;
    case AssetKind::Prefab: label = "[PREFAB]"; break;
    case AssetKind::Scene: label = "[SCENE]"; break;
    default: break;
    }
    ImGui::Button(label, size);
}

// Draws one grid cell: the button, drag source, tooltip, context menu and name. The index scopes
// every ID inside the cell.
void assetTile(BrowserFrame& frame, int index) {
    EditorState& state = frame.state;
    ImGui::PushID(index);
    const bool selected = state.selectedAssetIndex == index;
    // The selected tile swaps its hover colour for a blue one, and only while the pointer is over
    // it.
    if (selected) ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.23f, 0.42f, 0.62f, 1.0f));
    assetTileButton(frame, index);
    if (selected) ImGui::PopStyleColor();
    // These queries read the last item drawn, either the image button or the label button.
    const bool hovered = ImGui::IsItemHovered();
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const bool doubleClicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    // A copy, for the same reason as in the context menu: later actions may change the list.
    const AssetEntry asset = state.assets[static_cast<std::size_t>(index)];
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        const std::int32_t payload = index;
        // The payload is the tile's 32-bit index, the form drawCelestialMeshSlot and other drop
        // targets read.
        ImGui::SetDragDropPayload(kAssetIndexPayload, &payload, sizeof(payload));
        ImGui::TextUnformatted(asset.path.filename().string().c_str());
        ImGui::TextDisabled("Přetáhni do Viewportu");
        ImGui::EndDragDropSource();
    }
    if (hovered) {
        // The size is shown in kilobytes of 1024 bytes. For example, 2048 bytes reads "2.0 KB".
        ImGui::SetTooltip("%s\n%.1f KB\nDvojklik: otevřít", asset.path.string().c_str(),
                          static_cast<double>(asset.sizeBytes) / 1024.0);
    }
    if (clicked || doubleClicked) state.selectedAssetIndex = index;
    assetContextMenu(state, index);
    ImGui::TextWrapped("%s", asset.path.filename().string().c_str());
    ImGui::PopID();
    // Acting last: opening a scene replaces what the tile refers to.
    if (doubleClicked) doubleClickAsset(state, index);
}

void folderTile(EditorState& state, const std::filesystem::path& folder) {
    ImGui::PushID(folder.string().c_str());
    ImGui::Button("[SLOŽKA]", ImVec2(140.0f, 70.0f));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetTooltip("Dvojklik: otevřít\n%s", folder.string().c_str());
    ImGui::TextWrapped("%s", folder.filename().string().c_str());
    ImGui::PopID();
    // Navigation happens after the tile's ID scope is closed, so the folder change does not
    // disturb the rest of this tile.
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) state.browserFolder = folder;
}

// Subfolder tiles come first, then the assets of the current folder that match the search text,
// laid out in a table whose column count follows the available width.
void fileArea(BrowserFrame& frame) {
    EditorState& state = frame.state;
    ImGui::BeginChild("##AssetFiles", ImVec2(0.0f, 0.0f), true);
    const std::vector<std::filesystem::path> folders = subfolders(frame, state.browserFolder);
    const std::vector<int> shown = visibleAssetIndices(state.assets, state.browserFolder, state.assetSearch.data());
    const int columns = assetGridColumns(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginTable("##AssetGrid", columns, ImGuiTableFlags_SizingFixedFit)) {
        for (const std::filesystem::path& folder : folders) {
            ImGui::TableNextColumn();
            folderTile(state, folder);
        }
        for (const int index : shown) {
            // An action of an earlier tile (opening a scene, a rescan) may have changed the list.
            if (index >= static_cast<int>(state.assets.size())) break;
            ImGui::TableNextColumn();
            assetTile(frame, index);
        }
        ImGui::EndTable();
    }
    // The selection is checked against the list's current size before use, since it can outlive
    // the entry it pointed at.
    const int selected = state.selectedAssetIndex;
    if (selected >= 0 && selected < static_cast<int>(state.assets.size())) {
        const AssetEntry& asset = state.assets[static_cast<std::size_t>(selected)];
        ImGui::Separator();
        ImGui::Text("Vybráno: %s", asset.path.filename().string().c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("%s | %.1f KB", assetKindName(asset.kind), static_cast<double>(asset.sizeBytes) / 1024.0);
    }
    ImGui::EndChild();
}

} // namespace

// Indices out of range and non-mesh assets are ignored. For a mesh, an undo entry named for the
// slot is pushed before the scene's path for that slot changes.
void useAssetAsSkyModel(EditorState& state, int index, SkyModelSlot slot) {
    if (index < 0 || index >= static_cast<int>(state.assets.size())) return;
    const AssetEntry& asset = state.assets[static_cast<std::size_t>(index)];
    if (asset.kind != AssetKind::Mesh) return;
    const std::string path = storedAssetPath(state.engineRoot, asset.path);
    switch (slot) {
    case SkyModelSlot::Sun:
        state.undoHistory.push("Změnit model Slunce");
        state.scene.world.sunMesh = path;
        break;
    case SkyModelSlot::Moon:
        state.undoHistory.push("Změnit model Měsíce");
        state.scene.world.moonMesh = path;
        break;
    case SkyModelSlot::Stars:
        state.undoHistory.push("Změnit model hvězd");
        state.scene.world.starMesh = path;
        break;
    }
}

void drawContentBrowser(EditorState& state) {
    PanelScope panel(state, EditorPanel::Assets);
    if (!panel) return;
    // Each frame starts with a full thumbnail budget and no listing error.
    BrowserFrame frame{state, kThumbnailImportsPerFrame, {}};
    // Thumbnail housekeeping runs before any tile asks for a thumbnail this frame.
    state.browserThumbnails.collect(state.gpuCache);

    if (ImGui::Button(state.tr("assets.refresh"))) rescanAssets(state);
    ImGui::SameLine();
    // Going up stops at the asset root.
    if (ImGui::Button("Nahoru")) state.browserFolder = folderUp(state.browserFolder, state.assetRoot);
    ImGui::SameLine();
    ImGui::TextDisabled("Content / %s", breadcrumbText(state.browserFolder, state.assetRoot).c_str());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220.0f);
    ImGui::InputTextWithHint("##AssetSearch", "Hledat asset...", state.assetSearch.data(), state.assetSearch.size());
    ImGui::Separator();

    ImGui::BeginChild("##AssetFolders", ImVec2(190.0f, 0.0f), true);
    // The root appears as a plain "Content" row above its subfolders.
    if (ImGui::Selectable("Content", state.browserFolder == state.assetRoot)) state.browserFolder = state.assetRoot;
    drawFolderTree(frame, state.assetRoot);
    ImGui::EndChild();
    ImGui::SameLine();
    fileArea(frame);

    // An error goes to the status line only when it differs from last frame's. For example, an
    // unreadable folder sets the line once; if the user's next action overwrites the line, the
    // same error is not written back while it persists.
    if (!frame.listingError.empty() && state.statusText != frame.listingError) {
        // Once per change, so a folder that stays unreadable does not flood the line.
        if (state.lastBrowserListingError != frame.listingError) state.statusText = frame.listingError;
    }
    // The last error is stored every frame, empty included. An error that clears and later returns
    // is reported again.
    state.lastBrowserListingError = frame.listingError;
}

} // namespace halvek
