// The per-frame callback a run loop calls: frame time in seconds, that
// frame's input and a default-built frame to fill. False ends the loop.
#pragma once

#include <functional>

#include "render/api/InputState.h"
#include "render/api/RenderFrame.h"

namespace halvek {

using FrameCallback = std::function<bool(float dt, const InputState& input, RenderFrame& frame)>;

} // namespace halvek
