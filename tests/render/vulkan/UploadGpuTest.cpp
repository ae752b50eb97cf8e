// Mesh and texture uploads: handles, reuse, every texture format, the
// refusals of bad data, and what each texture's levels hold on the GPU.
#include "tests/render/vulkan/GpuFixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/assets/TextureMemoryBudget.h"
#include "render/resources/TextureMath.h"

namespace halvek::test {
namespace {

using testing::HasSubstr;

MeshData quad() {
    MeshData mesh;
    mesh.vertices.resize(4);
    mesh.vertices[1].position = {1, 0, 0};
    mesh.vertices[2].position = {1, 1, 0};
    mesh.vertices[3].position = {0, 1, 0};
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

TEST_F(GpuTest, MeshUploadDestroyAndReuse) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::uint32_t a = context->uploadMesh(quad());
    const std::uint32_t b = context->uploadMesh(quad());
    context->destroyMesh(a);
    context->destroyMesh(a);    // already free
    context->destroyMesh(0);    // none
    context->destroyMesh(99);   // past the table
    const std::uint32_t c = context->uploadMesh(quad());
    MeshData broken = quad();
    broken.indices[4] = 4;      // one past the last vertex
    const std::uint32_t refused = context->uploadMesh(broken);
    MeshData empty = quad();
    empty.indices.clear();
    const std::uint32_t none = context->uploadMesh(empty);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(context->meshSlotCount(), 2u);
    EXPECT_THAT(out, HasSubstr("[Renderer] Mesh upload DEVICE_LOCAL handle=1 verts=4 tris=2\n"));
    EXPECT_THAT(out, HasSubstr("[Renderer] Mesh upload DEVICE_LOCAL handle=2 verts=4 tris=2\n"));
    EXPECT_THAT(out, HasSubstr("[Renderer] Mesh upload DEVICE_LOCAL handle=1 (reused) verts=4 tris=2\n"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_THAT(err, HasSubstr("[Renderer] Mesh upload refused: index 4"));
}

// A mesh uploaded over frames goes in whole at its last step and holds what
// it was given, whether its memory was faulted in ahead (a large mesh on a CPU
// device) or not (a small one, in the first step). A bad mesh is refused at
// the start, one that changes on the way at its step, and one given up is
// gone.
TEST_F(GpuTest, MeshesUploadedOverFramesGoInWhole) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    MeshData large;
    large.vertices.resize(40000);  // 2.5 MB
    for (std::size_t i = 0; i < large.vertices.size(); ++i) large.vertices[i].position = {float(i), 1.0f, 2.0f};
    for (std::uint32_t i = 0; i < 120000; ++i) large.indices.push_back((i * 7) % 40000);
    const auto finish = [&](std::uint32_t id, const MeshData& data) {
        MeshUploadStep step;
        while (!(step = context->stepMeshUpload(id, data)).finished) {
            EXPECT_EQ(step.handle, 0u);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return step.handle;
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const MeshData& mesh : {large, quad()}) {
        const std::uint32_t id = context->startMeshUpload(mesh);
        ASSERT_NE(id, 0u);
        const std::uint32_t handle = finish(id, mesh);
        ASSERT_NE(handle, 0u);
        MeshData back;
        ASSERT_TRUE(context->readMesh(handle, back));
        EXPECT_EQ(back.indices, mesh.indices);
        ASSERT_EQ(back.vertices.size(), mesh.vertices.size());
        EXPECT_EQ(std::memcmp(back.vertices.data(), mesh.vertices.data(), mesh.vertices.size() * sizeof(Vertex)), 0);
    }

    MeshData broken = large;
    broken.indices.back() = 40000;
    EXPECT_EQ(context->startMeshUpload(broken), 0u);
    MeshData shorter = large;
    shorter.vertices.pop_back();
    EXPECT_EQ(finish(context->startMeshUpload(large), shorter), 0u);

    const std::uint32_t cancelled = context->startMeshUpload(large);
    ASSERT_NE(cancelled, 0u);
    context->cancelMeshUpload(cancelled);
    EXPECT_EQ(finish(cancelled, large), 0u);
    EXPECT_EQ(context->meshesUploading(), 0u);
    EXPECT_EQ(context->meshSlotCount(), 2u);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_THAT(err, HasSubstr("[Renderer] Mesh upload refused: index 40000 at position 119999 is out of range"));
    EXPECT_THAT(err, HasSubstr("[Renderer] Mesh upload refused: the mesh changed during its upload"));
}

TextureData texture(std::uint8_t format, int width, int height, std::uint32_t levels, std::size_t bytes) {
    TextureData t;
    t.format = format;
    t.width = width;
    t.height = height;
    t.mipLevels = levels;
    t.pixels.assign(bytes, 0x5A);
    return t;
}

TEST_F(GpuTest, TextureFormatsAndRefusals) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    struct Case {
        const char* what;
        TextureData data;
        bool accepted;
        const char* line;  // expected log text
    };
    const std::vector<Case> cases = {
        {"RGBA 4x4 builds its chain", texture(0, 4, 4, 0, 64), true, "Texture upload RGBA 4x4 mips=3"},
        {"RGBA 300x1 has nine levels", texture(0, 300, 1, 1, 1200), true, "Texture upload RGBA 300x1 mips=9"},
        {"linear RGBA", texture(5, 2, 2, 1, 16), true, "Texture upload RGBA 2x2 mips=2"},
        {"BC1 5x5, one level of 2x2 blocks", texture(1, 5, 5, 1, 32), true, "Texture upload BC 5x5 mips=1"},
        {"BC1 8x8 full chain", texture(1, 8, 8, 4, 32 + 8 + 8 + 8), true, "Texture upload BC 8x8 mips=4"},
        {"BC3 4x4 with two levels", texture(2, 4, 4, 2, 32), true, "Texture upload BC 4x4 mips=2"},
        {"BC5 8x4", texture(3, 8, 4, 1, 32), true, "Texture upload BC 8x4 mips=1"},
        {"BC7 4x4", texture(4, 4, 4, 1, 16), true, "Texture upload BC 4x4 mips=1"},
        {"RGBA data too short", texture(0, 4, 4, 1, 63), false, "Texture upload refused: RGBA data holds 63 bytes"},
        {"BC data shorter than its levels", texture(1, 8, 8, 4, 55), false, "Texture upload refused: 4 levels need 56"},
        {"more levels than the full chain", texture(2, 4, 4, 4, 64), false,
         "Texture upload refused: 4 mip levels for a 4x4 image (full chain 3)"},
        {"zero levels of block data", texture(4, 4, 4, 0, 16), false, "Texture upload refused: 0 mip levels"},
        {"wider than the GPU allows", texture(1, 1 << 20, 4, 1, 16), false, "exceeds the GPU limit"},
    };
    for (const auto& c : cases) {
        const std::size_t before = context->textureCount();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::uint32_t handle = context->uploadTexture(c.data);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.accepted) {
            EXPECT_EQ(handle, before + 1) << c.what << err;
            EXPECT_THAT(out, HasSubstr(std::string(c.line) + " handle=" + std::to_string(handle) + "\n")) << c.what;
            EXPECT_NE(context->textureId(handle), 0u) << c.what;
        } else {
            EXPECT_EQ(handle, 0u) << c.what;
            EXPECT_EQ(context->textureCount(), before) << c.what;
            EXPECT_THAT(err, HasSubstr(c.line)) << c.what;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
        }
    }
    EXPECT_EQ(context->textureId(0), 0u);
    EXPECT_EQ(context->textureId(1000), 0u);
    EXPECT_EQ(context->uploadTexture(texture(0, 0, 4, 1, 16)), 0u);
}

// Bytes that differ from texture to texture and from place to place.
PixelBytes scrambled(std::size_t bytes, std::uint32_t seed) {
    PixelBytes out(bytes);
    std::uint32_t x = seed * 2654435761u + 1u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// Every texture stages through one buffer that outlives the upload. Each one,
// uploaded after a larger one, reads back its own bytes at every level: the
// given level, the levels built from it, and levels handed in with the data;
// nothing of the texture staged before it. The first ones exceed the staging
// buffer and go through it in pieces, which leaves it within its bound.
TEST_F(GpuTest, TexturesReadBackTheirOwnLevels) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    // The white texture alone needs only a small staging buffer.
    EXPECT_LE(context->textureStagingBytes(), 256u);
    struct Case {
        const char* what;
        TextureData data;
    };
    std::vector<Case> cases = {
        {"RGBA 3001x2999, level 0 alone above the bound", texture(0, 3001, 2999, 0, 0)},
        {"RGBA 2999x3001 with 4 bytes of level 1 given", texture(0, 2999, 3001, 0, 0)},
        {"BC3 5602x5602, full chain above the bound", texture(2, 5602, 5602, 13, 0)},
        {"RGBA 96x64", texture(0, 96, 64, 0, 0)},
        {"smaller RGBA 20x12", texture(0, 20, 12, 0, 0)},
        {"still smaller linear RGBA 7x3", texture(5, 7, 3, 0, 0)},
        {"RGBA 4x2 with its further levels given", texture(0, 4, 2, 0, 0)},
        {"BC1 8x8, four levels", texture(1, 8, 8, 4, 0)},
        {"BC7 8x4, one level", texture(4, 8, 4, 1, 0)},
    };
    const std::size_t sizes[] = {3001 * 2999 * 4, 2999 * 3001 * 4 + 4, textureChainByteSize(2, 5602, 5602, 13),
                                 96 * 64 * 4, 20 * 12 * 4, 7 * 3 * 4, 4 * 2 * 4 + 2 * 1 * 4 + 4, 32 + 8 + 8 + 8, 32};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].data.pixels = scrambled(sizes[i], static_cast<std::uint32_t>(i + 1));
    }

