// Split-frame rendering with an explicit worker context on lavapipe (the
// worker is a second device on the same GPU): the composed frame equals the
// one-GPU frame, the Auto policy engages and parks the worker, and a worker
// that can no longer copy its half hands the frame back to the primary once.
#include "tests/render/vulkan/GpuFixture.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

namespace halvek::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Every test here runs with the same-GPU worker allowed, so lavapipe's single device can serve as
// both primary and worker. The flag is static on VulkanContext, so TearDown clears it before the
// base class tears down. It also clears the share variable the first test sets, so neither leaks
// into later tests.
class MultiGpuTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        VulkanContext::allowSameGpuWorkerForTesting(true);
    }
    void TearDown() override {
        VulkanContext::allowSameGpuWorkerForTesting(false);
        ::unsetenv("HALVEK_MGPU_PRIMARY_SHARE");
        GpuTest::TearDown();
    }

    // Starts from smallConfig and sets only the split mode; the 200 x 120 default matches the
    // aspect ratios the tests pass to twoHalvesFrame.
    static RenderBackendConfig splitConfig(MultiGpuMode mode, std::uint32_t width = 200, std::uint32_t height = 120) {
        RenderBackendConfig config = smallConfig(width, height);
        config.multiGpuMode = mode;
        return config;
    }

    // The scale is applied after the translation in the matrix, so `size` scales the box about its
    // own position at `at` instead of moving it.
    static DrawItem box(glm::vec3 at, float size, glm::vec3 colour) {
        DrawItem item;
        item.model = glm::scale(glm::translate(glm::mat4(1.0f), at), glm::vec3(size));
        item.color = glm::vec4(colour, 1.0f);
        item.emissive = 1.0f;
        return item;
    }

    // Different boxes in the left and right halves, one across the split
    // line, under a perspective camera so that a squeezed half would show.
    static RenderFrame twoHalvesFrame(float aspect) {
        RenderFrame frame;
        const glm::mat4 projection = glm::perspective(0.9f, aspect, 0.1f, 50.0f);
        const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 4), glm::vec3(0), glm::vec3(0, 1, 0));
        frame.viewProjection = projection * view;
        frame.cameraPosition = {0, 0, 4};
        // A fixed resolution keeps the render scale from changing between the split run and the
        // single run, whose pixels are compared one to one.
        frame.dynamicResolution = false;
        // Red at x = -1.6 lies in the left half and blue at 1.5 in the right. Green at x = 0.05,
        // pushed back to z = -1, straddles the split. The pixel checks at the end of the first
        // test sample each of them.
        frame.drawItems.push_back(box({-1.6f, 0.0f, 0}, 0.5f, {0.9f, 0.1f, 0.1f}));
        frame.drawItems.push_back(box({1.5f, 0.0f, 0}, 0.7f, {0.1f, 0.2f, 0.9f}));
        frame.drawItems.push_back(box({0.05f, 0.0f, -1.0f}, 0.6f, {0.1f, 0.8f, 0.2f}));
        return frame;
    }

    // Three frames are drawn before the capture. EXPECT is used rather than ASSERT because gtest's
    // ASSERT macros can only return from void functions, so a failed draw is recorded and the
    // capture still runs.
    static Screenshot drawAndCapture(VulkanContext& context, const RenderFrame& frame) {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(context.drawFrame(&frame));
        Screenshot shot;
        std::string error;
        EXPECT_TRUE(captureWindow(context, shot, error)) << error;
        return shot;
    }
};

