// One frame record kept across a run loop's turns: each turn starts from a
// record equal to a default-built one, while the draw and light lists keep
// the storage the previous turn grew, so a large scene does not allocate and
// fault in a fresh list every frame.
#pragma once

#include "render/api/RenderFrame.h"

namespace halvek {

// Every field back to its default and both lists empty. A list keeps its
// storage only while the last turn used at least a quarter of it, so a scene
// that shrank gives its memory back on the next turn.
void resetRenderFrame(RenderFrame& frame);

} // namespace halvek
