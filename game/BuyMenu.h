// The arena buy menu: money, buy time and one button list per weapon
// category; pressing an affordable weapon raises a purchase request.
#pragma once

#include <cstdint>

#include "game/WeaponTable.h"
#include "render/api/RenderFrame.h"

namespace halvek {

struct BuyMenuBindings {
    const RenderFrame* frame = nullptr;
    bool* purchaseRequested = nullptr;
    std::int32_t* purchaseWeaponIndex = nullptr;
};

struct BuyMenuRowState {
    bool owned = false;
    bool enabled = false;
};

// Whether the player owns the row's weapon and may press it now.
BuyMenuRowState buyMenuRowState(const BuyMenuWeapon& weapon, const GameFrameBlock& game);

void drawBuyMenuCategory(const BuyMenuBindings& bindings, const char* header, std::uint8_t category);

} // namespace halvek
