// The UI pass on the real driver: a user texture and thumbnails of the
// thumbnail pool shown in a UI window reach the screen, a turn without a UI
// frame draws no UI, and SDL's text input follows the UI's text fields.
#include "tests/render/vulkan/GpuFixture.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <imgui.h>

namespace halvek::test {
namespace {

int displayedByte(const VulkanContext& context, int srgbTextureByte) {
    const bool srgbTarget = context.swapchainFormat() == VK_FORMAT_B8G8R8A8_SRGB ||
                            context.swapchainFormat() == VK_FORMAT_R8G8B8A8_SRGB;
    if (srgbTarget) return srgbTextureByte;
    const double c = srgbTextureByte / 255.0;
    const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    return static_cast<int>(std::lround(linear * 255.0));
}

TEST_F(GpuTest, UiWindowDrawsAUserTextureBesideTheFont) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    TextureData texture;
    texture.width = 8;
    texture.height = 8;
    texture.format = 0;  // RGBA8 sRGB
    for (int i = 0; i < 64; ++i) texture.pixels.insert(texture.pixels.end(), {30, 200, 90, 255});
    const std::uint32_t handle = context->uploadTexture(texture);
    ASSERT_NE(handle, 0u);
    const auto textureId = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(context->textureId(handle)));
    ASSERT_NE(textureId, nullptr);

    int frame = 0;
    Screenshot shot;
    std::string error;
    bool captured = false;
    const int result = context->runEditor([&](float, const InputState&, RenderFrame&) {
        ++frame;
        if (frame == 4) captured = captureWindow(*context, shot, error);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(160, 120));
        ImGui::Begin("Preview", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::Text("Halvek");
        ImGui::SetCursorPos(ImVec2(60, 40));
        ImGui::Image(textureId, ImVec2(48, 48));
        ImGui::End();
        return frame < 4;
    });
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(captured) << error;
    ASSERT_EQ(shot.width, 160);
    const Rgb expected{displayedByte(*context, 30), displayedByte(*context, 200), displayedByte(*context, 90)};
    for (const auto& [x, y] : {std::pair{84, 64}, std::pair{64, 44}, std::pair{104, 84}}) {
        EXPECT_TRUE(near(shot.at(x, y), expected, 3)) << x << "," << y << ": " << describe(shot.at(x, y)) << " vs "
                                                      << describe(expected);
    }
    // Outside the image the window background shows, not the texture.
    EXPECT_FALSE(near(shot.at(30, 100), expected, 40)) << describe(shot.at(30, 100));
    // The text drew with the font atlas: some pixel of the first line is bright.
    int brightest = 0;
    for (int y = 4; y < 24; ++y) {
        for (int x = 4; x < 60; ++x) brightest = std::max(brightest, shot.at(x, y).g);
    }
    EXPECT_GT(brightest, 150);
}

TextureData solidPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    TextureData picture;
    picture.width = width;
    picture.height = height;
    for (int i = 0; i < width * height; ++i) picture.pixels.insert(picture.pixels.end(), {r, g, b, 255});
    return picture;
}

