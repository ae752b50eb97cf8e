// Scene export into the exports folder under the engine root.
#pragma once

namespace halvek {

struct EditorState;

void exportScene(EditorState& state);

} // namespace halvek
