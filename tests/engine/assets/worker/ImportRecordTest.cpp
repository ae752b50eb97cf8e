// The worker's record: what is written is read back as it was, field by
// field from the one field list; a record whose counts claim more than its
// bytes is refused before anything is built; and a record whose lists would
// cost the editor more than the import budget, or whose indices and joints
// point past its vertices and bones, is refused with a message while the
// reader's heap stays at a few kilobytes.
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/assets/worker/ImportRecord.h"
#include "engine/assets/worker/ImportRecordFields.h"
#include "engine/assets/worker/ImportRecordLimits.h"
#include "engine/core/FolderDescriptor.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ResidentMemory.h"

namespace halvek {
namespace {

// The editor's records can be sealed and are mapped; a descriptor that
// cannot be sealed is read into a private copy instead. Both are tried.
FileDescriptor memoryFile(bool sealable = true) {
    return FileDescriptor(::memfd_create("record-test", MFD_CLOEXEC | (sealable ? MFD_ALLOW_SEALING : 0u)));
}

std::string contents(int fd) {
    std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
}

ImportRecord readBytes(const std::string& bytes, bool sealable = true) {
    const FileDescriptor fd = memoryFile(sealable);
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
    mesh.materialNames = {"Steel", "", "A material name longer than a string keeps in place"};
    mesh.bones.resize(2);
    mesh.bones[0].name = "Root";
    mesh.bones[1].name = "Arm";
    mesh.bones[1].parent = 0;
    mesh.bones[1].localBind[3][0] = 2.5f;
    mesh.bones[1].inverseBind[3][1] = -1.0f;
    mesh.boundsMin = {0.0f, 2.0f, -1.0f};
    mesh.boundsMax = {2.0f, 2.0f, -1.0f};
    return mesh;
}

std::string meshBytes(const MeshAsset& mesh) {
    const FileDescriptor fd = memoryFile();
    writeMeshRecord(fd.get(), mesh);
    return contents(fd.get());
}

// Each field of a record as text, walked from the same list the writer and
// the reader walk: two records are alike when these are.
struct FieldText {
    std::vector<std::string> fields;