    testing::internal::CaptureStdout();
    std::vector<std::uint32_t> handles;
    for (const auto& c : cases) handles.push_back(context->uploadTexture(c.data));
    testing::internal::GetCapturedStdout();
    EXPECT_LE(context->textureStagingBytes(), kTextureStagingBytes);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TextureData& data = cases[i].data;
        ASSERT_NE(handles[i], 0u) << cases[i].what;
        // What the levels hold, one after another: the given bytes and then,
        // for RGBA, the box-filtered levels below the first.
        std::vector<std::uint8_t> chain(data.pixels.begin(), data.pixels.end());
        std::uint32_t levels = data.mipLevels;
        if (data.format == 0 || data.format == 5) chain = generateMipChain(data, levels);
        std::uint64_t offset = 0;
        for (std::uint32_t level = 0; level < levels; ++level) {
            const std::int32_t w = std::max(data.width >> level, 1);
            const std::int32_t h = std::max(data.height >> level, 1);
            const std::uint64_t bytes = textureByteSize(data.format, w, h);
            ASSERT_LE(offset + bytes, chain.size()) << cases[i].what << " level " << level;
            const std::vector<std::uint8_t> expected(chain.begin() + static_cast<std::ptrdiff_t>(offset),
                                                     chain.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
            std::vector<std::uint8_t> read;
            ASSERT_TRUE(context->readTextureLevel(handles[i], level, read)) << cases[i].what << " level " << level;
            EXPECT_EQ(read, expected) << cases[i].what << " level " << level;
            offset += bytes;
        }
        std::vector<std::uint8_t> none;
        EXPECT_FALSE(context->readTextureLevel(handles[i], levels, none)) << cases[i].what;
    }
}

