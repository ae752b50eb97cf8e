// The main menu bar with the toolbar at its end (File, Edit, Entity, Project,
// Window, Help, "+ PŘIDAT", play/stop).
#pragma once

namespace halvek {

struct EditorState;

// Draws the bar when it can be opened. False when File > Exit was chosen: the
// menu and the bar are closed already and the frame must end.
bool drawMainMenuBar(EditorState& state);

// The maker's website opened by Help.
const char* editorWebsiteUrl();

} // namespace halvek
