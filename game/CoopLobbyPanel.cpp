// Co-op lobby panel: offline search form or the online lobby view.
#include "game/CoopLobbyPanel.h"

#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "game/UiText.h"
#include "render/api/GameDefaults.h"

namespace halvek {

namespace {

// Fixed text colours for the online lobby view and the offline error line.
const ImVec4 kLobbyBlue{0.45f, 0.82f, 1.0f, 1.0f};
const ImVec4 kReadyGreen{0.55f, 1.0f, 0.48f, 1.0f};
const ImVec4 kWaitingAmber{1.0f, 0.78f, 0.30f, 1.0f};
const ImVec4 kErrorRed{1.0f, 0.38f, 0.30f, 1.0f};

// Shown while the lobby service is offline: edits the callsign and server fields in place through
// the bound arrays and raises joinRequested on FIND LOBBIES, leaving the caller to act on the
// request.
void drawOffline(const CoopLobbyPanelBindings& b, const GameFrameBlock& game, const char* suffix, float itemWidth,
                 float buttonWidth) {
    ImGui::SetNextItemWidth(itemWidth);
    // InputText writes straight into the bound 64-byte array, so the callsign is capped at 63
    // characters plus the terminator.
    ImGui::InputText(ui::label("Callsign", suffix).c_str(), b.callsign->data(), b.callsign->size());
    ui::dimText("Region: EU // public co-op lobby search");
    if (ImGui::Button(ui::label("FIND LOBBIES", suffix).c_str(), ImVec2(buttonWidth, 36.0f))) {
        *b.joinRequested = true;
    }
    if (ImGui::TreeNode(ui::label("Advanced server", suffix).c_str())) {
        ImGui::SetNextItemWidth(itemWidth);
        ImGui::InputText(ui::label("Server", suffix).c_str(), b.serverAddress->data(), b.serverAddress->size());
        ImGui::SetNextItemWidth(itemWidth);
        // A step of 0 hides ImGui's +/- buttons, and the clamp that follows keeps the stored port
        // in 1..65535 every frame, e.g. a typed 70000 becomes 65535 and 0 becomes 1.
        ImGui::InputInt(ui::label("Port", suffix).c_str(), b.serverPort, 0, 0);
        *b.serverPort = std::clamp(*b.serverPort, 1, 65535);
        ImGui::TreePop();
    }
    // An empty lobbyError draws nothing.
    if (!game.lobbyError.empty()) {
        ui::colouredText(kErrorRed, game.lobbyError);
    }
}

// Shown once the lobby service is online: describes the found lobby and turns map choice, ready
// and leave clicks into the bound request flags.
void drawOnline(const CoopLobbyPanelBindings& b, const GameFrameBlock& game, const char* suffix, float itemWidth,
                float buttonWidth) {
    ImGui::TextColored(ui::kOnlineGreen, "LOBBY SERVICE ONLINE // %s:%u", game.lobbyServerAddress.c_str(),
                       static_cast<unsigned>(game.lobbyServerPort));
    if (!game.lobbyFound) {
        ui::dimText("Searching lobby list...");
    } else {
        ImGui::Separator();
        ImGui::TextColored(kLobbyBlue, "LOBBY FOUND // #%u", game.lobbyNumber);
        ui::wrappedText(game.lobbyName.empty() ? std::string("CO-OP LOBBY") : game.lobbyName);
        ImGui::Text("MAP: %s", game.lobbyMapName.empty() ? "UNKNOWN" : game.lobbyMapName.c_str());
        if (!game.matchStarting) {
            if (game.isLobbyLeader) {
                // The combo has exactly two entries, so the index is capped at 1 before ImGui
                // reads it; a coopMapIndex of 3 shows the second map.
                int index = std::min<int>(game.coopMapIndex, 1);
                ImGui::SetNextItemWidth(itemWidth);
                // Only the leader gets the combo, and only before the match starts; a pick writes
                // the index and sets coopMapChanged for the caller to act on.
                if (ImGui::Combo(ui::label("Select map", suffix).c_str(), &index, kCoopMapNames, 2)) {
                    *b.coopMapChoice = static_cast<std::uint8_t>(index);
                    *b.coopMapChanged = true;
                }
                ui::dimText("You are lobby leader. Changing map clears READY state.");
            } else {
                ImGui::TextDisabled("Map selected by lobby leader // player %u", game.lobbyLeaderPlayer);
            }
        }
        // Each count is cast to size_t so it matches the %zu conversions.
        ImGui::Text("PLAYERS %zu/%zu   READY %zu/%zu", static_cast<std::size_t>(game.lobbyPlayerCount),
                    static_cast<std::size_t>(game.lobbyCapacity), static_cast<std::size_t>(game.lobbyReadyCount),
                    static_cast<std::size_t>(game.lobbyMinPlayers));
        for (const std::string& name : game.lobbyPlayerNames) {
            ImGui::Bullet();
            ui::plainText(name);
        }
        ImGui::Spacing();
        const std::string readyLabel = ui::label("JOIN LOBBY", suffix);
        // Branch order matters: a starting match hides the button, too few players show it
        // disabled, a local READY replaces it with a status line, and only otherwise is it
        // clickable; e.g. 1 player with a minimum of 2 gets the disabled button.
        if (game.matchStarting) {
            ImGui::TextColored(ui::kOnlineGreen, "MATCH STARTING // %s", game.lobbyMapName.c_str());
        } else if (game.lobbyPlayerCount < game.lobbyMinPlayers) {
            ui::colouredText(kWaitingAmber, "WAITING FOR ANOTHER PLAYER...");
            ImGui::BeginDisabled(true);
            ImGui::Button(readyLabel.c_str(), ImVec2(buttonWidth, 36.0f));  // never fires
            ImGui::EndDisabled();
        } else if (game.localReady) {
            ui::colouredText(kReadyGreen, "READY // WAITING FOR OTHER PLAYER");
        } else if (ImGui::Button(readyLabel.c_str(), ImVec2(buttonWidth, 36.0f))) {
            *b.readyRequested = true;
        }
    }
    ImGui::Separator();
    // LEAVE MULTIPLAYER is drawn in every online state, even while the lobby search is still
    // running.
    if (ImGui::Button(ui::label("LEAVE MULTIPLAYER", suffix).c_str(), ImVec2(buttonWidth, 34.0f))) {
        *b.leaveLobbyRequested = true;
    }
}

} // namespace

// Chooses the offline or online form from lobbyServiceOnline each frame; an empty networkStatus is
// shown as OFFLINE.
void drawCoopLobbyPanel(const CoopLobbyPanelBindings& bindings, const char* idSuffix, float itemWidth,
                        float buttonWidth) {
    const GameFrameBlock& game = bindings.frame->game;
    ImGui::Text("Status: %s", game.networkStatus.empty() ? "OFFLINE" : game.networkStatus.c_str());
    if (!game.lobbyServiceOnline) {
        drawOffline(bindings, game, idSuffix, itemWidth, buttonWidth);
    } else {
        drawOnline(bindings, game, idSuffix, itemWidth, buttonWidth);
    }
    // The footer port switches between the arena and co-op default constants.
    ImGui::TextDisabled("Cross-play protocol v%u // ENet/UDP // default %u", kLobbyProtocolVersion,
                        bindings.arenaMode ? kDefaultArenaLobbyPort : kDefaultLobbyPort);
}

} // namespace halvek
