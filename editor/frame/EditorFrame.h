// The whole editor for one frame, called by the render backend's editor run
// loop between the start and the end of a UI frame.
#pragma once

#include <functional>
#include <string>

#include "render/api/InputState.h"
#include "render/api/RenderFrame.h"

namespace halvek {

struct EditorState;

// False ends the run loop: File > Exit or the window's close request (once
// nothing unsaved is left or the user chose to drop it), the end of a smoke
// run, or the end of the live render check. An exception from any step is caught here: the UI
// stacks are recovered, the message goes to the status line (and once per
// distinct text to standard error) and the editor goes on.
bool runEditorFrame(EditorState& state, float dt, const InputState& input, RenderFrame& frame);

// Runs `steps` as one frame's work with the frame's exception guard; the
// result is theirs. A failed frame counts as a frame too: it gives true, or
// false when it was the last frame of a smoke run, which then ended on a
// failed frame.
bool runGuardedFrame(EditorState& state, const std::function<bool()>& steps);

// The frame meter: frames per second over at least 0.35 s of real frame time
// (`seconds` is the unclamped time since the previous frame, 0 when there was
// none); before the first such window the rate of the frames timed so far.
void updateFrameMeter(EditorState& state, float seconds);

// The frame meter as the viewport shows it: "FPS 60", with one decimal below
// 10 frames per second ("FPS 0.3") so that a slow editor never reads 0.
std::string frameRateText(float fps);

// "Halvek Engine 0.2 | Ferrowind | Starter.fwscene* | EDIT | 3 entities |
// terrain resident 0": the scene's name, marked "*" while it has unsaved changes.
std::string editorWindowTitle(const EditorState& state);

} // namespace halvek
