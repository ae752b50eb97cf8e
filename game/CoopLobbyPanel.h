// The co-op multiplayer block of the menus: lobby search, the found lobby,
// map choice, ready and leave. It turns clicks into requests only.
#pragma once

#include <array>
#include <cstdint>

#include "render/api/RenderFrame.h"

namespace halvek {

struct CoopLobbyPanelBindings {
    const RenderFrame* frame = nullptr;
    std::uint8_t* coopMapChoice = nullptr;
    bool* coopMapChanged = nullptr;
    bool* readyRequested = nullptr;
    bool* leaveLobbyRequested = nullptr;
    std::array<char, 64>* callsign = nullptr;
    bool* joinRequested = nullptr;
    std::array<char, 128>* serverAddress = nullptr;
    std::int32_t* serverPort = nullptr;
    bool arenaMode = false;  // only the footer's default port depends on it
};

inline constexpr const char* kCoopMapNames[2] = {"Service Junction // Prototype",
                                                 "Blacksite Kappa // Freight Deck"};
inline constexpr unsigned kLobbyProtocolVersion = 9;

void drawCoopLobbyPanel(const CoopLobbyPanelBindings& bindings, const char* idSuffix, float itemWidth,
                        float buttonWidth);

} // namespace halvek
