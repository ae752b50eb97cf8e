// Start values of the game interface state and the per-frame request fill.
#include "render/api/GameUiState.h"

#include <algorithm>
#include <cstring>

namespace halvek {

namespace {

// Reads a fixed char buffer as text. The length runs to the first NUL within `capacity`, or is the
// whole capacity when there is none, so the read never passes the buffer's end. For "abc" followed
// by NULs in a 128-byte buffer, the result is "abc" with length 3.
std::string textUpToNul(const char* data, std::size_t capacity) {
    const void* nul = std::memchr(data, '\0', capacity);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : capacity;
    return std::string(data, length);
}

// Clamps while the value is still a signed 32-bit int and narrows only afterwards, so an
// out-of-range value lands on a bound instead of wrapping. A botCount of 300 becomes 15 (narrowing
// first would give 44), and -3 becomes 0.
template <typename T>
T clampTo(std::int32_t value, std::int32_t low, std::int32_t high) {
    return static_cast<T>(std::clamp(value, low, high));
}

} // namespace

// Fills the two text buffers with the address and callsign that InputState and GameFrameBlock also
// start with, so the first fillGameRequests sends those same strings.
GameUiState::GameUiState() {
    copyToTextBuffer(serverAddress, kDefaultLobbyServerAddress);
    copyToTextBuffer(callsign, "Operator");
}

// Only three fields follow the configuration; the rest keep the constructor's and the members'
// defaults. A multiplayer configuration starts on kDefaultArenaLobbyPort (27021), any other on
// kDefaultLobbyPort (27020).
GameUiState makeGameUiState(const RenderBackendConfig& config) {
    GameUiState ui;
    ui.mainMenuOpen = config.startInMainMenu;
    ui.vsync = config.vsync;
    ui.serverPort = config.multiplayer ? static_cast<std::int32_t>(kDefaultArenaLobbyPort)
                                       : static_cast<std::int32_t>(kDefaultLobbyPort);
    return ui;
}

// Copies first and clears afterwards, so each raised request appears in exactly one InputState. A
// second call with no new interface action passes every request flag as false, while the settings
// values repeat unchanged.
void fillGameRequests(GameUiState& ui, InputState& input) {
    input.saveRequested = ui.saveRequested;
    input.loadRequested = ui.loadRequested;
    input.restartRequested = ui.restartRequested;
    input.singlePlayerRequested = ui.singlePlayerRequested;
    input.hostPublicRequested = ui.hostPublicRequested;
    input.startMatchRequested = ui.startMatchRequested;
    input.startMapRequested = ui.startMapRequested;
    input.voteCast = ui.voteCast;
    input.voteMapIndex = clampTo<std::uint8_t>(ui.voteMapIndex, 0, 5);
    input.purchaseRequested = ui.purchaseRequested;
    // Unlike the other indices this one is not clamped: any value outside 0 to 24 becomes 255, so
    // -1 and 30 both send 255 rather than index 0 or 24.
    input.purchaseWeaponIndex = (ui.purchaseWeaponIndex >= 0 && ui.purchaseWeaponIndex <= 24)
                                    ? static_cast<std::uint8_t>(ui.purchaseWeaponIndex)
                                    : std::uint8_t{255};
    input.botCount = clampTo<std::uint8_t>(ui.botCount, 0, 15);
    input.addBotRequested = ui.addBotRequested;
    input.kickBotRequested = ui.kickBotRequested;
    input.chatSendRequested = ui.chatSendRequested;
    input.chatMessageTeam = ui.chatMessageTeam;
    input.chatMessage = ui.chatMessage;
    input.gameMode = clampTo<std::uint8_t>(ui.gameMode, 0, 3);
    input.mapIndex = clampTo<std::uint8_t>(ui.mapIndex, 0, 5);
    input.matchMinutes = clampTo<std::uint16_t>(ui.matchMinutes, 1, 60);
    input.roundCount = clampTo<std::uint8_t>(ui.roundCount, 1, 15);
    input.scoreLimit = clampTo<std::uint16_t>(ui.scoreLimit, 1, 500);
    input.joinRequested = ui.joinRequested;
    input.leaveLobbyRequested = ui.leaveLobbyRequested;
    input.readyRequested = ui.readyRequested;
    input.coopMapChanged = ui.coopMapChanged;
    input.coopMapChoice = ui.coopMapChoice;
    input.serverAddress = textUpToNul(ui.serverAddress.data(), ui.serverAddress.size());
    // A port of 0 is sent as 1 and one above 65535 as 65535, so the value fits uint16 and is never
    // 0.
    input.serverPort = clampTo<std::uint16_t>(ui.serverPort, 1, 65535);
    input.callsign = textUpToNul(ui.callsign.data(), ui.callsign.size());
    input.audioApplyRequested = ui.audioApplyRequested;
    // Volumes, resolution, quality and the ray tracing and AI audio choices pass through without
    // any clamp.
    input.masterVolume = ui.masterVolume;
    input.sfxVolume = ui.sfxVolume;
    input.uiVolume = ui.uiVolume;
    input.ambienceVolume = ui.ambienceVolume;
    input.musicVolume = ui.musicVolume;
    input.videoApplyRequested = ui.videoApplyRequested;
    input.resolutionWidth = ui.resolutionWidth;
    input.resolutionHeight = ui.resolutionHeight;
    input.fullscreen = ui.fullscreen;
    input.qualityPreset = ui.qualityPreset;
    input.frameLimit = ui.frameLimit;
    input.vsync = ui.vsync;
    input.dynamicResolution = ui.dynamicResolution;
    input.rayTracingApplyRequested = ui.rayTracingApplyRequested;
    input.rayTracingEnabled = ui.rayTracingEnabled;
    input.rayTracingMode = ui.rayTracingMode;
    input.rayTracingQuality = ui.rayTracingQuality;
    input.rtShadows = ui.rtShadows;
    input.rtReflections = ui.rtReflections;
    input.rtAmbientOcclusion = ui.rtAmbientOcclusion;
    input.aiAudioApplyRequested = ui.aiAudioApplyRequested;
    input.aiAudioEnabled = ui.aiAudioEnabled;
    input.aiComputeBackend = ui.aiComputeBackend;
    input.aiSfx = ui.aiSfx;
    input.aiAmbience = ui.aiAmbience;
    input.aiMusic = ui.aiMusic;

    // Only the one-frame flags are cleared; edited settings and selections stay, so the interface
    // keeps showing them.
    ui.saveRequested = false;
    ui.loadRequested = false;
    ui.restartRequested = false;
    ui.singlePlayerRequested = false;
    ui.hostPublicRequested = false;
    ui.startMatchRequested = false;
    ui.startMapRequested = false;
    ui.voteCast = false;
    ui.purchaseRequested = false;
    ui.addBotRequested = false;
    ui.kickBotRequested = false;
    ui.chatSendRequested = false;
    ui.joinRequested = false;
    ui.leaveLobbyRequested = false;
    ui.readyRequested = false;
    ui.coopMapChanged = false;
    ui.audioApplyRequested = false;
    ui.videoApplyRequested = false;
    ui.rayTracingApplyRequested = false;
    ui.aiAudioApplyRequested = false;
    ui.purchaseWeaponIndex = 255;
    // Empties the sent line so a later call does not send it again; the typed chatInput buffer is
    // left as it is.
    ui.chatMessage.clear();
}

} // namespace halvek