// Pixels that lie elsewhere than in TextureData::pixels, as a worker's
// mapped ones do.
struct HeldPixels final : MappedPixels {
    PixelBytes bytes;
    explicit HeldPixels(PixelBytes held) : bytes(std::move(held)) {}
    const std::uint8_t* data() const override { return bytes.data(); }
    std::uint64_t size() const override { return bytes.size(); }
    void letGo(std::uint64_t, std::uint64_t) override {}
};

// An uploader that lets go of its bytes as they go is told each piece once
// it is on the GPU, in order, covering the given bytes: a 4096 x 2304 chain
// goes through the staging buffer in several pieces, read from the texture's
// own bytes or from where they are mapped. Level 0 alone, whose levels are
// built from it while it is staged, is told nothing.
TEST_F(GpuTest, UploadedPiecesAreToldOnceOnTheGpu) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    struct Case {
        const char* what;
        std::uint64_t bytes;
        bool told;
        bool mapped;
    } cases[] = {
        {"whole chain", textureChainByteSize(0, 4096, 2304, mipLevelCount(4096, 2304)), true, false},
        {"level 0 alone", std::uint64_t{4096} * 2304 * 4, false, false},
        {"whole chain, mapped", textureChainByteSize(0, 4096, 2304, mipLevelCount(4096, 2304)), true, true},
    };
    for (const Case& c : cases) {
        TextureData data = texture(0, 4096, 2304, 0, 0);
        const PixelBytes given = scrambled(static_cast<std::size_t>(c.bytes), 7);
        if (c.mapped) {
            data.pixels.clear();
            data.mapped = std::make_shared<HeldPixels>(given);
        } else {
            data.pixels = given;
        }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
        data.uploaded = [&](std::uint64_t begin, std::uint64_t end) { told.emplace_back(begin, end); };
        testing::internal::CaptureStdout();
        const std::uint32_t handle = context->uploadTexture(data);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(handle, 0u) << c.what;
        if (!c.told) {
            EXPECT_TRUE(told.empty()) << c.what;
            continue;
        }
        ASSERT_GT(told.size(), 1u) << c.what;
        std::uint64_t next = 0;
        for (const auto& [begin, end] : told) {
            EXPECT_EQ(begin, next) << c.what;
            EXPECT_GT(end, begin) << c.what;
            next = end;
        }
        EXPECT_EQ(next, c.bytes) << c.what;
        std::vector<std::uint8_t> read;
        ASSERT_TRUE(context->readTextureLevel(handle, 0, read));
        EXPECT_TRUE(std::equal(read.begin(), read.end(), given.begin())) << c.what;
    }
}

