// The in-game HUD: stats, mission, health, timer, interaction, kill feed,
// scoreboard, minimap, toast, chat and the flash overlay.
#include <algorithm>
#include <cfloat>
#include <cstring>

#include <imgui.h>

#include "game/GameInterface.h"
#include "game/GamePlatform.h"
#include "game/UiText.h"

namespace halvek {

namespace {

// HUD windows ignore the mouse, never take focus or navigation and size themselves to their text,
// so they sit over the game without taking input from it.
constexpr ImGuiWindowFlags kHudStyle = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
// Panels keep mouse input and do not auto-resize; their callers set an explicit size.
constexpr ImGuiWindowFlags kPanelStyle = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;

const ImVec4 kUrgentTimer{1.0f, 0.28f, 0.18f, 1.0f};
const ImVec4 kLocalPlayer{0.45f, 0.95f, 1.0f, 1.0f};

struct Layout {
    float width;
    float height;
    float pad;
    float statsWidth;
};

// pad is 1.2% of the shorter screen side but at least 10 px, and statsWidth is 30% of the width
// held to 240..430; e.g. 1920x1080 gives pad 12.96 and statsWidth 430, while 800x600 gives pad 10
// and statsWidth 240.
Layout layoutOf(const GameInterfaceContext& c) {
    const float w = c.displayWidth;
    const float h = c.displayHeight;
    return {w, h, std::max(std::min(w, h) * 0.012f, 10.0f), std::clamp(w * 0.3f, 240.0f, 430.0f)};
}

// The pivot picks which point of the window lands on (x, y): (0,0) is its top-left, (1,0) its
// top-right, (0.5,1) its bottom centre; ImGuiCond_Always re-applies it every frame so the window
// stays pinned.
void placeNext(float x, float y, float pivotX, float pivotY, float alpha) {
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always, ImVec2(pivotX, pivotY));
    ImGui::SetNextWindowBgAlpha(alpha);
}

// The fallback is a function-static so the returned reference stays valid after the call.
const std::string& titleOf(const GameFrameBlock& game) {
    static const std::string fallback = "FERROWIND";
    return game.gameTitle.empty() ? fallback : game.gameTitle;
}

void drawStatsImpl(const GameInterfaceContext& c, const Layout& l) {
    const GameFrameBlock& game = c.frame->game;
    placeNext(l.pad, l.pad, 0.0f, 0.0f, 0.58f);
    // Width may range from 250 px up to 44% of the screen held to 280..560, and height up to the
    // screen minus both paddings but never below 120.
    ImGui::SetNextWindowSizeConstraints(ImVec2(250.0f, 0.0f),
                                        ImVec2(std::clamp(l.width * 0.44f, 280.0f, 560.0f),
                                               std::max(l.height - 2.0f * l.pad, 120.0f)));
    // ImGui::End is called whether or not Begin returned true, as ImGui requires for every Begin.
    if (ImGui::Begin("##FerrowindStats", nullptr, kHudStyle)) {
        ui::plainText(titleOf(game));
        ImGui::Separator();
        ImGui::Text("FPS: %.0f", c.measuredFrameRate);
        if (!game.qualityText.empty()) {
            ImGui::Text("Quality: %s", game.qualityText.c_str());
        }
        if (!game.rayTracingText.empty()) {
            ui::wrappedText("Ray tracing: " + game.rayTracingText);
        }
        if (!game.aiAudioText.empty()) {
            ui::wrappedText("AI audio: " + game.aiAudioText);
        }
        // A draw distance of 0 or less leaves the line out.
        if (game.drawDistance > 0.0f) {
            ImGui::Text("Draw distance: %.0f m", static_cast<double>(game.drawDistance));
        }
        ui::dimText("ESC menu  |  M minimap  |  F5 save  |  F9 load");
    }
    ImGui::End();
}

void drawMissionImpl(const GameInterfaceContext& c, const Layout& l) {
    const GameFrameBlock& game = c.frame->game;
    if (game.missionTitle.empty()) {
        return;
    }
    // Pinned by its top-right corner, so it grows leftward; its width is capped by statsWidth.
    placeNext(l.width - l.pad, l.pad, 1.0f, 0.0f, 0.76f);
    ImGui::SetNextWindowSizeConstraints(ImVec2(220.0f, 0.0f),
                                        ImVec2(l.statsWidth, std::max(l.height - 2.0f * l.pad, 120.0f)));
    if (ImGui::Begin("##FerrowindMission", nullptr, kHudStyle)) {
        ImGui::SetWindowFontScale(1.15f);
        ui::wrappedText(game.missionTitle);
        ImGui::Separator();
        for (const std::string& line : game.missionLines) {
            ui::wrappedText(line);
        }
        ImGui::SetWindowFontScale(1.0f);
    }
    ImGui::End();
}

void drawHealthImpl(const GameInterfaceContext& c, const Layout& l) {
    const GameFrameBlock& game = c.frame->game;
    // Written as a negated comparison so a NaN fraction, as well as any negative one, hides the
    // window.
    if (!(game.healthFraction >= 0.0f)) {
        return;
    }
    placeNext(l.pad, l.height - l.pad, 0.0f, 1.0f, 0.82f);
    ImGui::SetNextWindowSizeConstraints(ImVec2(285.0f, 0.0f), ImVec2(360.0f, 120.0f));
    if (ImGui::Begin("##FerrowindHealth", nullptr, kHudStyle)) {
        ImGui::SetWindowFontScale(1.18f);
        ImGui::Text("HP  %d / %d", game.health, game.maxHealth);
        ImGui::SetWindowFontScale(1.0f);
        // The overlay follows the integer health, not the fraction: 25 or less reads CRITICAL,
        // 26..50 INJURED, and above 50 an empty overlay, which also stops ProgressBar printing its
        // default percentage.
        const char* overlay = game.health <= 25 ? "CRITICAL" : (game.health <= 50 ? "INJURED" : "");
        ImGui::ProgressBar(std::clamp(game.healthFraction, 0.0f, 1.0f), ImVec2(300.0f, 22.0f), overlay);
    }
    ImGui::End();
}

void drawTimerImpl(const GameInterfaceContext& c, const Layout& l) {
    const GameFrameBlock& game = c.frame->game;
    if (game.timerText.empty()) {
        return;
    }
    // Centred at the top; an urgent timer gets a more opaque background.
    placeNext(l.width * 0.5f, l.pad, 0.5f, 0.0f, game.timerUrgent ? 0.9f : 0.78f);
    if (ImGui::Begin("##FerrowindTimer", nullptr, kHudStyle)) {
        ui::plainText(game.timerLabel.empty() ? std::string("SERVICE WINDOW") : game.timerLabel);
        ImGui::SetWindowFontScale(1.55f);
        if (game.timerUrgent) {
            ui::colouredText(kUrgentTimer, game.timerText);
        } else {
            ui::plainText(game.timerText);
        }
        ImGui::SetWindowFontScale(1.0f);
        // A negative timerProgress hides the bar; the empty overlay keeps the default percentage
        // text off it.
        if (game.timerProgress >= 0.0f) {
            ImGui::ProgressBar(std::clamp(game.timerProgress, 0.0f, 1.0f), ImVec2(210.0f, 10.0f), "");
        }
    }
    ImGui::End();
}

void drawInteractionImpl(const GameInterfaceContext& c, const Layout& l) {
    const GameFrameBlock& game = c.frame->game;
    // Shown when there is a prompt or a non-negative progress, and a NaN progress counts as none;
    // a title on its own never opens the window.
    if (game.interactionPrompt.empty() && !(game.interactionProgress >= 0.0f)) {
        return;
    }
    placeNext(l.width * 0.5f, l.height - 40.0f, 0.5f, 1.0f, 0.78f);
    if (ImGui::Begin("##FerrowindInteraction", nullptr, kHudStyle)) {
        ImGui::SetWindowFontScale(1.12f);
        if (!game.interactionTitle.empty()) {
            ui::plainText(game.interactionTitle);
        }
        if (!game.interactionPrompt.empty()) {
            ui::plainText(game.interactionPrompt);
        }
        if (game.interactionProgress >= 0.0f) {
            // No overlay is passed, so ImGui prints its default percentage on this bar.
            ImGui::ProgressBar(std::clamp(game.interactionProgress, 0.0f, 1.0f), ImVec2(360.0f, 22.0f));
        }
        ImGui::SetWindowFontScale(1.0f);
    }
    ImGui::End();
}

// The kill feed, scoreboard, minimap and chat hide under these windows, while drawHudWindows
// checks only the main menu.
bool gameViewCovered(const GameUiState& ui) {
    return ui.mainMenuOpen || ui.completionScreenOpen;
}

// Kinds 1..3 get their own colours; every other value falls back to the default.
ImU32 markerColour(std::uint8_t kind) {
    switch (kind) {
    case 1: return IM_COL32(90, 220, 255, 230);
    case 2: return IM_COL32(255, 72, 60, 230);
    case 3: return IM_COL32(80, 210, 255, 235);
    default: return IM_COL32(255, 208, 78, 220);
    }
}

// Kinds 1 and 2 share a radius; unlisted kinds get the smallest.
float markerRadius(std::uint8_t kind) {
    switch (kind) {
    case 1:
    case 2: return 4.0f;
    case 3: return 4.2f;
    default: return 3.5f;
    }
}

} // namespace

