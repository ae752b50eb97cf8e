// One question for the AI runtime and the kind of answer wanted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvek::ai {

// Stored as an unsigned 32-bit value; every value other than the named ones
// behaves exactly like General.
enum class AiRole : std::uint32_t {
    Npc = 0,
    Commands = 1,
    General = 2,
    Short = 3,
    ChatFilter = 4,
    AntiCheat = 5,
};

struct AiRequest {
    std::string message;                       // the player's question; must not be empty
    std::vector<std::string> facts;            // binding facts of the game world
    std::vector<std::string> allowedCommands;  // commands the answer may name, with their slash
    std::vector<std::string> toolResults;      // exact values from tools
    std::string persona;                       // the character's role or personality
    AiRole role = AiRole::General;
    std::size_t maxTokens = 256;               // token limit of every attempt
};

} // namespace halvek::ai
