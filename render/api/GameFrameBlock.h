// What the game wants shown in a frame: HUD values, lobby and match state,
// buy-menu state and the settings in force. It rides at the end of
// RenderFrame as the member `game`; only the game run loop reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "render/api/GameDefaults.h"

namespace halvek {

// One player's line of the scoreboard, carried in scoreboardRows.
struct ScoreboardRow {
    std::string name;
    std::string team;  // empty shows "-"
    std::uint32_t kills = 0;
    std::uint32_t deaths = 0;
    std::uint32_t score = 0;
    std::uint32_t ping = 0;  // milliseconds; 0 shows "LOCAL"
    bool isLocal = false;
};

// An axis-aligned rectangle given by its lower and upper X and Z corners, listed in minimapRects.
struct MinimapRect {
    float minX = 0.0f;
    float minZ = 0.0f;
    float maxX = 0.0f;
    float maxZ = 0.0f;
};

// A single point in X and Z with a small kind code, listed in minimapMarkers.
struct MinimapMarker {
    float x = 0.0f;
    float z = 0.0f;
    std::uint8_t kind = 0;
};

// Every member has a default, so a default-built block is complete before the game writes anything
// into it. The lobby address, port, callsign, co-op map and arena match fields start at the same
// values as their counterparts in InputState and GameUiState.
struct GameFrameBlock {
    bool hudVisible = false;
    std::string gameTitle;
    std::string gameSubtitle;
    std::string timerLabel;
    std::string qualityText;
    std::string rayTracingText;
    std::string aiAudioText;
    float drawDistance = 0.0f;  // metres, HUD stats line only
    std::string missionTitle;
    std::vector<std::string> missionLines;
    std::string interactionPrompt;
    std::string interactionTitle;
    float interactionProgress = -1.0f;
    float healthFraction = -1.0f;
    std::int32_t health = 0;
    std::int32_t maxHealth = 100;
    std::string timerText;
    float timerProgress = -1.0f;
    bool timerUrgent = false;
    bool missionComplete = false;
    std::string toastText;
    bool scoreboardAvailable = false;
    std::string scoreboardTitle;
    std::vector<ScoreboardRow> scoreboardRows;
    std::vector<std::string> killFeed;
    bool nextMapLoaded = false;
    bool mapRotationActive = false;
    bool minimapAvailable = false;
    std::string minimapTitle;
    std::array<float, 4> minimapBounds{0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 2> minimapPlayer{0.0f, 0.0f};
    std::vector<MinimapRect> minimapRects;
    std::vector<MinimapMarker> minimapMarkers;
    bool lobbyServiceOnline = false;
    // Starts as "OFFLINE", in step with lobbyServiceOnline starting false.
    std::string networkStatus = "OFFLINE";
    std::string lobbyServerAddress = kDefaultLobbyServerAddress;
    // Starts at kDefaultLobbyPort whatever the configuration, while makeGameUiState gives a
    // multiplayer configuration kDefaultArenaLobbyPort, 27021 rather than 27020.
    std::uint16_t lobbyServerPort = kDefaultLobbyPort;
    std::string callsign = "Operator";
    std::string lobbyError;
    bool lobbyFound = false;
    std::uint32_t lobbyNumber = 0;
    std::string lobbyName;
    std::string lobbyMapName;
    // Starts at 1, the same start value as coopMapChoice in GameUiState and InputState.
    std::uint8_t coopMapIndex = 1;
    std::uint32_t lobbyLeaderPlayer = 0;
    bool isLobbyLeader = false;
    std::uint64_t lobbyPlayerCount = 0;
    std::uint64_t lobbyReadyCount = 0;
    std::uint64_t lobbyMinPlayers = 2;
    std::uint64_t lobbyCapacity = 4;
    bool localReady = false;
    bool matchStarting = false;
    bool arenaLobbyKnown = false;
    std::uint8_t arenaGameMode = 0;
    std::uint8_t arenaMapIndex = 0;
    // The start values 10, 1 and 30 lie inside the ranges fillGameRequests clamps the matching
    // requests to: 1 to 60 minutes, 1 to 15 rounds and 1 to 500 score.
    std::uint16_t arenaMatchMinutes = 10;
    std::uint8_t arenaRounds = 1;
    std::uint16_t arenaScoreLimit = 30;
    bool mapVoteOpen = false;
    float mapVoteSecondsLeft = 0.0f;
    std::uint8_t nextMapIndex = 0;
    // Six counters, one for each vote index 0 to 5 that fillGameRequests lets voteMapIndex take.
    std::array<std::uint16_t, 6> mapVotes{0, 0, 0, 0, 0, 0};
    std::uint16_t mapVoteTotal = 0;
    bool buyAllowed = false;
    float buyTimeSeconds = 0.0f;
    std::uint32_t money = 0;
    // Starts at 255, the value fillGameRequests sends as purchaseWeaponIndex for any choice
    // outside 0 to 24.
    std::uint8_t primaryWeapon = 255;
    std::uint8_t secondaryWeapon = 0;
    bool ownsHeGrenade = false;
    bool ownsSmoke = false;
    bool ownsFlashbang = false;
    float flashIntensity = 0.0f;
    bool botControlsVisible = false;
    std::uint64_t serverBots = 0;
    std::uint64_t serverHumans = 0;
    bool chatVisible = false;
    std::vector<std::string> chatLines;
    std::vector<std::string> lobbyPlayerNames;
    // From here to aiMusic the settings start at the same values as the fields of the same names
    // in GameUiState and InputState. makeGameUiState still replaces GameUiState's vsync with the
    // configuration's.
    float masterVolume = 0.75f;
    float sfxVolume = 0.85f;
    float uiVolume = 0.7f;
    float ambienceVolume = 0.45f;
    float musicVolume = 0.32f;
    std::uint32_t resolutionWidth = 1600;
    std::uint32_t resolutionHeight = 900;
    bool fullscreen = false;
    std::int32_t qualityPreset = 2;
    std::int32_t frameLimit = 60;
    bool vsync = false;
    bool dynamicResolution = true;  // the game's video setting, not the draw's switch
    bool rayTracingEnabled = false;
    std::int32_t rayTracingMode = 1;
    std::int32_t rayTracingQuality = 2;
    bool rtShadows = true;
    bool rtReflections = true;
    bool rtAmbientOcclusion = true;
    bool hardwareRtAvailable = false;
    bool softwareGpuRtAvailable = false;
    bool softwareCpuRtAvailable = true;
    std::string rayTracingStatus;
    bool aiAudioEnabled = false;
    std::int32_t aiComputeBackend = 0;
    bool aiSfx = true;
    bool aiAmbience = true;
    bool aiMusic = true;
    bool npuDetected = false;
    bool npuBackendReady = false;
    std::string npuName;
    std::string npuBackendText;
};

} // namespace halvek
