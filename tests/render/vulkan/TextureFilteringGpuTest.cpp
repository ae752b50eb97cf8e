// A texture tiled far beyond its smallest mip level on the real driver: the
// frame finishes and shows the texture's colour.
#include "tests/render/vulkan/GpuFixture.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace halvek::test {
namespace {

float srgbToLinear(int byte) {
    const float c = static_cast<float>(byte) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// On a CPU device the anisotropic filter walked every texel of each pixel's
// footprint at the smallest level: this square's footprints span thousands
// of texels each way, and the frame did not finish within the fence's limit.
TEST_F(GpuTest, ATextureTiledFarBeyondItsSmallestLevelDrawsItsColour) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);

    constexpr float kTiles = 100000.0f;  // repeats of the texture across the square, each way
    MeshData square;
    for (const glm::vec2 corner : {glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(1, 1), glm::vec2(0, 1)}) {
        Vertex v;
        v.position = glm::vec3(corner * 4.0f - glm::vec2(2.0f), 0.0f);
        v.normal = {0.0f, 0.0f, 1.0f};
        v.uv = corner * kTiles;
        square.vertices.push_back(v);
    }
    square.indices = {0, 1, 2, 0, 2, 3};
    const std::uint32_t mesh = context->uploadMesh(square);

    const Rgb texel{180, 120, 60};
    TextureData texture;
    texture.width = 64;
    texture.height = 64;
    for (int i = 0; i < 64 * 64; ++i) {
        for (const int byte : {texel.r, texel.g, texel.b, 255}) texture.pixels.push_back(static_cast<std::uint8_t>(byte));
    }
    const std::uint32_t textureHandle = context->uploadTexture(texture);
    ASSERT_NE(mesh, 0u);
    ASSERT_NE(textureHandle, 0u);

    RenderFrame frame;
    frame.viewProjection = glm::perspective(1.0f, 160.0f / 120.0f, 0.1f, 100.0f) *
                           glm::lookAt(glm::vec3(0, 0, 6), glm::vec3(0), glm::vec3(0, 1, 0));
    frame.cameraPosition = {0, 0, 6};
    DrawItem item;
    item.mesh = mesh;
    item.texture = textureHandle;
    item.color = {1.0f, 1.0f, 1.0f, 1.0f};
    item.emissive = 1.0f;  // unlit: the texture's colour itself
    frame.drawItems.push_back(item);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(context->drawFrame(&frame)) << "frame " << i;

    Screenshot shot;
    std::string error;
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    const bool srgb = context->swapchainFormat() == VK_FORMAT_B8G8R8A8_SRGB ||
                      context->swapchainFormat() == VK_FORMAT_R8G8B8A8_SRGB;
    const auto encode = [srgb](int byte) {
        return srgb ? byte : static_cast<int>(std::lround(srgbToLinear(byte) * 255.0f));
    };
    const Rgb expected{encode(texel.r), encode(texel.g), encode(texel.b)};
    for (const auto& [x, y] : {std::pair{80, 60}, std::pair{60, 45}, std::pair{100, 75}}) {
        EXPECT_TRUE(near(shot.at(x, y), expected, 3)) << x << "," << y << ": " << describe(shot.at(x, y)) << " vs "
                                                      << describe(expected);
    }
}

} // namespace
} // namespace halvek::test
