// The worker's record: what is written is read back as it was, and a record
// whose counts claim more than its bytes is refused before anything is built.
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/assets/worker/ImportRecord.h"
#include "platform/files/FolderDescriptor.h"

namespace halvek {
namespace {

FileDescriptor memoryFile() { return FileDescriptor(::memfd_create("record-test", MFD_CLOEXEC)); }

std::string contents(int fd) {
    std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
}

ImportRecord readBytes(const std::string& bytes) {
    const FileDescriptor fd = memoryFile();
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return readImportRecord(fd.get(), bytes.size());
}

MeshAsset sampleMesh() {
    MeshAsset mesh;
    for (int i = 0; i < 3; ++i) {
        Vertex v;
        v.position = {float(i), 2.0f, -1.0f};
        v.joints = {1u, 0u, 0u, 0u};
        mesh.vertices.push_back(v);
        mesh.indices.push_back(static_cast<std::uint32_t>(i));
    }
    mesh.triangleMaterials = {4};
    mesh.materialNames = {"Steel", ""};
    mesh.bones.resize(2);
    mesh.bones[0].name = "Root";
    mesh.bones[1].name = "Arm";
    mesh.bones[1].parent = 0;
    mesh.bones[1].localBind[3][0] = 2.5f;
    mesh.boundsMin = {0.0f, 2.0f, -1.0f};
    mesh.boundsMax = {2.0f, 2.0f, -1.0f};
    return mesh;
}

std::string meshBytes(const MeshAsset& mesh) {
    const FileDescriptor fd = memoryFile();
    writeMeshRecord(fd.get(), mesh);
    return contents(fd.get());
}

TEST(ImportRecord, ReadsBackWhatWasWritten) {
    const MeshAsset mesh = sampleMesh();
    const ImportRecord back = readBytes(meshBytes(mesh));
    ASSERT_TRUE(std::holds_alternative<MeshAsset>(back));
    const MeshAsset& read = std::get<MeshAsset>(back);
    ASSERT_EQ(read.vertices.size(), 3u);
    EXPECT_EQ(std::memcmp(read.vertices.data(), mesh.vertices.data(), 3 * sizeof(Vertex)), 0);
    EXPECT_EQ(read.indices, mesh.indices);
    EXPECT_EQ(read.triangleMaterials, mesh.triangleMaterials);
    EXPECT_EQ(read.materialNames, mesh.materialNames);
    ASSERT_EQ(read.bones.size(), 2u);
    EXPECT_EQ(read.bones[1].name, "Arm");
    EXPECT_EQ(read.bones[1].parent, 0);
    EXPECT_EQ(read.bones[1].localBind, mesh.bones[1].localBind);
    EXPECT_EQ(read.boundsMax, mesh.boundsMax);

    SkeletonInfo skeleton;
    skeleton.bones = {{"Hip", -1}, {"Knee", 0}};
    skeleton.clipCount = 3;
    const FileDescriptor fd = memoryFile();
    writeSkeletonRecord(fd.get(), skeleton);
    const ImportRecord listed = readBytes(contents(fd.get()));
    ASSERT_TRUE(std::holds_alternative<SkeletonInfo>(listed));
    EXPECT_EQ(std::get<SkeletonInfo>(listed).bones[1].name, "Knee");
    EXPECT_EQ(std::get<SkeletonInfo>(listed).clipCount, 3u);

    const FileDescriptor failed = memoryFile();
    writeFailureRecord(failed.get(), "OBJ position index out of range: x.obj");
    const ImportRecord failure = readBytes(contents(failed.get()));
    ASSERT_TRUE(std::holds_alternative<ImportFailureText>(failure));
    EXPECT_EQ(std::get<ImportFailureText>(failure).message, "OBJ position index out of range: x.obj");
}

// Offsets in the record of sampleMesh(): magic and kind, then the vertex count.
constexpr std::size_t kVertexCountAt = 9;
constexpr std::size_t kFirstBoneParentAt = 9 + 8 + 3 * 64 + 8 + 3 * 4 + 8 + 4 + 8 + (4 + 5) + 4 + 8 + (4 + 4);

TEST(ImportRecord, RefusesRecordsThatClaimMoreThanTheyHold) {
    const std::string good = meshBytes(sampleMesh());
    const auto patched = [&](std::size_t at, const auto& value) {
        std::string bytes = good;
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"vertex count of 2^60", patched(kVertexCountAt, std::uint64_t{1} << 60)},
        {"one vertex more than written", patched(kVertexCountAt, std::uint64_t{4})},
        {"bone parent past the list", patched(kFirstBoneParentAt, std::int32_t{2})},
        {"bone parent below -1", patched(kFirstBoneParentAt, std::int32_t{-7})},
        {"cut short", good.substr(0, good.size() - 1)},
        {"a byte left over", good + "x"},
        {"another magic", patched(0, 'X')},
        {"unknown kind", patched(8, std::uint8_t{9})},
        {"empty", std::string()},
    };
    ASSERT_EQ(good.substr(kFirstBoneParentAt - 4, 4), std::string("Root"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            readBytes(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Damaged import record");
        }
    }
}

} // namespace
} // namespace halvek
