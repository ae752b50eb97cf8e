// The SDL2 platform seam on SDL's dummy video driver: scancode names, event
// sorting, text input switching and the precise sleep's lower bound.
#include <gtest/gtest.h>

#include <chrono>

#include <vector>

#include <imgui.h>
#include <imgui_impl_sdl.h>

#include "game/sdl/SdlGamePlatform.h"
#include "render/vulkan/uifeed/UiEventFeed.h"

namespace halvek::platform {
namespace {

// Each test gets SDL on the dummy video driver and one hidden 640 x 360 window; TearDown destroys
// the window and quits SDL.
struct GameSdlFixture : ::testing::Test {
    SDL_Window* window = nullptr;
    void SetUp() override {
        // The driver hint must be set before SDL_Init to take effect.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        window = SDL_CreateWindow("game", 0, 0, 640, 360, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        // Pumping and flushing clears the events from window creation, so tests see only what they
        // push.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
    }
};

// Maps scancodes to game keys and back: an unnamed scancode gives Unknown, and Unknown gives
// SDL_SCANCODE_UNKNOWN.
TEST(SdlGameKeys, NamedScancodes) {
    EXPECT_EQ(gameKeyFromScancode(SDL_SCANCODE_AC_BACK), GameKey::AcBack);
    // 282 is SDL3's number for AC Back; in SDL2 it names another key.
    EXPECT_EQ(gameKeyFromScancode(static_cast<SDL_Scancode>(282)), GameKey::Unknown);
    EXPECT_EQ(gameKeyFromScancode(SDL_SCANCODE_F9), GameKey::F9);
    EXPECT_EQ(scancodeOf(GameKey::RightCtrl), SDL_SCANCODE_RCTRL);
    EXPECT_EQ(scancodeOf(GameKey::Unknown), SDL_SCANCODE_UNKNOWN);
}

TEST_F(GameSdlFixture, EventsAreSorted) {
    SdlGamePlatform platform(window);
    // Five events are pushed in order: a repeated Escape key-down, relative motion (4, -2), a
    // downward wheel step, a window close and a quit.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    e.key.repeat = 1;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = 4;
    e.motion.yrel = -2;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = -1;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);

    std::vector<GameEvent> seen;
    GameEvent event;
    // Polls until the queue is empty and skips events the seam reports as Other, so only the five
    // pushed events remain, in the order they were pushed.
    while (platform.pollEvent(event, false)) {
        if (event.kind != GameEvent::Kind::Other) {
            seen.push_back(event);
        }
    }
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].kind, GameEvent::Kind::KeyDown);
    EXPECT_EQ(seen[0].key, GameKey::Escape);
    EXPECT_TRUE(seen[0].repeat);
    EXPECT_EQ(seen[1].kind, GameEvent::Kind::MouseMotion);
    EXPECT_FLOAT_EQ(seen[1].relX, 4.0f);
    EXPECT_FLOAT_EQ(seen[1].relY, -2.0f);
    EXPECT_EQ(seen[2].kind, GameEvent::Kind::MouseWheel);
    EXPECT_LT(seen[2].wheelY, 0.0f);
    EXPECT_EQ(seen[3].kind, GameEvent::Kind::WindowClose);
    EXPECT_EQ(seen[4].kind, GameEvent::Kind::Quit);

    int width = 0;
    int height = 0;
    // The size comes from the window created in SetUp.
    platform.windowSizeInPixels(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
    EXPECT_FALSE(platform.keyHeld(GameKey::W));
}

// SDL2 hands a dropped path to the application, which must free it; the
// game ignores drops, so the seam frees the path as it takes the event.
void* droppedPath = nullptr;
// Set by trackingFree when the tracked pointer passes through SDL's free.
bool droppedPathFreed = false;
SDL_malloc_func realMalloc = nullptr;
SDL_calloc_func realCalloc = nullptr;
SDL_realloc_func realRealloc = nullptr;
SDL_free_func realFree = nullptr;

// Installed as SDL's free function: it flags the tracked path when that path is freed, then hands
// every pointer on to the free function saved earlier.
void trackingFree(void* memory) {
    if (memory != nullptr && memory == droppedPath) {
        droppedPathFreed = true;
    }
    realFree(memory);
}

TEST_F(GameSdlFixture, DroppedPathsAreFreed) {
    SDL_GetMemoryFunctions(&realMalloc, &realCalloc, &realRealloc, &realFree);
    // Only free is replaced; allocation stays with SDL's own functions, so SDL_strdup's memory and
    // its release still pair up.
    ASSERT_EQ(SDL_SetMemoryFunctions(realMalloc, realCalloc, realRealloc, &trackingFree), 0);
    SdlGamePlatform platform(window);
    // Both drop kinds carry their string in drop.file, and each string must be freed.
    for (const Uint32 type : {Uint32{SDL_DROPFILE}, Uint32{SDL_DROPTEXT}}) {
        SCOPED_TRACE(type);
        droppedPathFreed = false;
        SDL_Event e{};
        e.type = type;
        e.drop.file = SDL_strdup("/tmp/dropped.glb");
        droppedPath = e.drop.file;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        GameEvent event;
        bool sawDrop = false;
        // Drains the queue; the drop must surface as an Other event.
        while (platform.pollEvent(event, false)) {
            sawDrop = sawDrop || event.kind == GameEvent::Kind::Other;
        }
        EXPECT_TRUE(sawDrop) << "a drop is no event of the game";
        EXPECT_TRUE(droppedPathFreed);
    }
    // Clears the tracked pointer and restores the saved free, so later tests run on SDL's own
    // functions.
    droppedPath = nullptr;
    SDL_SetMemoryFunctions(realMalloc, realCalloc, realRealloc, realFree);
}

