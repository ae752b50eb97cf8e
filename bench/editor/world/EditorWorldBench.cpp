// The editor's world data on the machine's Vulkan driver:
// - terrain tile mesh build with 0, 100 and 1,000 sculpt stamps;
// - frames of a 16 x 16-tile terrain streamed while the camera flies across
//   it (worst and mean frame), against the same frames with the camera still;
// - the first frame after a material with a 4096 x 4096 texture appears,
//   against a frame of the same scene once the texture is resident, and
//   against stb_image decoding the same file alone (the yardstick of the
//   first frame: the decode is the one part of it that cannot go), and the
//   engine's importer on that file alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

// The yardstick decodes with stb_image as it ships, with the C library's
// allocation, not with the engine's build of it (whose allocation can hand
// the decode a block its caller keeps).
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "editor/state/EditorState.h"
#include "editor/world/RenderFrameFill.h"
#include "engine/assets/import/TextureImporter.h"
#include "engine/sim/TerrainGenerator.h"
#include "render/vulkan/VulkanContext.h"
#include "bench/support/LiveEditor.h"

namespace {

namespace fs = std::filesystem;
halvek::TerrainComponent stampedTerrain(int stamps) {
    halvek::TerrainComponent terrain;
    terrain.tilesX = 16;
    terrain.tilesZ = 16;
    terrain.sizeX = 16 * 32.0f;
    terrain.sizeZ = 16 * 32.0f;
    terrain.resolution = 65;
    for (int i = 0; i < stamps; ++i) {
        halvek::TerrainStamp stamp;
        stamp.mode = static_cast<std::uint8_t>(i % 3);
        stamp.x = static_cast<float>((i * 37) % 512) - 256.0f;
        stamp.z = static_cast<float>((i * 91) % 512) - 256.0f;
        stamp.radius = 6.0f;
        stamp.strength = 0.3f;
        stamp.targetHeight = 1.0f;
        terrain.stamps.push_back(stamp);
    }
    return terrain;
}

void BM_TileBuild(benchmark::State& state) {
    const halvek::TerrainComponent terrain = stampedTerrain(static_cast<int>(state.range(0)));
    halvek::MeshData mesh;
    for (auto _ : state) {
        halvek::TerrainGenerator::buildTileMesh(mesh, terrain, 7, 7, 65);
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.counters["vertices"] = static_cast<double>(mesh.vertices.size());
}
BENCHMARK(BM_TileBuild)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// An editor state drawing through a real Vulkan backend (one window for the run).
using halvek::bench::LiveEditor;
using halvek::bench::editorFrame;

LiveEditor* liveEditor() {
    static std::unique_ptr<LiveEditor> live = halvek::bench::openLiveEditor("editor-world-bench");
    return live.get();
}


void resetScene(LiveEditor& live) {
    for (const auto& [key, tile] : live.state->terrainTiles) live.context->destroyMesh(tile.mesh);
    live.state->terrainTiles.clear();
    live.state->scene = halvek::Scene("Bench");
    live.state->scene.world.skyEnabled = true;
}

// range(0): 1 = the camera flies across the terrain, 0 = it stands still.
void BM_TerrainStreamingFrames(benchmark::State& state) {
    LiveEditor* live = liveEditor();
    if (!live) {
        state.SkipWithError("no Vulkan window: run under scripts/gpu-test.sh");
        return;
    }
    resetScene(*live);
    halvek::Entity& terrain = live->state->scene.createEntity("Terrain");
    terrain.terrain = stampedTerrain(0);
    terrain.terrain->streamRadius = 4;
    const bool moving = state.range(0) != 0;
    halvek::EditorCamera& camera = live->state->camera;
    camera.position = {-250.0f, 30.0f, -250.0f};
    camera.yaw = 0.785f;
    camera.pitch = -0.35f;
    // Warm-up: the tiles around the start are resident before timing.
    for (int i = 0; i < 5; ++i) editorFrame(*live);

    double worst = 0.0;
    double total = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        if (moving) {
            camera.position += glm::vec3(3.0f, 0.0f, 3.0f);  // a tile every ~11 frames
            if (camera.position.x > 250.0f) camera.position = {-250.0f, 30.0f, -250.0f};
        }
        const double ms = editorFrame(*live);
        if (ms < 0.0) {
            state.SkipWithError("drawFrame failed");
            return;
        }
        worst = std::max(worst, ms);
        total += ms;
        ++frames;
    }
    state.counters["worst_ms"] = worst;
    state.counters["mean_ms"] = total / static_cast<double>(std::max<std::int64_t>(frames, 1));
    state.counters["tile_uploads"] = static_cast<double>(live->state->terrainStreamUploads);
}
BENCHMARK(BM_TerrainStreamingFrames)->Arg(1)->Arg(0)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 4096 x 4096 RGBA image as an uncompressed TGA (64 MiB), written once.
fs::path bigTexture(const fs::path& root) {
    const fs::path file = root / "assets" / "big.tga";
    if (fs::exists(file)) return file;
    std::ofstream out(file, std::ios::binary);
    unsigned char header[18] = {};
    header[2] = 2;
    header[12] = 0x00;
    header[13] = 0x10;  // 4096
    header[14] = 0x00;
    header[15] = 0x10;
    header[16] = 32;
    header[17] = 8;
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    std::vector<unsigned char> row(4096 * 4);
    for (int y = 0; y < 4096; ++y) {
        for (int x = 0; x < 4096; ++x) {
            row[x * 4 + 0] = static_cast<unsigned char>(x);
            row[x * 4 + 1] = static_cast<unsigned char>(y);
            row[x * 4 + 2] = static_cast<unsigned char>(x ^ y);
            row[x * 4 + 3] = 255;
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    return file;
}

// range(0): 1 = the texture appears in the timed frame, 0 = it is resident.
void BM_FirstFrameWithBigTexture(benchmark::State& state) {
    LiveEditor* live = liveEditor();
    if (!live) {
        state.SkipWithError("no Vulkan window: run under scripts/gpu-test.sh");
        return;
    }
    const std::string texture = bigTexture(live->root).string();
    resetScene(*live);
    halvek::Entity& box = live->state->scene.createEntity("Box");
    box.mesh = halvek::MeshComponent{"", 0, true};
    live->state->selectedEntityId = 0;
    live->state->camera.position = {0.0f, 1.0f, -4.0f};
    live->state->camera.yaw = 0.0f;
    live->state->camera.pitch = 0.0f;
    const bool first = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        halvek::Entity& entity = live->state->scene.entities().front();
        entity.material.reset();
        if (first) live->state->gpuCache.invalidatePath(texture);
        live->state->gpuCache.texturesUploaded = 0;  // the pool is not what is measured
        editorFrame(*live);
        entity.material = halvek::MaterialComponent{};
        entity.material->textures[0] = texture;
        if (!first) editorFrame(*live);
        state.ResumeTiming();
        if (editorFrame(*live) < 0.0) {
            state.SkipWithError("drawFrame failed");
            return;
        }
    }
}
BENCHMARK(BM_FirstFrameWithBigTexture)->Arg(1)->Arg(0)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same file decoded to RGBA8 by stb_image alone (its stock build), its
// pixels freed.
void BM_BigTextureDecodeOnly(benchmark::State& state) {
    LiveEditor* live = liveEditor();
    if (!live) {
        state.SkipWithError("no Vulkan window: run under scripts/gpu-test.sh");
        return;
    }
    const std::string texture = bigTexture(live->root).string();
    stbi_set_flip_vertically_on_load(0);
    for (auto _ : state) {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels = stbi_load(texture.c_str(), &width, &height, &channels, 4);
        if (!pixels) {
            state.SkipWithError("stbi_load failed");
            return;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}
BENCHMARK(BM_BigTextureDecodeOnly)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same file through the engine's importer alone: its decode and the
// asset's copy of the pixels, without the upload and the frame.
void BM_BigTextureImportOnly(benchmark::State& state) {
    LiveEditor* live = liveEditor();
    if (!live) {
        state.SkipWithError("no Vulkan window: run under scripts/gpu-test.sh");
        return;
    }
    const fs::path texture = bigTexture(live->root);
    for (auto _ : state) {
        halvek::TextureAsset asset = halvek::TextureImporter::load(texture, false);
        benchmark::DoNotOptimize(asset.data.data());
    }
}
BENCHMARK(BM_BigTextureImportOnly)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