// What the levels of `data` should hold on the GPU, one after another: the
// given bytes and, for RGBA, the box-filtered levels below the first.
void expectLevels(VulkanContext& context, std::uint32_t handle, const TextureData& data, const char* what) {
    std::vector<std::uint8_t> chain(data.pixels.begin(), data.pixels.end());
    std::uint32_t levels = data.mipLevels;
    if (data.format == 0 || data.format == 5) chain = generateMipChain(data, levels);
    std::uint64_t offset = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        const std::uint64_t bytes =
            textureByteSize(data.format, std::max(data.width >> level, 1), std::max(data.height >> level, 1));
        ASSERT_LE(offset + bytes, chain.size()) << what << " level " << level;
        std::vector<std::uint8_t> read;
        ASSERT_TRUE(context.readTextureLevel(handle, level, read)) << what << " level " << level;
        EXPECT_TRUE(std::equal(read.begin(), read.end(), chain.begin() + static_cast<std::ptrdiff_t>(offset)) &&
                    read.size() == bytes)
            << what << " level " << level;
        offset += bytes;
    }
}

// An upload in steps copies one piece of at most the step's bytes a step
// (none while the copies under way hold the staging memory),
// hands out no handle (nothing can draw the image) before its last level is
// in, and then holds the same levels as a whole upload. One given up half
// way leaves nothing behind, and the uploads after it go on as usual.
TEST_F(GpuTest, TexturesUploadInBoundedStepsAndShowOnlyWhenWhole) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    constexpr std::uint64_t kStep = 256 * 1024;
    struct Case {
        const char* what;
        TextureData data;
        std::uint64_t bytes;
    };
    std::vector<Case> cases = {
        {"RGBA 1024x640 with its whole chain", texture(0, 1024, 640, 0, 0),
         textureChainByteSize(0, 1024, 640, mipLevelCount(1024, 640))},
        {"RGBA 700x300, levels built from level 0", texture(0, 700, 300, 0, 0), std::uint64_t{700} * 300 * 4},
        {"BC3 1024x1024, 11 levels", texture(2, 1024, 1024, 11, 0), textureChainByteSize(2, 1024, 1024, 11)},
    };
    testing::internal::CaptureStdout();
    const std::uint32_t probe = context->uploadTexture(texture(0, 1, 1, 1, 4));
    ASSERT_NE(probe, 0u);
    std::uint32_t nextHandle = probe + 1;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        c.data.pixels = scrambled(static_cast<std::size_t>(c.bytes), static_cast<std::uint32_t>(i + 11));
        std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
        c.data.uploaded = [&](std::uint64_t begin, std::uint64_t end) { told.emplace_back(begin, end); };
        const std::uint32_t upload = context->startTextureUpload(c.data, kStep);
        ASSERT_NE(upload, 0u) << c.what;
        TextureUploadStep step;
        std::size_t steps = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!step.finished && steps < 10000 && std::chrono::steady_clock::now() < end) {
            const std::size_t toldBefore = told.size();
            step = context->stepTextureUpload(upload, c.data);
            if (step.busy) {
                // The copies under way hold the staging memory: nothing was staged.
                EXPECT_EQ(told.size(), toldBefore) << c.what;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ++steps;
            EXPECT_LE(told.size(), toldBefore + 1) << c.what;
            if (told.size() > toldBefore) {
                EXPECT_LE(told.back().second - told.back().first, kStep) << c.what;
            }
            if (!step.finished) {
                EXPECT_EQ(step.handle, 0u) << c.what;
                EXPECT_EQ(context->textureId(nextHandle), 0u) << c.what;
            }
        }
        ASSERT_TRUE(step.finished) << c.what;
        EXPECT_GT(steps, c.bytes / kStep) << c.what;
        ASSERT_EQ(step.handle, nextHandle) << c.what;
        ++nextHandle;
        EXPECT_NE(context->textureId(step.handle), 0u) << c.what;
        expectLevels(*context, step.handle, c.data, c.what);
        c.data.uploaded = {};
    }

    TextureData dropped = texture(0, 1024, 1024, 0, 0);
    dropped.pixels = scrambled(std::size_t{1024} * 1024 * 4, 99);
    const std::uint32_t upload = context->startTextureUpload(dropped, kStep);
    ASSERT_NE(upload, 0u);
    EXPECT_FALSE(context->stepTextureUpload(upload, dropped).finished);
    EXPECT_EQ(context->texturesUploading(), 1u);
    context->cancelTextureUpload(upload);
    EXPECT_EQ(context->texturesUploading(), 0u);
    // Its id means nothing now.
    const TextureUploadStep gone = context->stepTextureUpload(upload, dropped);
    EXPECT_TRUE(gone.finished);
    EXPECT_EQ(gone.handle, 0u);
    const std::uint32_t after = context->uploadTexture(cases[0].data);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(after, nextHandle);
    expectLevels(*context, after, cases[0].data, "whole upload after a given-up one");
}

