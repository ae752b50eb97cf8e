// The game run loop: one turn per frame, everything on the calling thread.
#include "game/GameLoop.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "game/GameInterface.h"
#include "render/api/GameUiState.h"

namespace halvek {

namespace {

// dt is clamped to 0.1 ms..50 ms, so a 200 ms hitch reaches the callback as 0.05 s.
constexpr double kMinFrameSeconds = 0.0001;
constexpr double kMaxFrameSeconds = 0.05;
// The digital axes are only -1, 0 or 1, so this threshold just separates zero from non-zero.
constexpr double kAxisThreshold = 0.12;

// Calls the platform only when the wanted state differs from the recorded one, so the loop can
// call this every frame.
void applyCapture(IGamePlatform& platform, GameUiState& ui, bool wanted) {
    if (wanted == ui.mouseCaptured) {
        return;
    }
    platform.setMouseCaptured(wanted);
    ui.mouseCaptured = wanted;
}

// Clears the line, sets focus pending for drawChat to consume, and starts platform text input.
void openChat(IGamePlatform& platform, GameUiState& ui, bool teamChannel) {
    ui.chatOpen = true;
    ui.chatTeamChannel = teamChannel;
    ui.chatFocusPending = true;
    ui.chatInput.fill('\0');
    platform.setTextInput(true);
}

void closeChat(IGamePlatform& platform, GameUiState& ui) {
    ui.chatOpen = false;
    ui.chatInput.fill('\0');
    platform.setTextInput(false);
}

// Mouse look, fire and weapon scroll are blocked by these windows (the buy
// menu does not block them here; `menuOpen` cancels the actions later).
bool pointerBlocked(const GameUiState& ui) {
    return ui.pauseMenuOpen || ui.mainMenuOpen || ui.completionScreenOpen || ui.chatOpen;
}

void handleKeyDown(const GameEvent& event, const RenderBackendConfig& config, IGamePlatform& platform,
                   GameUiState& ui, InputState& input) {
    const bool arena = config.multiplayer;
    const GameKey key = event.key;
    // While the chat is open, Escape or back closes it and Tab switches channel.
    if (ui.chatOpen) {
        if (key == GameKey::Escape || key == GameKey::AcBack) {
            closeChat(platform, ui);
        } else if (key == GameKey::Tab) {
            ui.chatTeamChannel = !ui.chatTeamChannel;
        }
        return;  // every other key belongs to the chat line
    }
    // In arena mode Return is reserved for chat and is consumed even when a menu blocks opening; a
    // Shift key held at that moment picks the team channel.
    if (arena && key == GameKey::Return) {
        if (!ui.mainMenuOpen && !ui.pauseMenuOpen && !ui.completionScreenOpen && !ui.buyMenuOpen) {
            const bool team = platform.keyHeld(GameKey::LeftShift) || platform.keyHeld(GameKey::RightShift);
            openChat(platform, ui, team);
        }
        return;
    }
    switch (key) {
    case GameKey::F: input.usePressed = true; break;
    case GameKey::R: input.reloadPressed = true; break;
    case GameKey::Space: input.jumpPressed = true; break;
    case GameKey::Escape:
    // Escape only sets a flag here; applyEscapeRule decides which window it affects.
    case GameKey::AcBack: input.escapePressed = true; break;
    case GameKey::M:
        if (!ui.mainMenuOpen && !ui.completionScreenOpen) {
            ui.minimapVisible = !ui.minimapVisible;
        }
        break;
    case GameKey::B:
        // The buy key works only in arena mode and not over the main, pause or completion windows.
        if (arena && !ui.mainMenuOpen && !ui.pauseMenuOpen && !ui.completionScreenOpen) {
            ui.buyMenuOpen = !ui.buyMenuOpen;
        }
        break;
    case GameKey::F5: input.saveRequested = true; break;
    case GameKey::F9: input.loadRequested = true; break;
    default: break;
    }
}

void pollEvents(const RenderBackendConfig& config, IGamePlatform& platform, bool forwardToUi, GameUiState& ui,
                InputState& input) {
    GameEvent event;
    // forwardToUi comes from renderer.uiReady() at the call site.
    while (platform.pollEvent(event, forwardToUi)) {
        switch (event.kind) {
        case GameEvent::Kind::Quit:
        case GameEvent::Kind::WindowClose:
            input.quit = true;
            break;
        case GameEvent::Kind::MouseMotion:
            // Look deltas add up over every motion event of the frame; the Y factor flips sign
            // when invertMouseY is set.
            if (!pointerBlocked(ui)) {
                input.lookDeltaX += config.mouseSensitivity * event.relX;
                input.lookDeltaY += config.mouseSensitivity * event.relY * (config.invertMouseY ? -1.0f : 1.0f);
            }
            break;
        case GameEvent::Kind::MouseButtonDown:
            if (event.button == 1 && !pointerBlocked(ui)) {
                input.firePressed = true;
            }
            break;
        // Each wheel event moves weaponScroll by one step, whatever its magnitude.
        case GameEvent::Kind::MouseWheel:
            if (!pointerBlocked(ui)) {
                if (event.wheelY > 0.0f) {
                    input.weaponScroll += 1;
                } else if (event.wheelY < 0.0f) {
                    input.weaponScroll -= 1;
                }
            }
            break;
        case GameEvent::Kind::KeyDown:
            // Auto-repeat key events are dropped, so toggles such as M and B flip once per press.
            if (!event.repeat) {
                handleKeyDown(event, config, platform, ui, input);
            }
            break;
        case GameEvent::Kind::Other:
            break;
        }
        // Resets the event so fields of one event cannot carry into the next poll.
        event = GameEvent{};
    }
}

void applyEscapeRule(GameUiState& ui, InputState& input) {
    // Escape is ignored while the completion screen is open. The buy menu consumes the press by
    // clearing the flag; closing the main menu leaves the flag set; otherwise it toggles pause.
    if (input.escapePressed && !ui.completionScreenOpen) {
        if (ui.buyMenuOpen) {
            ui.buyMenuOpen = false;
            input.escapePressed = false;
        } else if (ui.mainMenuOpen) {
            ui.mainMenuOpen = false;
            ui.pauseMenuOpen = false;
        } else {
            ui.pauseMenuOpen = !ui.pauseMenuOpen;
        }
    }
    // menuOpen is derived after the escape rule, so a window opened or closed by this frame's
    // Escape counts at once.
    input.menuOpen = ui.pauseMenuOpen || ui.mainMenuOpen || ui.completionScreenOpen || ui.buyMenuOpen || ui.chatOpen;
}

void readHeldKeys(const IGamePlatform& platform, InputState& input) {
    const auto held = [&](GameKey key) { return platform.keyHeld(key) ? 1.0f : 0.0f; };
    // Opposite keys cancel out, so A and D together give 0.
    input.moveAxisX = held(GameKey::D) - held(GameKey::A);
    input.moveAxisY = held(GameKey::W) - held(GameKey::S);
    input.keyW = input.moveAxisY > kAxisThreshold;
    input.keyS = input.moveAxisY < -kAxisThreshold;
    input.keyA = input.moveAxisX < -kAxisThreshold;
    input.keyD = input.moveAxisX > kAxisThreshold;
    input.keyShift = platform.keyHeld(GameKey::LeftShift) || platform.keyHeld(GameKey::RightShift);
    input.crouch = platform.keyHeld(GameKey::C) || platform.keyHeld(GameKey::LeftCtrl) ||
                   platform.keyHeld(GameKey::RightCtrl);
    input.leanLeft = platform.keyHeld(GameKey::Q);
    input.leanRight = platform.keyHeld(GameKey::E);
    input.useHeld = platform.keyHeld(GameKey::F);
    input.fireHeld = platform.leftButtonHeld();
}

// Clears the one-shot and held actions and mouse look while a window is up; the movement axes are
// not written, so they keep their InputState values.
void cancelActions(InputState& input) {
    input.jumpPressed = false;
    input.firePressed = false;
    input.fireHeld = false;
    input.reloadPressed = false;
    input.crouch = false;
    input.usePressed = false;
    input.lookDeltaX = 0.0f;
    input.lookDeltaY = 0.0f;
}

void applyAfterCallbackRules(const RenderBackendConfig& config, IGamePlatform& platform, const RenderFrame& frame,
                             GameUiState& ui) {
    const GameFrameBlock& game = frame.game;
    // Closes the buy menu in the same frame the game stops allowing purchases.
    if (ui.buyMenuOpen && !game.buyAllowed) {
        ui.buyMenuOpen = false;
    }
    // matchStartingSeen makes this run only on the frame matchStarting turns true, so menus are
    // closed and the mouse captured once and not every frame.
    if (game.matchStarting && !ui.matchStartingSeen) {
        ui.mainMenuOpen = false;
        ui.pauseMenuOpen = false;
        ui.completionScreenOpen = false;
        applyCapture(platform, ui, true);
    }
    ui.matchStartingSeen = game.matchStarting;
    // A completed mission opens the completion screen unless the main menu is up.
    if (game.missionComplete && !ui.mainMenuOpen) {
        ui.completionScreenOpen = true;
    }
    if (ui.completionScreenOpen) {
        // In multiplayer with map rotation, the screen closes as soon as the next map is loaded;
        // otherwise it stays, pause is closed and the cursor is released for its buttons.
        if (config.multiplayer && game.mapRotationActive && game.nextMapLoaded) {
            ui.completionScreenOpen = false;
            applyCapture(platform, ui, true);
        } else {
            ui.pauseMenuOpen = false;
            applyCapture(platform, ui, false);
        }
    }
}

// When this is false, the frame skips ImGui entirely and text input is turned off.
bool interfaceNeeded(const GameUiState& ui, const GameFrameBlock& game) {
    return game.hudVisible || ui.pauseMenuOpen || ui.mainMenuOpen || ui.completionScreenOpen || ui.chatOpen ||
           game.chatVisible;
}

} // namespace

// Appends the rounded rate only when it is positive, e.g. "Arena" with 59.6 gives "Arena | FPS
// 60".
std::string gameWindowTitle(const std::string& frameTitle, double measuredFrameRate) {
    std::string title = frameTitle;
    if (measuredFrameRate > 0.0) {
        title += " | FPS ";
        title += std::to_string(std::llround(measuredFrameRate));
    }
    return title;
}

int runGameLoop(const RenderBackendConfig& config, IGamePlatform& platform, IGameRenderer& renderer,
                const FrameCallback& callback) {
    // Returns kGameLoopNotReady without touching the platform when the renderer is not initialized
    // or the callback is empty.
    if (!renderer.initialized() || !callback) {
        return kGameLoopNotReady;
    }

    GameUiState ui = makeGameUiState(config);
    platform.setMouseCaptured(true);
    ui.mouseCaptured = true;
    // Text input runs only while a text field or the chat line wants it.
    platform.setTextInput(false);

    std::uint64_t previousFrameStart = platform.nowNs();
    std::uint64_t measurementStart = previousFrameStart;
    std::uint64_t framesCounted = 0;
    double measuredFrameRate = 0.0;
    bool keepRunning = true;

    // Common exit: releases a captured mouse and, only when asked, waits for the renderer to go
    // idle; the UI and draw failure paths skip the wait.
    const auto finish = [&](int result, bool waitIdle) {
        if (ui.mouseCaptured) {
            platform.setMouseCaptured(false);
            ui.mouseCaptured = false;
        }
        if (waitIdle) {
            renderer.waitIdle();
        }
        return result;
    };

    for (;;) {
        const std::uint64_t frameStart = platform.nowNs();
        // A clock reading earlier than the previous frame yields 0, which the clamp lifts to the
        // minimum.
        const double rawDt = frameStart >= previousFrameStart
                                 ? static_cast<double>(frameStart - previousFrameStart) * 1e-9
                                 : 0.0;
        const float dt = static_cast<float>(std::clamp(rawDt, kMinFrameSeconds, kMaxFrameSeconds));
        previousFrameStart = frameStart;

        InputState input;
        // Requests raised by the last frame's UI become this frame's input first; a restart or
        // load also closes the menus.
        fillGameRequests(ui, input);
        if (input.restartRequested || input.loadRequested) {
            ui.pauseMenuOpen = false;
            ui.mainMenuOpen = false;
            ui.completionScreenOpen = false;
        }

        int width = 0;
        int height = 0;
        platform.windowSizeInPixels(width, height);
        // Sizes are floored at 1 so the callback never sees a zero dimension; portrait uses the
        // raw values.
        input.windowWidth = std::max(width, 1);
        input.windowHeight = std::max(height, 1);
        ui.portrait = height > width;

        pollEvents(config, platform, renderer.uiReady(), ui, input);
        applyEscapeRule(ui, input);
        // The scoreboard key is read even while a menu is open; the scoreboard itself hides under
        // covering windows.
        input.scoreboardHeld = platform.keyHeld(GameKey::Tab);
        if (!input.menuOpen) {
            readHeldKeys(platform, input);
        } else {
            cancelActions(input);
        }

        if (input.quit) {
            return finish(kGameLoopDone, true);
        }
        // Capture follows menuOpen before the callback, so a window opened this frame frees the
        // cursor at once.
        applyCapture(platform, ui, !input.menuOpen);

        RenderFrame frame;
        // The callback gets dt 0 while paused; in multiplayer the completion screen does not pause
        // the game.
        const bool paused = ui.pauseMenuOpen || ui.mainMenuOpen || (ui.completionScreenOpen && !config.multiplayer);
        if (!callback(paused ? 0.0f : dt, input, frame)) {
            return finish(kGameLoopDone, true);
        }
        applyAfterCallbackRules(config, platform, frame, ui);

        const bool withUi = interfaceNeeded(ui, frame.game);
        if (withUi) {
            // ImGui is started on the first frame that needs it; a failed start ends the loop with
            // kGameLoopUiFailed.
            if (!renderer.uiReady() && !renderer.startUi()) {
                return finish(kGameLoopUiFailed, false);
            }
            renderer.beginUiFrame();
            // NewFrame comes after the renderer's UI frame begins and Render after every window is
            // drawn, the bracket drawGameInterface needs.
            ImGui::NewFrame();
            const ImGuiIO& io = ImGui::GetIO();
            GameInterfaceContext context;
            context.frame = &frame;
            context.input = &input;
            context.ui = &ui;
            context.arenaMode = config.multiplayer;
            context.measuredFrameRate = measuredFrameRate;
            context.keepRunning = &keepRunning;
            context.platform = &platform;
            context.displayWidth = io.DisplaySize.x;
            context.displayHeight = io.DisplaySize.y;
            drawGameInterface(context);
            ImGui::Render();
            // What the frame just built wants (io.WantTextInput lags a frame).
            platform.setTextInput(ui.chatOpen || ImGui::GetCurrentContext()->WantTextInputNextFrame > 0);
        } else {
            platform.setTextInput(false);
        }

        if (!renderer.drawFrame(frame, withUi)) {
            return finish(kGameLoopDrawFailed, false);
        }

        const std::uint64_t now = platform.nowNs();
        ++framesCounted;
        // The rate is recomputed once at least 0.5 s have passed since the last reset, e.g. 45
        // frames over 0.75 s gives 60.
        const double measured = now >= measurementStart ? static_cast<double>(now - measurementStart) * 1e-9 : 0.0;
        if (measured >= 0.5) {
            measuredFrameRate = static_cast<double>(framesCounted) / measured;
            framesCounted = 0;
            measurementStart = now;
        }
        // The title is set only when the frame supplies one.
        if (!frame.windowTitle.empty()) {
            platform.setTitle(gameWindowTitle(frame.windowTitle, measuredFrameRate));
        }

        // Re-applied after the UI ran, since buttons and chat in this frame may have opened or
        // closed windows.
        applyCapture(platform, ui,
                     !(ui.pauseMenuOpen || ui.mainMenuOpen || ui.completionScreenOpen || ui.buyMenuOpen || ui.chatOpen));

        if (config.frameRateLimit != 0) {
            // Target frame time in ns, e.g. a limit of 60 gives 16666666; the loop sleeps off the
            // remainder when the frame finished early.
            const std::uint64_t target = 1000000000ull / config.frameRateLimit;
            const std::uint64_t afterDraw = platform.nowNs();
            if (afterDraw >= frameStart && afterDraw - frameStart < target) {
                platform.sleepNs(target - (afterDraw - frameStart));
            }
        }

        // Checked at the end, so the frame whose exit button cleared keepRunning is still drawn
        // before the loop returns.
        if (!keepRunning) {
            return finish(kGameLoopDone, true);
        }
    }
}

} // namespace halvek