// Thumbnails draw from the backend's thumbnail pool: pictures in places of
// two pages show without taking a texture slot, a place's picture does not
// bleed into its neighbour's, a place written again while frames are in
// flight shows its new picture, and invalid pictures or places are refused.
TEST_F(GpuTest, ThumbnailsDrawFromTheirOwnPool) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    const std::size_t textures = context->textureCount();
    ASSERT_TRUE(context->writeThumbnail(0, solidPicture(8, 8, 220, 30, 30)));
    ASSERT_TRUE(context->writeThumbnail(1, solidPicture(16, 16, 30, 30, 220)));
    ASSERT_TRUE(context->writeThumbnail(65, solidPicture(128, 64, 30, 200, 90)));
    EXPECT_EQ(context->textureCount(), textures);
    EXPECT_EQ(context->thumbnailPages(), 2u);
    EXPECT_EQ(context->thumbnailImage(2).textureId, 0u);
    EXPECT_NE(context->thumbnailImage(0).textureId, context->thumbnailImage(65).textureId);
    EXPECT_FALSE(context->writeThumbnail(kThumbnailSlots, solidPicture(4, 4, 1, 2, 3)));
    EXPECT_FALSE(context->writeThumbnail(3, solidPicture(kThumbnailSide + 1, 4, 1, 2, 3)));
    TextureData compressed = solidPicture(4, 4, 1, 2, 3);
    compressed.format = 1;
    EXPECT_FALSE(context->writeThumbnail(3, compressed));
    TextureData short_ = solidPicture(4, 4, 1, 2, 3);
    short_.pixels.resize(20);
    EXPECT_FALSE(context->writeThumbnail(3, short_));

    const auto image = [&](std::uint32_t slot, ImVec2 at, float side) {
        const ThumbnailImage thumbnail = context->thumbnailImage(slot);
        ImGui::SetCursorPos(at);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(thumbnail.textureId)),
                     ImVec2(side, side), ImVec2(thumbnail.u0, thumbnail.v0), ImVec2(thumbnail.u1, thumbnail.v1));
    };
    int frame = 0;
    Screenshot before, after;
    std::string error;
    bool captured = false;
    bool rewritten = false;
    const int result = context->runEditor([&](float, const InputState&, RenderFrame&) {
        ++frame;
        if (frame == 4) captured = captureWindow(*context, before, error);
        if (frame == 5) rewritten = context->writeThumbnail(0, solidPicture(8, 8, 230, 210, 40));
        if (frame == 8) captured = captured && captureWindow(*context, after, error);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(160, 120));
        ImGui::Begin("Thumbnails", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        image(0, ImVec2(8, 8), 48);
        image(65, ImVec2(64, 8), 48);
        image(1, ImVec2(8, 64), 40);
        ImGui::End();
        return frame < 8;
    });
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(captured) << error;
    EXPECT_TRUE(rewritten);
    const auto shown = [&](int r, int g, int b) {
        return Rgb{displayedByte(*context, r), displayedByte(*context, g), displayedByte(*context, b)};
    };
    struct Spot {
        int x, y;
        Rgb before, after;
    };
    // Inside each picture, and at two edges of the red one, which fills only
    // a corner of its place: the texels beyond it do not blend in.
    const Spot spots[] = {
        {32, 32, shown(220, 30, 30), shown(230, 210, 40)}, {54, 32, shown(220, 30, 30), shown(230, 210, 40)},
        {32, 54, shown(220, 30, 30), shown(230, 210, 40)}, {88, 32, shown(30, 200, 90), shown(30, 200, 90)},
        {28, 84, shown(30, 30, 220), shown(30, 30, 220)},
    };
    for (const Spot& spot : spots) {
        EXPECT_TRUE(near(before.at(spot.x, spot.y), spot.before, 3))
            << spot.x << "," << spot.y << ": " << describe(before.at(spot.x, spot.y)) << " vs " << describe(spot.before);
        EXPECT_TRUE(near(after.at(spot.x, spot.y), spot.after, 3))
            << spot.x << "," << spot.y << ": " << describe(after.at(spot.x, spot.y)) << " vs " << describe(spot.after);
    }
    EXPECT_EQ(context->textureCount(), textures);
}

