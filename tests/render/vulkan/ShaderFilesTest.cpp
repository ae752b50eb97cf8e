// Shader file lookup and loading, and the backend's state before start-up.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "render/vulkan/RenderBackendFactory.h"
#include "render/vulkan/ShaderFiles.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

// A file counts as present beside the executable if it or its .hsec form lies in base/shaders, and
// the plain name is returned either way. A missing file, or no base at all, falls back to
// developerShaderFolder().
TEST(ShaderFiles, ResolvesBesideTheExecutableElseTheDeveloperFolder) {
    test::TempDir dir;
    const std::filesystem::path base = dir.path() / "app";
    std::filesystem::create_directories(base / "shaders");
    test::writeFile(base / "shaders" / "plain.spv", "abcd");
    test::writeFile(base / "shaders" / "sealed.spv.hsec", "x");
    const std::string baseText = base.string() + "/";

    EXPECT_EQ(resolveShaderPathIn(baseText, "plain.spv"), std::filesystem::path(baseText) / "shaders" / "plain.spv");
    EXPECT_EQ(resolveShaderPathIn(baseText, "sealed.spv"), std::filesystem::path(baseText) / "shaders" / "sealed.spv");
    EXPECT_EQ(resolveShaderPathIn(baseText, "missing.spv"), developerShaderFolder() / "missing.spv");
    EXPECT_EQ(resolveShaderPathIn(std::nullopt, "plain.spv"), developerShaderFolder() / "plain.spv");
}

TEST(ShaderFiles, LoadsWordsAndRefusesBadSizes) {
    test::TempDir dir;
    const auto good = dir.path() / "good.spv";
    // Eight bytes make exactly two 32-bit words; the first must read as the same magic value that
    // TheBuildLaysOutCompiledShaders checks.
    test::writeFile(good, std::string("\x03\x02\x23\x07\x00\x00\x01\x00", 8));
    const auto words = loadShaderFile(good);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], 0x07230203u);

    // Six bytes leave a partial word and an empty file has none; both must throw runtime_error
    // naming the path.
    const std::vector<std::string> badContents = {"123456", ""};
    for (const std::string& bytes : badContents) {
        const auto bad = dir.path() / "bad.spv";
        test::writeFile(bad, bytes);
        try {
            loadShaderFile(bad);
            // Reached only when no exception was thrown; an exception of another type escapes the
            // try and fails the test anyway.
            ADD_FAILURE() << "size " << bytes.size() << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid SPIR-V size: " + bad.string());
        }
    }
}

// Depends on the build having written these compiled shaders into developerShaderFolder(); ASSERT
// stops at the first missing one.
TEST(ShaderFiles, TheBuildLaysOutCompiledShaders) {
    for (const char* name : {"bootstrap_triangle.vert.spv", "bootstrap_triangle.frag.spv",
                             "bootstrap_triangle_hwrt.frag.spv"}) {
        const auto path = developerShaderFolder() / name;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        const auto words = loadShaderFile(path);
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words[0], 0x07230203u) << name;  // SPIR-V magic
    }
}

TEST(RenderBackend, FactoryAndStateBeforeStartUp) {
    // Only index 0 yields a backend; 1 and -1 both give null.
    EXPECT_EQ(createRenderBackend(1), nullptr);
    EXPECT_EQ(createRenderBackend(-1), nullptr);
    auto backend = createRenderBackend(0);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->backendName(), "Vulkan");
    EXPECT_EQ(backend->gpuName(), "");
    EXPECT_EQ(backend->activeGpuCount(), 1u);
    EXPECT_FALSE(backend->isMultiGpuActive());
    EXPECT_EQ(backend->multiGpuStatus(), "Single GPU");
    EXPECT_EQ(backend->upscalerDispatchCount(), 0u);
    EXPECT_FALSE(backend->rayTracingStatus().active);
    EXPECT_FALSE(backend->upscalingStatus().active);
    EXPECT_EQ(backend->textureId(1), 0u);
    EXPECT_EQ(backend->uploadMesh(MeshData{}), 0u);
    EXPECT_EQ(backend->uploadTexture(TextureData{}), 0u);
    // Before start-up, destroying an unknown mesh must do nothing harmful, and both run loops
    // return 2 without running.
    backend->destroyMesh(1);
    EXPECT_EQ(backend->runStandalone(true, 0.0), 2);
    EXPECT_EQ(backend->runEditor([](float, const InputState&, RenderFrame&) { return true; }), 2);
    std::string message;
    UpscalingSettings upscaling;
    // Without a device or a window, each setting is refused with a message rather than applied.
    EXPECT_FALSE(backend->applyUpscalingSettings(upscaling, message));
    EXPECT_EQ(message, "Renderer device not ready");
    EXPECT_FALSE(backend->setDisplayMode(800, 600, false, message));
    EXPECT_EQ(message, "Window unavailable");
}

} // namespace
} // namespace halvek
