// The content browser: folders and assets of the asset folder, search,
// thumbnails, double-click actions, drag to the viewport and a context menu.
#pragma once

namespace halvek {

struct EditorState;

// Thumbnail decodes asked for in one frame at most; the other tiles show
// "[TEXTURE]" until a later frame asks for theirs. Only tiles in view ask. A
// texture whose decode failed is not read again until its file changes, and
// costs nothing.
inline constexpr int kThumbnailImportsPerFrame = 4;

void drawContentBrowser(EditorState& state);

// The sky models a mesh asset can become from its context menu.
enum class SkyModelSlot { Sun, Moon, Stars };

// Makes mesh asset `index` the scene's sun, moon or star model, with its undo
// step; nothing for an index outside the list or an asset that is no mesh.
void useAssetAsSkyModel(EditorState& state, int index, SkyModelSlot slot);

} // namespace halvek
