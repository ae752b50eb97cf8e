// The editor's UI font: the first of the known system font files that exists,
// at the UI's pixel size, with the glyphs Czech and German texts and the
// editor's symbols need.
#pragma once

struct ImGuiIO;

namespace halvek {

// Adds the UI font to `io`'s font atlas, which must hold no font yet so that
// it becomes the default one. Returns the file loaded, or nullptr when none
// of the known files could be loaded (the UI library's built-in font is then
// used, without Czech glyphs).
const char* loadUiFont(ImGuiIO& io);

} // namespace halvek
