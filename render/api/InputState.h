// One frame's input snapshot, built fresh by a run loop before each call of
// the frame callback. The fields between keyShift and leftClick (other than
// jumpPressed and escapePressed) are the game interface's requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/api/GameDefaults.h"

namespace halvek {

struct InputState {
    bool quit = false;
    // The window's close box or the desktop's quit (editor loop): the frame
    // decides whether the run ends, as it may first ask about unsaved work.
    bool closeRequested = false;
    bool keyW = false;
    bool keyS = false;
    bool keyA = false;
    bool keyD = false;
    bool keyShift = false;

    // Game request block (the editor loop leaves it at its defaults).
    bool crouch = false;
    bool leanLeft = false;
    bool leanRight = false;
    float moveAxisX = 0.0f;
    float moveAxisY = 0.0f;
    bool jumpPressed = false;
    bool firePressed = false;
    bool fireHeld = false;
    bool reloadPressed = false;
    std::int32_t weaponScroll = 0;
    bool usePressed = false;
    bool useHeld = false;
    bool escapePressed = false;
    bool menuOpen = false;
    bool saveRequested = false;
    bool loadRequested = false;
    bool restartRequested = false;
    bool singlePlayerRequested = false;
    bool hostPublicRequested = false;
    bool startMatchRequested = false;
    bool startMapRequested = false;
    bool voteCast = false;
    std::uint8_t voteMapIndex = 0;
    bool purchaseRequested = false;
    std::uint8_t purchaseWeaponIndex = 255;
    std::uint8_t botCount = 5;
    bool addBotRequested = false;
    bool kickBotRequested = false;
    bool chatSendRequested = false;
    bool chatMessageTeam = false;
    std::string chatMessage;
    std::uint8_t gameMode = 0;
    std::uint8_t mapIndex = 0;
    std::uint16_t matchMinutes = 10;
    std::uint8_t roundCount = 1;
    std::uint16_t scoreLimit = 30;
    bool scoreboardHeld = false;
    bool joinRequested = false;
    bool leaveLobbyRequested = false;
    bool readyRequested = false;
    bool coopMapChanged = false;
    std::uint8_t coopMapChoice = 1;
    std::string serverAddress = kDefaultLobbyServerAddress;
    std::uint16_t serverPort = kDefaultLobbyPort;
    std::string callsign = "Operator";
    bool audioApplyRequested = false;
    float masterVolume = 0.75f;
    float sfxVolume = 0.85f;
    float uiVolume = 0.7f;
    float ambienceVolume = 0.45f;
    float musicVolume = 0.32f;
    bool videoApplyRequested = false;
    std::uint32_t resolutionWidth = 1600;
    std::uint32_t resolutionHeight = 900;
    bool fullscreen = false;
    std::int32_t qualityPreset = 2;
    std::int32_t frameLimit = 60;
    bool vsync = false;
    bool dynamicResolution = true;
    bool rayTracingApplyRequested = false;
    bool rayTracingEnabled = false;
    std::int32_t rayTracingMode = 1;
    std::int32_t rayTracingQuality = 2;
    bool rtShadows = true;
    bool rtReflections = true;
    bool rtAmbientOcclusion = true;
    bool aiAudioApplyRequested = false;
    bool aiAudioEnabled = false;
    std::int32_t aiComputeBackend = 0;
    bool aiSfx = true;
    bool aiAmbience = true;
    bool aiMusic = true;

    bool leftClick = false;
    bool rightClick = false;
    float mouseX = 0.0f;
    float mouseY = 0.0f;
    float lookDeltaX = 0.0f;
    float lookDeltaY = 0.0f;
    std::vector<std::string> droppedFiles;
    std::int32_t windowWidth = 1280;
    std::int32_t windowHeight = 720;
    // Wall-clock seconds since the previous frame started, unclamped; 0 on a
    // loop's first frame, which has no previous one. The callback's own dt is
    // clamped for the simulation's sake.
    float realFrameSeconds = 0.0f;
};

} // namespace halvek
