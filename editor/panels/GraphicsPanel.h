// The Graphics panel: quality profile, frame-rate cap, ray tracing and upscaling.
#pragma once

namespace halvek {

struct EditorState;

void drawGraphicsPanel(EditorState& state);

} // namespace halvek
