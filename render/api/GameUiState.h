// The game interface's memory across frames (open menus, typed text, settings
// being edited) and the per-frame copy of its requests into InputState.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "render/api/InputState.h"
#include "render/api/RenderBackendConfig.h"

namespace halvek {

struct GameUiState {
    bool pauseMenuOpen = false;
    bool mainMenuOpen = false;
    bool completionScreenOpen = false;
    bool buyMenuOpen = false;
    bool chatOpen = false;
    bool chatTeamChannel = false;
    bool chatFocusPending = false;
    bool minimapVisible = false;
    bool mouseCaptured = true;
    bool matchStartingSeen = false;
    std::int32_t menuPage = 0;    // 0 main, 1 match setup, 2 lobby, 3 options
    std::int32_t optionsTab = 0;  // 0 video, 1 audio, 2 gameplay
    std::int32_t voteMapIndex = 0;
    std::int32_t purchaseWeaponIndex = 255;
    std::int32_t botCount = 5;
    std::int32_t gameMode = 0;
    std::int32_t mapIndex = 0;
    std::int32_t matchMinutes = 10;
    std::int32_t roundCount = 1;
    std::int32_t scoreLimit = 30;
    std::array<char, 128> serverAddress{};
    std::array<char, 64> callsign{};
    std::int32_t serverPort = kDefaultLobbyPort;
    std::array<char, 192> chatInput{};
    std::string chatMessage;
    bool chatMessageTeam = false;
    std::uint8_t coopMapChoice = 1;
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
    bool dynamicResolution = true;
    bool rayTracingEnabled = false;
    std::int32_t rayTracingMode = 1;
    std::int32_t rayTracingQuality = 2;
    bool rtShadows = true;
    bool rtReflections = true;
    bool rtAmbientOcclusion = true;
    bool aiAudioEnabled = false;
    std::int32_t aiComputeBackend = 0;
    bool aiSfx = true;
    bool aiAmbience = true;
    bool aiMusic = true;
    bool portrait = false;  // recomputed each frame

    // One-frame requests raised by the interface.
    bool saveRequested = false;
    bool loadRequested = false;
    bool restartRequested = false;
    bool singlePlayerRequested = false;
    bool hostPublicRequested = false;
    bool startMatchRequested = false;
    bool startMapRequested = false;
    bool voteCast = false;
    bool purchaseRequested = false;
    bool addBotRequested = false;
    bool kickBotRequested = false;
    bool chatSendRequested = false;
    bool joinRequested = false;
    bool leaveLobbyRequested = false;
    bool readyRequested = false;
    bool coopMapChanged = false;
    bool audioApplyRequested = false;
    bool videoApplyRequested = false;
    bool rayTracingApplyRequested = false;
    bool aiAudioApplyRequested = false;

    GameUiState();
};

// Start values of a game loop: main menu, vertical sync and the default port
// follow the backend's configuration.
GameUiState makeGameUiState(const RenderBackendConfig& config);

// Copies text into a fixed buffer, cut to fit and always NUL-terminated.
template <std::size_t N>
void copyToTextBuffer(std::array<char, N>& buffer, const std::string& text) {
    buffer.fill('\0');
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(buffer.data(), length);
}

// Sets every request field of `input` from `ui` (with the clamps), then
// clears the pulses of `ui`, its pending purchase and its sent chat line.
void fillGameRequests(GameUiState& ui, InputState& input);

} // namespace halvek
