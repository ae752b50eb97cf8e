// Every model and texture reader refuses what is no regular file (a FIFO
// with no writer, a link to a device, a socket) at once, saying what it is,
// instead of waiting on it or reading it without end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/TextureImporter.h"
#include "engine/core/RegularFile.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

// Makes `path` the given kind of non-regular file; the socket stays bound
// while `socketFd` is open.
void makeSpecial(const std::filesystem::path& path, const std::string& kind, int& socketFd) {
    if (kind == "a FIFO") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (kind == "a character device") {
        std::filesystem::create_symlink("/dev/zero", path);
    } else {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(socketFd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
}

std::string errorOf(const std::filesystem::path& path) {
    try {
        if (MeshImporter::lowerExtension(path) == ".png" || MeshImporter::lowerExtension(path) == ".dds")
            TextureImporter::load(path, false);
        else
            MeshImporter::load(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(NonRegularFiles, EveryAssetReaderRefusesThem) {
    const struct {
        const char* file;
        const char* message; // before the path, then the refusal
    } readers[] = {
        {"m.obj", "Cannot open OBJ: "},
        {"m.gltf", "glTF file is "},
        {"m.glb", "glTF file is "},
        {"m.fbx", "Cannot open FBX: "},
        {"t.png", "Image import failed: "},
        {"t.dds", "Asset open failed: "},
    };
    for (const std::string kind : {"a FIFO", "a character device", "a socket"}) {
        for (const auto& reader : readers) {
            SCOPED_TRACE(kind + " as " + reader.file);
            test::TempDir dir;
            const std::filesystem::path path = dir / reader.file;
            int socketFd = -1;
            makeSpecial(path, kind, socketFd);
            const std::string message = errorOf(path);
            if (socketFd >= 0) ::close(socketFd);
            const std::string refusal = "not a regular file (" + kind + ")";
            EXPECT_NE(message.find(reader.message), std::string::npos) << message;
            EXPECT_NE(message.find(path.string()), std::string::npos) << message;
            EXPECT_NE(message.find(refusal), std::string::npos) << message;
        }
    }
}

// A glTF buffer file that is a FIFO fails the model's buffers, at once.
TEST(NonRegularFiles, GltfBufferFilesMustBeRegularFiles) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "m.bin").c_str(), 0600), 0);
    test::writeFile(dir / "m.gltf",
                    "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":36,\"uri\":\"m.bin\"}],"
                    "\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],\"accessors\":[{\"bufferView\":0,"
                    "\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}],\"meshes\":[{\"primitives\":[{"
                    "\"attributes\":{\"POSITION\":0}}]}]}");
    EXPECT_EQ(errorOf(dir / "m.gltf"), "cgltf buffer load failed: " + (dir / "m.gltf").string());
}

// The stream handed to stb_image reads only up to the size the file had
// when opened, and seeks within it.
TEST(NonRegularFiles, RegularFileStreamStopsAtTheSizeSeenWhenOpened) {
    test::TempDir dir;
    test::writeFile(dir / "f", "abcdef");
    std::string refusal;
    std::uint64_t size = 0;
    const StdioFile file = openRegularFileStream(dir / "f", refusal, &size);
    ASSERT_TRUE(file);
    EXPECT_EQ(size, 6u);
    test::writeFile(dir / "g", "abcdefghij");
    std::filesystem::rename(dir / "g", dir / "f"); // another file under the name: not seen
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file.get()), 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    ASSERT_EQ(std::fseek(file.get(), -2, SEEK_END), 0);
    EXPECT_EQ(std::fgetc(file.get()), 'e');
    EXPECT_EQ(std::ftell(file.get()), 5);
}

// A file that grows while it is read (one still being written, or made to
// grow under the reader) is read as it was when opened: every read through
// the opened file stops at the size seen then, so what a reader allocated
// for that size is never overrun and never outgrown.
TEST(NonRegularFiles, ReadsStopAtTheSizeSeenWhenOpenedWhileTheFileGrows) {
    test::TempDir dir;
    const std::filesystem::path path = dir / "f";
    test::writeFile(path, "abcdef");
    std::string refusal;
    const RegularFile file = openRegularFile(path, refusal);
    ASSERT_TRUE(file.fd.valid()) << refusal;
    const StdioFile stream = openRegularFileStream(path, refusal);
    ASSERT_TRUE(stream) << refusal;
    {
        std::FILE* more = std::fopen(path.c_str(), "ab");
        ASSERT_NE(more, nullptr);
        std::fputs("ghijkl", more);
        std::fclose(more);
    }
    ASSERT_EQ(std::filesystem::file_size(path), 12u);

    char buffer[16] = {};
    std::size_t got = 0;
    ASSERT_TRUE(readRegularFile(file, buffer, got));
    EXPECT_EQ(std::string(buffer, got), "abcdef");
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stream.get()), 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    ASSERT_EQ(std::fseek(stream.get(), 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(stream.get()), 6);
}

} // namespace
} // namespace halvek