ImVec2 minimapPoint(const std::array<float, 4>& bounds, const ImVec2& topLeft, const ImVec2& bottomRight, float x,
                    float z) {
    // Each span is floored at 0.001 so equal or inverted bounds cannot divide by zero; bounds are
    // read as minX, minZ, maxX, maxZ.
    const float spanX = std::max(bounds[2] - bounds[0], 0.001f);
    const float spanZ = std::max(bounds[3] - bounds[1], 0.001f);
    // Fractions are clamped, so points outside the bounds stick to the nearest edge.
    const float fx = std::clamp((x - bounds[0]) / spanX, 0.0f, 1.0f);
    const float fz = std::clamp((z - bounds[1]) / spanZ, 0.0f, 1.0f);
    // Z is flipped because screen y grows downward, putting larger z at the top. Example: bounds
    // {0,0,100,50}, area (10,20)-(210,120), point x 25, z 25 gives fx 0.25, fz 0.5 and the result
    // (60, 70).
    return ImVec2(topLeft.x + fx * (bottomRight.x - topLeft.x), bottomRight.y - fz * (bottomRight.y - topLeft.y));
}

void drawHudWindows(GameInterfaceContext& context) {
    // The five core windows stay up on the completion screen; only a hidden HUD or the main menu
    // removes them.
    if (!context.frame->game.hudVisible || context.ui->mainMenuOpen) {
        return;
    }
    drawStatsWindow(context);
    drawMissionWindow(context);
    drawHealthWindow(context);
    drawTimerWindow(context);
    drawInteractionWindow(context);
}