    template <typename T>
    static std::string of(const T& field) {
        if constexpr (std::is_same_v<T, std::string>) {
            return "'" + field + "'";
        } else if constexpr (requires { field.begin(); }) {
            std::string text = "[";
            for (const auto& item : field) {
                if constexpr (std::is_same_v<std::decay_t<decltype(item)>, std::string> ||
                              std::is_trivially_copyable_v<std::decay_t<decltype(item)>>) {
                    text += of(item);
                } else {
                    FieldText inner;
                    forEachRecordField(item, inner);
                    for (const std::string& f : inner.fields) text += f + ";";
                }
                text += ",";
            }
            return text + "]";
        } else {
            static_assert(std::is_trivially_copyable_v<T>);
            std::string bytes(sizeof(T), '\0');
            std::memcpy(bytes.data(), &field, sizeof(T));
            return bytes;
        }
    }
    template <typename T>
    void operator()(const T& field) {
        fields.push_back(of(field));
    }
};

template <typename Record>
std::vector<std::string> fieldsOf(const Record& record) {
    FieldText text;
    forEachRecordField(record, text);
    return text.fields;
}

TEST(ImportRecord, ReadsBackWhatWasWritten) {
    const MeshAsset mesh = sampleMesh();
    SkeletonInfo skeleton;
    skeleton.bones = {{"Hip", -1}, {"Knee", 0}};
    skeleton.clipCount = 3;
    skeleton.message = "two clips lack their bones";
    const FileDescriptor listing = memoryFile();
    writeSkeletonRecord(listing.get(), skeleton);
    const FileDescriptor failed = memoryFile();
    writeFailureRecord(failed.get(), "OBJ position index out of range: x.obj");

    for (const bool sealable : {true, false}) {
        SCOPED_TRACE(sealable ? "mapped" : "copied");
        const ImportRecord back = readBytes(meshBytes(mesh), sealable);
        ASSERT_TRUE(std::holds_alternative<MeshAsset>(back));
        EXPECT_EQ(fieldsOf(std::get<MeshAsset>(back)), fieldsOf(mesh));

        const ImportRecord listed = readBytes(contents(listing.get()), sealable);
        ASSERT_TRUE(std::holds_alternative<SkeletonInfo>(listed));
        EXPECT_EQ(fieldsOf(std::get<SkeletonInfo>(listed)), fieldsOf(skeleton));

        const ImportRecord failure = readBytes(contents(failed.get()), sealable);
        ASSERT_TRUE(std::holds_alternative<ImportFailureText>(failure));
        EXPECT_EQ(std::get<ImportFailureText>(failure).message, "OBJ position index out of range: x.obj");
    }
}

// The members of an aggregate, counted by how many values brace it.
struct AnyValue {
    template <typename T>
    operator T() const;
};
template <typename T, typename... Values>
constexpr std::size_t memberCount() {
    if constexpr (requires { T{Values{}..., AnyValue{}}; })
        return memberCount<T, Values..., AnyValue>();
    else
        return sizeof...(Values);
}

template <typename Record>
std::size_t listedFields() {
    std::size_t n = 0;
    Record record{};
    forEachRecordField(record, [&n](const auto&) { ++n; });
    return n;
}

// A member added to a record's type but not to its field list would be
// neither written nor read: the list names every member (a mesh's name
// aside, which the editor sets).
TEST(ImportRecord, FieldListsNameEveryMember) {
    EXPECT_EQ(listedFields<MeshAsset>() + 1, memberCount<MeshAsset>());
    EXPECT_EQ(listedFields<Bone>(), memberCount<Bone>());
    EXPECT_EQ(listedFields<SkeletonInfo>(), memberCount<SkeletonInfo>());
    EXPECT_EQ(listedFields<SkeletonBone>(), memberCount<SkeletonBone>());
}

// Offsets in the record of sampleMesh(): magic and kind, then the vertex count.
constexpr std::size_t kVertexCountAt = 9;
constexpr std::size_t kNameCountAt = 9 + 8 + 3 * 64 + 8 + 3 * 4 + 8 + 4;
constexpr std::size_t kFirstNameAt = kNameCountAt + 8;

// A failure record of "abc" whose text claims `length` bytes.
std::string failureClaiming(std::uint32_t length) {
    const FileDescriptor fd = memoryFile();
    writeFailureRecord(fd.get(), "abc");
    std::string bytes = contents(fd.get());
    std::memcpy(bytes.data() + 9, &length, sizeof length);
    return bytes;
}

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
    const std::size_t afterFirstName = good.size() - (kFirstNameAt + 4);
    // The first bone's name, then its parent.
    const std::size_t firstBoneParentAt = good.find("Root") + 4;
    const Case cases[] = {
        {"vertex count of 2^60", patched(kVertexCountAt, std::uint64_t{1} << 60)},
        {"one vertex more than written", patched(kVertexCountAt, std::uint64_t{4})},
        {"name count of 2^62", patched(kNameCountAt, std::uint64_t{1} << 62)},
        {"a name of 4 GiB", patched(kFirstNameAt, std::uint32_t{0xffffffffu})},
        {"a name one byte longer than the rest", patched(kFirstNameAt, static_cast<std::uint32_t>(afterFirstName + 1))},
        {"a failure message longer than the rest", failureClaiming(0xffffffffu)},
        {"a failure message one byte longer than the rest", failureClaiming(4)},
        {"bone parent past the list", patched(firstBoneParentAt, std::int32_t{2})},
        {"bone parent below -1", patched(firstBoneParentAt, std::int32_t{-7})},
        {"cut short", good.substr(0, good.size() - 1)},
        {"a byte left over", good + "x"},
        {"another magic", patched(0, 'X')},
        {"unknown kind", patched(8, std::uint8_t{9})},
        {"empty", std::string()},
    };
    ASSERT_EQ(good.substr(kFirstNameAt + 4, 5), std::string("Steel"));
    ASSERT_EQ(good.substr(firstBoneParentAt - 8, 8), std::string("\x04\0\0\0Root", 8));
    for (const bool sealable : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (sealable ? ", mapped" : ", copied"));
            test::beginMeasuringHeap();
            try {
                readBytes(c.bytes, sealable);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Damaged import record");
            }
            // Nothing was built for what the bytes could not hold.
            EXPECT_LT(test::heapSinceStart().peak, 64 << 10);
        }
    }
}

