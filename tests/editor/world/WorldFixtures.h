// Small asset files for the world tests.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace halvek::test {

// One triangle as OBJ text, its corners scaled by `size`.
inline std::string triangleObj(float size = 1.0f) {
    const std::string s = std::to_string(size);
    return "v 0 0 0\nv " + s + " 0 0\nv 0 " + s + " 0\nf 1 2 3\n";
}

// A 1x1 uncompressed 24-bit TGA.
inline std::string tinyTga() {
    std::string bytes(18, '\0');
    bytes[2] = 2;                         // uncompressed true colour
    bytes[12] = 1;                        // width
    bytes[14] = 1;                        // height
    bytes[16] = 24;                       // bits per pixel
    bytes += std::string("\x10\x20\x30", 3);
    return bytes;
}

// The positions of one triangle as a glTF buffer: three float vec3s, 36 bytes,
// its corners scaled by `size`.
inline std::string triangleBin(float size = 1.0f) {
    const float corners[9] = {0, 0, 0, size, 0, 0, 0, size, 0};
    std::string bytes(sizeof corners, '\0');
    std::memcpy(bytes.data(), corners, sizeof corners);
    return bytes;
}

// A .gltf of that triangle whose buffer is the file `bufferUri` and whose
// material's texture is the image `imageUri`. `count` is the accessor's
// vertex count: above 3 the buffer is too short and the model is refused.
inline std::string gltfWithFiles(const std::string& bufferUri, const std::string& imageUri, int count = 3) {
    return R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" +
           std::to_string(count) +
           R"(,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)"
           R"("bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"uri":")" +
           bufferUri + R"(","byteLength":36}],"images":[{"uri":")" + imageUri +
           R"("}],"textures":[{"source":0}],)"
           R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}]})";
}

} // namespace halvek::test
