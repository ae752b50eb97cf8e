// HUD windows in a headless UI: what each shows from the frame, texts from
// other players shown verbatim, the minimap mapping and the flash overlay.
#include <gtest/gtest.h>

#include "game/GameInterface.h"
#include "tests/support/HeadlessUi.h"

namespace halvek {
namespace {

using test::shows;

// Fixture that wires one frame, input, UI state and run flag into a single context by pointer. A
// test edits frame or ui, and the next draw reads the change. The draw functions lay out against
// the context's 1600 x 900 display size.
struct GameHudFixture : ::testing::Test {
    test::HeadlessUi headless;
    RenderFrame frame;
    InputState input;
    GameUiState ui;
    bool keepRunning = true;
    GameInterfaceContext context;

    GameHudFixture() {
        // Every test starts with the HUD marked visible, and the checks below build on that state.
        frame.game.hudVisible = true;
        context.frame = &frame;
        context.input = &input;
        context.ui = &ui;
        context.keepRunning = &keepRunning;
        context.displayWidth = 1600.0f;
        context.displayHeight = 900.0f;
    }
    // Runs one headless UI frame with the given draw function and returns the text the frame
    // produced, which shows() then searches.
    std::string show(void (*draw)(GameInterfaceContext&)) {
        return headless.frame([&] { draw(context); });
    }
    // Draws the same kind of frame but reports whether the named window was shown. It serves
    // checks where a window must stay hidden, so there is no text to search.
    bool shown(void (*draw)(GameInterfaceContext&), const char* window) {
        headless.frame([&] { draw(context); });
        return test::windowShown(window);
    }
};

TEST_F(GameHudFixture, HealthWindowAndItsOverlay) {
    // Health alone does not bring the window up; the message on the next line gives the reason the
    // test expects.
    frame.game.health = 80;
    EXPECT_FALSE(shown(drawHealthWindow, "##FerrowindHealth")) << "healthFraction -1 hides it";
    frame.game.healthFraction = 0.5f;
    const struct {
        int health;
        const char* overlay;
    } cases[] = {{25, "CRITICAL"}, {26, "INJURED"}, {50, "INJURED"}, {51, nullptr}};
    for (const auto& c : cases) {
        frame.game.health = c.health;
        const std::string text = show(drawHealthWindow);
        EXPECT_TRUE(shows(text, "HP  " + std::to_string(c.health) + " / 100")) << text;
        // Checks that some overlay word appears exactly when one is expected; the next check names
        // which word.
        EXPECT_EQ(shows(text, "CRITICAL") || shows(text, "INJURED"), c.overlay != nullptr) << text;
        if (c.overlay != nullptr) {
            EXPECT_TRUE(shows(text, c.overlay)) << text;
        }
    }
}

TEST_F(GameHudFixture, StatsTimerAndInteraction) {
    frame.game.qualityText = "High";
    frame.game.drawDistance = 240.4f;
    // 59.6 must show as 60, so the frame rate is rounded, not truncated; 240.4 shows as 240.
    context.measuredFrameRate = 59.6;
    std::string text = show(drawStatsWindow);
    EXPECT_TRUE(shows(text, "FERROWIND")) << text;
    EXPECT_TRUE(shows(text, "FPS: 60"));
    EXPECT_TRUE(shows(text, "Quality: High"));
    // Nothing in the frame turns ray tracing on, so its line must be absent.
    EXPECT_FALSE(shows(text, "Ray tracing:"));
    EXPECT_TRUE(shows(text, "Draw distance: 240 m"));
    EXPECT_TRUE(shows(text, "ESC menu  |  M minimap  |  F5 save  |  F9 load"));

    // The timer window stays hidden while timerText is empty; setting "04:59" brings it up under
    // the SERVICE WINDOW heading.
    EXPECT_FALSE(shown(drawTimerWindow, "##FerrowindTimer"));
    frame.game.timerText = "04:59";
    text = show(drawTimerWindow);
    EXPECT_TRUE(shows(text, "SERVICE WINDOW")) << text;
    EXPECT_TRUE(shows(text, "04:59"));

    // The window is hidden before any progress is set and appears once progress is 0, so 0 already
    // counts as an interaction in progress.
    EXPECT_FALSE(shown(drawInteractionWindow, "##FerrowindInteraction"));
    frame.game.interactionProgress = 0.0f;
    text = show(drawInteractionWindow);
    EXPECT_TRUE(shows(text, "0%")) << "a bar at 0 % with an empty prompt: " << text;

    // The mission window stays hidden until a title and lines are given.
    EXPECT_FALSE(shown(drawMissionWindow, "##FerrowindMission"));
    frame.game.missionTitle = "RESTORE POWER";
    frame.game.missionLines = {"Reach the reactor"};
    text = show(drawMissionWindow);
    EXPECT_TRUE(shows(text, "RESTORE POWER"));
    EXPECT_TRUE(shows(text, "Reach the reactor"));

    // An open main menu suppresses the windows drawn through drawHudWindows; the stats window is
    // the one checked.
    ui.mainMenuOpen = true;
    EXPECT_FALSE(shown(drawHudWindows, "##FerrowindStats"));
}

TEST_F(GameHudFixture, OtherPlayersTextsAreShownVerbatim) {
    // Conversion specifiers plus a doubled percent sign: each check demands these exact characters
    // back, so any formatting pass over the text would fail it.
    const std::string hostile = "%s%n%x %% name";
    context.arenaMode = true;
    frame.game.killFeed = {hostile + " killed you"};
    EXPECT_TRUE(shows(show(drawKillFeed), hostile + " killed you"));

    frame.game.chatVisible = true;
    frame.game.chatLines = {hostile};
    EXPECT_TRUE(shows(show(drawChat), hostile));

    frame.game.scoreboardAvailable = true;
    input.scoreboardHeld = true;
    // Two rows, one named by the specifier text and one bot row. The checks look for the name
    // verbatim, a LOCAL mark, a " - " and the bot row's 45.
    frame.game.scoreboardRows = {{hostile, "", 3, 1, 30, 0, true}, {"bot", "RED", 1, 2, 10, 45, false}};
    const std::string text = show(drawScoreboard);
    EXPECT_TRUE(shows(text, "SCOREBOARD")) << text;
    EXPECT_TRUE(shows(text, hostile));
    EXPECT_TRUE(shows(text, "LOCAL"));
    EXPECT_TRUE(shows(text, " - "));
    EXPECT_TRUE(shows(text, "45"));
    EXPECT_TRUE(shows(text, "Hold TAB to keep scoreboard open"));

    // Releasing the hold hides the scoreboard even though it is still available.
    input.scoreboardHeld = false;
    EXPECT_FALSE(shown(drawScoreboard, "##ArenaScoreboard"));
    context.arenaMode = false;
    EXPECT_FALSE(shown(drawChat, "##ArenaChat")) << "chat only in arena mode";
}

TEST_F(GameHudFixture, EmptyChatLineClosesWithoutSending) {
    context.arenaMode = true;
    // The first draw consumes chatFocusPending. The second lets the input field take focus, and
    // only after that does Enter reach the field.
    ui.chatOpen = true;
    ui.chatFocusPending = true;
    show(drawChat);
    EXPECT_FALSE(ui.chatFocusPending);
    show(drawChat);  // the field takes the focus
    // Enter with an empty chatMessage closes the chat, requests no send and leaves the message
    // empty.
    test::setEnterDown(true);
    show(drawChat);
    test::setEnterDown(false);
    EXPECT_FALSE(ui.chatOpen);
    EXPECT_FALSE(ui.chatSendRequested);
    EXPECT_TRUE(ui.chatMessage.empty());
}

TEST_F(GameHudFixture, MinimapMapping) {
    // The minimap rectangle runs from (10, 20) to (110, 220), so it is 100 wide and 200 tall.
    const ImVec2 topLeft(10.0f, 20.0f);
    const ImVec2 bottomRight(110.0f, 220.0f);
    const std::array<float, 4> zero{0, 0, 0, 0};
    // With all-zero bounds, the point (-50, -50) lands on the bottom-left corner (10, 220), a
    // finite position.
    const ImVec2 corner = minimapPoint(zero, topLeft, bottomRight, -50.0f, -50.0f);
    EXPECT_FLOAT_EQ(corner.x, 10.0f);
    EXPECT_FLOAT_EQ(corner.y, 220.0f);
    // The results read the bounds as min x -100, min 0, max x 100, max 50. (0, 25) is halfway on
    // both axes: x = 10 + 0.5*100 = 60 and y = 220 - 0.5*200 = 120, so the second world axis grows
    // upward on screen.
    const std::array<float, 4> bounds{-100, 0, 100, 50};
    const ImVec2 centre = minimapPoint(bounds, topLeft, bottomRight, 0.0f, 25.0f);
    EXPECT_FLOAT_EQ(centre.x, 60.0f);
    EXPECT_FLOAT_EQ(centre.y, 120.0f);
    // (500, 80) lies past both maxima, and the expected (110, 20) is the top-right corner, so
    // points are held inside the rectangle.
    const ImVec2 outside = minimapPoint(bounds, topLeft, bottomRight, 500.0f, 80.0f);
    EXPECT_FLOAT_EQ(outside.x, 110.0f);
    EXPECT_FLOAT_EQ(outside.y, 20.0f);

    // A marker of kind 7 is drawn in the default colour.
    ui.minimapVisible = true;
    frame.game.minimapAvailable = true;
    frame.game.minimapMarkers = {{0.0f, 0.0f, 7}};
    EXPECT_TRUE(shows(show(drawMinimap), "MINIMAP"));
    bool defaultColour = false;
    // Scans every vertex of the minimap window's draw list for the default colour; a single match
    // passes.
    for (const ImDrawVert& v : ImGui::FindWindowByName("##FerrowindMinimap")->DrawList->VtxBuffer) {
        defaultColour |= v.col == IM_COL32(255, 208, 78, 220);
    }
    EXPECT_TRUE(defaultColour);
}

TEST_F(GameHudFixture, ToastShowsUnderMenusAndFlashNeedsAClosedMainMenu) {
    ui.pauseMenuOpen = true;
    frame.game.toastText = "Saved";
    // The toast shows even while the pause menu is open.
    EXPECT_TRUE(shows(show(drawToast), "Saved"));

    // Runs a frame that draws only the flash overlay and reports whether the foreground draw list
    // holds a fully opaque white vertex.
    const auto whiteOnTop = [&] {
        headless.frame([&] { drawFlashOverlay(context); });
        for (const ImDrawVert& v : ImGui::GetForegroundDrawList()->VtxBuffer) {
            if (v.col == IM_COL32(255, 255, 255, 255)) {
                return true;
            }
        }
        return false;
    };
    // An intensity of 2, above 1, must still produce full-opacity white.
    frame.game.flashIntensity = 2.0f;
    EXPECT_TRUE(whiteOnTop());
    // At the same intensity, an open main menu must remove the white.
    ui.mainMenuOpen = true;
    EXPECT_FALSE(whiteOnTop());
}

} // namespace
} // namespace halvek
