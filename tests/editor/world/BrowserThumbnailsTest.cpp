// The content browser's thumbnails against the recording fake backend: each
// file is made once into the backend's thumbnail pool whatever the cache's
// generation does, the scene's texture pool is never touched, and the pool's
// places are reused when files leave the list or the pool is full. Also the
// thumbnails of block-compressed textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/assets/import/BlockThumbnail.h"
#include "editor/world/BrowserThumbnails.h"
#include "editor/world/EditorGpuAssetCache.h"
#include "tests/editor/world/WorldFixtures.h"
#include "tests/support/FakeRenderBackend.h"

namespace halvek::test {
namespace {

// An uncompressed 32-bit TGA of one colour.
std::string solidTga(int width, int height, std::uint8_t shade) {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = static_cast<char>(width & 0xFF);
    bytes[13] = static_cast<char>(width >> 8);
    bytes[14] = static_cast<char>(height & 0xFF);
    bytes[15] = static_cast<char>(height >> 8);
    bytes[16] = 32;
    bytes[17] = 0x28; // top-left origin, 8 alpha bits
    for (int i = 0; i < width * height; ++i) bytes += std::string{char(shade), char(shade), char(shade), '\xff'};
    return bytes;
}

class BrowserThumbnailsTest : public ::testing::Test {
protected:
    BrowserThumbnailsTest() {
        cache.backend = &backend;
        cache.statusText = &status;
        cache.engineRoot = &root.path();
    }

    // Texture files t0.tga ... in the folder.
    std::vector<std::string> textures(int count, int side = 8) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            const std::string name = "textures/t" + std::to_string(i) + ".tga";
            writeFile(root / name, solidTga(side, side, static_cast<std::uint8_t>(i)));
            out.push_back((root / name).string());
        }
        return out;
    }

    // One frame of a browser with `shown` in view.
    void frame(const std::vector<std::string>& shown) {
        thumbnails.collect(cache);
        for (const std::string& path : shown) thumbnails.thumbnailFor(cache, path);
    }

    // Frames until no decode is under way after a frame; false after a minute.
    bool settle(const std::vector<std::string>& shown) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        frame(shown);
        while (!thumbnails.decoding.empty()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            frame(shown);
        }
        return true;
    }

    // A rescan that lists `listed`, as the asset list refresh does.
    void rescan(const std::vector<std::string>& listed) {
        std::unordered_set<std::string> keys;
        for (const std::string& path : listed) keys.insert(cache.key(path));
        thumbnails.keepOnly(keys);
    }

    std::uint32_t slotOf(const std::string& path) { return thumbnails.made.at(cache.key(path)).slot; }

    TempDir root;
    FakeRenderBackend backend;
    std::string status = "Ready";
    EditorGpuAssetCache cache;
    BrowserThumbnails thumbnails;
};

// A folder of 600 textures browsed 40 tiles at a time, then 12 imports and 12
// sculpt strokes (each an invalidated file, a rescan and a moved generation):
// every file was made once, into the thumbnail pool, and the scene's
// textures still load.
TEST_F(BrowserThumbnailsTest, ImportsStrokesAndRescansMakeNoThumbnailAgain) {
    const std::vector<std::string> files = textures(600);
    for (std::size_t first = 0; first < files.size(); first += 40) {
        ASSERT_TRUE(settle({files.begin() + static_cast<std::ptrdiff_t>(first),
                            files.begin() + static_cast<std::ptrdiff_t>(first + 40)}));
    }
    ASSERT_EQ(backend.thumbnailWrites.size(), 600u);
    const std::vector<std::string> inView(files.begin(), files.begin() + 40);
    std::vector<std::string> listed = files;
    for (int i = 0; i < 12; ++i) {
        const std::string model = (root / ("models/m" + std::to_string(i) + ".obj")).string();
        writeFile(model, triangleObj());
        cache.invalidatePath(model);
        listed.push_back(model);
        rescan(listed);
        ASSERT_TRUE(settle(inView));
    }
    const std::string terrain = (root / "terrain/height.raw").string();
    for (int i = 0; i < 12; ++i) {
        cache.invalidatePath(terrain);
        cache.invalidatePath(terrain);
        rescan(listed);
        ASSERT_TRUE(settle(inView));
    }
    EXPECT_EQ(backend.thumbnailWrites.size(), 600u);
    EXPECT_EQ(thumbnails.slotsTaken, 600u);
    for (const auto& [slot, picture] : backend.thumbnailWrites) {
        EXPECT_LE(picture.width, static_cast<std::int32_t>(kThumbnailSide));
        EXPECT_LE(picture.height, static_cast<std::int32_t>(kThumbnailSide));
    }
    EXPECT_TRUE(backend.uploadedTextures.empty());
    EXPECT_NE(thumbnails.thumbnailFor(cache, files[0]).textureId, 0u);

    writeFile(root / "scene.tga", tinyTga());
    EXPECT_NE(cache.gpuTextureForPath((root / "scene.tga").string()), 0u);
    EXPECT_EQ(backend.uploadedTextures.size(), 1u);
}

