// The texture editor and the model/skeleton editor windows.
#pragma once

#include <filesystem>
#include <string>

namespace halvek {

struct EditorState;
struct TextureEditorInfo;
struct EditorGpuAssetCache;

void drawTextureEditor(EditorState& state);
void drawModelEditor(EditorState& state);

// The preview's scale: the picture fits the room left in the window (at least
// 64 pixels each way, 65 pixels kept below it), enlarged or reduced.
float textureFitScale(float availableWidth, float availableHeight, int width, int height);

// The texture's size and the levels its file stores, as the cache decoded
// it, taken again only when the file is another one or changed on disk; the
// decoder's message goes to `error`. Not loaded while the decode is under way.
void refreshTextureEditorInfo(TextureEditorInfo& info, EditorGpuAssetCache& cache, const std::string& assetPath);

} // namespace halvek