// The colour every texel of a level holds in the levels test below: near
// enough to its neighbours' that a trilinear blend a hair off a whole level
// stays within the tolerance, far enough from the placeholder's white and
// from memory never written that either shows.
Rgb levelColour(std::uint32_t level) {
    return Rgb{40 + 14 * static_cast<int>(level), 170 - 9 * static_cast<int>(level), 90 + 30 * static_cast<int>(level % 2)};
}

// A texture is drawn, every level with its own pixels, in the very frame
// whose upload step copied its last piece: small enough for one step, and
// large enough to go in many steps while frames draw its placeholder (on a
// CPU device its memory is faulted in beside them meanwhile, or within the
// one step when that is little). An image made ready ahead from the
// texture's size alone is the one drawn; one made for another size is let go
// of, and the texture gets its own.
TEST_F(GpuTest, ATextureIsDrawnInTheFrameItsLastPieceIsCopied) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    struct Case {
        const char* what;
        int side;
        std::uint64_t bytesPerStep;
        std::vector<std::uint32_t> levelsDrawn;
        int preparedSide = 0;  // the side an image was made ready for; 0: none
    };
    const Case cases[] = {
        {"256 x 256 in one step", 256, kTextureUploadBytesPerStep, {0, 2, 4, 6}},
        // Fresh memory enough for a warmer on a CPU device, little enough to
        // be faulted in within the step rather than in frames after it.
        {"1024 x 1024 in one step", 1024, kTextureUploadBytesPerStep, {0, 2, 5, 8}},
        {"2048 x 2048 in 1 MiB steps", 2048, std::uint64_t{1} << 20, {0, 3, 6, 9}},
        {"1024 x 1024 into an image made ready ahead", 1024, kTextureUploadBytesPerStep, {0, 2, 5, 8}, 1024},
        {"1024 x 1024 beside an image made ready for 512 x 512", 1024, kTextureUploadBytesPerStep, {0, 2, 5, 8}, 512},
    };
    // One unit a pixel: 160 x 120 across the window.
    const glm::mat4 viewProjection = glm::ortho(-80.0f, 80.0f, -60.0f, 60.0f, -10.0f, 10.0f);
    constexpr float kSquare = 24.0f;
    const bool srgb = context->swapchainFormat() == VK_FORMAT_B8G8R8A8_SRGB ||
                      context->swapchainFormat() == VK_FORMAT_R8G8B8A8_SRGB;
    const auto shown = [srgb](int byte) {
        if (srgb) return byte;
        const float c = static_cast<float>(byte) / 255.0f;
        return static_cast<int>(std::lround((c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f)) * 255.0f));
    };
    for (const Case& c : cases) {
        TextureData data;
        data.width = c.side;
        data.height = c.side;
        const std::uint32_t levels = mipLevelCount(c.side, c.side);
        data.mipLevels = levels;
        for (std::uint32_t level = 0; level < levels; ++level) {
            const Rgb colour = levelColour(level);
            const std::size_t texels = static_cast<std::size_t>(std::max(c.side >> level, 1)) *
                                       static_cast<std::size_t>(std::max(c.side >> level, 1));
            for (std::size_t i = 0; i < texels; ++i) {
                for (const int byte : {colour.r, colour.g, colour.b, 255})
                    data.pixels.push_back(static_cast<std::uint8_t>(byte));
            }
        }

        // A square a level: kSquare pixels across showing 2^level texels a
        // pixel, so that level is the one sampled.
        RenderFrame frame;
        frame.viewProjection = viewProjection;
        frame.cameraPosition = {0.0f, 0.0f, 5.0f};
        // Drawn at the window's own size, whatever the frames before cost.
        frame.dynamicResolution = false;
        std::vector<std::pair<int, int>> centres;
        for (std::size_t i = 0; i < c.levelsDrawn.size(); ++i) {
            const float left = -72.0f + 36.0f * static_cast<float>(i);
            const float span = kSquare * static_cast<float>(1u << c.levelsDrawn[i]) / static_cast<float>(c.side);
            MeshData square;
            for (const glm::vec2 corner : {glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(1, 1), glm::vec2(0, 1)}) {
                Vertex v;
                v.position = glm::vec3(left + corner.x * kSquare, -12.0f + corner.y * kSquare, 0.0f);
                v.normal = {0.0f, 0.0f, 1.0f};
                v.uv = corner * span;
                square.vertices.push_back(v);
            }
            square.indices = {0, 1, 2, 0, 2, 3};
            DrawItem item;
            item.mesh = context->uploadMesh(square);
            ASSERT_NE(item.mesh, 0u) << c.what;
            item.color = {1.0f, 1.0f, 1.0f, 1.0f};
            item.emissive = 1.0f;  // unlit: the texture's colour itself
            item.boundsCenter = {left + kSquare / 2.0f, 0.0f, 0.0f};
            item.boundsRadius = kSquare;
            item.drawDistance = 1000.0f;
            frame.drawItems.push_back(item);
            centres.emplace_back(static_cast<int>(left + kSquare / 2.0f) + 80, 60);
        }

        std::uint32_t prepared = 0;
        if (c.preparedSide != 0) {
            TextureData size;
            size.width = size.height = c.preparedSide;
            prepared = context->prepareTextureUpload(size);
            ASSERT_NE(prepared, 0u) << c.what;
        }
        const std::uint32_t upload = context->startTextureUpload(data, c.bytesPerStep, prepared);
        ASSERT_NE(upload, 0u) << c.what;
        EXPECT_EQ(context->texturesPrepared(), 0u) << c.what << ": let go of either way";
        TextureUploadStep step;
        std::size_t framesBefore = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < end) {
            step = context->stepTextureUpload(upload, data);
            if (step.finished) break;
            // The placeholder meanwhile.
            ASSERT_TRUE(context->drawFrame(&frame)) << c.what;
            ++framesBefore;
        }
        ASSERT_TRUE(step.finished) << c.what;
        ASSERT_NE(step.handle, 0u) << c.what;
        if (c.bytesPerStep >= textureChainByteSize(0, c.side, c.side, levels)) EXPECT_EQ(framesBefore, 0u) << c.what;
        else EXPECT_GT(framesBefore, 0u) << c.what;

        for (DrawItem& item : frame.drawItems) item.texture = step.handle;
        ASSERT_TRUE(context->drawFrame(&frame)) << c.what;
        context->waitIdle();
        Screenshot shot;
        std::string error;
        ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
        for (std::size_t i = 0; i < c.levelsDrawn.size(); ++i) {
            const Rgb colour = levelColour(c.levelsDrawn[i]);
            const Rgb expected{shown(colour.r), shown(colour.g), shown(colour.b)};
            const Rgb seen = shot.at(centres[i].first, centres[i].second);
            EXPECT_TRUE(near(seen, expected, 4))
                << c.what << ", level " << c.levelsDrawn[i] << ": " << describe(seen) << " vs " << describe(expected);
        }
    }

    // Made ready and never used: let go of, or left for the backend's end.
    TextureData size;
    size.width = size.height = 512;
    const std::uint32_t unused = context->prepareTextureUpload(size);
    ASSERT_NE(unused, 0u);
    context->dropPreparedTexture(unused);
    EXPECT_EQ(context->texturesPrepared(), 0u);
    ASSERT_NE(context->prepareTextureUpload(size), 0u);
    context->shutdown();
}

TEST_F(GpuTest, ExhaustedTexturePoolIsReportedOnce) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::uint32_t last = 0;
    for (std::uint32_t i = 1; i < VulkanContext::kTexturePoolSets; ++i) last = context->uploadTexture(texture(0, 1, 1, 1, 4));
    const std::uint32_t overflow1 = context->uploadTexture(texture(0, 1, 1, 1, 4));
    const std::uint32_t overflow2 = context->uploadTexture(texture(0, 1, 1, 1, 4));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(last, VulkanContext::kTexturePoolSets);
    EXPECT_EQ(overflow1, 0u);
    EXPECT_EQ(overflow2, 0u);
    EXPECT_EQ(err, "[Renderer] Texture descriptor pool exhausted (512 sets); further texture uploads fail\n");
}

} // namespace
} // namespace halvek::test