// Each wrapper rebuilds the layout from the current display size, so the windows follow resizes
// without cached state.
void drawStatsWindow(GameInterfaceContext& context) {
    drawStatsImpl(context, layoutOf(context));
}

void drawMissionWindow(GameInterfaceContext& context) {
    drawMissionImpl(context, layoutOf(context));
}

void drawHealthWindow(GameInterfaceContext& context) {
    drawHealthImpl(context, layoutOf(context));
}

void drawTimerWindow(GameInterfaceContext& context) {
    drawTimerImpl(context, layoutOf(context));
}

void drawInteractionWindow(GameInterfaceContext& context) {
    drawInteractionImpl(context, layoutOf(context));
}

void drawKillFeed(GameInterfaceContext& context) {
    const GameFrameBlock& game = context.frame->game;
    // Hidden with the HUD, under a covering window, or when there are no lines.
    if (!game.hudVisible || gameViewCovered(*context.ui) || game.killFeed.empty()) {
        return;
    }
    const Layout l = layoutOf(context);
    // Anchored by its top-right corner 18 px from the right edge and 28% down the screen.
    placeNext(l.width - 18.0f, l.height * 0.28f, 1.0f, 0.0f, 0.42f);
    if (ImGui::Begin("##KillFeed", nullptr, kHudStyle)) {
        for (const std::string& line : game.killFeed) {
            ui::plainText(line);
        }
    }
    ImGui::End();
}