// After a rescan a file changed on disk is made again, into the place it
// had; the unchanged files are not read again.
TEST_F(BrowserThumbnailsTest, AChangedFileIsMadeAgainIntoItsPlace) {
    const std::vector<std::string> files = textures(3);
    ASSERT_TRUE(settle(files));
    ASSERT_EQ(backend.thumbnailWrites.size(), 3u);
    const std::uint32_t place = slotOf(files[1]);
    writeFile(files[1], solidTga(16, 2, 200));
    // Frames alone do not look at the files.
    ASSERT_TRUE(settle(files));
    EXPECT_EQ(backend.thumbnailWrites.size(), 3u);

    rescan(files);
    ASSERT_TRUE(settle(files));
    ASSERT_EQ(backend.thumbnailWrites.size(), 4u);
    EXPECT_EQ(backend.thumbnailWrites.back().first, place);
    EXPECT_EQ(backend.thumbnailWrites.back().second.width, 16);
    EXPECT_EQ(backend.thumbnailWrites.back().second.height, 2);
    EXPECT_EQ(thumbnails.slotsTaken, 3u);
    rescan(files);
    ASSERT_TRUE(settle(files));
    EXPECT_EQ(backend.thumbnailWrites.size(), 4u);
}

// Places come back when their files leave the list; when the pool is full
// the thumbnail out of view longest gives up its place, and one in view
// never does.
TEST_F(BrowserThumbnailsTest, PlacesAreReusedAndTilesInViewKeepTheirs) {
    thumbnails.capacity = 2;
    const std::vector<std::string> files = textures(4);
    const std::string& a = files[0];
    const std::string& b = files[1];
    const std::string& c = files[2];
    const std::string& d = files[3];
    ASSERT_TRUE(settle({a, b}));
    const std::uint32_t placeOfA = slotOf(a);

    // a leaves the list: c takes its place.
    rescan({b, c, d});
    ASSERT_TRUE(settle({b, c}));
    EXPECT_EQ(slotOf(c), placeOfA);

    // The pool is full; b goes out of view, so d takes b's place.
    const std::uint32_t placeOfB = slotOf(b);
    ASSERT_TRUE(settle({c}));
    ASSERT_TRUE(settle({c, d}));
    EXPECT_EQ(slotOf(d), placeOfB);
    EXPECT_FALSE(thumbnails.made.contains(cache.key(b)));

    // With c and d in view, b finds no place and asks for no decode.
    const std::size_t writes = backend.thumbnailWrites.size();
    for (int i = 0; i < 3; ++i) frame({b, c, d});
    EXPECT_TRUE(thumbnails.decoding.empty());
    EXPECT_EQ(thumbnails.thumbnailFor(cache, b).textureId, 0u);
    EXPECT_EQ(backend.thumbnailWrites.size(), writes);
    EXPECT_EQ(thumbnails.slotsTaken, 2u);
    EXPECT_NE(thumbnails.thumbnailFor(cache, c).textureId, 0u);
    EXPECT_NE(thumbnails.thumbnailFor(cache, d).textureId, 0u);
}

