// Buy menu window and its category lists.
#include "game/BuyMenu.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "game/GameInterface.h"
#include "game/UiText.h"

namespace halvek {

// Ownership comes from the equipped weapon for the primary and secondary slots and from per-item
// flags otherwise; a row is buyable only when not owned, affordable and not in the melee slot.
BuyMenuRowState buyMenuRowState(const BuyMenuWeapon& weapon, const GameFrameBlock& game) {
    BuyMenuRowState state;
    switch (weapon.slot) {
    case WeaponSlot::Primary: state.owned = game.primaryWeapon == weapon.id; break;
    case WeaponSlot::Secondary: state.owned = game.secondaryWeapon == weapon.id; break;
    default:
        // Outside the two weapon slots, ids 21 to 23 read their ownership flags, 24 always counts
        // as owned and any other id never does.
        switch (weapon.id) {
        case 21: state.owned = game.ownsHeGrenade; break;
        case 22: state.owned = game.ownsSmoke; break;
        case 23: state.owned = game.ownsFlashbang; break;
        case 24: state.owned = true; break;
        default: state.owned = false; break;
        }
        break;
    }
    // Money equal to the price is enough.
    state.enabled = !state.owned && game.money >= weapon.price && weapon.slot != WeaponSlot::Melee;
    return state;
}

void drawBuyMenuCategory(const BuyMenuBindings& bindings, const char* header, std::uint8_t category) {
    // A collapsed header draws no rows; it starts open.
    if (!ImGui::CollapsingHeader(header, ImGuiTreeNodeFlags_DefaultOpen)) {
        return;
    }
    const GameFrameBlock& game = bindings.frame->game;
    int count = 0;
    for (const BuyMenuWeapon& weapon : weaponTable) {
        // Each category call walks the whole weapon table, so rows keep table order within the
        // category.
        if (static_cast<std::uint8_t>(weapon.category) != category) {
            continue;
        }
        const BuyMenuRowState state = buyMenuRowState(weapon, game);
        std::string text(weapon.name);
        text += '\n';
        if (state.owned) {
            text += "OWNED";
        } else {
            text += '$';
            text += std::to_string(weapon.price);
        }
        // The weapon id scopes the button so rows with the same label text stay distinct.
        ImGui::PushID(static_cast<int>(weapon.id));
        ImGui::BeginDisabled(!state.enabled);
        // The press counts only for an enabled row; it sets the request flag and the weapon id for
        // the caller to act on.
        if (ImGui::Button(text.c_str(), ImVec2(165.0f, 54.0f)) && state.enabled) {
            *bindings.purchaseRequested = true;
            *bindings.purchaseWeaponIndex = static_cast<std::int32_t>(weapon.id);
        }
        ImGui::EndDisabled();
        ImGui::PopID();
        ++count;
        // Five buttons per row: SameLine is skipped after every fifth.
        if (count % 5 != 0) {
            ImGui::SameLine();
        }
    }
}

void drawBuyMenu(GameInterfaceContext& context) {
    const GameFrameBlock& game = context.frame->game;
    GameUiState& ui = *context.ui;
    const float w = context.displayWidth;
    const float h = context.displayHeight;
    ImGui::SetNextWindowBgAlpha(0.97f);
    ImGui::SetNextWindowPos(ImVec2(w * 0.5f, h * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A fixed, centred window of 88% by 86% of the display, capped at 980 by 720; ImGuiCond_Always
    // reapplies it every frame.
    ImGui::SetNextWindowSize(ImVec2(std::min(w * 0.88f, 980.0f), std::min(h * 0.86f, 720.0f)), ImGuiCond_Always);
    if (ImGui::Begin("S&D BUY MENU  [B / ESC]", nullptr,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse)) {
        ImGui::SetWindowFontScale(1.08f);
        ImGui::Text("MONEY  $%u", game.money);
        ImGui::SameLine();
        // A negative buy time shows as 0.0.
        ImGui::TextDisabled("BUY TIME %.1f s", static_cast<double>(std::max(game.buyTimeSeconds, 0.0f)));
        ImGui::Separator();
        // Purchases are recorded in the UI state for the caller to act on.
        BuyMenuBindings bindings{context.frame, &ui.purchaseRequested, &ui.purchaseWeaponIndex};
        drawBuyMenuCategory(bindings, "PISTOLS // 5", 0);
        drawBuyMenuCategory(bindings, "RIFLES // 5", 1);
        drawBuyMenuCategory(bindings, "SNIPERS // 5", 2);
        drawBuyMenuCategory(bindings, "MACHINE GUNS // 3", 3);
        drawBuyMenuCategory(bindings, "SHOTGUNS // 3", 4);
        drawBuyMenuCategory(bindings, "GRENADES", 5);
        drawBuyMenuCategory(bindings, "KNIFE", 6);
        ImGui::Separator();
        ImGui::TextDisabled("Purchase is server-authoritative and allowed only during buy time in your spawn zone.");
        if (ImGui::Button("CLOSE [B]", ImVec2(180.0f, 36.0f))) {
            // The window has no close box, since Begin gets no open flag; this button is how it
            // clears buyMenuOpen.
            ui.buyMenuOpen = false;
        }
        ImGui::SetWindowFontScale(1.0f);
    }
    // End runs whether or not Begin returned true, as ImGui requires.
    ImGui::End();
}

} // namespace halvek
