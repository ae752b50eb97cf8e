// Fuzz entry point over the engine's own readers: the first byte picks the OBJ
// reader, the glTF/GLB loader (and the scan for the files a .gltf names), the
// texture readers (the DDS reader, and the same bytes as an image file: the
// PNG and HDR row readers and stb_image) or the check that FBX bytes get
// before the FBX library reads them; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "engine/assets/import/FbxFileCheck.h"
#include "engine/assets/import/GltfReferences.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/SkeletonInspector.h"
#include "engine/assets/import/TextureImporter.h"

namespace {

const std::filesystem::path& workFolder() {
    static const std::filesystem::path folder = [] {
        auto p = std::filesystem::temp_directory_path() / ("halvek_import_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

std::filesystem::path writeInput(const char* name, const std::uint8_t* data, std::size_t size) {
    const auto path = workFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t selector = data[0] % 4;
    ++data;
    --size;
    try {
        if (selector == 0) {
            halvek::MeshImporter::load(writeInput("input.obj", data, size));
        } else if (selector == 1) {
            const auto path = writeInput("input.gltf", data, size);
            halvek::gltfReferencesOfFile(path);
            halvek::SkeletonInspector::load(path);
            halvek::MeshImporter::load(path);
        } else if (selector == 2) {
            const std::vector<std::uint8_t> bytes(data, data + size);
            try {
                halvek::TextureImporter::parseDds(bytes, "input.dds");
            } catch (const std::exception&) {
            }
            halvek::TextureImporter::load(writeInput("input.png", data, size), false);
        } else {
            halvek::checkFbxFile(std::string_view(reinterpret_cast<const char*>(data), size), "input.fbx");
        }
    } catch (const std::exception&) {
        // Rejecting a malformed file is the expected outcome.
    }
    return 0;
}