// Tiles scrolled past before their decode began wait for nothing: the tiles
// now in view are decoded next, and the ones scrolled past are asked again,
// once each, when they come back into view.
TEST_F(BrowserThumbnailsTest, TilesScrolledPastLeaveTheQueueToTheTilesInView) {
    const std::vector<std::string> files = textures(12);
    const std::vector<std::string> passed(files.begin(), files.begin() + 8);
    const std::vector<std::string> inView(files.begin() + 8, files.end());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> begun;
    bool open = false;
    thumbnails.decode = [&](const std::string& key) {
        {
            std::unique_lock lock(mutex);
            begun.push_back(key);
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
        }
        return decodeThumbnail(cache.imports, key, nullptr);
    };
    // Every decoding thread holds one of the tiles scrolled past; the rest of
    // them wait in the queue while the view moves on for two frames.
    frame(passed);
    const std::size_t threads = importWorkersRunning();
    ASSERT_LT(threads, passed.size());
    std::vector<std::string> held;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(1), [&] { return begun.size() == threads; }));
        held = begun;
    }
    frame(inView);
    frame(inView);
    {
        const std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    ASSERT_TRUE(settle(inView));
    for (const std::string& file : inView) EXPECT_TRUE(thumbnails.made.contains(cache.key(file))) << file;
    std::vector<std::string> next;
    {
        const std::lock_guard lock(mutex);
        next.assign(begun.begin() + static_cast<std::ptrdiff_t>(threads), begun.end());
    }
    std::vector<std::string> wanted = inView;
    std::sort(next.begin(), next.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(next, wanted);
    // Those under way when the view moved were finished and kept.
    for (const std::string& file : held) EXPECT_TRUE(thumbnails.made.contains(cache.key(file))) << file;

    // Back into view: the tiles not begun are asked again, none twice.
    ASSERT_TRUE(settle(passed));
    for (const std::string& file : files) EXPECT_TRUE(thumbnails.made.contains(cache.key(file))) << file;
    const std::lock_guard lock(mutex);
    EXPECT_EQ(std::unordered_set<std::string>(begun.begin(), begun.end()).size(), begun.size());
    EXPECT_EQ(begun.size(), files.size());
}

// Failures are remembered per file as it is and leave the scene's textures
// alone: a broken file is reported once and read again only after it
// changed; a picture the backend refused is not offered again, and the
// scene still loads that texture.
TEST_F(BrowserThumbnailsTest, FailuresAreRememberedWithoutTouchingSceneTextures) {
    const std::string broken = (root / "broken.png").string();
    writeFile(broken, "not a picture");
    const std::vector<std::string> files = textures(1);
    backend.refuseThumbnails = true;
    ASSERT_TRUE(settle({broken, files[0]}));
    EXPECT_NE(status, "Ready");
    status = "Ready";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(settle({broken, files[0]}));
    EXPECT_EQ(status, "Ready");
    EXPECT_EQ(backend.thumbnailWrites.size(), 1u);
    EXPECT_TRUE(thumbnails.made.empty());
    EXPECT_EQ(thumbnails.freeSlots.size(), 1u); // the refused picture's place came back

    backend.refuseThumbnails = false;
    EXPECT_NE(cache.gpuTextureForPath(files[0]), 0u);
    writeFile(broken, solidTga(4, 4, 9));
    ASSERT_TRUE(settle({broken}));
    EXPECT_TRUE(thumbnails.made.contains(cache.key(broken)));
}

// A DDS file in the browser gets a thumbnail of its decoded blocks.
TEST_F(BrowserThumbnailsTest, ADdsFileGetsAThumbnail) {
    std::string dds(128, '\0');
    std::memcpy(&dds[0], "DDS ", 4);
    dds[12] = 8; // height
    dds[16] = 8; // width
    std::memcpy(&dds[84], "DXT1", 4);
    for (int i = 0; i < 4; ++i) dds += std::string("\x00\xF8\0\0\0\0\0\0", 8); // red blocks
    writeFile(root / "red.dds", dds);
    const std::string path = (root / "red.dds").string();
    ASSERT_TRUE(settle({path}));
    ASSERT_TRUE(thumbnails.made.contains(cache.key(path))) << status;
    ASSERT_EQ(backend.thumbnailWrites.size(), 1u);
    const TextureData& picture = backend.thumbnailWrites[0].second;
    EXPECT_EQ(picture.width, 8);
    EXPECT_EQ(picture.height, 8);
    EXPECT_EQ(picture.pixels[0], 255);
    EXPECT_EQ(picture.pixels[2], 0);
    EXPECT_TRUE(backend.uploadedTextures.empty());
}

// Blocks of one kind repeated: `count` copies of `block`.
PixelBytes blocks(std::initializer_list<std::uint8_t> block, std::size_t count) {
    PixelBytes out;
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

TextureAsset blockAsset(TextureCompression format, std::uint32_t width, std::uint32_t height, PixelBytes data,
                        std::uint32_t mips = 1) {
    TextureAsset asset;
    asset.compression = format;
    asset.width = width;
    asset.height = height;
    asset.mipCount = mips;
    asset.data = std::move(data);
    return asset;
}

// A block-compressed texture's thumbnail is decoded from the smallest level
// at least a thumbnail wide, into the sizes a decoded picture would get.
TEST(BlockThumbnail, DecodesTheLevelNearestAThumbnail) {
    const std::initializer_list<std::uint8_t> red = {0x00, 0xF8, 0, 0, 0, 0, 0, 0};   // 4-colour, index 0
    const std::initializer_list<std::uint8_t> blue = {0x1F, 0x00, 0, 0, 0, 0, 0, 0};
    const std::initializer_list<std::uint8_t> green = {0xE0, 0x07, 0, 0, 0, 0, 0, 0};
    PixelBytes redBlue = blocks(red, 1);
    for (auto b : {blue, red, blue}) redBlue.insert(redBlue.end(), b.begin(), b.end()); // 2 x 2 blocks
    // Levels 512, 256 (red) and 128 (green) of a 512 x 512 BC1 chain.
    PixelBytes chain = blocks(red, 128 * 128 + 64 * 64);
    const PixelBytes small = blocks(green, 32 * 32);
    chain.insert(chain.end(), small.begin(), small.end());
    struct Case {
        const char* what;
        TextureAsset asset;
        std::uint32_t width, height, x, y;
        std::array<std::uint8_t, 4> texel;
    };
    const Case cases[] = {
        {"BC1 left block", blockAsset(TextureCompression::BC1, 8, 8, redBlue), 8, 8, 0, 0, {255, 0, 0, 255}},
        {"BC1 right block", blockAsset(TextureCompression::BC1, 8, 8, redBlue), 8, 8, 7, 7, {0, 0, 255, 255}},
        {"BC1 three colours, transparent black",
         blockAsset(TextureCompression::BC1, 4, 4, blocks({0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1)), 4, 4, 1, 1,
         {0, 0, 0, 0}},
        {"BC3 alpha and colour",
         blockAsset(TextureCompression::BC3, 4, 4,
                    blocks({255, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0xE0, 0x07, 0, 0, 0, 0, 0, 0}, 1)),
         4, 4, 2, 3, {0, 255, 0, 0}},
        {"BC5 normal", blockAsset(TextureCompression::BC5, 4, 4, blocks({255, 0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0}, 1)),
         4, 4, 0, 0, {255, 128, 128, 255}},
        {"chain: level 2", blockAsset(TextureCompression::BC1, 512, 512, chain, 3), 128, 128, 64, 64, {0, 255, 0, 255}},
        {"one large level", blockAsset(TextureCompression::BC1, 1024, 256, blocks(red, 256 * 64)), 128, 32, 127, 31,
         {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        PixelBytes out;
        std::uint32_t width = 0, height = 0;
        ASSERT_TRUE(blockThumbnail(c.asset, out, width, height)) << c.what;
        EXPECT_EQ(width, c.width) << c.what;
        EXPECT_EQ(height, c.height) << c.what;
        ASSERT_EQ(out.size(), std::size_t{width} * height * 4) << c.what;
        const std::uint8_t* texel = out.data() + (std::size_t{c.y} * width + c.x) * 4;
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(texel[ch], c.texel[ch], 1) << c.what << " channel " << ch;
    }

    // A chain its data does not hold, and BC7, give no thumbnail.
    PixelBytes out;
    std::uint32_t width = 0, height = 0;
    EXPECT_FALSE(blockThumbnail(blockAsset(TextureCompression::BC1, 8, 8, blocks(red, 3)), out, width, height));
    EXPECT_FALSE(blockThumbnail(blockAsset(TextureCompression::BC7, 4, 4, blocks(red, 2)), out, width, height));
    EXPECT_TRUE(out.empty());
}

} // namespace
} // namespace halvek::test