TEST_F(MultiGpuTest, TheComposedSplitFrameEqualsTheOneGpuFrame) {
    ::setenv("HALVEK_MGPU_PRIMARY_SHARE", "nan", 1);  // refused: the configured share stays
    const RenderFrame frame = twoHalvesFrame(200.0f / 120.0f);

    // Startup prints the multi-GPU status line, so stdout is captured around startBackend. It is
    // released before the first ASSERT, so a failed start cannot leave the capture running.
    testing::internal::CaptureStdout();
    auto split = startBackend(splitConfig(MultiGpuMode::Always));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(split);
    ASSERT_NE(split->explicitWorker(), nullptr);
    // The "nan" override is refused, so the share is still the configured 0.5.
    EXPECT_FLOAT_EQ(split->primaryShare(), 0.5f);
    EXPECT_TRUE(split->isMultiGpuActive());
    EXPECT_EQ(split->activeGpuCount(), 2u);
    EXPECT_THAT(std::string(split->multiGpuStatus()), StartsWith("Explicit unlinked SFR host-staging fallback: "));
    EXPECT_THAT(std::string(split->multiGpuStatus()),
                HasSubstr(" / GPU0 left half + GPU1 right half / automatic single-GPU fallback"));
    EXPECT_THAT(out, HasSubstr("[MultiGPU] Explicit unlinked SFR host-staging fallback: "));
    const Screenshot composed = drawAndCapture(*split, frame);
    EXPECT_TRUE(split->isMultiGpuActive()) << split->multiGpuStatus();
    // Each side drew only the boxes that touch its half.
    EXPECT_EQ(split->lastDrawStats().directDraws + split->lastDrawStats().indirectDraws, 2u);
    EXPECT_EQ(split->explicitWorker()->lastDrawStats().directDraws +
                  split->explicitWorker()->lastDrawStats().indirectDraws,
              2u);
    // The split context is destroyed before the single-GPU reference starts, so the two never
    // exist at once.
    split.reset();

    RenderBackendConfig single = splitConfig(MultiGpuMode::Off);
    auto one = startBackend(single);
    ASSERT_TRUE(one);
    const Screenshot reference = drawAndCapture(*one, frame);
    ASSERT_EQ(composed.width, reference.width);
    ASSERT_EQ(composed.height, reference.height);
    // Counts pixels outside the tolerance of 2 passed to near. Only the first five mismatches are
    // reported; the total is checked after the loop.
    int differing = 0;
    for (int y = 0; y < reference.height; ++y) {
        for (int x = 0; x < reference.width; ++x) {
            if (!near(composed.at(x, y), reference.at(x, y), 2)) {
                if (differing++ < 5) {
                    ADD_FAILURE() << x << "," << y << ": " << describe(composed.at(x, y)) << " vs "
                                  << describe(reference.at(x, y));
                }
            }
        }
    }
    EXPECT_EQ(differing, 0);
    // The frame really holds all three boxes, not just the clear colour.
    EXPECT_GT(reference.at(50, 60).r, 150) << describe(reference.at(50, 60));
    EXPECT_GT(reference.at(147, 60).b, 150) << describe(reference.at(147, 60));
    for (int x : {96, 101, 106}) EXPECT_GT(reference.at(x, 60).g, 120) << x << ": " << describe(reference.at(x, 60));
}

