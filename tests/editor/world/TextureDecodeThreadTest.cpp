// Textures decoded off the main thread: the cache answers with the
// placeholder while a decode is under way, uploads the whole mip chain once
// it is done, remembers failures, throws away what an invalidated path
// started, and cancels a decode when it stops; whole editor frames keep
// coming while a texture on a material decodes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor/world/EditorGpuAssetCache.h"
#include "editor/world/TextureDecodeThread.h"
#include "engine/scene/Entity.h"
#include "render/resources/TextureMath.h"
#include "tests/editor/world/GpuAssetCacheFixture.h"
#include "tests/editor/world/WorldFixtures.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/FakeRenderBackend.h"

namespace halvek::test {
namespace {

// A 6 x 3 uncompressed 32-bit TGA of one colour.
std::string tga6x3() {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = 6;
    bytes[14] = 3;
    bytes[16] = 32;
    for (int i = 0; i < 18; ++i) bytes += std::string("\x10\x20\x30\xff", 4);
    return bytes;
}

// A decode the test holds until it lets go; the real decode runs after.
struct HeldDecode {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> startedOnce = false;
    std::atomic<bool> heldUntilTimeout = false;

    TextureDecode decode(ImportWorkers& workers) {
        return [this, &workers](const std::string& key, const std::atomic<bool>& cancel) {
            if (!startedOnce.exchange(true)) started.set_value();
            if (released.wait_for(std::chrono::minutes(1)) == std::future_status::timeout) heldUntilTimeout = true;
            return decodeTextureForUpload(workers, key, cancel);
        };
    }
    bool waitStarted() { return started.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready; }
};

// Collects until `done` holds (true) or a minute has gone (false).
template <typename Done> bool collectUntil(EditorGpuAssetCache& cache, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        cache.collectTextures();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class TextureDecodeTest : public GpuAssetCacheTest {
protected:
    TextureDecodeTest() { cache.decodeTexturesInBackground = true; }

    // A cache of the test's own, decoding in the background, on `on`.
    void useBackend(EditorGpuAssetCache& local, FakeRenderBackend& on) {
        local.backend = &on;
        local.statusText = &status;
        local.engineRoot = &root.path();
        local.decodeTexturesInBackground = true;
    }
};

TEST_F(TextureDecodeTest, PlaceholderUntilTheDecodeIsDoneThenTheWholeChain) {
    const std::string path = file("t.tga", tga6x3());
    HeldDecode held;
    cache.textureDecode = held.decode(cache.imports);
    EXPECT_EQ(cache.gpuTextureForPath(path), 0u);
    ASSERT_TRUE(held.waitStarted());
    for (int i = 0; i < 3; ++i) {
        cache.collectTextures();
        EXPECT_EQ(cache.gpuTextureForPath(path), 0u);
    }
    EXPECT_TRUE(cache.textureDecodePending(path));
    EXPECT_FALSE(cache.textureWouldImport(path));
    EXPECT_TRUE(backend.uploadedTextures.empty());

    const std::uint64_t generation = cache.generation;
    held.release.set_value();
    ASSERT_TRUE(collectUntil(cache, [&] { return !cache.textureDecodePending(path); }));
    const std::uint32_t handle = cache.gpuTextureForPath(path);
    EXPECT_NE(handle, 0u);
    EXPECT_GT(cache.generation, generation);  // kept placeholders are looked up again
    ASSERT_EQ(backend.uploadedTextures.size(), 1u);
    const TextureData& uploaded = backend.uploadedTextures[0];
    EXPECT_EQ(uploaded.width, 6);
    EXPECT_EQ(uploaded.height, 3);
    // 6x3, 3x1, 1x1: every level made here, the 2x2 boxes of the one above.
    EXPECT_EQ(uploaded.mipLevels, 3u);
    ASSERT_EQ(uploaded.byteCount(), (18u + 3u + 1u) * 4u);
    for (std::size_t i = 0; i < uploaded.byteCount(); i += 4) {
        EXPECT_EQ(uploaded.bytes()[i], 0x30) << i;
        EXPECT_EQ(uploaded.bytes()[i + 3], 0xff) << i;
    }
    EXPECT_EQ(cache.gpuTextureForPath(path), handle);
    EXPECT_EQ(backend.uploadedTextures.size(), 1u);
    EXPECT_FALSE(held.heldUntilTimeout);
}

TEST_F(TextureDecodeTest, FailuresAreRememberedUntilTheFileChanges) {
    const std::string path = file("broken.png", "not a picture");
    EXPECT_EQ(cache.gpuTextureForPath(path), 0u);
    ASSERT_TRUE(collectUntil(cache, [&] { return !cache.textureDecodePending(path); }));
    EXPECT_NE(status.find("Image import failed: " + path), std::string::npos) << status;
    EXPECT_TRUE(cache.failedTextureImports.contains(path));
    EXPECT_FALSE(cache.textureWouldImport(path));
    EXPECT_EQ(cache.gpuTextureForPath(path), 0u);
    EXPECT_FALSE(cache.textureDecodePending(path));  // not asked again

    writeFile(root / "broken.png", tga6x3() + "longer");
    EXPECT_EQ(cache.gpuTextureForPath(path), 0u);
    EXPECT_TRUE(cache.textureDecodePending(path));
    ASSERT_TRUE(collectUntil(cache, [&] { return !cache.textureDecodePending(path); }));
    EXPECT_NE(cache.gpuTextureForPath(path), 0u);
    EXPECT_FALSE(cache.failedTextureImports.contains(path));
}

// A path invalidated while its decode runs takes the result of a decode asked
// for afterwards, never the one that started before.
TEST_F(TextureDecodeTest, AnInvalidatedPathThrowsItsDecodeAway) {
    const std::string path = file("t.tga", tga6x3());
    HeldDecode held;
    cache.textureDecode = held.decode(cache.imports);
    EXPECT_EQ(cache.gpuTextureForPath(path), 0u);
    ASSERT_TRUE(held.waitStarted());
    cache.invalidatePath(path);
    EXPECT_FALSE(cache.textureDecodePending(path));
    EXPECT_EQ(cache.gpuTextureForPath(path), 0u);  // asked again, queued behind the first
    held.release.set_value();
    ASSERT_TRUE(collectUntil(cache, [&] { return !cache.textureDecodePending(path); }));
    EXPECT_NE(cache.gpuTextureForPath(path), 0u);
    EXPECT_EQ(backend.uploadedTextures.size(), 1u);
}

// A size its worker said ahead of a texture's pixels has the backend make its
// image ready while the decode runs, and the upload is started with it; one
// whose decode is no longer asked for is let go of, and a size past the bound
// (a header may claim anything) or for a path not asked for makes nothing.
TEST_F(TextureDecodeTest, ASizeSaidAheadMakesTheImageReadyForItsUpload) {
    const std::string kept = file("kept.tga", tga6x3());
    const std::string dropped = file("dropped.tga", tga6x3());
    const std::string huge = file("huge.tga", tga6x3());
    HeldDecode held;
    cache.textureDecode = held.decode(cache.imports);
    cache.textureSizesSaid = std::make_shared<TextureSizesAhead>();
    for (const std::string& path : {kept, dropped, huge}) EXPECT_EQ(cache.gpuTextureForPath(path), 0u);
    ASSERT_TRUE(held.waitStarted());
    const auto size = [](int width, int height) {
        TextureData said;
        said.width = width;
        said.height = height;
        return said;
    };
    cache.textureSizesSaid->add(cache.key(kept), size(6, 3));
    cache.textureSizesSaid->add(cache.key(dropped), size(6, 3));
    cache.textureSizesSaid->add(cache.key(huge), size(16384, 16384));
    cache.textureSizesSaid->add(cache.key(file("never.tga", tga6x3())), size(6, 3));
    cache.collectTextures();
    ASSERT_EQ(backend.preparedTextures.size(), 2u);
    EXPECT_EQ(backend.preparedTextures[0].width, 6);
    EXPECT_EQ(backend.preparedTextures[0].height, 3);

    cache.invalidatePath(dropped);
    cache.collectTextures();
    EXPECT_EQ(backend.droppedPrepared, (std::vector<std::uint32_t>{2}));

    held.release.set_value();
    ASSERT_TRUE(collectUntil(cache, [&] { return !cache.textureDecodePending(kept); }));
    EXPECT_NE(cache.gpuTextureForPath(kept), 0u);
    // The kept texture's upload took its image; the others had none.
    ASSERT_FALSE(backend.uploadsStartedWithPrepared.empty());
    EXPECT_NE(std::find(backend.uploadsStartedWithPrepared.begin(), backend.uploadsStartedWithPrepared.end(), 1u),
              backend.uploadsStartedWithPrepared.end());
    ASSERT_TRUE(collectUntil(cache, [&] { return !cache.textureDecodePending(huge); }));
    EXPECT_EQ(backend.droppedPrepared, (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(cache.texturesPrepared.empty());
}

// A clock for the cache that moves on by `tick` each time it is read.
struct TickingClock {
    std::chrono::nanoseconds tick{};
    std::chrono::nanoseconds now{};
    std::function<std::chrono::nanoseconds()> reader() {
        return [this] { return now += tick; };
    }
};

// True once the decode thread has finished every texture asked for so far.
bool decodesDone(EditorGpuAssetCache& cache, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
        {
            const std::lock_guard lock(cache.textureThread->mutex);
            if (cache.textureThread->done.size() >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A decoded texture goes to the GPU in steps of at most the per-step bytes,
// here one step a frame (each step takes the whole upload time): the
// placeholder is drawn and nothing moves `generation` until the last step
// hands out its handle. An upload whose path is invalidated, or whose cache
// stops, is given up with the backend and takes no handle.
TEST_F(TextureDecodeTest, AnUploadTakesAStepAFrameAndIsGivenUpWithItsPath) {
    enum class Then { Finish, Invalidate, Stop };
    for (const Then then : {Then::Finish, Then::Invalidate, Then::Stop}) {
        FakeRenderBackend stepped;
        stepped.stepsPerTextureUpload = 4;
        EditorGpuAssetCache local;
        useBackend(local, stepped);
        TickingClock clock{local.textureUploadTime};
        local.textureClock = clock.reader();
        const std::string path = file("t.tga", tga6x3());
        EXPECT_EQ(local.gpuTextureForPath(path), 0u);
        // The frame that finds the decode starts the upload and takes its first step.
        ASSERT_TRUE(collectUntil(local, [&] { return stepped.lastBytesPerStep != 0; }));
        EXPECT_EQ(stepped.lastBytesPerStep, kTextureUploadBytesPerStep);
        const std::uint64_t generation = local.generation;
        for (int frame = 0; frame < 2; ++frame) {
            local.collectTextures();
            EXPECT_EQ(local.gpuTextureForPath(path), 0u);
            EXPECT_TRUE(local.textureDecodePending(path));
            EXPECT_FALSE(local.textureWouldImport(path));
        }
        EXPECT_EQ(local.generation, generation);
        EXPECT_TRUE(stepped.uploadedTextures.empty());
        if (then == Then::Finish) {
            local.collectTextures();
            EXPECT_NE(local.gpuTextureForPath(path), 0u);
            EXPECT_GT(local.generation, generation);
            EXPECT_EQ(stepped.uploadedTextures.size(), 1u);
            EXPECT_TRUE(stepped.cancelledTextureUploads.empty());
            continue;
        }
        if (then == Then::Invalidate) {
            local.invalidatePath(path);
            local.collectTextures();
        } else {
            local.stopTextureDecodes();
        }
        EXPECT_EQ(stepped.cancelledTextureUploads.size(), 1u);
        EXPECT_FALSE(local.textureDecodePending(path));
        EXPECT_FALSE(local.textureUploading);
        EXPECT_FALSE(local.gpuTextures.contains(path));
        EXPECT_FALSE(local.failedTextures.contains(path));
        EXPECT_TRUE(stepped.uploadedTextures.empty());
        if (then == Then::Invalidate) {
            // Asked again, the file is decoded and uploaded afresh.
            EXPECT_EQ(local.gpuTextureForPath(path), 0u);
            ASSERT_TRUE(collectUntil(local, [&] { return local.gpuTextureForPath(path) != 0; }));
            EXPECT_EQ(stepped.uploadedTextures.size(), 1u);
        }
    }
}

// A frame takes upload steps until its upload time has gone, whatever their
// bytes, and at least one: steps that take no time finish every decoded
// texture in one frame, one after another; steps as long as the upload time
// go one a frame.
TEST_F(TextureDecodeTest, AFrameUploadsForItsUploadTime) {
    struct Case {
        const char* what;
        int tickPerThird;  // clock ticks per read, in thirds of the upload time
        int framesForTwoTextures;  // of 6 steps each
    };
    const Case cases[] = {
        {"steps take no time", 0, 1},
        {"steps take a third of the upload time", 1, 4},
        {"steps take the upload time", 3, 12},
        {"steps take longer than the upload time", 6, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRenderBackend stepped;
        stepped.stepsPerTextureUpload = 6;
        EditorGpuAssetCache local;
        useBackend(local, stepped);
        local.textureUploadTime = std::chrono::milliseconds(3);
        TickingClock clock{std::chrono::milliseconds(c.tickPerThird)};
        local.textureClock = clock.reader();
        const std::string a = file("a.tga", tga6x3());
        const std::string b = file("b.tga", tga6x3());
        EXPECT_EQ(local.gpuTextureForPath(a), 0u);
        EXPECT_EQ(local.gpuTextureForPath(b), 0u);
        ASSERT_TRUE(decodesDone(local, 2));
        int frames = 0;
        while (stepped.uploadedTextures.size() < 2 && frames < 100) {
            local.collectTextures();
            ++frames;
        }
        EXPECT_EQ(frames, c.framesForTwoTextures);
        EXPECT_NE(local.gpuTextureForPath(a), 0u);
        EXPECT_NE(local.gpuTextureForPath(b), 0u);
    }
}

// Stopping cancels the decode under way: it sees the flag and ends, so that
// closing the editor does not wait for a whole image.
TEST_F(TextureDecodeTest, StoppingCancelsTheDecodeUnderWay) {
    const std::string path = file("t.tga", tga6x3());
    std::promise<void> started;
    std::atomic<bool> sawCancel = false;
    cache.textureDecode = [&](const std::string& key, const std::atomic<bool>& cancel) {
        started.set_value();
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!cancel.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawCancel = cancel.load();
        return decodeTextureForUpload(cache.imports, key, cancel);
    };
    EXPECT_EQ(cache.gpuTextureForPath(path), 0u);
    ASSERT_EQ(started.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    cache.stopTextureDecodes();
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(cache.textureDecodePending(path));
    EXPECT_TRUE(backend.uploadedTextures.empty());
}

// The real decode in a worker: a cancelled one ends with the cancellation
// and its worker's job dropped; one let run gives the whole chain, decoded
// in the worker, and a refused file the decoder's words, whether its header
// or its pixels are wrong.
TEST_F(TextureDecodeTest, TheWorkersDecodeOrTheirCancellation) {
    const std::string path = file("t.tga", tga6x3());
    const std::atomic<bool> cancel = true;
    const DecodedTexture stopped = decodeTextureForUpload(cache.imports, path, cancel);
    EXPECT_TRUE(stopped.cancelled) << stopped.error;
    EXPECT_EQ(stopped.data.byteCount(), 0u);
    EXPECT_FALSE(cache.imports.pending(ImportJobKind::Texture, path));

    const std::atomic<bool> go = false;
    const DecodedTexture done = decodeTextureForUpload(cache.imports, path, go);
    ASSERT_TRUE(done.error.empty()) << done.error;
    EXPECT_EQ(done.data.width, 6);
    EXPECT_EQ(done.data.height, 3);
    EXPECT_EQ(done.data.mipLevels, 3u);
    ASSERT_EQ(done.data.byteCount(), textureChainByteSize(0, 6, 3, 3));
    const std::uint8_t* end = done.data.bytes() + done.data.byteCount();
    EXPECT_EQ(std::vector<std::uint8_t>(end - 4, end), (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0xff}));

    const DecodedTexture refused = decodeTextureForUpload(cache.imports, file("t.png", "\x89PNG\r\n\x1a\nbroken"), go);
    EXPECT_FALSE(refused.cancelled);
    EXPECT_NE(refused.error.find("t.png : the PNG file ends early"), std::string::npos) << refused.error;

    // A whole header and too few pixels: the decode fails half way through
    // the memory it was going to be sent in, is refused in words, and the
    // next file decodes whole.
    const DecodedTexture cut = decodeTextureForUpload(cache.imports, file("cut.tga", tga6x3().substr(0, 18 + 20)), go);
    EXPECT_FALSE(cut.cancelled);
    EXPECT_NE(cut.error.find("cut.tga"), std::string::npos) << cut.error;
    EXPECT_EQ(cut.data.byteCount(), 0u);
    const DecodedTexture again = decodeTextureForUpload(cache.imports, path, go);
    ASSERT_TRUE(again.error.empty()) << again.error;
    EXPECT_EQ(again.data.byteCount(), textureChainByteSize(0, 6, 3, 3));
}

// A texture asked for after one that takes long is not held by it: files
// are decoded side by side, as many as workers run.
TEST_F(TextureDecodeTest, ASlowFileHoldsNoOther) {
    const std::string slow = file("slow.tga", tga6x3());
    const std::string quick = file("quick.tga", tga6x3());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    cache.textureDecode = [&](const std::string& key, const std::atomic<bool>& cancel) {
        if (key == slow) released.wait_for(std::chrono::minutes(1));
        return decodeTextureForUpload(cache.imports, key, cancel);
    };
    EXPECT_EQ(cache.gpuTextureForPath(slow), 0u);
    EXPECT_EQ(cache.gpuTextureForPath(quick), 0u);
    EXPECT_TRUE(collectUntil(cache, [&] { return cache.gpuTextureForPath(quick) != 0; }));
    EXPECT_TRUE(cache.textureDecodePending(slow));
    release.set_value();
    EXPECT_TRUE(collectUntil(cache, [&] { return cache.gpuTextureForPath(slow) != 0; }));
}

// Whole frames: a crate whose texture is still decoding is drawn with the
// placeholder (texture 0) while frames keep coming; then with its texture.
TEST(TextureDecodeFrames, FramesGoOnWhileATextureDecodes) {
    EditorHarness editor([](const std::filesystem::path& root) {
        writeFile(root / "assets" / "crate.obj", triangleObj());
        writeFile(root / "assets" / "crate.tga", tga6x3());
    });
    EditorState& state = editor.state();
    state.scene = Scene("Crates");
    state.scene.world.skyEnabled = false;
    Entity& crate = state.scene.createEntity("Crate");
    crate.mesh = MeshComponent{"assets/crate.obj", 0, true};
    crate.material = MaterialComponent{};
    crate.material->textures[0] = "assets/crate.tga";
    state.gpuCache.decodeTexturesInBackground = true;
    HeldDecode held;
    state.gpuCache.textureDecode = held.decode(state.gpuCache.imports);

    const auto crateTexture = [&]() -> std::int64_t {
        for (const DrawItem& item : editor.lastFrame().drawItems) {
            if (item.mesh != 0) return item.texture;
        }
        return -1;  // the mesh is not drawn yet
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (crateTexture() < 0 && std::chrono::steady_clock::now() < end) ASSERT_TRUE(editor.frame());
    ASSERT_TRUE(held.waitStarted());
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(editor.frame());
        EXPECT_EQ(crateTexture(), 0);
    }
    held.release.set_value();
    while (crateTexture() <= 0 && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(editor.frame());
        std::this_thread::yield();
    }
    EXPECT_GT(crateTexture(), 0);
    EXPECT_EQ(editor.backend().uploadedTextures.size(), 1u);
    EXPECT_FALSE(held.heldUntilTimeout);
}

} // namespace
} // namespace halvek::test