TEST_F(GameSdlFixture, TextInputFollowsRequests) {
    SdlGamePlatform platform(window);
    // Each call sets the text input state; after starting from off, both directions are checked.
    platform.setTextInput(false);
    EXPECT_FALSE(SDL_IsTextInputActive());
    platform.setTextInput(true);
    EXPECT_TRUE(SDL_IsTextInputActive());
    platform.setTextInput(false);
    EXPECT_FALSE(SDL_IsTextInputActive());
}

// The UI on the dummy window, fed through the seam: one frame polls the
// seam until it says no more, then starts a UI frame.
struct UiFeedFixture : GameSdlFixture {
    // The ImGui context created per test; TearDown shuts down the SDL backend only when this
    // context exists.
    ImGuiContext* context = nullptr;
    void SetUp() override {
        GameSdlFixture::SetUp();
        context = ImGui::CreateContext();
        // No ini file is read or written, so window state does not carry between runs.
        ImGui::GetIO().IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // Builds the font atlas, which ImGui needs before NewFrame.
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ASSERT_TRUE(ImGui_ImplSDL2_InitForVulkan(window));
    }
    void TearDown() override {
        if (context != nullptr) {
            ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext(context);
        }
        GameSdlFixture::TearDown();
    }
    // Pushes a copy of the event and fails the test if SDL refuses it.
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    // Builds a key event addressed to the test window with the given modifier state.
    void key(Uint32 type, SDL_Scancode scancode, Uint16 mod) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = SDL_GetWindowID(window);
        e.key.keysym.scancode = scancode;
        e.key.keysym.mod = mod;
        push(e);
    }
    void button(Uint32 type, int x, int y) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = SDL_GetWindowID(window);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        push(e);
    }
    void motion(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(window);
        e.motion.x = x;
        e.motion.y = y;
        push(e);
    }
    // Drains the seam with the UI flag set, starts the backend frame, applies the state fed from
    // the events and begins an ImGui frame; endFrame closes it.
    void frame(SdlGamePlatform& platform) {
        GameEvent event;
        while (platform.pollEvent(event, true)) {
        }
        ImGui_ImplSDL2_NewFrame();
        applyUiEventState();
        ImGui::GetIO().DeltaTime = 1.0f;  // a frame a second
        ImGui::NewFrame();
    }
    void endFrame() { ImGui::EndFrame(); }
};

// Ctrl+Z pressed and released, Ctrl included, before one slow frame polls.
TEST_F(UiFeedFixture, AShortcutWithinOneFrameIsPressedOnceWithItsModifier) {
    SdlGamePlatform platform(window);
    // The down and up of both keys are all queued before the first frame polls, and Ctrl is
    // released last with no modifier.
    key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL, KMOD_LCTRL);
    key(SDL_KEYDOWN, SDL_SCANCODE_Z, KMOD_LCTRL);
    key(SDL_KEYUP, SDL_SCANCODE_Z, KMOD_LCTRL);
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL, KMOD_NONE);
    int pressed = 0;
    // Four frames give the queued presses and releases room to take effect across frames. Z must
    // read pressed in exactly one of them, with Ctrl held in that frame.
    for (int i = 0; i < 4; ++i) {
        frame(platform);
        // Repeat is off, so only the frame of the first press counts.
        if (ImGui::IsKeyPressed(SDL_SCANCODE_Z, false)) {
            ++pressed;
            EXPECT_TRUE(ImGui::GetIO().KeyCtrl) << "frame " << i;
        }
        endFrame();
    }
    EXPECT_EQ(pressed, 1);
    // After the frames, both Z and Ctrl are up.
    EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_Z]);
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
}

// A click at (100, 80) within one frame, the mouse gone on to (300, 200) and
// a second click there before the frame: two clicks, each where it happened.
TEST_F(UiFeedFixture, ClicksWithinOneFrameLandWhereTheyHappened) {
    SdlGamePlatform platform(window);
    motion(100, 80);
    button(SDL_MOUSEBUTTONDOWN, 100, 80);
    button(SDL_MOUSEBUTTONUP, 100, 80);
    motion(300, 200);
    button(SDL_MOUSEBUTTONDOWN, 300, 200);
    button(SDL_MOUSEBUTTONUP, 300, 200);
    std::vector<ImVec2> clicks;
    // Six frames for two clicks; each click's position is read from MousePos in the frame where
    // its press registers.
    for (int i = 0; i < 6; ++i) {
        frame(platform);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) clicks.push_back(ImGui::GetIO().MousePos);
        endFrame();
    }
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_FLOAT_EQ(clicks[0].x, 100.0f);
    EXPECT_FLOAT_EQ(clicks[0].y, 80.0f);
    EXPECT_FLOAT_EQ(clicks[1].x, 300.0f);
    EXPECT_FLOAT_EQ(clicks[1].y, 200.0f);
    // The left button ends up released.
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

TEST(SdlGameSleep, NeverWakesEarly) {
    // Sleeps of 0, 0.3 ms and 2 ms are each timed on the steady clock. The elapsed time must be at
    // least the request; no upper bound is checked.
    for (const std::uint64_t ns : {0ull, 300'000ull, 2'000'000ull}) {
        const auto start = std::chrono::steady_clock::now();
        preciseSleepNs(ns);
        const auto slept = std::chrono::steady_clock::now() - start;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::nanoseconds>(slept).count(), static_cast<long long>(ns));
    }
}

} // namespace
} // namespace halvek::platform
