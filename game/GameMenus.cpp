// The game menus: completion screen with the arena map vote, pause menu and
// the main menu (single-player page, arena pages for setup, lobby, options).
#include <algorithm>
#include <cstring>
#include <string>

#include <imgui.h>

#include "game/AiAudioSettingsPanel.h"
#include "game/CoopLobbyPanel.h"
#include "game/GameInterface.h"
#include "game/RayTracingSettingsPanel.h"
#include "game/UiText.h"
#include "game/VideoSettingsPanel.h"
#include "render/api/GameDefaults.h"

namespace halvek {

namespace {

// Display names indexed by ui.gameMode; index 2 is the mode the setup and lobby pages treat
// specially (rounds instead of a score limit, no start-map button), and the Combo and clamps
// elsewhere assume exactly four entries.
constexpr const char* kGameModeNames[] = {"FREE FOR ALL", "TEAM DEATHMATCH", "SEARCH & DESTROY", "KILL CONFIRMED"};
// Setup and lobby map names indexed by ui.mapIndex; callers assume six entries and clamp or limit
// indices to 0..5.
constexpr const char* kSetupMapNames[] = {
    "TRAINING YARD // PLAYABLE", "NUCLEAR BOMB SHELTER // PLAYABLE", "GAS STATION // PLAYABLE",
    "WAREHOUSE // PLAYABLE",     "MOUT URBAN // PLAYABLE",           "ROADSIDE CONSTRUCTION // PLAYABLE"};
// Same six maps in the same order as the setup list, without the suffix, so a vote index and a
// setup map index name the same map.
constexpr const char* kVoteMapNames[] = {"TRAINING YARD", "NUCLEAR BOMB SHELTER", "GAS STATION",
                                         "WAREHOUSE",     "MOUT URBAN",           "ROADSIDE CONSTRUCTION"};
// Host name shown in the public-hosting hint on the setup page together with the default arena
// lobby port.
constexpr const char* kPublicLobbyServer = "lobby.halvek.net";

// Shared text colours: green for the ready state, amber for waiting on players, red for lobby
// errors.
const ImVec4 kMenuGreen{0.45f, 1.0f, 0.55f, 1.0f};
const ImVec4 kMenuAmber{1.0f, 0.76f, 0.24f, 1.0f};
const ImVec4 kMenuRed{1.0f, 0.35f, 0.25f, 1.0f};

// Every menu window is untitled, fixed and auto-sized to its contents, and keeps nothing in the
// interface library's saved settings.
constexpr ImGuiWindowFlags kMenuStyle = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoSavedSettings;

// Centres the next window on the display by putting its pivot (0.5, 0.5) at half the display size,
// then opens it. Each caller calls ImGui::End whether or not this returns true, as the interface
// library requires.
bool beginMenu(const GameInterfaceContext& c, const char* name, float alpha) {
    ImGui::SetNextWindowBgAlpha(alpha);
    ImGui::SetNextWindowPos(ImVec2(c.displayWidth * 0.5f, c.displayHeight * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    return ImGui::Begin(name, nullptr, kMenuStyle);
}

// Falls back to a fixed title when the frame carries an empty one, so the pause and main menu
// headers are never blank.
std::string titleOf(const GameFrameBlock& game) {
    return game.gameTitle.empty() ? std::string("FERROWIND") : game.gameTitle;
}

// Same fallback rule as titleOf, for the dimmed line under the main menu title.
std::string subtitleOf(const GameFrameBlock& game) {
    return game.gameSubtitle.empty() ? std::string("HALVEK ENGINE // SERVICE RUN PROTOTYPE") : game.gameSubtitle;
}

// Clearing the shared flag is how the exit buttons end the run loop; a context without the flag
// makes the buttons do nothing.
void endLoop(GameInterfaceContext& c) {
    if (c.keepRunning != nullptr) {
        *c.keepRunning = false;
    }
}

// Sliders start from the frame's current volumes, not from the ui copy, so they always show what
// the game reports. The ui fields and the apply request are written only on a frame where a slider
// moved, and all five are written together. The labels must be distinct, since they are the widget
// IDs.
void volumeSliders(GameInterfaceContext& c, const char* const (&labels)[5], float width) {
    const GameFrameBlock& game = c.frame->game;
    // Order here fixes the order of labels and of the ui fields written below: master, sfx, ui,
    // ambience, music.
    float values[5] = {game.masterVolume, game.sfxVolume, game.uiVolume, game.ambienceVolume, game.musicVolume};
    bool changed = false;
    for (int i = 0; i < 5; ++i) {
        ImGui::SetNextItemWidth(width);
        changed |= ImGui::SliderFloat(labels[i], &values[i], 0.0f, 1.0f, "%.2f");
    }
    // Because all five are copied, moving one slider also resends the other four values unchanged.
    if (changed) {
        GameUiState& ui = *c.ui;
        ui.masterVolume = values[0];
        ui.sfxVolume = values[1];
        ui.uiVolume = values[2];
        ui.ambienceVolume = values[3];
        ui.musicVolume = values[4];
        ui.audioApplyRequested = true;
    }
}

void videoAndRayTracing(GameInterfaceContext& c, const char* suffix, float width) {
    GameUiState& ui = *c.ui;
    // The panels edit the ui fields through these pointers and raise the matching apply flag
    // themselves; the suffix differs per caller ("main", "pause", "arena_main").
    VideoSettingsPanelBindings video{c.frame,          &ui.portrait,         c.input,         &ui.resolutionWidth,
                                     &ui.resolutionHeight, &ui.fullscreen,   &ui.qualityPreset, &ui.frameLimit,
                                     &ui.vsync,        &ui.dynamicResolution, &ui.videoApplyRequested};
    drawVideoSettingsPanel(video, suffix, width);
    // Ray-tracing settings are drawn directly under the video panel in the same section, with the
    // same suffix and width.
    RayTracingSettingsPanelBindings rt{c.frame,           &ui.rayTracingEnabled, &ui.rayTracingMode,
                                       &ui.rayTracingQuality, &ui.rtShadows,     &ui.rtReflections,
                                       &ui.rtAmbientOcclusion, &ui.rayTracingApplyRequested};
    drawRayTracingSettingsPanel(rt, suffix, width);
}

void coopLobby(GameInterfaceContext& c, const char* suffix, float width) {
    GameUiState& ui = *c.ui;
    // arenaMode is passed so the lobby panel can behave differently in arena builds.
    CoopLobbyPanelBindings lobby{c.frame,           &ui.coopMapChoice, &ui.coopMapChanged, &ui.readyRequested,
                                 &ui.leaveLobbyRequested, &ui.callsign, &ui.joinRequested, &ui.serverAddress,
                                 &ui.serverPort,    c.arenaMode};
    // The same width is given for both width parameters of the panel.
    drawCoopLobbyPanel(lobby, suffix, width, width);
}

void aiAudio(GameInterfaceContext& c, const char* suffix, float width) {
    GameUiState& ui = *c.ui;
    AiAudioSettingsPanelBindings panel{c.frame,     &ui.aiAudioEnabled, &ui.aiComputeBackend,      &ui.aiSfx,
                                       &ui.aiAmbience, &ui.aiMusic,     &ui.aiAudioApplyRequested};
    drawAiAudioSettingsPanel(panel, suffix, width);
}

void drawSinglePlayerMenu(GameInterfaceContext& c) {
    GameUiState& ui = *c.ui;
    // The "##main" parts keep the visible text while giving these sliders IDs distinct from the
    // pause menu's sliders.
    static const char* const kLabels[5] = {"Master##main", "SFX / footsteps##main", "UI / stings##main",
                                           "Ambience##main", "Music##main"};
    if (ImGui::CollapsingHeader("MULTIPLAYER", ImGuiTreeNodeFlags_DefaultOpen)) {
        coopLobby(c, "main", 300.0f);
    }
    if (ImGui::CollapsingHeader("GRAPHICS SETTINGS", ImGuiTreeNodeFlags_DefaultOpen)) {
        videoAndRayTracing(c, "main", 300.0f);
    }
    if (ImGui::CollapsingHeader("AI GENERATED AUDIO", ImGuiTreeNodeFlags_DefaultOpen)) {
        aiAudio(c, "main", 300.0f);
    }
    // Unlike the three sections above, audio starts collapsed on this page.
    if (ImGui::CollapsingHeader("AUDIO SETTINGS")) {
        volumeSliders(c, kLabels, 300.0f);
    }
    ImGui::Separator();
    const ImVec2 size(300.0f, 38.0f);
    // Continuing is offered only while the mission is not yet complete; a new run, a load or exit
    // stay available either way.
    if (!c.frame->game.missionComplete && ImGui::Button("CONTINUE SERVICE RUN", size)) {
        ui.mainMenuOpen = false;
    }
    if (ImGui::Button("NEW SERVICE RUN", size)) {
        ui.restartRequested = true;
        ui.mainMenuOpen = false;
    }
    if (ImGui::Button("LOAD SAVE", size)) {
        ui.loadRequested = true;
        ui.mainMenuOpen = false;
    }
    if (ImGui::Button("EXIT GAME", size)) {
        endLoop(c);
    }
}

// Page 0 of the arena main menu. menuPage values used here and below: 0 main, 1 setup, 2 lobby, 3
// options; drawMainMenu routes any other value to this page.
void drawArenaMainPage(GameInterfaceContext& c) {
    GameUiState& ui = *c.ui;
    ImGui::SetWindowFontScale(1.12f);
    ImGui::TextUnformatted("MAIN MENU");
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Spacing();
    const ImVec2 size(300.0f, 40.0f);
    if (ImGui::Button("SINGLE PLAYER", size)) {
        // Single player closes the menu and leaves the switch to the game through the request
        // flag.
        ui.singlePlayerRequested = true;
        ui.mainMenuOpen = false;
    }
    if (ImGui::Button("MULTIPLAYER", size)) {
        ui.menuPage = 1;
    }
    if (ImGui::Button("OPTIONS", size)) {
        ui.menuPage = 3;
    }
    if (ImGui::Button("EXIT", size)) {
        endLoop(c);
    }
}

void drawArenaSetupPage(GameInterfaceContext& c) {
    GameUiState& ui = *c.ui;
    const ImVec2 size(300.0f, 40.0f);
    ImGui::TextUnformatted("MULTIPLAYER // MATCH SETUP");
    ImGui::Separator();
    ImGui::SetNextItemWidth(300.0f);
    // The callsign is edited in place in its fixed buffer; the size passed includes room for the
    // terminating zero.
    ImGui::InputText("Callsign", ui.callsign.data(), ui.callsign.size());
    ImGui::SetNextItemWidth(300.0f);
    ImGui::Combo("Game mode", &ui.gameMode, kGameModeNames, 4);
    ImGui::SetNextItemWidth(300.0f);
    ImGui::SliderInt("Bots on server", &ui.botCount, 0, 15, "%d");
    ImGui::SetNextItemWidth(300.0f);
    ImGui::Combo("Map", &ui.mapIndex, kSetupMapNames, 6);
    ImGui::SetNextItemWidth(300.0f);
    ImGui::SliderInt("Match length (minutes)", &ui.matchMinutes, 1, 60);
    // This width applies to whichever of the two sliders below is drawn.
    ImGui::SetNextItemWidth(300.0f);
    // Mode 2 is the third entry of kGameModeNames; it uses a round count where the other modes use
    // a score limit.
    const bool searchAndDestroy = ui.gameMode == 2;
    if (searchAndDestroy) {
        ImGui::SliderInt("Rounds", &ui.roundCount, 1, 15);
    } else {
        ImGui::SliderInt("Score limit", &ui.scoreLimit, 5, 200);
    }
    ImGui::Spacing();
    if (searchAndDestroy) {
        ui::wrappedText("Search & Destroy uses the Halvek dedicated server and starts from a ready lobby with at "
                        "least 2 participants.");
    } else {
        // Example: with the default arena lobby port, the text reads "... on port <port>. Bots
        // count as participants ...".
        ui::wrappedText(std::string("Public hosting uses the public lobby server ") + kPublicLobbyServer +
                        " on port " + std::to_string(kDefaultArenaLobbyPort) +
                        ". Bots count as participants and humans replace bot slots automatically.");
    }
    // Both hosting and joining move straight to the lobby page; the lobby page shows CONNECTING
    // until a network status arrives.
    if (ImGui::Button("HOST PUBLIC // HALVEK", size)) {
        ui.hostPublicRequested = true;
        ui.menuPage = 2;
    }
    if (ImGui::TreeNode("JOIN DIRECT / ADVANCED")) {
        ImGui::SetNextItemWidth(300.0f);
        ImGui::InputText("Host / IP", ui.serverAddress.data(), ui.serverAddress.size());
        ImGui::SetNextItemWidth(300.0f);
        // The clamp runs only on frames where the field changed, so an out-of-range entry such as
        // 0 becomes 1 and 70000 becomes 65535 at once.
        if (ImGui::InputInt("Port", &ui.serverPort, 0, 0)) {
            ui.serverPort = std::clamp(ui.serverPort, 1, 65535);
        }
        if (ImGui::Button("JOIN DIRECT LOBBY", size)) {
            ui.joinRequested = true;
            ui.menuPage = 2;
        }
        ImGui::TreePop();
    }
    if (ImGui::Button("BACK", size)) {
        ui.menuPage = 0;
    }
}

void drawArenaLobbyPage(GameInterfaceContext& c) {
    GameUiState& ui = *c.ui;
    const GameFrameBlock& game = c.frame->game;
    const ImVec2 size(300.0f, 40.0f);
    // While the server reports the lobby, its settings overwrite the ui copies on every frame,
    // clamped to the ranges shown. For example an arenaScoreLimit of 0 becomes 1 and a map index
    // of 9 becomes 5.
    if (game.arenaLobbyKnown) {
        ui.gameMode = std::min<int>(game.arenaGameMode, 3);
        ui.mapIndex = std::min<int>(game.arenaMapIndex, 5);
        ui.matchMinutes = std::clamp<int>(game.arenaMatchMinutes, 1, 60);
        ui.roundCount = std::clamp<int>(game.arenaRounds, 1, 15);
        ui.scoreLimit = std::clamp<int>(game.arenaScoreLimit, 1, 500);
    }
    // Participant count is the largest of 1, the lobby's player count and server bots plus humans.
    // Example: lobby count 1, 2 bots and 1 human gives 3; all zero still gives 1.
    const std::uint64_t participants =
        std::max<std::uint64_t>({1, game.lobbyPlayerCount, game.serverBots + game.serverHumans});
    // Clamping keeps the mode a valid index into kGameModeNames even if ui.gameMode was never
    // filled from the server.
    const int mode = std::clamp(ui.gameMode, 0, 3);
    ImGui::TextUnformatted("MULTIPLAYER // LOBBY");
    ImGui::Separator();
    ImGui::Text("MODE: %s", kGameModeNames[mode]);
    ImGui::Text("MAP: %s", kSetupMapNames[std::clamp(ui.mapIndex, 0, 5)]);
    ImGui::Text("TIME: %d MIN", ui.matchMinutes);
    if (mode == 2) {
        ImGui::Text("ROUNDS: %d", ui.roundCount);
    } else {
        ImGui::Text("SCORE LIMIT: %d", ui.scoreLimit);
    }
    ImGui::Spacing();
    ImGui::Text("NETWORK: %s%s", game.networkStatus.empty() ? "CONNECTING" : game.networkStatus.c_str(),
                game.isLobbyLeader ? " // HOST" : " // CLIENT");
    // Capacity is shown as at least 4, and the minimum is the fixed 2 that the START MATCH check
    // below uses.
    ImGui::Text("PLAYERS %zu / %zu   MINIMUM %zu", static_cast<std::size_t>(participants),
                static_cast<std::size_t>(std::max<std::uint64_t>(game.lobbyCapacity, 4)), std::size_t{2});
    ImGui::Text("HUMANS %zu   BOTS %zu", static_cast<std::size_t>(game.serverHumans),
                static_cast<std::size_t>(game.serverBots));
    // With no names from the lobby yet, the local callsign is listed; strnlen keeps the read
    // inside the buffer when it holds no terminating zero.
    if (game.lobbyPlayerNames.empty()) {
        ImGui::Bullet();
        ui::plainText(std::string(ui.callsign.data(), ::strnlen(ui.callsign.data(), ui.callsign.size())));
    } else {
        for (const std::string& name : game.lobbyPlayerNames) {
            ImGui::Bullet();
            ui::plainText(name);
        }
    }
    if (!game.lobbyError.empty()) {
        ui::colouredText(kMenuRed, game.lobbyError);
    }
    if (game.isLobbyLeader) {
        ImGui::TextDisabled("SERVER BOT SLOTS // joining players automatically replace bots");
        if (ImGui::Button("+ ADD BOT", ImVec2(144.0f, 32.0f))) {
            ui.addBotRequested = true;
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(game.serverBots == 0);
        // The click is also checked against the bot count, so no kick request is raised when the
        // server reports zero bots.
        if (ImGui::Button("- KICK BOT", ImVec2(144.0f, 32.0f)) && game.serverBots != 0) {
            ui.kickBotRequested = true;
        }
        ImGui::EndDisabled();
        // Starting needs at least two participants, and bots count, so a host alone with one bot
        // may start.
        if (participants >= 2) {
            if (ImGui::Button("START MATCH", size)) {
                ui.startMatchRequested = true;
            }
        } else {
            ui::colouredText(kMenuAmber, "WAITING FOR AT LEAST ONE MORE PLAYER...");
            ImGui::BeginDisabled(true);
            ImGui::Button("START MATCH", size);
            ImGui::EndDisabled();
        }
        // Outside mode 2 the host can start the map at once and let players join; this closes the
        // menu and resets the page to 0.
        if (mode != 2) {
            if (ImGui::Button("START MAP & WAIT FOR PLAYERS", size)) {
                ui.startMapRequested = true;
                ui.mainMenuOpen = false;
                ui.menuPage = 0;
            }
            ImGui::TextDisabled("Players may join while the map is already running.");
        }
        if (ImGui::Button("BACK TO SETUP", size)) {
            ui.menuPage = 1;
        }
    } else if (game.localReady) {
        ui::colouredText(kMenuGreen, "READY // WAITING FOR HOST");
        ImGui::BeginDisabled(true);
        ImGui::Button("READY", size);
        ImGui::EndDisabled();
    } else if (ImGui::Button("READY", size)) {
        ui.readyRequested = true;
    }
    // Leaving or closing both send the same request and return to page 0; the label alone reflects
    // whether this player leads the lobby.
    if (ImGui::Button(game.isLobbyLeader ? "CLOSE LOBBY" : "LEAVE LOBBY", size)) {
        ui.leaveLobbyRequested = true;
        ui.menuPage = 0;
    }
}

void drawArenaOptionsPage(GameInterfaceContext& c) {
    GameUiState& ui = *c.ui;
    static const char* const kLabels[5] = {"Master", "SFX", "UI", "Ambience", "Music"};
    ImGui::TextUnformatted("OPTIONS");
    ImGui::Separator();
    const ImVec2 tab(96.0f, 34.0f);
    if (ImGui::Button("VIDEO", tab)) {
        ui.optionsTab = 0;
    }
    ImGui::SameLine();
    if (ImGui::Button("AUDIO", tab)) {
        ui.optionsTab = 1;
    }
    ImGui::SameLine();
    if (ImGui::Button("GAMEPLAY", tab)) {
        ui.optionsTab = 2;
    }
    ImGui::Separator();
    // optionsTab values: 0 video and ray tracing, 1 volumes, 2 control list; any other value shows
    // no tab body.
    if (ui.optionsTab == 0) {
        videoAndRayTracing(c, "arena_main", 300.0f);
    } else if (ui.optionsTab == 1) {
        volumeSliders(c, kLabels, 300.0f);
    } else if (ui.optionsTab == 2) {
        ImGui::TextUnformatted("CONTROLS");
        ImGui::BulletText("WASD move   SHIFT sprint");
        ImGui::BulletText("C / CTRL crouch   Q/E lean   SPACE jump   F use");
        ImGui::BulletText("LMB fire   R reload   mouse wheel weapon");
        ImGui::BulletText("TAB scoreboard   M minimap   ESC menu");
        ImGui::Spacing();
        ImGui::TextDisabled("Key rebinding and FOV sliders will live here next.");
    }
    ImGui::Separator();
    if (ImGui::Button("BACK", ImVec2(300.0f, 40.0f))) {
        ui.menuPage = 0;
    }
}

} // namespace

// Arena builds show the match results and, while map rotation is active, the map vote in place of
// a restart; the single-player build shows a fixed recovery text and RESTART MISSION.
void drawCompletionScreen(GameInterfaceContext& context) {
    GameUiState& ui = *context.ui;
    const GameFrameBlock& game = context.frame->game;
    if (beginMenu(context, "##MissionComplete", 0.94f)) {
        ImGui::SetWindowFontScale(1.35f);
        ImGui::TextUnformatted(context.arenaMode ? "MATCH OVER" : "MISSION COMPLETE");
        ImGui::SetWindowFontScale(1.0f);
        ImGui::Separator();
        const ImVec2 size(260.0f, 38.0f);
        if (context.arenaMode) {
            if (!game.missionTitle.empty()) {
                ui::wrappedText(game.missionTitle);
            }
            for (const std::string& line : game.missionLines) {
                ui::wrappedText(line);
            }
            ImGui::Spacing();
            if (game.mapRotationActive) {
                ImGui::Separator();
                if (game.mapVoteOpen) {
                    // A negative remaining time is shown as 0.0 s.
                    ImGui::Text("MAP VOTE // %.1f s", static_cast<double>(std::max(game.mapVoteSecondsLeft, 0.0f)));
                    ImGui::TextDisabled("Highest vote wins. Tie -> next map in rotation.");
                    for (int i = 0; i < 6; ++i) {
                        // Each label carries the map's current vote count and an
                        // "##arena_vote_<i>" tail that is hidden from the text but keeps the six
                        // labels distinct.
                        const std::string text = std::string(kVoteMapNames[i]) + "  [" +
                                                 std::to_string(game.mapVotes[static_cast<std::size_t>(i)]) +
                                                 "]##arena_vote_" + std::to_string(i);
                        if (ImGui::Button(text.c_str(), ImVec2(330.0f, 34.0f))) {
                            // Casting only records the chosen index; clicking another map on a
                            // later frame replaces it.
                            ui.voteCast = true;
                            ui.voteMapIndex = i;
                        }
                    }
                    ImGui::Text("VOTES: %u", static_cast<unsigned>(game.mapVoteTotal));
                } else {
                    ImGui::TextUnformatted("MAP ROTATION // SERVER RESOLVING...");
                    // The next map is named only when its index falls within the six known maps.
                    if (game.nextMapIndex < 6) {
                        ImGui::Text("NEXT: %s", kVoteMapNames[game.nextMapIndex]);
                    }
                }
            } else if (ImGui::Button("PLAY AGAIN", size)) {
                ui.restartRequested = true;
                ui.completionScreenOpen = false;
            }
        } else {
            ImGui::TextUnformatted("SERVICE RUN // STATION RECOVERY");
            ImGui::TextUnformatted("Reactor, oxygen and communications restored.");
            ImGui::TextUnformatted("Containment interlocks verified. Cell remains sealed.");
            ImGui::Spacing();
            if (ImGui::Button("RESTART MISSION", size)) {
                ui.restartRequested = true;
                ui.completionScreenOpen = false;
            }
        }
        // MAIN MENU is offered in both modes; in arena mode it also returns the menu to page 0 so
        // it opens on the main page.
        if (ImGui::Button("MAIN MENU", size)) {
            ui.completionScreenOpen = false;
            ui.mainMenuOpen = true;
            if (context.arenaMode) {
                ui.menuPage = 0;
            }
        }
    }
    ImGui::End();
}

void drawPauseMenu(GameInterfaceContext& context) {
    GameUiState& ui = *context.ui;
    const GameFrameBlock& game = context.frame->game;
    static const char* const kLabels[5] = {"Master", "SFX / kroky", "UI / znelky", "Atmosfera", "Hudba"};
    if (beginMenu(context, "##PauseMenu", 0.94f)) {
        ImGui::SetWindowFontScale(1.18f);
        ImGui::Text("%s // PAUSED", titleOf(game).c_str());
        ImGui::SetWindowFontScale(1.0f);
        ImGui::Separator();
        if (ImGui::CollapsingHeader("GRAPHICS", ImGuiTreeNodeFlags_DefaultOpen)) {
            videoAndRayTracing(context, "pause", 260.0f);
        }
        if (ImGui::CollapsingHeader("MULTIPLAYER", ImGuiTreeNodeFlags_DefaultOpen)) {
            coopLobby(context, "pause", 260.0f);
        }
        if (ImGui::CollapsingHeader("AI GENERATED AUDIO", ImGuiTreeNodeFlags_DefaultOpen)) {
            aiAudio(context, "pause", 260.0f);
        }
        if (ImGui::CollapsingHeader("AUDIO", ImGuiTreeNodeFlags_DefaultOpen)) {
            volumeSliders(context, kLabels, 260.0f);
        }
        // Bot controls appear only when the frame asks for them; the kick button is disabled and
        // its click ignored at zero server bots, as on the lobby page.
        if (game.botControlsVisible) {
            ImGui::Separator();
            ImGui::Text("SERVER BOTS: %zu   HUMANS: %zu", static_cast<std::size_t>(game.serverBots),
                        static_cast<std::size_t>(game.serverHumans));
            if (ImGui::Button("+ ADD BOT", ImVec2(124.8f, 32.0f))) {
                ui.addBotRequested = true;
            }
            ImGui::SameLine();
            ImGui::BeginDisabled(game.serverBots == 0);
            if (ImGui::Button("- KICK BOT", ImVec2(124.8f, 32.0f)) && game.serverBots != 0) {
                ui.kickBotRequested = true;
            }
            ImGui::EndDisabled();
        }
        ImGui::Separator();
        // The checkbox writes ui.minimapVisible directly.
        ImGui::Checkbox("SHOW MINIMAP   [M]", &ui.minimapVisible);
        const ImVec2 size(260.0f, 36.0f);
        if (ImGui::Button("RESUME", size)) {
            ui.pauseMenuOpen = false;
        }
        if (ImGui::Button("SAVE GAME   [F5]", size)) {
            ui.saveRequested = true;
        }
        // Loading closes the pause menu, while saving leaves it open.
        if (ImGui::Button("LOAD GAME   [F9]", size)) {
            ui.loadRequested = true;
            ui.pauseMenuOpen = false;
        }
        if (ImGui::Button("MAIN MENU", size)) {
            ui.mainMenuOpen = true;
            ui.pauseMenuOpen = false;
        }
        if (ImGui::Button("EXIT GAME", size)) {
            endLoop(context);
        }
    }
    ImGui::End();
}

// Single-player builds draw one page; arena builds dispatch on ui.menuPage to setup, lobby or
// options, and anything else shows the arena main page.
void drawMainMenu(GameInterfaceContext& context) {
    const GameFrameBlock& game = context.frame->game;
    if (beginMenu(context, "##MainMenu", 0.96f)) {
        ImGui::SetWindowFontScale(1.2f);
        ui::plainText(titleOf(game));
        ImGui::SetWindowFontScale(1.0f);
        ui::dimText(subtitleOf(game));
        ImGui::Separator();
        if (!context.arenaMode) {
            drawSinglePlayerMenu(context);
        } else {
            switch (context.ui->menuPage) {
            case 1: drawArenaSetupPage(context); break;
            case 2: drawArenaLobbyPage(context); break;
            case 3: drawArenaOptionsPage(context); break;
            default: drawArenaMainPage(context); break;
            }
        }
    }
    ImGui::End();
}

} // namespace halvek