// A record laid out piece by piece in a memory file; what is not written
// reads as zeros and takes no memory, so a record of hundreds of megabytes
// costs the test nothing until it is read.
class SparseRecord {
public:
    explicit SparseRecord(bool sealable) : fd_(memoryFile(sealable)) {
        put(std::string("HVKIMP1\0", 8));
        put(std::uint8_t{1});  // a mesh
    }
    template <typename T>
    void put(const T& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            ASSERT_EQ(::pwrite(fd_.get(), value.data(), value.size(), static_cast<off_t>(at_)),
                      static_cast<ssize_t>(value.size()));
            at_ += value.size();
        } else {
            ASSERT_EQ(::pwrite(fd_.get(), &value, sizeof value, static_cast<off_t>(at_)), ssize_t{sizeof value});
            at_ += sizeof value;
        }
    }
    // `count` items of `itemBytes` zero bytes each, after their count.
    void zeros(std::uint64_t count, std::uint64_t itemBytes) {
        put(count);
        at_ += count * itemBytes;
    }
    ImportRecord read() {
        EXPECT_EQ(::ftruncate(fd_.get(), static_cast<off_t>(at_)), 0);
        return readImportRecord(fd_.get(), at_);
    }

private:
    FileDescriptor fd_;
    std::uint64_t at_ = 0;
};

constexpr std::uint64_t kVertexBytes = sizeof(Vertex);
constexpr std::uint64_t kLeastBoneBytes = 4 + 4 + 64 + 64;

