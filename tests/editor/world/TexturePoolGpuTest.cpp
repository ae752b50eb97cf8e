// The editor's texture cache against the Vulkan backend's own pool: the last
// texture the pool has room for is accepted, and the next one is refused by
// the cache with its status line before the backend sees it.
#include "tests/render/vulkan/GpuFixture.h"

#include <string>

#include "editor/world/EditorGpuAssetCache.h"
#include "tests/editor/world/WorldFixtures.h"

namespace halvek::test {
namespace {

TEST_F(GpuTest, EditorTextureCacheFillsTheBackendPoolExactly) {
    TempDir dir;
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    std::string status = "Ready";
    EditorGpuAssetCache cache;
    cache.backend = context.get();
    cache.statusText = &status;

    const auto texturePath = [&](std::uint32_t i) {
        const auto file = (dir / "t").concat(std::to_string(i)).concat(".tga");
        writeFile(file, tinyTga());
        return file.string();
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::uint32_t lastHandle = 0;
    for (std::uint32_t i = 0; i < EditorGpuAssetCache::kTexturePoolSize; ++i) {
        lastHandle = cache.gpuTextureForPath(texturePath(i));
        if (lastHandle == 0) break;
    }
    const std::uint32_t refused = cache.gpuTextureForPath(texturePath(EditorGpuAssetCache::kTexturePoolSize));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    // Handle 1 is the default texture; the editor's textures fill the rest.
    EXPECT_EQ(lastHandle, VulkanContext::kTexturePoolSets);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(status, "Texture pool full: 511 textures uploaded this run; restart the editor to load more");
    EXPECT_EQ(err.find("pool exhausted"), std::string::npos) << err;
}

} // namespace
} // namespace halvek::test