void drawScoreboard(GameInterfaceContext& context) {
    const GameFrameBlock& game = context.frame->game;
    // Drawn only while the input record says the scoreboard key is held, so it disappears the
    // frame the key is released.
    if (!game.scoreboardAvailable || !context.input->scoreboardHeld || gameViewCovered(*context.ui)) {
        return;
    }
    const Layout l = layoutOf(context);
    placeNext(l.width * 0.5f, l.height * 0.5f, 0.5f, 0.5f, 0.92f);
    // Fixed size of 62% by 68% of the screen, held to 620..1050 by 420..760; e.g. 1920x1080 gives
    // 1050 x 734.4.
    ImGui::SetNextWindowSize(ImVec2(std::clamp(l.width * 0.62f, 620.0f, 1050.0f),
                                    std::clamp(l.height * 0.68f, 420.0f, 760.0f)),
                             ImGuiCond_Always);
    if (ImGui::Begin("##ArenaScoreboard", nullptr, kPanelStyle)) {
        ImGui::SetWindowFontScale(1.25f);
        ui::plainText(game.scoreboardTitle.empty() ? std::string("SCOREBOARD") : game.scoreboardTitle);
        ImGui::SetWindowFontScale(1.0f);
        ImGui::Separator();
        // Six columns are declared, so each row below must call TableNextColumn exactly six times
        // in the same order.
        if (ImGui::BeginTable("##scoretable", 6,
                              ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                                  ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn("PLAYER", ImGuiTableColumnFlags_WidthStretch, 2.4f);
            ImGui::TableSetupColumn("TEAM");
            ImGui::TableSetupColumn("K");
            ImGui::TableSetupColumn("D");
            ImGui::TableSetupColumn("SCORE");
            ImGui::TableSetupColumn("PING");
            ImGui::TableHeadersRow();
            for (const ScoreboardRow& row : game.scoreboardRows) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                if (row.isLocal) {
                    ui::colouredText(kLocalPlayer, row.name);
                } else {
                    ui::plainText(row.name);
                }
                ImGui::TableNextColumn();
                ui::plainText(row.team.empty() ? std::string("-") : row.team);
                ImGui::TableNextColumn();
                ImGui::Text("%u", row.kills);
                ImGui::TableNextColumn();
                ImGui::Text("%u", row.deaths);
                ImGui::TableNextColumn();
                ImGui::Text("%u", row.score);
                ImGui::TableNextColumn();
                // A ping of 0 is shown as LOCAL instead of a number.
                if (row.ping == 0) {
                    ImGui::TextDisabled("LOCAL");
                } else {
                    ImGui::Text("%u", row.ping);
                }
            }
            ImGui::EndTable();
        }
        ImGui::Spacing();
        ImGui::TextDisabled("Hold TAB to keep scoreboard open");
    }
    ImGui::End();
}

void drawMinimap(GameInterfaceContext& context) {
    const GameFrameBlock& game = context.frame->game;
    // Needs the player's minimap toggle, minimap data from the game and no covering window.
    if (!context.ui->minimapVisible || !game.minimapAvailable || gameViewCovered(*context.ui)) {
        return;
    }
    const Layout l = layoutOf(context);
    // The top edge is fixed at 112 px, below the stats window's usual top position.
    placeNext(l.pad, 112.0f, 0.0f, 0.0f, 0.58f);
    ImGui::SetNextWindowSize(ImVec2(std::clamp(l.width * 0.17f, 180.0f, 280.0f),
                                    std::clamp(l.height * 0.3f, 150.0f, 250.0f)),
                             ImGuiCond_Always);
    if (ImGui::Begin("##FerrowindMinimap", nullptr,
                     kPanelStyle | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNav)) {
        ui::plainText(game.minimapTitle.empty() ? std::string("MINIMAP") : game.minimapTitle);
        ImGui::SameLine();
        ImGui::TextDisabled("N ^");

        // The map area starts below the title line, is inset 4 px, and keeps at least 20 px on
        // each axis even in a cramped window.
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const ImVec2 a = ImGui::GetContentRegionAvail();
        const ImVec2 topLeft(p.x + 4.0f, p.y + 4.0f);
        const ImVec2 bottomRight(p.x + std::max(a.x - 4.0f, 20.0f), p.y + std::max(a.y - 4.0f, 20.0f));
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(topLeft, bottomRight, IM_COL32(5, 10, 14, 150), 4.0f);
        draw->AddRect(topLeft, bottomRight, IM_COL32(150, 205, 220, 145), 4.0f, 0, 1.2f);
        const auto& bounds = game.minimapBounds;
        for (const MinimapRect& rect : game.minimapRects) {
            // Because of the z flip, (minX, maxZ) maps to the screen top-left and (maxX, minZ) to
            // the bottom-right, so AddRect gets its corners in screen order.
            const ImVec2 a0 = minimapPoint(bounds, topLeft, bottomRight, rect.minX, rect.maxZ);
            const ImVec2 a1 = minimapPoint(bounds, topLeft, bottomRight, rect.maxX, rect.minZ);
            draw->AddRectFilled(a0, a1, IM_COL32(64, 82, 88, 118), 1.5f);
            draw->AddRect(a0, a1, IM_COL32(145, 170, 178, 105), 1.5f, 0, 1.0f);
        }
        // Markers are drawn after the rectangles and the player last, so the player dot sits on
        // top.
        for (const MinimapMarker& marker : game.minimapMarkers) {
            draw->AddCircleFilled(minimapPoint(bounds, topLeft, bottomRight, marker.x, marker.z),
                                  markerRadius(marker.kind), markerColour(marker.kind), 16);
        }
        // minimapPlayer holds x then z.
        const ImVec2 player = minimapPoint(bounds, topLeft, bottomRight, game.minimapPlayer[0], game.minimapPlayer[1]);
        draw->AddCircleFilled(player, 5.0f, IM_COL32(115, 255, 130, 245), 18);
        draw->AddCircle(player, 7.0f, IM_COL32(220, 255, 225, 220), 18, 1.2f);
    }
    ImGui::End();
}

