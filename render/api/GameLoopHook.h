// The game run loop is written by the game front-end, which sits above the
// render backend. A backend's runGame reaches it through this hook, which the
// game installs; a program without the game front-end has none installed.
#pragma once

#include "render/api/FrameCallback.h"

namespace halvek {

class IRenderBackend;

using GameLoopRunner = int (*)(IRenderBackend& backend, const FrameCallback& callback);

// Installs (or, with null, removes) the program's game loop.
void installGameLoopRunner(GameLoopRunner runner);
GameLoopRunner installedGameLoopRunner();

} // namespace halvek
