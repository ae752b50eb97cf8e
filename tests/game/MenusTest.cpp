// Completion screen, pause menu, main menus, buy menu and co-op lobby panel
// in a headless UI: shown text, buttons pressed through ImGui's activation.
#include <gtest/gtest.h>

#include "game/BuyMenu.h"
#include "game/CoopLobbyPanel.h"
#include "game/GameInterface.h"
#include "tests/support/HeadlessUi.h"

namespace halvek {
namespace {

using test::itemId;
using test::pressNextFrame;
using test::shows;

// Same wiring as the HUD fixture, except that the headless UI and the context share a 1600 x 2400
// display, so the layout size the draw functions read matches the UI's own.
struct GameMenuFixture : ::testing::Test {
    test::HeadlessUi headless{1600.0f, 2400.0f};
    RenderFrame frame;
    InputState input;
    GameUiState ui;
    bool keepRunning = true;
    GameInterfaceContext context;

    GameMenuFixture() {
        context.frame = &frame;
        context.input = &input;
        context.ui = &ui;
        context.keepRunning = &keepRunning;
        context.displayWidth = 1600.0f;
        context.displayHeight = 2400.0f;
    }
    std::string show(void (*draw)(GameInterfaceContext&)) {
        return headless.frame([&] { draw(context); });
    }
    // Draws once so the window exists, presses `label` and draws again.
    std::string press(void (*draw)(GameInterfaceContext&), const char* window, const char* label,
                      std::initializer_list<test::IdScope> scopes = {}) {
        show(draw);
        // itemId builds the ID from the window, then each scope in order, then the label. A button
        // inside a tree node or under a pushed row index therefore needs its scopes listed.
        pressNextFrame(itemId(window, scopes, label));
        return show(draw);
    }
};

TEST_F(GameMenuFixture, CompletionScreenShapes) {
    // Arena mode ends in MATCH OVER with play-again and main-menu buttons.
    context.arenaMode = true;
    std::string text = show(drawCompletionScreen);
    EXPECT_TRUE(shows(text, "MATCH OVER")) << text;
    EXPECT_TRUE(shows(text, "[ PLAY AGAIN ]"));
    EXPECT_TRUE(shows(text, "[ MAIN MENU ]"));

    // With map rotation active, play-again goes away and the screen shows the server resolving the
    // map. Index 6 gives no NEXT line, while index 2 names GAS STATION.
    frame.game.mapRotationActive = true;
    frame.game.nextMapIndex = 6;
    text = show(drawCompletionScreen);
    EXPECT_FALSE(shows(text, "PLAY AGAIN")) << text;
    EXPECT_TRUE(shows(text, "MAP ROTATION // SERVER RESOLVING..."));
    EXPECT_FALSE(shows(text, "NEXT:"));
    frame.game.nextMapIndex = 2;
    EXPECT_TRUE(shows(show(drawCompletionScreen), "NEXT: GAS STATION"));

    frame.game.mapVoteOpen = true;
    // A negative countdown shows as 0.0 s, and the two votes for map 3 show beside WAREHOUSE and
    // in the total.
    frame.game.mapVoteSecondsLeft = -4.0f;
    frame.game.mapVotes[3] = 2;
    frame.game.mapVoteTotal = 2;
    text = show(drawCompletionScreen);
    EXPECT_TRUE(shows(text, "MAP VOTE // 0.0 s")) << text;
    EXPECT_TRUE(shows(text, "[ WAREHOUSE  [2] ]"));
    EXPECT_TRUE(shows(text, "VOTES: 2"));

    // menuPage starts at 2 to prove that MAIN MENU resets it to 0 while it swaps the completion
    // screen for the main menu.
    ui.menuPage = 2;
    ui.completionScreenOpen = true;
    press(drawCompletionScreen, "##MissionComplete", "MAIN MENU");
    EXPECT_FALSE(ui.completionScreenOpen);
    EXPECT_TRUE(ui.mainMenuOpen);
    EXPECT_EQ(ui.menuPage, 0);

    // Outside arena mode the same window reads MISSION COMPLETE, and its restart button requests a
    // restart and closes the window.
    context.arenaMode = false;
    ui.completionScreenOpen = true;
    text = press(drawCompletionScreen, "##MissionComplete", "RESTART MISSION");
    EXPECT_TRUE(shows(text, "MISSION COMPLETE")) << text;
    EXPECT_TRUE(ui.restartRequested);
    EXPECT_FALSE(ui.completionScreenOpen);
}

TEST_F(GameMenuFixture, PauseMenuButtons) {
    ui.pauseMenuOpen = true;
    // A title containing a specifier comes out literally, followed by " // PAUSED".
    frame.game.gameTitle = "%s GAME";
    std::string text = show(drawPauseMenu);
    EXPECT_TRUE(shows(text, "%s GAME // PAUSED")) << text;
    // The Master and Hudba labels appear in the pause menu, while the bot controls stay hidden
    // until botControlsVisible is set.
    EXPECT_TRUE(shows(text, "Master"));
    EXPECT_TRUE(shows(text, "Hudba"));
    EXPECT_FALSE(shows(text, "SERVER BOTS"));

    // Saving leaves the pause menu open; loading closes it.
    press(drawPauseMenu, "##PauseMenu", "SAVE GAME   [F5]");
    EXPECT_TRUE(ui.saveRequested);
    EXPECT_TRUE(ui.pauseMenuOpen);
    press(drawPauseMenu, "##PauseMenu", "LOAD GAME   [F9]");
    EXPECT_TRUE(ui.loadRequested);
    EXPECT_FALSE(ui.pauseMenuOpen);

    frame.game.botControlsVisible = true;
    // With zero server bots the kick button is disabled, and the bot and human counts both show 0.
    text = press(drawPauseMenu, "##PauseMenu", "- KICK BOT");
    EXPECT_TRUE(shows(text, "SERVER BOTS: 0   HUMANS: 0")) << text;
    EXPECT_FALSE(ui.kickBotRequested) << "disabled while there are no bots";
    // One server bot enables the button, so the same press now sets kickBotRequested.
    frame.game.serverBots = 1;
    press(drawPauseMenu, "##PauseMenu", "- KICK BOT");
    EXPECT_TRUE(ui.kickBotRequested);

    // EXIT GAME writes false through context.keepRunning into the fixture's flag.
    press(drawPauseMenu, "##PauseMenu", "EXIT GAME");
    EXPECT_FALSE(keepRunning);
}

TEST_F(GameMenuFixture, SinglePlayerMainMenu) {
    ui.mainMenuOpen = true;
    // The continue option is offered while the mission is not complete.
    std::string text = show(drawMainMenu);
    EXPECT_TRUE(shows(text, "HALVEK ENGINE // SERVICE RUN PROTOTYPE")) << text;
    EXPECT_TRUE(shows(text, "CONTINUE SERVICE RUN"));
    // A finished mission removes the continue option; starting a new run then requests a restart
    // and closes the menu.
    frame.game.missionComplete = true;
    text = show(drawMainMenu);
    EXPECT_FALSE(shows(text, "CONTINUE SERVICE RUN"));
    press(drawMainMenu, "##MainMenu", "NEW SERVICE RUN");
    EXPECT_TRUE(ui.restartRequested);
    EXPECT_FALSE(ui.mainMenuOpen);
}

TEST_F(GameMenuFixture, ArenaPagesAndLobby) {
    context.arenaMode = true;
    ui.mainMenuOpen = true;
    // MULTIPLAYER moves to page 1, the match setup page, which shows port 27021.
    press(drawMainMenu, "##MainMenu", "MULTIPLAYER");
    EXPECT_EQ(ui.menuPage, 1);
    std::string text = show(drawMainMenu);
    EXPECT_TRUE(shows(text, "MULTIPLAYER // MATCH SETUP")) << text;
    EXPECT_TRUE(shows(text, "port 27021"));

    // Port typed as 0 inside the advanced node.
    pressNextFrame(itemId("##MainMenu", {}, "JOIN DIRECT / ADVANCED"));
    show(drawMainMenu);
    // The Port field's ID is scoped under the tree node's label, so the press before must open the
    // node first.
    pressNextFrame(itemId("##MainMenu", {"JOIN DIRECT / ADVANCED"}, "Port"));
    show(drawMainMenu);
    // The typed text reaches the field on the next draw. 0 is stored as 1, so the port has a floor
    // of 1.
    test::typeText("0");
    show(drawMainMenu);
    EXPECT_EQ(ui.serverPort, 1);

    // Hosting publicly raises hostPublicRequested and moves to page 2, the lobby.
    press(drawMainMenu, "##MainMenu", "HOST PUBLIC // HALVEK");
    EXPECT_TRUE(ui.hostPublicRequested);
    EXPECT_EQ(ui.menuPage, 2);

    // As leader with one human and no bots, the start press only shows a wait message and requests
    // nothing.
    frame.game.isLobbyLeader = true;
    frame.game.serverHumans = 1;
    text = press(drawMainMenu, "##MainMenu", "START MATCH");
    EXPECT_TRUE(shows(text, "WAITING FOR AT LEAST ONE MORE PLAYER...")) << text;
    EXPECT_TRUE(shows(text, "Operator"));
    EXPECT_FALSE(ui.startMatchRequested);
    // A bot makes two players, which meets the minimum of 2 out of 4, so the same press now
    // requests the start; bots count toward the minimum.
    frame.game.serverBots = 1;
    text = press(drawMainMenu, "##MainMenu", "START MATCH");
    EXPECT_TRUE(shows(text, "PLAYERS 2 / 4   MINIMUM 2")) << text;
    EXPECT_TRUE(ui.startMatchRequested);

    frame.game.arenaLobbyKnown = true;
    // A score limit of 800 from the lobby is shown and stored as 500, so 500 acts as a ceiling;
    // mode 9 is expected to read KILL CONFIRMED.
    frame.game.arenaScoreLimit = 800;
    frame.game.arenaGameMode = 9;
    text = show(drawMainMenu);
    EXPECT_TRUE(shows(text, "MODE: KILL CONFIRMED")) << text;
    EXPECT_TRUE(shows(text, "SCORE LIMIT: 500"));
    EXPECT_EQ(ui.scoreLimit, 500);

    // Closing the lobby requests leaving and returns to page 0.
    press(drawMainMenu, "##MainMenu", "CLOSE LOBBY");
    EXPECT_TRUE(ui.leaveLobbyRequested);
    EXPECT_EQ(ui.menuPage, 0);
}

TEST_F(GameMenuFixture, BuyMenuOwnedAndEnabledTable) {
    // Each case builds a fresh GameFrameBlock, changes only what its setup touches, and checks the
    // owned and enabled flags from buyMenuRowState.
    struct Case {
        const char* name;
        std::size_t row;
        std::function<void(GameFrameBlock&)> setup;
        bool owned;
        bool enabled;
    };
    const Case cases[] = {
        {"default secondary is owned", 0, [](GameFrameBlock&) {}, true, false},
        {"knife is always owned", 24, [](GameFrameBlock& g) { g.money = 99999; }, true, false},
        {"one short of the price", 5, [](GameFrameBlock& g) { g.money = 2899; }, false, false},
        {"exactly the price", 5, [](GameFrameBlock& g) { g.money = 2900; }, false, true},
        {"owned primary", 11, [](GameFrameBlock& g) { g.money = 9000; g.primaryWeapon = 11; }, true, false},
        {"owned smoke", 22, [](GameFrameBlock& g) { g.money = 9000; g.ownsSmoke = true; }, true, false},
        {"flashbang affordable", 23, [](GameFrameBlock& g) { g.money = 200; }, false, true},
        {"free pistol when another is owned", 0, [](GameFrameBlock& g) { g.secondaryWeapon = 4; }, false, true},
    };
    // Rows covered: row 0 owned by default and row 24 owned however rich the player is. Row 5
    // tests its price exactly (2900, buyable) against one short (2899, not buyable). The rest
    // cover ownership through primaryWeapon and ownsSmoke, and row 0 becoming buyable once
    // secondaryWeapon names row 4. No owned row is enabled in any case.
    for (const Case& c : cases) {
        GameFrameBlock game;
        c.setup(game);
        const BuyMenuRowState state = buyMenuRowState(weaponTable[c.row], game);
        EXPECT_EQ(state.owned, c.owned) << c.name;
        EXPECT_EQ(state.enabled, c.enabled) << c.name;
    }
    // Each row's id equals its index, so the row index can serve as the weapon id a purchase
    // request carries.
    for (std::size_t i = 0; i < weaponTable.size(); ++i) {
        EXPECT_EQ(weaponTable[i].id, i);
    }
}

TEST_F(GameMenuFixture, BuyMenuWindowAndPurchase) {
    frame.game.money = 5000;
    // A negative buy time shows as 0.0 s.
    frame.game.buyTimeSeconds = -1.0f;
    ui.buyMenuOpen = true;
    std::string text = show(drawBuyMenu);
    EXPECT_TRUE(shows(text, "MONEY  $5000")) << text;
    EXPECT_TRUE(shows(text, "BUY TIME 0.0 s"));
    EXPECT_TRUE(shows(text, "P2000"));
    EXPECT_TRUE(shows(text, "OWNED"));
    EXPECT_TRUE(shows(text, "$4750"));

    // The window title, shortcut text included, is the ID root for the buttons below.
    const char* window = "S&D BUY MENU  [B / ESC]";
    // Rows are scoped by their index, and each label is name, newline, price. Pressing AWP at row
    // 11 requests index 11.
    press(drawBuyMenu, window, "AWP\n$4750", {11});
    EXPECT_TRUE(ui.purchaseRequested);
    EXPECT_EQ(ui.purchaseWeaponIndex, 11);

    // Reset so the knife press is judged on its own.
    ui.purchaseRequested = false;
    // An owned row's label carries OWNED instead of a price.
    press(drawBuyMenu, window, "KNIFE\nOWNED", {24});
    EXPECT_FALSE(ui.purchaseRequested) << "a disabled row never fires";

    // Closing clears buyMenuOpen.
    press(drawBuyMenu, window, "CLOSE [B]");
    EXPECT_FALSE(ui.buyMenuOpen);
}

TEST_F(GameMenuFixture, ModalWindowChoice) {
    // A default GameUiState chooses no modal window.
    GameUiState s;
    EXPECT_EQ(chooseModalWindow(s, true), GameModalWindow::None);
    // Flags are added one at a time and each new one wins, so the priority is pause, then main
    // menu, then completion, then buy. The buy menu additionally needs the second argument to be
    // true.
    s.buyMenuOpen = true;
    EXPECT_EQ(chooseModalWindow(s, true), GameModalWindow::BuyMenu);
    EXPECT_EQ(chooseModalWindow(s, false), GameModalWindow::None);
    s.completionScreenOpen = true;
    EXPECT_EQ(chooseModalWindow(s, true), GameModalWindow::CompletionScreen);
    s.mainMenuOpen = true;
    EXPECT_EQ(chooseModalWindow(s, true), GameModalWindow::MainMenu);
    s.pauseMenuOpen = true;
    EXPECT_EQ(chooseModalWindow(s, true), GameModalWindow::PauseMenu);
}

struct GameLobbyFixture : GameMenuFixture {
    // Draws the co-op lobby panel inside a window named "lobby" with ID suffix "pause", bound to
    // the fixture's frame and ui fields. The panel writes requests and typed values straight into
    // ui.
    std::string drawLobby() {
        CoopLobbyPanelBindings b{&frame,           &ui.coopMapChoice, &ui.coopMapChanged, &ui.readyRequested,
                                 &ui.leaveLobbyRequested, &ui.callsign, &ui.joinRequested, &ui.serverAddress,
                                 &ui.serverPort,   false};
        return headless.frameInWindow("lobby", [&] { drawCoopLobbyPanel(b, "pause", 260.0f, 260.0f); });
    }
};

TEST_F(GameLobbyFixture, OfflineForm) {
    // The error text shows while the panel is offline.
    frame.game.lobbyError = "refused";
    std::string text = drawLobby();
    EXPECT_TRUE(shows(text, "Status: OFFLINE")) << text;
    EXPECT_TRUE(shows(text, "Callsign"));
    EXPECT_TRUE(shows(text, "Region: EU // public co-op lobby search"));
    EXPECT_TRUE(shows(text, "[ FIND LOBBIES ]"));
    EXPECT_TRUE(shows(text, "Advanced server"));
    // Only the collapsed node's label is present; the server field inside it is not drawn.
    EXPECT_FALSE(shows(text, "Server##")) << "the advanced node starts collapsed";
    EXPECT_TRUE(shows(text, "refused"));
    EXPECT_TRUE(shows(text, "Cross-play protocol v9 // ENet/UDP // default 27020"));

    // Opens the node; its label, suffix included, scopes the port field.
    pressNextFrame(itemId("lobby", {}, "Advanced server##pause"));
    drawLobby();
    // A typed 0 is stored as 1 and 70000 as 65535, the ends of the valid port range.
    for (const char* typed : {"0", "70000"}) {
        pressNextFrame(itemId("lobby", {"Advanced server##pause"}, "Port##pause"));
        drawLobby();
        test::typeText(typed);
        drawLobby();
        EXPECT_EQ(ui.serverPort, typed[0] == '0' ? 1 : 65535) << typed;
        // Releases the field so that the next iteration's press activates it afresh.
        ImGui::ClearActiveID();
    }
}

TEST_F(GameLobbyFixture, OnlineLobbyStates) {
    // Online and leader, with map 7 and one player whose name holds specifiers.
    frame.game.lobbyServiceOnline = true;
    frame.game.lobbyError = "only offline";
    frame.game.lobbyFound = true;
    frame.game.isLobbyLeader = true;
    frame.game.coopMapIndex = 7;
    frame.game.lobbyPlayerCount = 1;
    frame.game.lobbyPlayerNames = {"%n%s host"};
    std::string text = drawLobby();
    // While online, the offline error text is hidden, and the status line carries the lobby
    // service address.
    EXPECT_TRUE(shows(text, "LOBBY SERVICE ONLINE // 127.0.0.1:27020")) << text;
    EXPECT_TRUE(shows(text, "{ Blacksite Kappa // Freight Deck }"));
    EXPECT_TRUE(shows(text, "%n%s host"));
    EXPECT_TRUE(shows(text, "WAITING FOR ANOTHER PLAYER..."));
    EXPECT_FALSE(shows(text, "only offline"));
    // JOIN LOBBY is disabled with one player, so pressing it leaves readyRequested false.
    pressNextFrame(itemId("lobby", {}, "JOIN LOBBY##pause"));
    drawLobby();
    EXPECT_FALSE(ui.readyRequested) << "the disabled button never fires";

    // A second player enables the button.
    frame.game.lobbyPlayerCount = 2;
    pressNextFrame(itemId("lobby", {}, "JOIN LOBBY##pause"));
    drawLobby();
    EXPECT_TRUE(ui.readyRequested);

    // Once the match starts, map selection and joining disappear and only leaving remains, with
    // the map name in the status line.
    frame.game.matchStarting = true;
    frame.game.lobbyMapName = "Blacksite";
    text = drawLobby();
    EXPECT_TRUE(shows(text, "MATCH STARTING // Blacksite")) << text;
    EXPECT_FALSE(shows(text, "Select map"));
    EXPECT_FALSE(shows(text, "JOIN LOBBY"));
    EXPECT_TRUE(shows(text, "LEAVE MULTIPLAYER"));
}

} // namespace
} // namespace halvek
