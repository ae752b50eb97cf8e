// The World panel: sky, day clock, sun, moon, stars and world bounds. The day
// clock runs every frame whether the panel is shown or not.
#pragma once

namespace halvek {

struct EditorState;

void drawWorldPanel(EditorState& state, float dt);

} // namespace halvek
