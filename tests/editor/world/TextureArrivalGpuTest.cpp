// A large texture set on a material, decoded in the background and copied to
// the GPU a frame's upload time at a time: the frames meanwhile draw the
// placeholder, the upload spreads over as many frames as the time allows
// (read from a clock the test moves, never the wall clock), and the texture
// arrives whole: its top level seen close up and a low level seen from far
// away both show the file's picture. Lavapipe under Xvfb, validation on.
#include "tests/render/vulkan/GpuFixture.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include <glm/glm.hpp>

#include "editor/state/EditorState.h"
#include "editor/world/RenderFrameFill.h"
#include "render/resources/TextureMath.h"
#include "tests/editor/world/WorldFixtures.h"
#include "tests/support/TempDir.h"

namespace halvek::test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSide = 2048;

// A kSide x kSide uncompressed 32-bit TGA: its left half red, its right half blue.
std::string halvesTga() {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = static_cast<char>(kSide & 0xff);
    bytes[13] = static_cast<char>(kSide >> 8);
    bytes[14] = static_cast<char>(kSide & 0xff);
    bytes[15] = static_cast<char>(kSide >> 8);
    bytes[16] = 32;
    bytes[17] = 8;
    std::string row;
    for (int x = 0; x < kSide; ++x) row += x < kSide / 2 ? std::string("\x20\x20\xe0\xff", 4) : std::string("\xe0\x20\x20\xff", 4);
    bytes.reserve(bytes.size() + row.size() * kSide);
    for (int y = 0; y < kSide; ++y) bytes += row;
    return bytes;
}

// The pixel of a world point under the frame's camera.
bool pixelOf(const RenderFrame& frame, glm::vec3 point, int& x, int& y) {
    return projectToPixel(frame.viewProjection, point, kWidth, kHeight, x, y);
}

enum class Tint { Red, Blue, Neither };
Tint tint(const Rgb& c) {
    if (c.r > c.b + 40) return Tint::Red;
    if (c.b > c.r + 40) return Tint::Blue;
    return Tint::Neither;
}

class TextureArrivalGpuTest : public GpuTest {
protected:
    // One editor frame: the textures collected, the frame filled and drawn.
    bool frame(EditorState& state, VulkanContext& context, RenderFrame& filled) {
        state.gpuCache.collectTextures();
        InputState input;
        input.windowWidth = kWidth;
        input.windowHeight = kHeight;
        filled = RenderFrame{};
        writeFrameCamera(state, input, filled);
        fillRenderFrame(state, filled);
        return context.drawFrame(&filled);
    }

    // The texture the box is drawn with in a filled frame; -1 when it is not drawn.
    static std::int64_t boxTexture(const RenderFrame& filled) {
        for (const DrawItem& item : filled.drawItems) {
            if (!item.sky && item.mesh == 0 && item.builtinShape == 0) return static_cast<std::int64_t>(item.texture);
        }
        return -1;
    }

    // The tints of the box face's left and right quarters, the camera `distance`
    // in front of it, after a few frames.
    void look(EditorState& state, VulkanContext& context, float distance, Tint& left, Tint& right) {
        state.camera.position = {0.0f, 0.0f, -0.5f - distance};
        RenderFrame filled;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame(state, context, filled));
        Screenshot shot;
        std::string error;
        ASSERT_TRUE(captureWindow(context, shot, error)) << error;
        int x = 0;
        int y = 0;
        ASSERT_TRUE(pixelOf(filled, {-0.25f, 0.0f, -0.5f}, x, y));
        left = tint(shot.at(x, y));
        ASSERT_TRUE(pixelOf(filled, {0.25f, 0.0f, -0.5f}, x, y));
        right = tint(shot.at(x, y));
    }

    TempDir dir_;
};

TEST_F(TextureArrivalGpuTest, ALargeTextureArrivesWholeOverFramesOfItsUploadTime) {
    writeFile(dir_ / "assets" / "halves.tga", halvesTga());
    auto context = startBackend(smallConfig(kWidth, kHeight));
    ASSERT_TRUE(context);
    VulkanContext& backend = *context;
    EditorState state;
    state.engineRoot = dir_.path();
    state.assetRoot = dir_ / "assets";
    state.scene.world.dayNightCycle = false;
    state.scene.world.timeOfDayHours = 12.0f;
    state.showViewport = false;
    state.backend = std::move(context);
    state.gpuCache.backend = state.backend.get();
    state.gpuCache.decodeTexturesInBackground = true;
    // Every read of the clock finds a whole upload time gone: one step a frame.
    std::chrono::nanoseconds now{};
    state.gpuCache.textureClock = [&] { return now += state.gpuCache.textureUploadTime; };
    state.camera.position = {0.0f, 0.0f, -2.0f};
    state.camera.yaw = 0.0f;
    state.camera.pitch = 0.0f;
    Entity& box = state.scene.createEntity("Box");
    box.mesh = MeshComponent{"", 0, true};
    box.material = MaterialComponent{};
    box.material->textures[0] = "assets/halves.tga";

    testing::internal::CaptureStdout();
    RenderFrame filled;
    // Frames from the one that starts the upload to the one that ends it,
    // both counted: whether the first piece goes in the starting frame or
    // waits for its memory, one step a frame takes at least a frame a piece.
    int uploadingFrames = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (boxTexture(filled) <= 0 && std::chrono::steady_clock::now() < end) {
        const bool uploading = state.gpuCache.textureUploading != nullptr;
        if (uploading) {
            EXPECT_EQ(boxTexture(filled), 0) << "drawn before its last level was in";
        }
        ASSERT_TRUE(frame(state, backend, filled));
        if (uploading || state.gpuCache.textureUploading) ++uploadingFrames;
    }
    testing::internal::GetCapturedStdout();
    ASSERT_GT(boxTexture(filled), 0) << "the texture never arrived";
    const std::uint64_t chain = textureChainByteSize(0, kSide, kSide, mipLevelCount(kSide, kSide));
    EXPECT_GE(static_cast<std::uint64_t>(uploadingFrames), (chain + kTextureUploadBytesPerStep - 1) / kTextureUploadBytesPerStep)
        << "more than one step a frame";

    // Close up the top level fills the face; from far away the face is a few
    // pixels across and drawn from a level of a few texels.
    struct View {
        const char* what;
        float distance;
    };
    for (const View& view : {View{"top level", 1.2f}, View{"low level", 24.0f}}) {
        SCOPED_TRACE(view.what);
        Tint left = Tint::Neither;
        Tint right = Tint::Neither;
        look(state, backend, view.distance, left, right);
        EXPECT_NE(left, Tint::Neither);
        EXPECT_NE(right, Tint::Neither);
        EXPECT_NE(left, right) << "both halves alike";
    }
    EXPECT_EQ(ValidationMonitor::errorCount(), 0u) << ValidationMonitor::lastError();
    state.backend.reset();
}

} // namespace
} // namespace halvek::test
