// The editor run loop on the real driver with scripted frame callbacks: how it
// ends, what the callback receives, mouse capture, pacing, and display
// settings changed from inside a UI frame.
#include "tests/render/vulkan/GpuFixture.h"
#include "tests/support/TestPaths.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <imgui.h>

namespace halvek::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Queues a file drop the way SDL delivers one. The path goes through SDL_strdup because, by SDL's
// convention, whoever handles a drop event frees its file string with SDL_free.
void pushDrop(const char* path) {
    SDL_Event event{};
    event.type = SDL_DROPFILE;
    event.drop.file = SDL_strdup(path);
    event.drop.windowID = 0;
    // ASSERT_EQ inside this void helper returns only from the helper, so a failed push is reported
    // but the calling test goes on.
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

TEST_F(GpuTest, EditorLoopStartsTheUiAndEndsWhenTheCallbackDeclines) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    // An empty callback is expected to make runEditor return 2 at once, without starting the UI,
    // as the next check confirms.
    EXPECT_EQ(context->runEditor(FrameCallback{}), 2);
    EXPECT_FALSE(context->imguiReady());

    int calls = 0;
    // Stdout is captured around the whole loop so that the startup lines the loop prints can be
    // searched afterwards.
    testing::internal::CaptureStdout();
    const int result = context->runEditor([&](float dt, const InputState& input, RenderFrame&) {
        ++calls;
        // Each step is expected to lie between 0.1 ms and 50 ms; the upper bound is the clamp
        // checked in EditorLoopClampsALongFrameForTheCallback.
        EXPECT_GE(dt, 0.0001f);
        EXPECT_LE(dt, 0.05f);
        EXPECT_EQ(input.windowWidth, 160);
        EXPECT_EQ(input.windowHeight, 120);
        EXPECT_NE(ImGui::GetCurrentContext(), nullptr);
        ImGui::Text("frame %d", calls);
        // Calls 1 and 2 return true and call 3 returns false, so the loop runs exactly three
        // frames and then returns 0.
        return calls < 3;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls, 3);
    EXPECT_THAT(out, HasSubstr("[Editor] Native ImGui dockspace ready\n"));
    // The font line is checked only where that font file exists, since only then is it expected to
    // be chosen.
    if (std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) {
        EXPECT_THAT(out, HasSubstr("[Editor] Unicode UI font: /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\n"));
    }
    // The UI stays started for a second loop; the backend's shutdown stops it
    // and saves the layout file beside the executable.
    EXPECT_TRUE(context->imguiReady());
    // The second loop reuses the UI already started; a callback that declines on its first frame
    // still yields 0.
    EXPECT_EQ(context->runEditor([](float, const InputState&, RenderFrame&) { return false; }), 0);
    const std::filesystem::path layout = std::filesystem::path(halvek::test::binaryDir()) / "tests" / "bin" / "halvek_layout.ini";
    // The layout file is removed before the backend is destroyed, so finding it afterwards shows
    // that shutdown wrote it; the second removal keeps later tests from starting with a saved
    // layout.
    std::filesystem::remove(layout);
    context.reset();
    EXPECT_TRUE(std::filesystem::exists(layout));
    std::filesystem::remove(layout);
}

// A quit or a window-close request goes to the next frame, which decides
// (the editor asks about unsaved work first): the loop ends only when a
// frame says so.
TEST_F(GpuTest, EditorLoopHandsQuitAndCloseToTheFrame) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    std::vector<bool> closeSeen;
    // Pumping and then flushing drops events queued since the window opened, so the pushed quit is
    // the only request the first frame can see.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    // The first frame sees the request and goes on; the second ends the loop.
    EXPECT_EQ(context->runEditor([&](float, const InputState& input, RenderFrame&) {
        closeSeen.push_back(input.closeRequested);
        // Frame 1 returns true even though a close was requested; frame 2 returns false and ends
        // the loop.
        return closeSeen.size() < 2;
    }),
              0);
    // The flag is set only in the frame after the quit and is clear in the next one, so each
    // request is reported once.
    EXPECT_EQ(closeSeen, (std::vector<bool>{true, false}));

    // A close request arriving during a frame reaches the next one only.
    closeSeen.clear();
    EXPECT_EQ(context->runEditor([&](float, const InputState& input, RenderFrame&) {
        closeSeen.push_back(input.closeRequested);
        // The close event is pushed during frame 2 and addressed to the context's window by its
        // ID, so it can only reach frame 3.
        if (closeSeen.size() == 2) {
            SDL_Event close{};
            close.type = SDL_WINDOWEVENT;
            close.window.event = SDL_WINDOWEVENT_CLOSE;
            close.window.windowID = SDL_GetWindowID(context->window());
            SDL_PushEvent(&close);
        }
        // Frame 3 sees closeRequested and returns false; frames 1 and 2 return true. That gives
        // {false, false, true}.
        return !input.closeRequested;
    }),
              0);
    EXPECT_EQ(closeSeen, (std::vector<bool>{false, false, true}));
}

