// The drawing side of the game loop: the backend's readiness, the interface
// library's start and per-frame backends, the frame's draw and the final wait.
#pragma once

#include "render/api/RenderFrame.h"

namespace halvek {

class IGameRenderer {
public:
    virtual ~IGameRenderer() = default;

    virtual bool initialized() const = 0;
    // The interface library is started (context, fonts, render path).
    virtual bool uiReady() const = 0;
    // Starts the interface library; false when it cannot be started.
    virtual bool startUi() = 0;
    // Runs the render and platform backends' new-frame step; the loop then
    // starts the interface frame itself. Sets the display size.
    virtual void beginUiFrame() = 0;
    // Draws the frame. `withUi` tells whether an interface frame was built for
    // it; without one the interface pass draws nothing.
    virtual bool drawFrame(const RenderFrame& frame, bool withUi) = 0;
    // Waits for the GPU to go idle (when a device exists).
    virtual void waitIdle() = 0;
};

} // namespace halvek
