// The per-frame copy of the game interface's requests into InputState:
// clamps, text cut at the first NUL and one-frame pulses.
#include <gtest/gtest.h>

#include "render/api/GameUiState.h"

namespace halvek {
namespace {

// Each call starts from a fresh default InputState, so a check sees only what fillGameRequests
// copied in from the interface state; the interface state itself may be changed by the call, as
// the pulse and purchase tests below show.
InputState fill(GameUiState& ui) {
    InputState input;
    fillGameRequests(ui, input);
    return input;
}

// Each row writes one value outside its range into a default GameUiState, fills, and reads the
// field back as an int. For example, port 0 comes out as 1 and port 70000 as 65535, while a weapon
// index of 24 passes unchanged but 25 or -1 becomes 255, the value a default InputState also holds
// for the purchase index.
TEST(GameRequestFill, NumbersAreClampedIntoTheirRanges) {
    struct Case {
        const char* what;
        void (*set)(GameUiState&);
        int (*get)(const InputState&);
        int expected;
    };
    const Case cases[] = {
        {"port 0", [](GameUiState& u) { u.serverPort = 0; }, [](const InputState& i) { return int(i.serverPort); }, 1},
        {"port 70000", [](GameUiState& u) { u.serverPort = 70000; }, [](const InputState& i) { return int(i.serverPort); }, 65535},
        {"vote 9", [](GameUiState& u) { u.voteMapIndex = 9; }, [](const InputState& i) { return int(i.voteMapIndex); }, 5},
        {"vote -1", [](GameUiState& u) { u.voteMapIndex = -1; }, [](const InputState& i) { return int(i.voteMapIndex); }, 0},
        {"bots 40", [](GameUiState& u) { u.botCount = 40; }, [](const InputState& i) { return int(i.botCount); }, 15},
        {"mode 4", [](GameUiState& u) { u.gameMode = 4; }, [](const InputState& i) { return int(i.gameMode); }, 3},
        {"map 6", [](GameUiState& u) { u.mapIndex = 6; }, [](const InputState& i) { return int(i.mapIndex); }, 5},
        {"minutes 0", [](GameUiState& u) { u.matchMinutes = 0; }, [](const InputState& i) { return int(i.matchMinutes); }, 1},
        {"minutes 61", [](GameUiState& u) { u.matchMinutes = 61; }, [](const InputState& i) { return int(i.matchMinutes); }, 60},
        {"rounds 16", [](GameUiState& u) { u.roundCount = 16; }, [](const InputState& i) { return int(i.roundCount); }, 15},
        {"score 0", [](GameUiState& u) { u.scoreLimit = 0; }, [](const InputState& i) { return int(i.scoreLimit); }, 1},
        {"score 501", [](GameUiState& u) { u.scoreLimit = 501; }, [](const InputState& i) { return int(i.scoreLimit); }, 500},
        {"weapon 24", [](GameUiState& u) { u.purchaseWeaponIndex = 24; }, [](const InputState& i) { return int(i.purchaseWeaponIndex); }, 24},
        {"weapon 25", [](GameUiState& u) { u.purchaseWeaponIndex = 25; }, [](const InputState& i) { return int(i.purchaseWeaponIndex); }, 255},
        {"weapon -1", [](GameUiState& u) { u.purchaseWeaponIndex = -1; }, [](const InputState& i) { return int(i.purchaseWeaponIndex); }, 255},
    };
    // A new GameUiState per row keeps one row's write from reaching the next row's fill.
    for (const Case& c : cases) {
        GameUiState ui;
        c.set(ui);
        EXPECT_EQ(c.get(fill(ui)), c.expected) << c.what;
    }
}

// An index past the weapon rows is turned into 255 in both records, the interface state included,
// while the purchase pulse still goes through; the game therefore sees a purchase request that
// names no weapon.
TEST(GameRequestFill, PurchaseOutsideTheRowsArrivesAsNoneWithItsPulse) {
    GameUiState ui;
    ui.purchaseRequested = true;
    ui.purchaseWeaponIndex = 30;
    const InputState input = fill(ui);
    EXPECT_TRUE(input.purchaseRequested);
    EXPECT_EQ(input.purchaseWeaponIndex, 255);
    EXPECT_EQ(ui.purchaseWeaponIndex, 255);
}

// A pulse is copied as true once and then cleared in the interface state, so the second fill with
// no new request reads false. The chat text is cleared along with its send pulse, but the team
// flag is a setting and survives.
TEST(GameRequestFill, PulsesLastExactlyOneFrame) {
    GameUiState ui;
    // Frame N: the interface raises requests.
    ui.saveRequested = true;
    ui.videoApplyRequested = true;
    ui.aiAudioApplyRequested = true;
    ui.coopMapChanged = true;
    ui.chatSendRequested = true;
    ui.chatMessage = "hello";
    ui.chatMessageTeam = true;

    const InputState next = fill(ui);  // frame N+1
    EXPECT_TRUE(next.saveRequested);
    EXPECT_TRUE(next.videoApplyRequested);
    EXPECT_TRUE(next.aiAudioApplyRequested);
    EXPECT_TRUE(next.coopMapChanged);
    EXPECT_TRUE(next.chatSendRequested);
    EXPECT_EQ(next.chatMessage, "hello");
    EXPECT_TRUE(next.chatMessageTeam);

    const InputState after = fill(ui);  // frame N+2
    EXPECT_FALSE(after.saveRequested);
    EXPECT_FALSE(after.videoApplyRequested);
    EXPECT_FALSE(after.aiAudioApplyRequested);
    EXPECT_FALSE(after.coopMapChanged);
    EXPECT_FALSE(after.chatSendRequested);
    EXPECT_EQ(after.chatMessage, "");
    EXPECT_TRUE(after.chatMessageTeam);  // the channel keeps its value
}

// The callsign array holds a byte after its NUL; only "A" may come through, so the copy must stop
// at the first NUL rather than take the whole array.
TEST(GameRequestFill, TextsStopAtTheirFirstNulAndSettingsCarryOver) {
    GameUiState ui;
    copyToTextBuffer(ui.serverAddress, "10.0.0.7");
    ui.callsign = {};
    ui.callsign[0] = 'A';
    ui.callsign[1] = '\0';
    ui.callsign[2] = 'B';
    ui.masterVolume = 0.1f;
    ui.resolutionWidth = 2560;
    ui.rayTracingMode = 3;
    ui.aiMusic = false;
    const InputState input = fill(ui);
    EXPECT_EQ(input.serverAddress, "10.0.0.7");
    EXPECT_EQ(input.callsign, "A");
    EXPECT_FLOAT_EQ(input.masterVolume, 0.1f);
    EXPECT_EQ(input.resolutionWidth, 2560u);
    EXPECT_EQ(input.rayTracingMode, 3);
    EXPECT_FALSE(input.aiMusic);
    // Settings are not pulses: they stay in the interface state.
    EXPECT_FLOAT_EQ(fill(ui).masterVolume, 0.1f);
}

// With no NUL anywhere in the 64-byte callsign array, the copy stops at the array's end and yields
// all 64 characters.
TEST(GameRequestFill, ABufferWithoutNulIsReadToItsEnd) {
    GameUiState ui;
    ui.callsign.fill('x');
    EXPECT_EQ(fill(ui).callsign, std::string(64, 'x'));
}

// 100 characters into the 64-byte buffer leave room for 63 plus the closing NUL, so the filled
// string is 63 long.
TEST(GameRequestFill, LongTextIsCutToFitItsBuffer) {
    GameUiState ui;
    copyToTextBuffer(ui.callsign, std::string(100, 'c'));
    EXPECT_EQ(fill(ui).callsign, std::string(63, 'c'));
}

} // namespace
} // namespace halvek
