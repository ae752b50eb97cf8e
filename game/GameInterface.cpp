// The interface frame's order and the choice of the one modal window.
#include "game/GameInterface.h"

namespace halvek {

// The buy menu needs buyMenuOpen, buyAllowed and no main or pause menu, and even then an open
// completion screen wins. After that come the completion screen (unless the main menu is up), then
// pause, then the main menu; e.g. buy and pause both open gives PauseMenu.
GameModalWindow chooseModalWindow(const GameUiState& ui, bool buyAllowed) {
    if (ui.buyMenuOpen && buyAllowed && !ui.mainMenuOpen && !ui.pauseMenuOpen) {
        return ui.completionScreenOpen ? GameModalWindow::CompletionScreen : GameModalWindow::BuyMenu;
    }
    if (ui.completionScreenOpen && !ui.mainMenuOpen) {
        return GameModalWindow::CompletionScreen;
    }
    if (ui.pauseMenuOpen) {
        return GameModalWindow::PauseMenu;
    }
    if (ui.mainMenuOpen) {
        return GameModalWindow::MainMenu;
    }
    return GameModalWindow::None;
}

void drawGameInterface(GameInterfaceContext& context) {
    drawHudWindows(context);
    drawKillFeed(context);
    drawScoreboard(context);
    drawMinimap(context);
    drawToast(context);
    drawChat(context);
    // Only one modal window is drawn per frame; the flash overlay follows, so its fill covers that
    // window too.
    switch (chooseModalWindow(*context.ui, context.frame->game.buyAllowed)) {
    case GameModalWindow::BuyMenu: drawBuyMenu(context); break;
    case GameModalWindow::CompletionScreen: drawCompletionScreen(context); break;
    case GameModalWindow::PauseMenu: drawPauseMenu(context); break;
    case GameModalWindow::MainMenu: drawMainMenu(context); break;
    case GameModalWindow::None: break;
    }
    drawFlashOverlay(context);
}

} // namespace halvek
