// One World-panel row that chooses the mesh of the sun, the moon or the
// stars: the current model, a reset button, and a drop target for a mesh
// dragged from the content browser.
#pragma once

#include <string>

namespace halvek {

struct EditorState;

// The drag-and-drop payload of the content browser's tiles: a signed 32-bit
// index into the editor's asset list.
inline constexpr const char* kAssetIndexPayload = "HALVEK_ASSET_INDEX";

// Draws the row for `meshPath` (empty: the built-in default model). A reset
// empties the path; a dropped mesh asset sets it and the status line. Other
// payloads, indices outside the list and non-mesh assets change nothing.
void drawCelestialMeshSlot(EditorState& state, const char* label, std::string& meshPath, const char* slotId);

} // namespace halvek