// A window's background is as opaque as the UI style says: its colour, an
// sRGB value, blends with what lies behind in that encoding. Over a bright
// sky the 94%-opaque (15, 15, 15) background reads about 0.94 * 15 + 0.06 *
// sky, not the much lighter value of a blend in linear space. The scene
// beside the window keeps its colours.
TEST_F(GpuTest, AWindowBackgroundIsAsOpaqueAsItsStyle) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->initImGui());
    const Rgb sky{115, 165, 215};
    const auto linear = [](int byte) {
        const double c = byte / 255.0;
        return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    };
    RenderFrame frame;
    frame.clearColor = {linear(sky.r), linear(sky.g), linear(sky.b), 1.0f};
    DrawItem box;  // unlit, on the left of the window, away from the UI window
    box.model = glm::translate(glm::mat4(1.0f), glm::vec3(-0.7f, 0.0f, 0.0f)) * glm::scale(glm::mat4(1.0f), glm::vec3(0.4f));
    box.color = {0.8f, 0.2f, 0.1f, 1.0f};
    box.emissive = 1.0f;
    frame.drawItems.push_back(box);

    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    for (int i = 0; i < 3; ++i) {
        context->beginUiFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(90, 20));
        ImGui::SetNextWindowSize(ImVec2(60, 80));
        ImGui::Begin("Manual", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::End();
        ImGui::Render();
        ASSERT_TRUE(context->drawFrame(&frame));
    }
    Screenshot shot;
    std::string error;
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    ASSERT_EQ(shot.width, 160);

    const ImU32 packed = ImGui::ColorConvertFloat4ToU32(background);
    const double alpha = static_cast<double>((packed >> IM_COL32_A_SHIFT) & 0xFF) / 255.0;
    const auto over = [alpha](int ui, int behind) {
        return static_cast<int>(std::lround(ui * alpha + behind * (1.0 - alpha)));
    };
    const Rgb expected{over(static_cast<int>((packed >> IM_COL32_R_SHIFT) & 0xFF), sky.r),
                       over(static_cast<int>((packed >> IM_COL32_G_SHIFT) & 0xFF), sky.g),
                       over(static_cast<int>((packed >> IM_COL32_B_SHIFT) & 0xFF), sky.b)};
    EXPECT_TRUE(near(shot.at(120, 60), expected, 2))
        << "window background " << describe(shot.at(120, 60)) << " vs " << describe(expected);
    // The scene beside the window: the sky and the unlit box, each its own colour.
    EXPECT_TRUE(near(shot.at(80, 110), sky, 1)) << describe(shot.at(80, 110));
    const Rgb red{srgbByte(0.8f), srgbByte(0.2f), srgbByte(0.1f)};
    EXPECT_TRUE(near(shot.at(24, 60), red, 3)) << describe(shot.at(24, 60)) << " vs " << describe(red);
    context->shutdownImGui();
}

TEST_F(GpuTest, ATurnWithoutAUiFrameDrawsNoUi) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->initImGui());
    ASSERT_TRUE(context->initImGui());
    ASSERT_TRUE(context->imguiReady());

    RenderFrame frame;
    context->beginUiFrame();
    ImGui::NewFrame();
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(40, 30), IM_COL32(255, 200, 0, 255));
    ImGui::Render();
    ASSERT_TRUE(context->drawFrame(&frame));
    EXPECT_GT(context->lastUiDrawCalls(), 0u);
    // The same draw data is not drawn a second time.
    ASSERT_TRUE(context->drawFrame(&frame));
    EXPECT_EQ(context->lastUiDrawCalls(), 0u);

    // A restarted swapchain keeps the UI's context and draws the next UI frame.
    ImGuiContext* before = ImGui::GetCurrentContext();
    ASSERT_TRUE(context->recreateSwapchain());
    EXPECT_EQ(ImGui::GetCurrentContext(), before);
    context->beginUiFrame();
    ImGui::NewFrame();
    ImGui::GetForegroundDrawList()->AddText(ImVec2(4, 4), IM_COL32_WHITE, "again");
    ImGui::Render();
    ASSERT_TRUE(context->drawFrame(&frame));
    EXPECT_GT(context->lastUiDrawCalls(), 0u);

    context->shutdownImGui();
    EXPECT_FALSE(context->imguiReady());
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    ASSERT_TRUE(context->drawFrame(&frame));
}

TEST_F(GpuTest, ADrawListBeyondSixteenBitIndicesDrawsInPieces) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    int frame = 0;
    int vertices = 0;
    const int result = context->runEditor([&](float, const InputState&, RenderFrame&) {
        ++frame;
        ImDrawList* list = ImGui::GetForegroundDrawList();
        // 20,000 quads of 4 vertices each; the last one covers the window in green.
        for (int i = 0; i < 19999; ++i) {
            const float x = static_cast<float>(i % 150);
            list->AddRectFilled(ImVec2(x, 2), ImVec2(x + 1, 3), IM_COL32(255, 0, 0, 255));
        }
        list->AddRectFilled(ImVec2(0, 10), ImVec2(160, 120), IM_COL32(0, 255, 0, 255));
        vertices = list->VtxBuffer.Size;
        return frame < 3;
    });
    EXPECT_EQ(result, 0);
    EXPECT_GT(vertices, 65535);
    EXPECT_GE(context->lastUiDrawCalls(), 2u);
    Screenshot shot;
    std::string error;
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    EXPECT_TRUE(near(shot.at(80, 80), Rgb{0, 255, 0}, 2)) << describe(shot.at(80, 80));
}

