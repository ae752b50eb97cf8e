// The game run loop over fake seams: frame time, pause, Escape and chat keys,
// pulses, mouse capture, frame cap, window title and the result codes.
#include <gtest/gtest.h>

#include "game/GameLoop.h"
#include "tests/game/FakeSeams.h"

namespace halvek {
namespace {

using test::FakePlatform;
using test::FakeRenderer;
using test::itemId;
using test::pressNextFrame;

// The fake clock counts nanoseconds, so times here are written as multiples of this.
constexpr std::uint64_t kMs = 1'000'000ull;

// One entry per callback: the dt it received and a copy of the input state taken during the call.
struct Seen {
    float dt = 0.0f;
    InputState input;
};

// Runs the loop; the callback records what it saw and lets `fill` shape the
// frame (and act on the fakes). The loop stops after `frames` callbacks.
struct GameLoopFixture : ::testing::Test {
    FakePlatform platform;
    FakeRenderer renderer;
    RenderBackendConfig config;
    std::vector<Seen> seen;
    std::function<void(int frame, RenderFrame&)> fill;
    std::uint64_t frameCost = 0;  // clock advance inside each callback
    // Number of callbacks in a run; the callback numbered frames returns false.
    int frames = 100;

    // Starts with no frame cap; the cap test sets 60 itself.
    GameLoopFixture() { config.frameRateLimit = 0; }

