// The game loop's interface frame: HUD windows, the one modal window (buy
// menu, completion screen, pause menu or main menu) and the flash overlay,
// all drawn with Dear ImGui from this frame's records.
#pragma once

#include <array>

#include <imgui.h>

#include "render/api/GameUiState.h"
#include "render/api/InputState.h"
#include "render/api/RenderFrame.h"

namespace halvek {

class IGamePlatform;

// Everything a window of the game interface reads or changes.
struct GameInterfaceContext {
    const RenderFrame* frame = nullptr;
    const InputState* input = nullptr;
    GameUiState* ui = nullptr;
    bool arenaMode = false;
    double measuredFrameRate = 0.0;
    bool* keepRunning = nullptr;       // cleared by the exit buttons
    IGamePlatform* platform = nullptr; // text input stop when the chat closes; may be null
    float displayWidth = 0.0f;
    float displayHeight = 0.0f;
};

// Which modal window the frame shows.
enum class GameModalWindow { None, BuyMenu, CompletionScreen, PauseMenu, MainMenu };
GameModalWindow chooseModalWindow(const GameUiState& ui, bool buyAllowed);

// Draws the whole interface frame in order; must run between NewFrame and Render.
void drawGameInterface(GameInterfaceContext& context);

// Screen point of world (x, z) on the minimap area; outside points stick to the edge.
ImVec2 minimapPoint(const std::array<float, 4>& bounds, const ImVec2& topLeft, const ImVec2& bottomRight, float x,
                    float z);

// The parts, in drawing order (each checks its own visibility rule).
void drawHudWindows(GameInterfaceContext& context);  // the five below, when the HUD is on
void drawStatsWindow(GameInterfaceContext& context);
void drawMissionWindow(GameInterfaceContext& context);
void drawHealthWindow(GameInterfaceContext& context);
void drawTimerWindow(GameInterfaceContext& context);
void drawInteractionWindow(GameInterfaceContext& context);
void drawKillFeed(GameInterfaceContext& context);
void drawScoreboard(GameInterfaceContext& context);
void drawMinimap(GameInterfaceContext& context);
void drawToast(GameInterfaceContext& context);
void drawChat(GameInterfaceContext& context);
void drawCompletionScreen(GameInterfaceContext& context);
void drawPauseMenu(GameInterfaceContext& context);
void drawMainMenu(GameInterfaceContext& context);
void drawBuyMenu(GameInterfaceContext& context);
void drawFlashOverlay(GameInterfaceContext& context);

} // namespace halvek