// What the two callbacks of the test below saw when they ran.
struct CallbackRun {
    int uiFrame = 0;
    std::uint32_t drawCallsSoFar = 0;
};
const VulkanContext* observedContext = nullptr;
std::vector<CallbackRun> callbackOnlyListRuns;
std::vector<int> windowListRuns;
void recordCallbackOnlyList(const ImDrawList*, const ImDrawCmd*) {
    callbackOnlyListRuns.push_back({ImGui::GetFrameCount(), observedContext->lastUiDrawCalls()});
}
void recordWindowList(const ImDrawList*, const ImDrawCmd*) { windowListRuns.push_back(ImGui::GetFrameCount()); }

TEST_F(GpuTest, ADrawListHoldingOnlyACallbackRunsItOncePerDrawnFrame) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    observedContext = context.get();
    callbackOnlyListRuns.clear();
    windowListRuns.clear();
    int turn = 0;
    const int result = context->runEditor([&](float, const InputState&, RenderFrame&) {
        ++turn;
        // The fallback window's list draws text, and its callback marks each
        // frame the UI was drawn. Whether that window shows already in the
        // first frame depends on the layout file beside the program, so which
        // frames draw is not fixed; the comparison below does not care.
        ImGui::Text("frame %d", turn);
        ImGui::GetWindowDrawList()->AddCallback(recordWindowList, nullptr);
        // The foreground list gets a callback and no vertices at all.
        ImGui::GetForegroundDrawList()->AddCallback(recordCallbackOnlyList, nullptr);
        return turn < 5;
    });
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(windowListRuns.empty()) << "no UI frame was drawn";
    EXPECT_EQ(std::adjacent_find(windowListRuns.begin(), windowListRuns.end(), std::greater_equal<>()),
              windowListRuns.end())
        << "a UI frame drawn twice: " << testing::PrintToString(windowListRuns);
    // Once in every drawn frame, and in no other.
    std::vector<int> callbackFrames;
    for (const CallbackRun& run : callbackOnlyListRuns) callbackFrames.push_back(run.uiFrame);
    EXPECT_EQ(callbackFrames, windowListRuns);
    // The foreground list is drawn last, and its callback adds no draw call:
    // the last drawn frame ends with the calls made before the callback ran.
    ASSERT_FALSE(callbackOnlyListRuns.empty());
    EXPECT_GT(callbackOnlyListRuns.back().drawCallsSoFar, 0u);
    EXPECT_EQ(context->lastUiDrawCalls(), callbackOnlyListRuns.back().drawCallsSoFar);
    observedContext = nullptr;
}

TEST_F(GpuTest, TextInputFollowsTheUiTextFields) {
    auto context = startBackend(smallConfig(200, 120));
    ASSERT_TRUE(context);
    char text[32] = "";
    int frame = 0;
    std::vector<bool> active;
    const int result = context->runEditor([&](float, const InputState&, RenderFrame&) {
        ++frame;
        active.push_back(SDL_IsTextInputActive() == SDL_TRUE);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("Console", nullptr, ImGuiWindowFlags_NoSavedSettings);
        if (frame <= 8) {
            if (frame == 1) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##line", text, sizeof(text));
        }
        ImGui::End();
        if (frame == 4) {
            // Something else (a game's chat line) switches SDL's global text input off.
            SDL_StopTextInput();
        }
        if (frame == 5) {
            SDL_Event typed{};
            typed.type = SDL_TEXTINPUT;
            typed.text.windowID = SDL_GetWindowID(context->window());
            std::strcpy(typed.text.text, "\xc5\xbe");  // U+017E, Czech z with caron
            SDL_PushEvent(&typed);
        }
        return frame < 12;
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(active.size(), 12u);
    EXPECT_TRUE(active[4]) << "switched back on after the text field still wants it";
    EXPECT_TRUE(active[7]);
    EXPECT_FALSE(active[11]) << "off once no text field is shown";
    EXPECT_STREQ(text, "\xc5\xbe");
}

} // namespace
} // namespace halvek::test