    int run() {
        return runGameLoop(config, platform, renderer, [&](float dt, const InputState& input, RenderFrame& frame) {
            // index is the count of earlier callbacks, so the first gets 0; with frames = 5, index
            // 4 returns false and seen ends with five entries.
            const int index = static_cast<int>(seen.size());
            seen.push_back({dt, input});
            // Moving the clock inside the callback makes frameCost count as time spent on the
            // frame; with the 60 Hz cap and a 5 ms cost the loop sleeps 16'666'666 − 5'000'000 ns.
            platform.now += frameCost;
            if (fill) {
                fill(index, frame);
            }
            return index + 1 < frames;
        });
    }
    // beforeFrame fires from windowSizeInPixels with the platform's own counter, which starts at
    // -1 and is raised first, so the first frame is 0; tests that run twice reset platform.frame.
    void onFrame(std::function<void(int)> hook) { platform.beforeFrame = std::move(hook); }
};

TEST_F(GameLoopFixture, RefusesWithoutBackendOrCallback) {
    renderer.ready = false;
    // ready = false makes the loop return before any callback.
    EXPECT_EQ(run(), kGameLoopNotReady);
    renderer.ready = true;
    // An empty callback is refused as well, and neither case captures the mouse or waits for the
    // GPU.
    EXPECT_EQ(runGameLoop(config, platform, renderer, FrameCallback{}), kGameLoopNotReady);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(platform.captureCalls.empty());
    EXPECT_EQ(renderer.waitIdleCalls, 0);
}

TEST_F(GameLoopFixture, FrameTimeIsClampedAndPauseGivesZero) {
    frames = 5;
    // Frame 0 starts with no time passed; frame 1 after 300 ms; the others
    // after 10 ms; frames 3 and 4 with the pause menu open.
    fill = [&](int index, RenderFrame&) { platform.now += (index == 0 ? 300 : 10) * kMs; };
    onFrame([&](int frame) {
        if (frame == 3) {
            platform.press(GameKey::Escape);
        }
    });
    EXPECT_EQ(run(), kGameLoopDone);
    ASSERT_EQ(seen.size(), 5u);
    // Traced: frame 0 sees 0.0001 though no time passed, frame 1 comes 300 ms later and is clamped
    // to 0.05, frame 2 gets its 10 ms, and frame 3's Escape opens the pause menu in that same
    // frame, so its dt is already 0.
    EXPECT_FLOAT_EQ(seen[0].dt, 0.0001f);
    EXPECT_FLOAT_EQ(seen[1].dt, 0.05f);
    EXPECT_FLOAT_EQ(seen[2].dt, 0.01f);
    EXPECT_EQ(seen[3].dt, 0.0f);
    EXPECT_TRUE(seen[3].input.escapePressed);
    EXPECT_TRUE(seen[3].input.menuOpen);
    EXPECT_EQ(seen[4].dt, 0.0f);
    // The single waitIdle comes from the normal stop after five callbacks.
    EXPECT_EQ(renderer.waitIdleCalls, 1);
    EXPECT_EQ(platform.captureCalls, (std::vector<bool>{true, false}));  // captured, released by the menu
}

TEST_F(GameLoopFixture, CompletionScreenPausesOnlyOutsideArena) {
    // Both modes share the fixture, so seen and the platform's frame count are reset each pass.
    for (const bool arena : {false, true}) {
        seen.clear();
        config.multiplayer = arena;
        frames = 3;
        platform.frame = -1;
        // This 20 ms cost per callback is what the arena pass sees as dt 0.02.
        frameCost = 20 * kMs;
        // missionComplete is set in every callback; the screen it opens first shows in callback 1.
        fill = [](int, RenderFrame& frame) { frame.game.missionComplete = true; };
        EXPECT_EQ(run(), kGameLoopDone);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_FALSE(seen[0].input.menuOpen) << "the screen opens after the first callback";
        EXPECT_FLOAT_EQ(seen[1].dt, arena ? 0.02f : 0.0f) << "arena " << arena;
        EXPECT_TRUE(seen[1].input.menuOpen);
    }
}

TEST_F(GameLoopFixture, EscapeRules) {
    // Each case runs on fresh fakes: setup acts at platform frame 1 and shows in inputs[1], escape
    // acts at frame 2 and shows in inputs[2], and inputs[3] checks that the menu state holds.
    struct Case {
        const char* name;
        bool arena;
        bool startInMainMenu;
        std::function<void(FakePlatform&)> setup;  // frame 1
        bool setupOpens;
        std::function<void(FakePlatform&)> escape; // frame 2
        bool seesEscape;
        bool menuOpenAfter;
    };
    // In order: B opens the arena buy menu and Escape only closes it; starting in the main menu,
    // AcBack closes it, reaches the game as escapePressed and opens no pause menu; Return opens
    // the arena chat and Escape only closes it; a repeated Escape is dropped.
    const Case cases[] = {
        {"buy menu closes alone", true, false, [](FakePlatform& p) { p.press(GameKey::B); }, true,
         [](FakePlatform& p) { p.press(GameKey::Escape); }, false, false},
        {"main menu closes and pause stays shut", false, true, [](FakePlatform&) {}, true,
         [](FakePlatform& p) { p.press(GameKey::AcBack); }, true, false},
        {"chat closes alone", true, false, [](FakePlatform& p) { p.press(GameKey::Return); }, true,
         [](FakePlatform& p) { p.press(GameKey::Escape); }, false, false},
        {"repeated key is ignored", false, false, [](FakePlatform&) {}, false,
         [](FakePlatform& p) {
             GameEvent e;
             e.kind = GameEvent::Kind::KeyDown;
             e.key = GameKey::Escape;
             // With repeat set the key-down counts for nothing: no escapePressed and no menu.
             e.repeat = true;
             p.events.push_back(e);
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform p;
        FakeRenderer r;
        RenderBackendConfig cfg;
        cfg.frameRateLimit = 0;
        cfg.multiplayer = c.arena;
        cfg.startInMainMenu = c.startInMainMenu;
        std::vector<InputState> inputs;
        // beforeFrame belongs to p and captures it by reference, so it queues on the same platform
        // the loop polls.
        p.beforeFrame = [&](int frame) {
            if (frame == 1) {
                c.setup(p);
            } else if (frame == 2) {
                c.escape(p);
            }
        };
        runGameLoop(cfg, p, r, [&](float, const InputState& input, RenderFrame& frame) {
            inputs.push_back(input);
            // Allowing buying in every callback lets B open the buy menu.
            frame.game.buyAllowed = true;
            // Returns false on the fourth callback, leaving exactly four inputs.
            return inputs.size() < 4;
        });
        ASSERT_EQ(inputs.size(), 4u);
        EXPECT_EQ(inputs[1].menuOpen, c.setupOpens);
        EXPECT_EQ(inputs[2].escapePressed, c.seesEscape);
        EXPECT_EQ(inputs[2].menuOpen, c.menuOpenAfter);
        EXPECT_EQ(inputs[3].menuOpen, c.menuOpenAfter);
    }
}

TEST_F(GameLoopFixture, EscapeLeavesTheCompletionScreenAlone) {
    frames = 3;
    // Escape at frame 1 reaches the game as escapePressed, but the completion screen keeps dt at 0
    // and no pause menu joins it in draw 1.
    onFrame([&](int frame) {
        if (frame == 1) {
            platform.press(GameKey::Escape);
        }
    });
    fill = [](int, RenderFrame& frame) { frame.game.missionComplete = true; };
    run();
    EXPECT_TRUE(seen[1].input.escapePressed);
    EXPECT_EQ(seen[1].dt, 0.0f);
    ASSERT_EQ(renderer.draws.size(), 2u);  // the last callback declines, nothing is drawn
    EXPECT_EQ(renderer.draws[1].windows, (std::set<std::string>{"##MissionComplete"}));
}

TEST_F(GameLoopFixture, QuitEndsBeforeTheCallback) {
    // Each pass resets the counters it checks; the event queued at platform frame 2 ends the loop
    // before the third callback, still with one waitIdle and the mouse released.
    for (const auto kind : {GameEvent::Kind::Quit, GameEvent::Kind::WindowClose}) {
        seen.clear();
        platform.frame = -1;
        platform.captureCalls.clear();
        renderer.waitIdleCalls = 0;
        onFrame([&](int frame) {
            if (frame == 2) {
                platform.push(kind);
            }
        });
        EXPECT_EQ(run(), kGameLoopDone);
        EXPECT_EQ(seen.size(), 2u);
        EXPECT_EQ(renderer.waitIdleCalls, 1);
        EXPECT_EQ(platform.captureCalls, (std::vector<bool>{true, false}));
    }
}

TEST_F(GameLoopFixture, FailuresReleaseTheMouseWithoutWaiting) {
    // The second draw fails, so the loop ends after two callbacks with kGameLoopDrawFailed, skips
    // waitIdle and still releases the mouse.
    renderer.drawResults = {true, false};
    EXPECT_EQ(run(), kGameLoopDrawFailed);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(renderer.waitIdleCalls, 0);
    EXPECT_EQ(platform.captureCalls, (std::vector<bool>{true, false}));

    FakePlatform p;
    FakeRenderer r;
    // With startUi failing, the HUD made visible by the second callback cannot get its interface:
    // the loop returns kGameLoopUiFailed after that callback, having drawn only the first,
    // interface-free frame.
    r.uiStarts = false;
    int calls = 0;
    const int result = runGameLoop(config, p, r, [&](float, const InputState&, RenderFrame& frame) {
        // ++calls >= 2 is false for the first callback and true from the second.
        frame.game.hudVisible = ++calls >= 2;
        return true;
    });
    EXPECT_EQ(result, kGameLoopUiFailed);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.waitIdleCalls, 0);
    EXPECT_EQ(p.captureCalls, (std::vector<bool>{true, false}));
}

TEST_F(GameLoopFixture, InterfaceIsBuiltOnlyWhenSomethingIsShown) {
    // Six callbacks give five draws; Escape at frames 1 and 3 keeps the pause menu open for draws
    // 1 and 2.
    frames = 6;
    onFrame([&](int frame) {
        if (frame == 1 || frame == 3) {
            platform.press(GameKey::Escape);  // open, then close the pause menu
        }
    });
    // Toast text and an available scoreboard alone don't bring up the interface: draws 0, 3 and 4
    // go without it, yet the toast window is built alongside the menu.
    fill = [](int, RenderFrame& frame) {
        frame.game.toastText = "not shown without an interface frame";
        frame.game.scoreboardAvailable = true;
    };
    run();
    ASSERT_EQ(renderer.draws.size(), 5u);
    const bool expected[] = {false, true, true, false, false};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(renderer.draws[i].withUi, expected[i]) << "frame " << i;
    }
    // startUi runs once; the fake never drops its interface, so it stays ready after the menu
    // closes.
    EXPECT_EQ(renderer.startUiCalls, 1);
    EXPECT_TRUE(renderer.draws[1].windows.count("##PauseMenu"));
    EXPECT_TRUE(renderer.draws[1].windows.count("##FerrowindToast"));
    // Events go to the interface library only once it runs.
    EXPECT_FALSE(platform.forwardedToUi.front());
    EXPECT_TRUE(platform.forwardedToUi.back());
}

TEST_F(GameLoopFixture, PulseIsSeenInExactlyTheNextFrame) {
    frames = 5;
    // Escape at frame 0 opens the pause menu, so the save button exists from the first interface
    // frame.
    onFrame([&](int frame) {
        if (frame == 0) {
            platform.press(GameKey::Escape);
        }
    });
    // A press queued during callback 1 acts on the interface drawn after it, so the game sees
    // saveRequested in callback 2 only.
    fill = [&](int index, RenderFrame&) {
        if (index == 1) {
            pressNextFrame(itemId("##PauseMenu", {}, "SAVE GAME   [F5]"));
        }
    };
    run();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_FALSE(seen[1].input.saveRequested);
    EXPECT_TRUE(seen[2].input.saveRequested);
    EXPECT_FALSE(seen[3].input.saveRequested);
    EXPECT_TRUE(seen[3].input.menuOpen) << "saving leaves the pause menu open";
}

TEST_F(GameLoopFixture, MapVoteReachesTheGameNextFrameAndStays) {
    // Arena completion screen with the map vote open in every callback.
    config.multiplayer = true;
    frames = 5;
    fill = [&](int index, RenderFrame& frame) {
        frame.game.missionComplete = true;
        frame.game.mapRotationActive = true;
        frame.game.mapVoteOpen = true;
        if (index == 1) {
            // Two votes pressed in the same frame: the game gets index 3, from the one queued
            // second.
            pressNextFrame(itemId("##MissionComplete", {}, "MOUT URBAN  [0]##arena_vote_4"));
            pressNextFrame(itemId("##MissionComplete", {}, "WAREHOUSE  [0]##arena_vote_3"));
        }
    };
    run();
    EXPECT_TRUE(seen[2].input.voteCast);
    EXPECT_EQ(seen[2].input.voteMapIndex, 3);
    // voteCast is a one-frame pulse while voteMapIndex keeps the last vote.
    EXPECT_FALSE(seen[3].input.voteCast);
    EXPECT_EQ(seen[3].input.voteMapIndex, 3);
}

TEST_F(GameLoopFixture, ExitGameEndsAfterTheFrameIsDrawn) {
    // The main menu is open from the start, so EXIT GAME is on screen; frames stays 100, so the
    // button alone ends the run.
    config.startInMainMenu = true;
    fill = [&](int index, RenderFrame&) {
        if (index == 1) {
            pressNextFrame(itemId("##MainMenu", {}, "EXIT GAME"));
        }
    };
    EXPECT_EQ(run(), kGameLoopDone);
    // The run ends after draw 1 with no third callback, and with one waitIdle as in a normal stop.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(renderer.draws.size(), 2u);
    EXPECT_EQ(renderer.waitIdleCalls, 1);
}

TEST_F(GameLoopFixture, FrameCapSleepsTheRest) {
    // At 60 per second the budget is 1'000'000'000 / 60 = 16'666'666 ns; frames = 2 leaves room
    // for one sleep.
    config.frameRateLimit = 60;
    frames = 2;
    frameCost = 5 * kMs;
    run();
    ASSERT_EQ(platform.sleeps.size(), 1u);
    // With 5 ms spent, the sleep is 11'666'666 ns.
    EXPECT_EQ(platform.sleeps[0], 16'666'666ull - 5 * kMs);

    platform.sleeps.clear();
    seen.clear();
    frameCost = 20 * kMs;  // over budget: no sleep
    run();
    EXPECT_TRUE(platform.sleeps.empty());
}

TEST_F(GameLoopFixture, WindowTitleCarriesTheMeasuredRate) {
    // Callback 31 leaves the title empty, so 31 titles are set; the first carries no rate, the
    // last shows the measured 59.6 rounded to 60, and the %s stays literal.
    frames = 32;
    frameCost = 16'778'523ull;  // 59.6 frames per second
    fill = [](int index, RenderFrame& frame) {
        if (index != 31) {
            frame.windowTitle = "Ferrowind %s";
        }
    };
    run();
    ASSERT_EQ(platform.titles.size(), 31u) << "an empty title leaves the window title alone";
    EXPECT_EQ(platform.titles.front(), "Ferrowind %s");
    EXPECT_EQ(platform.titles.back(), "Ferrowind %s | FPS 60");
    // 59.4 gives 59, so the rate is rounded to the nearest whole number.
    EXPECT_EQ(gameWindowTitle("T", 59.4), "T | FPS 59");
}

TEST_F(GameLoopFixture, MouseAndHeldKeys) {
    // Each frame brings two motions of (3, 1.5): with sensitivity 2 the look delta is 2 × 3 × 2 =
    // 12 in x and, inverted, −(2 × 1.5 × 2) = −6 in y.
    config.mouseSensitivity = 2.0f;
    config.invertMouseY = true;
    config.multiplayer = true;
    frames = 4;
    onFrame([&](int frame) {
        GameEvent motion;
        motion.kind = GameEvent::Kind::MouseMotion;
        motion.relX = 3.0f;
        motion.relY = 1.5f;
        GameEvent wheel;
        wheel.kind = GameEvent::Kind::MouseWheel;
        wheel.wheelY = -2.0f;
        GameEvent click;
        click.kind = GameEvent::Kind::MouseButtonDown;
        click.button = 1;
        platform.held = {GameKey::W, GameKey::S, GameKey::D, GameKey::LeftShift, GameKey::RightCtrl, GameKey::Tab};
        platform.leftHeld = true;
        // Assigning events replaces the queue each frame, so the key presses added below come
        // after the mouse events.
        platform.events = {motion, motion, wheel, click};
        if (frame == 2) {
            platform.press(GameKey::B);  // buy menu: wheel still counts, actions are cancelled
        }
        if (frame == 3) {
            platform.press(GameKey::Escape);  // closes the buy menu...
            platform.press(GameKey::Escape);  // ...and a second Escape is the same press
        }
    });
    fill = [](int, RenderFrame& frame) { frame.game.buyAllowed = true; };
    run();
    const InputState& free = seen[1].input;
    EXPECT_FLOAT_EQ(free.lookDeltaX, 12.0f);
    EXPECT_FLOAT_EQ(free.lookDeltaY, -6.0f);
    EXPECT_EQ(free.weaponScroll, -1);
    EXPECT_TRUE(free.firePressed);
    EXPECT_TRUE(free.fireHeld);
    // Held W and S cancel to a zero axis with neither key reported, D gives +1, RightCtrl is the
    // held key that goes with crouch, Tab with the scoreboard, and the wheel's −2 comes out as a
    // scroll of −1.
    EXPECT_EQ(free.moveAxisY, 0.0f);
    EXPECT_FALSE(free.keyW);
    EXPECT_FALSE(free.keyS);
    EXPECT_EQ(free.moveAxisX, 1.0f);
    EXPECT_TRUE(free.keyD);
    EXPECT_TRUE(free.keyShift);
    EXPECT_TRUE(free.crouch);
    EXPECT_TRUE(free.scoreboardHeld);

    // With the buy menu open, look, fire, crouch and movement are zeroed while the wheel and
    // scoreboard still pass.
    const InputState& buying = seen[2].input;
    EXPECT_TRUE(buying.menuOpen);
    EXPECT_EQ(buying.lookDeltaX, 0.0f);
    EXPECT_FALSE(buying.firePressed);
    EXPECT_FALSE(buying.fireHeld);
    EXPECT_FALSE(buying.crouch);
    EXPECT_EQ(buying.moveAxisX, 0.0f);
    EXPECT_EQ(buying.weaponScroll, -1) << "the buy menu does not block the wheel";
    EXPECT_TRUE(buying.scoreboardHeld);
}

TEST_F(GameLoopFixture, ChatLineOpensTypesAndSends) {
    // In the arena, Return with Shift held opens the chat line, and the message later comes out as
    // a team message.
    config.multiplayer = true;
    frames = 7;
    onFrame([&](int frame) {
        if (frame == 1) {
            platform.held = {GameKey::LeftShift};
            platform.press(GameKey::Return);
            platform.press(GameKey::F);  // belongs to the chat now
        }
        if (frame == 3) {
            // Text at frame 3, Enter down at 4 and up at 5: the send arrives in callback 5 with
            // the typed characters kept as they are.
            test::typeText("gg %s%n");
        }
        if (frame == 4) {
            test::setEnterDown(true);
        }
        if (frame == 5) {
            test::setEnterDown(false);
        }
    });
    run();
    EXPECT_TRUE(seen[1].input.menuOpen);
    EXPECT_FALSE(seen[1].input.usePressed);
    // setTextInput records only changes and the fake starts on, so a first entry of false shows
    // the loop switching it off.
    EXPECT_EQ(platform.textInputCalls.front(), false) << "text input starts off";
    EXPECT_EQ(platform.textInputCalls[1], true) << "the chat line starts it";
    EXPECT_TRUE(seen[5].input.chatSendRequested);
    EXPECT_EQ(seen[5].input.chatMessage, "gg %s%n");
    EXPECT_TRUE(seen[5].input.chatMessageTeam);
    // Sending closes the line and turns text input off again.
    EXPECT_FALSE(seen[5].input.menuOpen);
    EXPECT_FALSE(platform.textInput);
}

TEST_F(GameLoopFixture, MinimapKeyAndSaveKeyUnderMenus) {
    // The main menu blocks the minimap key but not F5.
    config.multiplayer = true;
    config.startInMainMenu = true;
    frames = 5;
    onFrame([&](int frame) {
        if (frame == 1) {
            platform.press(GameKey::M);   // main menu open: no minimap toggle
            platform.press(GameKey::F5);  // still a save request
        }
        if (frame == 2) {
            platform.press(GameKey::Escape);  // closes the main menu after the keys are read
            platform.press(GameKey::M);       // so this M is still under the main menu
        }
        if (frame == 3) {
            platform.press(GameKey::M);
        }
    });
    // The minimap is available and the HUD visible in every callback, so the M at frame 3 shows
    // the minimap in draw 3 but not in draw 2.
    fill = [](int, RenderFrame& frame) {
        frame.game.minimapAvailable = true;
        frame.game.hudVisible = true;
    };
    run();
    EXPECT_TRUE(seen[1].input.saveRequested);
    ASSERT_EQ(renderer.draws.size(), 4u);
    EXPECT_FALSE(seen[3].input.menuOpen);
    EXPECT_FALSE(renderer.draws[2].windows.count("##FerrowindMinimap"));
    EXPECT_TRUE(renderer.draws[3].windows.count("##FerrowindMinimap"));
}

TEST_F(GameLoopFixture, MatchStartAndArenaRotationRules) {
    config.multiplayer = true;
    config.startInMainMenu = true;
    frames = 6;
    // Traced: matchStarting rises at callback 1 and closes the main menu from callback 2;
    // completion from 3 opens its screen in 4; nextMapLoaded at 4 with rotation closes it by 5.
    fill = [](int index, RenderFrame& frame) {
        frame.game.matchStarting = index >= 1;
        frame.game.missionComplete = index >= 3;
        frame.game.mapRotationActive = true;
        frame.game.nextMapLoaded = index >= 4;
    };
    run();
    EXPECT_TRUE(seen[1].input.menuOpen);
    EXPECT_FALSE(seen[2].input.menuOpen) << "the rising edge closed the main menu";
    EXPECT_TRUE(seen[4].input.menuOpen) << "the completion screen opened";
    EXPECT_FALSE(seen[5].input.menuOpen) << "the next map closed it";
    ASSERT_GE(platform.captureCalls.size(), 2u);
    // The check skips the last capture call and wants a capture right before it.
    EXPECT_TRUE(platform.captureCalls[platform.captureCalls.size() - 2]) << "and captured the mouse";
}

TEST_F(GameLoopFixture, FlashOfTwoGivesAWhiteOverlay) {
    frames = 3;
    // Flash 2.0 in callback 0 puts an opaque white vertex in draw 0's foreground; 0.001 leaves
    // none in draw 1, and the third callback declines, so there are two draws.
    fill = [](int index, RenderFrame& frame) {
        frame.game.hudVisible = true;
        frame.game.flashIntensity = index == 0 ? 2.0f : 0.001f;
    };
    run();
    ASSERT_EQ(renderer.draws.size(), 2u);
    EXPECT_TRUE(renderer.draws[0].flashWhite);
    EXPECT_FALSE(renderer.draws[1].flashWhite);
}

} // namespace
} // namespace halvek