void drawToast(GameInterfaceContext& context) {
    const GameFrameBlock& game = context.frame->game;
    // The toast shows whenever its text is non-empty; it checks neither hudVisible nor any menu.
    if (game.toastText.empty()) {
        return;
    }
    const Layout l = layoutOf(context);
    placeNext(l.width * 0.5f, 22.0f, 0.5f, 0.0f, 0.86f);
    if (ImGui::Begin("##FerrowindToast", nullptr, kHudStyle)) {
        ImGui::SetWindowFontScale(1.15f);
        ui::plainText(game.toastText);
        ImGui::SetWindowFontScale(1.0f);
    }
    ImGui::End();
}

void drawChat(GameInterfaceContext& context) {
    GameUiState& ui = *context.ui;
    const GameFrameBlock& game = context.frame->game;
    // Arena mode only; shown while typing or while the game wants the chat log visible, unless a
    // covering window is open.
    if (!context.arenaMode || !(ui.chatOpen || game.chatVisible) || gameViewCovered(ui)) {
        return;
    }
    const Layout l = layoutOf(context);
    const bool inputOpen = ui.chatOpen;
    placeNext(l.width - 18.0f, l.height * 0.56f, 1.0f, 0.5f, inputOpen ? 0.88f : 0.48f);
    // Minimum and maximum width are equal, fixing it at 42% of the screen capped at 470 px, while
    // the height grows with the lines.
    const float width = std::min(l.width * 0.42f, 470.0f);
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    // Without the input line the log is display-only and lets clicks fall through to the game.
    if (!inputOpen) {
        flags |= ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNav;
    }
    if (ImGui::Begin("##ArenaChat", nullptr, flags)) {
        for (const std::string& line : game.chatLines) {
            ui::wrappedText(line);
        }
        if (inputOpen) {
            ImGui::Separator();
            if (ImGui::SmallButton(ui.chatTeamChannel ? "TEAM" : "GLOBAL")) {
                ui.chatTeamChannel = !ui.chatTeamChannel;
            }
            ImGui::SameLine();
            ImGui::TextDisabled("TAB toggles channel");
            // chatFocusPending is set when the chat opens and cleared here after one use, so focus
            // moves to the field once instead of being forced every frame.
            if (ui.chatFocusPending) {
                ImGui::SetKeyboardFocusHere();
                ui.chatFocusPending = false;
            }
            ImGui::SetNextItemWidth(-FLT_MIN);
            // With EnterReturnsTrue this branch runs only when Enter is pressed in the field.
            if (ImGui::InputText("##chat_input", ui.chatInput.data(), ui.chatInput.size(),
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
                // strnlen is bounded by the buffer size, so the length never exceeds it even
                // without a terminator.
                const std::size_t length = ::strnlen(ui.chatInput.data(), ui.chatInput.size());
                // An empty line sends nothing, but Enter still clears the buffer and closes the
                // chat below.
                if (length > 0) {
                    ui.chatSendRequested = true;
                    // The channel is stored with the message, so a later toggle does not change
                    // where this message goes.
                    ui.chatMessageTeam = ui.chatTeamChannel;
                    ui.chatMessage.assign(ui.chatInput.data(), length);
                }
                ui.chatInput.fill('\0');
                ui.chatOpen = false;
                // platform may be null, so text input is stopped only when one is attached.
                if (context.platform != nullptr) {
                    context.platform->setTextInput(false);
                }
            }
        }
    }
    ImGui::End();
}

void drawFlashOverlay(GameInterfaceContext& context) {
    const float intensity = context.frame->game.flashIntensity;
    // The negated comparison also skips NaN; the main menu suppresses the flash.
    if (!(intensity > 0.001f) || context.ui->mainMenuOpen) {
        return;
    }
    // Intensity is clamped and scaled to a 0..255 alpha, e.g. 0.5 gives 127; the foreground draw
    // list puts the white fill above every window.
    const int alpha = static_cast<int>(std::clamp(intensity, 0.0f, 1.0f) * 255.0f);
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f),
                                                  ImVec2(context.displayWidth, context.displayHeight),
                                                  IM_COL32(255, 255, 255, alpha));
}

} // namespace halvek