TEST_F(GpuTest, EditorLoopHandsDroppedFilesToOneFrameInOrder) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    std::vector<std::vector<std::string>> seen;
    const int result = context->runEditor([&](float, const InputState& input, RenderFrame&) {
        seen.push_back(input.droppedFiles);
        // Both drops are pushed during frame 1. Frame 2 should receive them together in push
        // order, and frame 3 should receive none.
        if (seen.size() == 1) {
            // The space in the path checks that the path arrives unchanged.
            pushDrop("/tmp/halvek drop/model.glb");
            pushDrop("/tmp/halvek drop/texture.png");
        }
        return seen.size() < 3;
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].empty());
    EXPECT_THAT(seen[1], ElementsAre("/tmp/halvek drop/model.glb", "/tmp/halvek drop/texture.png"));
    EXPECT_TRUE(seen[2].empty());
}

TEST_F(GpuTest, EditorLoopCapturesTheMouseOnRequest) {
    RenderBackendConfig config = smallConfig();
    // With a sensitivity of 2 and Y inverted, the pushed motion (3, 4) should read as a look delta
    // of (3*2, -(4*2)) = (6, -8).
    config.mouseSensitivity = 2.0f;
    config.invertMouseY = true;
    auto context = startBackend(config);
    ASSERT_TRUE(context);
    int frame = 0;
    struct Seen {
        bool relative = false;
        bool grabbed = false;
        bool uiNoMouse = false;
        float lookX = 0.0f;
        float lookY = 0.0f;
    };
    std::vector<Seen> seen;
    const int result = context->runEditor([&](float, const InputState& input, RenderFrame& out) {
        ++frame;
        // State is recorded before this frame makes its own request, so each entry shows what the
        // previous frame asked for.
        seen.push_back({SDL_GetRelativeMouseMode() == SDL_TRUE, SDL_GetWindowGrab(context->window()) == SDL_TRUE,
                        (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse) != 0, input.lookDeltaX,
                        input.lookDeltaY});
        // Motion pushed in frame 2 is handled before frame 3, while capture is still on, so
        // seen[2] carries its look delta.
        if (frame == 2) {
            SDL_Event motion{};
            motion.type = SDL_MOUSEMOTION;
            motion.motion.windowID = SDL_GetWindowID(context->window());
            motion.motion.xrel = 3;
            motion.motion.yrel = 4;
            SDL_PushEvent(&motion);
        }
        // Frames 1 and 2 ask for capture, frame 3 not (a fresh frame releases).
        out.captureMouse = frame <= 2;
        return frame < 4;
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen[0].relative);
    EXPECT_FALSE(seen[0].uiNoMouse);
    EXPECT_TRUE(seen[1].relative);
    EXPECT_TRUE(seen[1].grabbed);
    // While the mouse is captured, ImGui's NoMouse flag is expected to be set so that the UI
    // ignores the pointer.
    EXPECT_TRUE(seen[1].uiNoMouse);
    EXPECT_TRUE(seen[2].relative);
    EXPECT_FLOAT_EQ(seen[2].lookX, 6.0f);
    EXPECT_FLOAT_EQ(seen[2].lookY, -8.0f);
    EXPECT_FALSE(seen[3].relative);
    EXPECT_FALSE(seen[3].grabbed);
    EXPECT_FALSE(seen[3].uiNoMouse);
    // The loop's way out leaves the capture as the last frame asked.
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
}

TEST_F(GpuTest, EditorLoopClampsALongFrameForTheCallback) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    std::vector<float> times;
    EXPECT_EQ(context->runEditor([&](float dt, const InputState&, RenderFrame&) {
        times.push_back(dt);
        // Sleeping 200 ms in frame 2 makes frame 3's real step about 0.2 s, well beyond the 0.05 s
        // cap.
        if (times.size() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return times.size() < 3;
    }), 0);
    ASSERT_EQ(times.size(), 3u);
    // An exact match with 0.05 shows that the step was clamped to the cap, not just shortened.
    EXPECT_FLOAT_EQ(times[2], 0.05f);
}

TEST_F(GpuTest, EditorLoopHoldsToTheFrameRateLimit) {
    RenderBackendConfig config = smallConfig();
    config.frameRateLimit = 60;
    auto context = startBackend(config);
    ASSERT_TRUE(context);
    using Clock = std::chrono::steady_clock;
    Clock::time_point first;
    int turns = 0;
    EXPECT_EQ(context->runEditor([&](float, const InputState&, RenderFrame&) {
        const auto now = Clock::now();
        // The first frame's time starts a one-second window; frames are counted until a callback
        // finds that the second has passed.
        if (turns == 0) first = now;
        if (now - first >= std::chrono::seconds(1)) return false;
        ++turns;
        return true;
    }), 0);
    // At 60 frames per second, about 60 frames fit in one second, plus one at the boundary. The
    // lower bound only requires that the loop keeps turning.
    EXPECT_LE(turns, 61);
    EXPECT_GE(turns, 10);
}

TEST_F(GpuTest, DisplaySettingsChangeFromInsideAUiFrame) {
    RenderBackendConfig config = smallConfig();
    // VSync starts on, so the present mode is FIFO, which the setVSync call below has to change.
    config.vsync = true;
    auto context = startBackend(config);
    ASSERT_TRUE(context);
    ASSERT_EQ(context->presentMode(), VK_PRESENT_MODE_FIFO_KHR);
    int frame = 0;
    ImGuiContext* uiContext = nullptr;
    std::vector<std::string> messages;
    std::vector<bool> results;
    const int result = context->runEditor([&](float, const InputState&, RenderFrame&) {
        ++frame;
        if (frame == 1) uiContext = ImGui::GetCurrentContext();
        // The ImGui context taken in frame 1 must stay the same in every later frame, even after
        // the swapchain changes made mid-frame.
        EXPECT_EQ(ImGui::GetCurrentContext(), uiContext) << "frame " << frame;
        ImGui::Begin("Graphics");
        std::string message;
        if (frame == 2) {
            // The first call switches VSync off and reports the new present mode. The repeated
            // call with the same value still succeeds, but its message leaves the present mode
            // out.
            results.push_back(context->setVSync(false, message));
            messages.push_back(message);
            results.push_back(context->setVSync(false, message));
            messages.push_back(message);
        }
        if (frame == 4) {
            // The mode is requested as 100x100 windowed, but the message and extent checked below
            // expect 640x480.
            results.push_back(context->setDisplayMode(100, 100, false, message));
            messages.push_back(message);
        }
        ImGui::Text("frame %d", frame);
        ImGui::End();
        return frame < 6;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(frame, 6);
    EXPECT_THAT(results, ElementsAre(true, true, true));
    EXPECT_THAT(messages, ElementsAre("VSync OFF / present MAILBOX", "VSync OFF", "Windowed 640x480"));
    EXPECT_EQ(context->swapchainExtent().width, 640u);
    EXPECT_EQ(context->swapchainExtent().height, 480u);
    // The UI still draws after both display changes.
    EXPECT_GT(context->lastUiDrawCalls(), 0u);
}

} // namespace
} // namespace halvek::test
