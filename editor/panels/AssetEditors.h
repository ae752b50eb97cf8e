// The texture editor and the model/skeleton editor windows.
#pragma once

#include <filesystem>

namespace halvek {

struct EditorState;
struct TextureEditorInfo;

void drawTextureEditor(EditorState& state);
void drawModelEditor(EditorState& state);

// The preview's scale: the picture fits the room left in the window (at least
// 64 pixels each way, 65 pixels kept below it), enlarged or reduced.
float textureFitScale(float availableWidth, float availableHeight, int width, int height);

// Reads the texture's size and mip count again only when the file is another
// one or changed on disk; the importer's message goes to `error`.
void refreshTextureEditorInfo(TextureEditorInfo& info, const std::filesystem::path& path);

} // namespace halvek
