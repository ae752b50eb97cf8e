// The game's run loop over the platform and renderer seams: input, the
// interface requests, the frame callback, the interface frame, the draw, the
// window title, the mouse capture and the frame-rate cap.
#pragma once

#include "game/GamePlatform.h"
#include "game/GameRenderer.h"
#include "render/api/FrameCallback.h"
#include "render/api/RenderBackendConfig.h"

namespace halvek {

// Results of runGameLoop.
inline constexpr int kGameLoopDone = 0;          // quit, callback false or an exit button
inline constexpr int kGameLoopNotReady = 2;      // backend not initialised or empty callback
inline constexpr int kGameLoopDrawFailed = 3;    // a frame could not be drawn
inline constexpr int kGameLoopUiFailed = 4;      // the interface library did not start

// Runs until the player quits, the callback declines or a failure ends it.
// The configuration's frame-rate limit, mouse settings, multiplayer (arena)
// flag, main-menu start and vertical sync shape the loop.
int runGameLoop(const RenderBackendConfig& config, IGamePlatform& platform, IGameRenderer& renderer,
                const FrameCallback& callback);

// " | FPS n" appended to a non-empty title when the measured rate is above 0.
std::string gameWindowTitle(const std::string& frameTitle, double measuredFrameRate);

} // namespace halvek