TEST_F(MultiGpuTest, AutoEngagesOverBudgetAndParksUnderBudget) {
    RenderBackendConfig config = splitConfig(MultiGpuMode::Auto, 320, 200);
    config.frameRateLimit = 1000;  // a 1 ms frame budget
    auto context = startBackend(config);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->multiGpuStatus(),
              "Explicit unlinked GPU worker ready / Auto standby until primary exceeds 70% frame budget");
    EXPECT_FALSE(context->isMultiGpuActive());
    // A frame heavy enough for lavapipe to stay over 0.7 ms: layers of
    // window-filling boxes, drawn back to front, none culled.
    RenderFrame frame = twoHalvesFrame(320.0f / 200.0f);
    frame.occlusionCulling = false;
    frame.instancing = false;
    // Six 3-unit boxes at z = -2.0, -1.9, ..., -1.5, each nearer the camera at z = 4 than the
    // last, so every later box covers the earlier ones.
    for (int i = 0; i < 6; ++i) {
        frame.drawItems.push_back(box({0.0f, 0.0f, -2.0f + 0.1f * static_cast<float>(i)}, 3.0f, {0.3f, 0.3f, 0.3f}));
    }

    // The first frames have no GPU time yet, then 30 frames over 0.7 ms.
    testing::internal::CaptureStdout();
    int frames = 0;
    // Ends on engagement or after 80 frames. Engaging needs 30 over-budget frames in a row (over
    // 0.7 ms here), so engaging within the first 30 frames is a failure and at least 31 frames are
    // expected.
    while (!context->autoEngaged() && frames < 80) {
        ASSERT_TRUE(context->drawFrame(&frame));
        ++frames;
        if (frames <= 30) {
            ASSERT_FALSE(context->autoEngaged()) << "engaged after " << frames << " frames";
        }
    }
    // A few more frames so the worker has drawn since engaging, which the draw-stats check below
    // relies on.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(context->drawFrame(&frame));
    const std::string engagedOut = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(context->autoEngaged()) << "last GPU time " << context->lastGpuMs() << " ms";
    EXPECT_GE(frames, 31);
    EXPECT_THAT(engagedOut, HasSubstr("[MultiGPU] Auto engaged secondary GPU at primary GPU frame "));
    EXPECT_EQ(context->multiGpuStatus(), "Explicit unlinked Auto ACTIVE / primary exceeded 70% frame budget");
    EXPECT_TRUE(context->isMultiGpuActive());
    EXPECT_GT(context->explicitWorker()->lastDrawStats().directDraws, 0u);

    // Injected frame times under 45% of the budget park it after 180 frames.
    testing::internal::CaptureStdout();
    // 0.2 ms is under 45% of the 1 ms budget (0.45 ms). The 179th such frame still leaves the
    // worker engaged; the 180th parks it and prints exactly one line.
    for (int i = 0; i < 179; ++i) context->runAutoPolicy(0.2f);
    EXPECT_TRUE(context->autoEngaged());
    context->runAutoPolicy(0.2f);
    const std::string parkedOut = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(context->autoEngaged());
    EXPECT_EQ(parkedOut, "[MultiGPU] Auto parked secondary GPU at primary GPU frame 0.2 ms\n");
    EXPECT_EQ(context->multiGpuStatus(),
              "Explicit unlinked GPU worker ready / Auto standby below 45% frame budget");
    EXPECT_FALSE(context->isMultiGpuActive());
}

TEST_F(MultiGpuTest, AWindowWiderThanTheWorkersCopyFailsOverOnce) {
    auto context = startBackend(splitConfig(MultiGpuMode::Always, 200, 120));
    ASSERT_TRUE(context);
    const RenderFrame frame = twoHalvesFrame(200.0f / 120.0f);
    ASSERT_TRUE(context->drawFrame(&frame));
    ASSERT_TRUE(context->isMultiGpuActive());

    // 320 columns is wider than the 200 the context started with. Pumping events delivers the
    // resize before the next draw.
    SDL_SetWindowSize(context->window(), 320, 120);
    SDL_PumpEvents();
    testing::internal::CaptureStderr();
    int frames = 0;
    // Draws until the split turns off, at most 10 frames. The three further frames show that the
    // failover line is printed once, not once per frame.
    while (context->isMultiGpuActive() && frames < 10) {
        ASSERT_TRUE(context->drawFrame(&frame));
        ++frames;
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(context->drawFrame(&frame));
    const std::string err = testing::internal::GetCapturedStderr();
    // The primary has recreated its swapchain at the new width.
    EXPECT_EQ(context->swapchainExtent().width, 320u);
    EXPECT_FALSE(context->isMultiGpuActive());
    EXPECT_EQ(context->activeGpuCount(), 1u);
    EXPECT_EQ(context->multiGpuStatus(), "Explicit unlinked GPU worker lost; continuing on primary GPU");
    const std::string line = "[MultiGPU] Secondary worker/compositor failed; failover to primary GPU\n";
    EXPECT_EQ(err, line);
}

} // namespace
} // namespace halvek::test
