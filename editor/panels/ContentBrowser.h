// The content browser: folders and assets of the asset folder, search,
// thumbnails, double-click actions, drag to the viewport and a context menu.
#pragma once

namespace halvek {

struct EditorState;

// Textures imported for thumbnails in one frame at most; the others show
// "[TEXTURE]" until a later frame takes them. A texture whose import failed
// is not read again until its file changes, and costs nothing.
inline constexpr int kThumbnailImportsPerFrame = 4;

void drawContentBrowser(EditorState& state);

// The sky models a mesh asset can become from its context menu.
enum class SkyModelSlot { Sun, Moon, Stars };

// Makes mesh asset `index` the scene's sun, moon or star model, with its undo
// step; nothing for an index outside the list or an asset that is no mesh.
void useAssetAsSkyModel(EditorState& state, int index, SkyModelSlot slot);

} // namespace halvek
