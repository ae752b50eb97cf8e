// The content browser: folders and assets of the asset folder, search,
// thumbnails, double-click actions, drag to the viewport and a context menu.
#pragma once

namespace halvek {

struct EditorState;

// Textures imported for thumbnails in one frame at most; the others show
// "[TEXTURE]" until a later frame takes them.
inline constexpr int kThumbnailImportsPerFrame = 4;

void drawContentBrowser(EditorState& state);

} // namespace halvek
