// The editor's own UI font in a headless UI, so that interface tests lay text
// out as the editor shows it.
#pragma once

namespace halvek::test {

// Puts the font the editor's UI pass loads (through the same function) in
// place of the UI library's built-in one and builds the font atlas. Fails the
// test when the machine has none of the font files.
void useEditorFont();

// The width of a field that shows a number as a person types one in (a value
// with sign, digits and decimals, between the frame's paddings), in the
// current font: a widget narrower than this cannot be read or edited.
float typedNumberFieldWidth();

} // namespace halvek::test
