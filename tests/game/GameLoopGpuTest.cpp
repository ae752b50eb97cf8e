// The real game loop on the Vulkan backend (lavapipe under Xvfb, validation
// on): a scripted frame callback opens and closes the pause menu and sets a
// flash of 2.0; the window shows the menu, then no stale menu, then white.
#include "tests/render/vulkan/GpuFixture.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "game/GameLoop.h"
#include "game/vulkan/VulkanGameRenderer.h"
#include "render/api/GameLoopHook.h"

namespace halvek::test {
namespace {

void pressKey(SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    event.key.state = SDL_PRESSED;
    SDL_PushEvent(&event);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    SDL_PushEvent(&event);
}

int brightest(const Screenshot& shot) {
    int value = 0;
    for (const Rgb& p : shot.pixels) {
        value = std::max({value, p.r, p.g, p.b});
    }
    return value;
}

int darkest(const Screenshot& shot) {
    int value = 255;
    for (const Rgb& p : shot.pixels) {
        value = std::min({value, p.r, p.g, p.b});
    }
    return value;
}

TEST_F(GpuTest, GameLoopDrawsMenusAndFlashOnTheBackend) {
    RenderBackendConfig config = smallConfig(320, 240);
    auto backend = startBackend(config);
    ASSERT_TRUE(backend);

    // Frames 2-7: pause menu open; 8-13: closed, nothing to show; 14-: flash.
    Screenshot menuShot;
    Screenshot closedShot;
    Screenshot flashShot;
    std::string error;
    bool captured = true;
    int frame = 0;
    std::vector<bool> menuOpen;
    // Without a game loop installed the backend refuses to run one.
    installGameLoopRunner(nullptr);
    EXPECT_EQ(backend->runGame([](float, const InputState&, RenderFrame&) { return false; }), 2);
    installVulkanGameLoop();

    const int result = backend->runGame([&](float, const InputState& input, RenderFrame& out) {
        ++frame;
        menuOpen.push_back(input.menuOpen);
        if (frame == 1 || frame == 7) {
            pressKey(SDL_SCANCODE_ESCAPE);
        }
        if (frame >= 14) {
            out.game.hudVisible = true;
            out.game.flashIntensity = 2.0f;
        }
        if (frame == 6) {
            captured &= captureWindow(*backend, menuShot, error);
        } else if (frame == 12) {
            captured &= captureWindow(*backend, closedShot, error);
        } else if (frame == 18) {
            captured &= captureWindow(*backend, flashShot, error);
        }
        return frame < 18;
    });
    EXPECT_EQ(result, kGameLoopDone);
    ASSERT_TRUE(captured) << error;
    ASSERT_GE(menuOpen.size(), 10u);
    EXPECT_FALSE(menuOpen[0]);
    EXPECT_TRUE(menuOpen[3]);
    EXPECT_FALSE(menuOpen[9]);

    EXPECT_GT(brightest(menuShot), 150) << "the pause menu's text is on screen";
    EXPECT_LT(brightest(closedShot), 60) << "a closed menu leaves nothing behind";
    EXPECT_GE(darkest(flashShot), 250) << "a flash of 2.0 is an opaque white frame";
}

} // namespace
} // namespace halvek::test
