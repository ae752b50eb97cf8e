// The constant table of the arena's 25 weapons that the buy menu lists and
// the game logic reads (prices, magazines, handling values, rewards).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace halvek {

enum class WeaponCategory : std::uint8_t { Pistols, Rifles, Snipers, MachineGuns, Shotguns, Grenades, Knife };
enum class WeaponSlot : std::uint8_t { Secondary, Primary, Grenade, Melee };

struct BuyMenuWeapon {
    std::uint64_t id;          // row number; sent as purchaseWeaponIndex
    std::string_view name;
    WeaponCategory category;
    WeaponSlot slot;
    std::uint16_t price;
    std::uint16_t magazine;
    std::uint16_t reserve;
    std::array<float, 10> stats;  // [0] rounds per minute, [1] damage per hit, [9] effective range in metres
    std::uint8_t automatic;
    std::uint8_t pellets;
    std::uint16_t reward;
    std::uint32_t reserved;    // zero
};

inline constexpr std::size_t kWeaponCount = 25;
extern const std::array<BuyMenuWeapon, kWeaponCount> weaponTable;

} // namespace halvek
