// Defaults shared by the game front-end's records.
#pragma once

namespace halvek {

// Public lobby server that the game interface offers until the player types
// another one. Seeds the input request, the interface state and the frame.
inline constexpr const char* kDefaultLobbyServerAddress = "127.0.0.1";

inline constexpr unsigned kDefaultLobbyPort = 27020;
inline constexpr unsigned kDefaultArenaLobbyPort = 27021;

} // namespace halvek
