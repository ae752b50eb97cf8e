// The editor's own UI font in a headless UI, so that interface tests lay text
// out as the editor shows it.
#pragma once

namespace halvek::test {

// Puts the font the editor's UI pass loads (through the same function) in
// place of the UI library's built-in one and builds the font atlas. Fails the
// test when the machine has none of the font files.
void useEditorFont();

} // namespace halvek::test
