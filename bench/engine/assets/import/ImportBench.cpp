// Import speed: a 1M-triangle OBJ through the engine's reader and through
// assimp's OBJ importer asked to triangulate (goal: ours at least twice as
// fast), and the decode of a 4096x4096 PNG.
//
// Two models whose cost must follow their size: a skin whose joints hang
// below a loop of plain nodes (every joint's bone ancestor is searched for
// through the loop) listed for the model editor, and one sparse normal
// accessor drawn by many primitives.
//
// Both readers end with the same 1M triangles. What else differs: ours also
// writes one 64-byte engine vertex per triangle corner (3M vertices, with the
// default joints and weights) plus the index list and the bounding box, and
// takes its job system's workers; assimp keeps its per-face index lists,
// writes positions, normals and texture coordinates as separate arrays,
// builds a scene graph with a material, and runs on the calling thread alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <unistd.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/SkeletonInspector.h"
#include "engine/assets/import/TextureImporter.h"

namespace {

namespace fs = std::filesystem;

const fs::path& benchFolder() {
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("halvek_import_bench_" + std::to_string(getpid()));
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

// A 500 x 1000 grid of quads (1M triangles) with texture coordinates and
// normals, written the way modelling tools write OBJ.
const fs::path& millionTriangleObj() {
    static const fs::path path = [] {
        const fs::path p = benchFolder() / "grid.obj";
        const int nx = 500, nz = 1000;
        std::string text;
        text.reserve(64u << 20);
        char line[128];
        for (int z = 0; z <= nz; ++z)
            for (int x = 0; x <= nx; ++x) {
                std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", x * 0.01, 0.05 * ((x * 7 + z * 13) % 11),
                              z * 0.01);
                text += line;
            }
        for (int z = 0; z <= nz; ++z)
            for (int x = 0; x <= nx; ++x) {
                std::snprintf(line, sizeof line, "vt %.6f %.6f\n", double(x) / nx, double(z) / nz);
                text += line;
            }
        text += "vn 0.000000 1.000000 0.000000\n";
        for (int z = 0; z < nz; ++z)
            for (int x = 0; x < nx; ++x) {
                const int a = z * (nx + 1) + x + 1, b = a + 1, c = a + nx + 2, d = a + nx + 1;
                std::snprintf(line, sizeof line, "f %d/%d/1 %d/%d/1 %d/%d/1 %d/%d/1\n", a, a, b, b, c, c, d, d);
                text += line;
            }
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }();
    return path;
}

const fs::path& bigPng() {
    static const fs::path path = [] {
        const fs::path p = benchFolder() / "big.png";
        const int size = 4096;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
        std::uint32_t noise = 12345;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                noise = noise * 1664525u + 1013904223u;
                std::uint8_t* px = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
                px[0] = static_cast<std::uint8_t>(x / 16);
                px[1] = static_cast<std::uint8_t>(y / 16);
                px[2] = static_cast<std::uint8_t>((noise >> 24) & 0x3f);
                px[3] = 255;
            }
        stbi_write_png(p.c_str(), size, size, 4, pixels.data(), size * 4);
        return p;
    }();
    return path;
}

void ObjImportEngine(benchmark::State& state) {
    const fs::path& path = millionTriangleObj();
    std::size_t triangles = 0;
    for (auto _ : state) {
        const halvek::MeshAsset mesh = halvek::MeshImporter::load(path);
        triangles = mesh.indices.size() / 3;
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(ObjImportEngine)->Unit(benchmark::kMillisecond)->Iterations(5);

void ObjImportAssimp(benchmark::State& state) {
    const fs::path& path = millionTriangleObj();
    std::size_t triangles = 0;
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path.string(), aiProcess_Triangulate);
        if (!scene) {
            state.SkipWithError("assimp could not read the OBJ");
            return;
        }
        triangles = 0;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) triangles += scene->mMeshes[m]->mNumFaces;
        benchmark::DoNotOptimize(scene);
    }
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(ObjImportAssimp)->Unit(benchmark::kMillisecond)->Iterations(5);

// n plain nodes linked into a loop, each with one joint below it.
fs::path skinBelowLoop(int n) {
    const fs::path p = benchFolder() / ("loop" + std::to_string(n) + ".gltf");
    if (fs::exists(p)) return p;
    std::string nodes;
    for (int i = 0; i < n; ++i)
        nodes += "{\"children\":[" + std::to_string((i + 1) % n) + "," + std::to_string(n + i) + "]},";
    std::string joints;
    for (int i = 0; i < n; ++i) {
        nodes += "{\"name\":\"j" + std::to_string(i) + "\"}" + (i + 1 < n ? "," : "");
        joints += std::to_string(n + i) + (i + 1 < n ? "," : "");
    }
    std::ofstream(p, std::ios::binary) << "{\"asset\":{\"version\":\"2.0\"},\"nodes\":[" << nodes
                                       << "],\"skins\":[{\"joints\":[" << joints << "]}]}";
    return p;
}

void SkeletonBelowNodeLoop(benchmark::State& state) {
    const fs::path path = skinBelowLoop(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const halvek::SkeletonInfo info = halvek::SkeletonInspector::load(path);
        if (info.bones.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("bones missing");
        benchmark::DoNotOptimize(info.bones.data());
    }
}
BENCHMARK(SkeletonBelowNodeLoop)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One triangle whose normals come from an accessor of `entries` sparse
// entries, drawn by `primitives` primitives.
fs::path sparseNormals(int entries, int primitives) {
    const fs::path p = benchFolder() / ("sparse" + std::to_string(primitives) + ".gltf");
    if (fs::exists(p)) return p;
    std::string bin;
    auto put = [&bin](const void* data, std::size_t n) { bin.append(static_cast<const char*>(data), n); };
    const float triangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    put(triangle, sizeof triangle);
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(entries); ++i) put(&i, 4);
    const float up[3] = {0, 1, 0};
    for (int i = 0; i < entries; ++i) put(up, sizeof up);
    std::ofstream(benchFolder() / "sparse.bin", std::ios::binary) << bin;
    const std::string e = std::to_string(entries);
    std::string prims;
    for (int i = 0; i < primitives; ++i)
        prims += std::string(i ? "," : "") + "{\"attributes\":{\"POSITION\":0,\"NORMAL\":1}}";
    std::ofstream(p, std::ios::binary)
        << "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" << bin.size()
        << ",\"uri\":\"sparse.bin\"}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36},{\"buffer\":0,"
           "\"byteOffset\":36,\"byteLength\":"
        << 4 * entries << "},{\"buffer\":0,\"byteOffset\":" << 36 + 4 * entries << ",\"byteLength\":" << 12 * entries
        << "}],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"},"
           "{\"componentType\":5126,\"count\":"
        << e << ",\"type\":\"VEC3\",\"sparse\":{\"count\":" << e
        << ",\"indices\":{\"bufferView\":1,\"componentType\":5125},\"values\":{\"bufferView\":2}}}],"
           "\"meshes\":[{\"primitives\":["
        << prims << "]}]}";
    return p;
}

void SparseNormalsManyPrimitives(benchmark::State& state) {
    const fs::path path = sparseNormals(250000, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const halvek::MeshAsset mesh = halvek::MeshImporter::load(path);
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
}
BENCHMARK(SparseNormalsManyPrimitives)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

void PngDecode4096(benchmark::State& state) {
    const fs::path& path = bigPng();
    for (auto _ : state) {
        const halvek::TextureAsset tex = halvek::TextureImporter::load(path, false);
        benchmark::DoNotOptimize(tex.data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096 * 4096 * 4);
}
BENCHMARK(PngDecode4096)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