// Each is refused before its lists are built, whether the record is mapped
// or (when its descriptor cannot be sealed) read through the descriptor:
// the reader's heap stays at a few kilobytes and the process's peak within
// 64 MiB.
TEST(ImportRecord, RecordsBeyondTheirLimitsAreRefusedWithAMessage) {
    struct Case {
        const char* what;
        std::function<void(SparseRecord&)> lay;
        const char* says;
    };
    const auto meshLists = [](SparseRecord& r, std::uint64_t vertices) {
        r.zeros(vertices, kVertexBytes);
        r.zeros(0, 4);  // indices
        r.zeros(0, 4);  // per-triangle materials
    };
    const auto bounds = [](SparseRecord& r) { r.put(std::string(24, '\0')); };
    const Case cases[] = {
        {"16 M empty material names",
         [&](SparseRecord& r) {
             meshLists(r, 0);
             r.zeros(16u << 20, 4);
             r.zeros(0, kLeastBoneBytes);
             bounds(r);
         },
         "the model names 16777216 materials, more than the 65536"},
        {"a skin of 1 M joints",
         [&](SparseRecord& r) {
             meshLists(r, 0);
             r.zeros(0, 4);
             r.zeros(1u << 20, kLeastBoneBytes);
             bounds(r);
         },
         "the model's skin has 1048576 bones, more than the 65536"},
        {"a 1 GiB answer of vertices",
         [&](SparseRecord& r) {
             meshLists(r, (std::uint64_t{1} << 30) / kVertexBytes - 1);
             r.zeros(0, 4);
             r.zeros(0, kLeastBoneBytes);
             bounds(r);
         },
         "the model would take at least 1024 MiB, beyond the import budget of 512 MiB"},
        {"60000 names of 600 bytes",
         [&](SparseRecord& r) {
             meshLists(r, 0);
             r.put(std::uint64_t{60'000});
             for (int i = 0; i < 60'000; ++i) {
                 r.put(std::uint32_t{600});
                 r.put(std::string(600, 'n'));
             }
             r.zeros(0, kLeastBoneBytes);
             bounds(r);
         },
         "the model's bones and names would take at least 33 MiB, more than the 32 MiB they may have"},
    };
    for (const bool sealable : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (sealable ? ", mapped" : ", read through the descriptor"));
            SparseRecord record(sealable);
            c.lay(record);
            test::resetPeakMemory();
            const std::uint64_t before = test::residentBytes("VmRSS");
            test::beginMeasuringHeap();
            const ImportRecord read = record.read();
            EXPECT_LT(test::heapSinceStart().peak, 64 << 10);
            EXPECT_LT(test::residentBytes("VmHWM"), before + (std::uint64_t{64} << 20));
            ASSERT_TRUE(std::holds_alternative<ImportFailureText>(read));
            const std::string& message = std::get<ImportFailureText>(read).message;
            EXPECT_EQ(message.rfind("Import refused: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
}

// At the caps a model is read whole; one bone or name past them, the worker
// writes the refusal the editor would make instead of the mesh.
TEST(ImportRecord, BonesAndNamesAreReadUpToTheirCaps) {
    const auto bones = [](std::uint64_t n) {
        MeshAsset mesh = sampleMesh();
        mesh.bones.resize(n);
        return mesh;
    };
    const auto names = [](std::uint64_t n) {
        MeshAsset mesh = sampleMesh();
        mesh.materialNames.resize(n);
        return mesh;
    };
    const struct {
        const char* what;
        MeshAsset mesh;
        const char* says;  // "" when it is read
    } cases[] = {
        {"bones at the cap", bones(kImportRecordMostBones), ""},
        {"one bone more", bones(kImportRecordMostBones + 1),
         "Import refused: the model's skin has 65537 bones, more than the 65536 a model may have"},
        {"names at the cap", names(kImportRecordMostNames), ""},
        {"one name more", names(kImportRecordMostNames + 1),
         "Import refused: the model names 65537 materials, more than the 65536 a model may have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportRecord read = readBytes(meshBytes(c.mesh));
        if (*c.says == '\0') {
            ASSERT_TRUE(std::holds_alternative<MeshAsset>(read));
            EXPECT_EQ(fieldsOf(std::get<MeshAsset>(read)), fieldsOf(c.mesh));
        } else {
            ASSERT_TRUE(std::holds_alternative<ImportFailureText>(read));
            EXPECT_EQ(std::get<ImportFailureText>(read).message, c.says);
        }
    }
    SkeletonInfo listing;
    listing.bones.resize(kImportRecordMostBones + 1);
    const FileDescriptor fd = memoryFile();
    writeSkeletonRecord(fd.get(), listing);
    const ImportRecord read = readBytes(contents(fd.get()));
    ASSERT_TRUE(std::holds_alternative<ImportFailureText>(read));
    EXPECT_NE(std::get<ImportFailureText>(read).message.find("65537 bones"), std::string::npos);
}

// An index past the vertices would draw memory the mesh does not own, a
// joint past the bones a matrix of another draw: the record is refused with
// what was wrong, not taken as a mesh that then draws nothing.
TEST(ImportRecord, IndicesAndJointsPastTheirListsAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(MeshAsset&);
        const char* says;
    };
    const Case cases[] = {
        {"index 999999 of 3 vertices", [](MeshAsset& m) { m.indices[1] = 999'999; },
         "Import refused: index 999999 points past the model's 3 vertices"},
        {"index equal to the vertex count", [](MeshAsset& m) { m.indices[2] = 3; },
         "Import refused: index 3 points past the model's 3 vertices"},
        {"joint past the bones", [](MeshAsset& m) { m.vertices[2].joints[3] = 2; },
         "Import refused: a vertex names bone 2 of a model with 2 bones"},
        {"joint of a model without bones", [](MeshAsset& m) { m.bones.clear(), m.vertices[0].joints[0] = 1; },
         "Import refused: a vertex names bone 1 of a model with 0 bones"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeshAsset mesh = sampleMesh();
        c.spoil(mesh);
        const ImportRecord read = readBytes(meshBytes(mesh));
        ASSERT_TRUE(std::holds_alternative<ImportFailureText>(read));
        EXPECT_EQ(std::get<ImportFailureText>(read).message, c.says);
    }
    MeshAsset partial = sampleMesh();
    partial.indices.pop_back();
    EXPECT_THROW(readBytes(meshBytes(partial)), std::runtime_error) << "two corners of a triangle";
}

// A failure message is shown on one line: a worker's message of megabytes
// is cut to the longest kept.
TEST(ImportRecord, LongFailureMessagesAreCut) {
    const FileDescriptor fd = memoryFile();
    writeFailureRecord(fd.get(), std::string(8 << 20, 'm'));
    const ImportRecord read = readBytes(contents(fd.get()));
    ASSERT_TRUE(std::holds_alternative<ImportFailureText>(read));
    EXPECT_EQ(std::get<ImportFailureText>(read).message, std::string(kImportRecordLongestMessage, 'm'));
}

} // namespace
} // namespace halvek
