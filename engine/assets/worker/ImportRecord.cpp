// The record a model import worker hands back to the editor.
#include "engine/assets/worker/ImportRecord.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace halvek {

namespace {
constexpr std::array<char, 8> kMagic{'H', 'V', 'K', 'I', 'M', 'P', '1', '\0'};
enum RecordKind : std::uint8_t { KindMesh = 1, KindSkeleton = 2, KindFailure = 3 };

// Buffers small fields; large arrays go to the descriptor straight.
class RecordWriter {
public:
    explicit RecordWriter(int fd) : fd_(fd) {}
    ~RecordWriter() = default;

    void bytes(const void* data, std::size_t n) {
        if (n == 0) return;  // an empty list may have no storage at all
        if (n >= buffer_.size()) {
            flush();
            writeAll(data, n);
            return;
        }
        if (used_ + n > buffer_.size()) flush();
        std::memcpy(buffer_.data() + used_, data, n);
        used_ += n;
    }
    template <typename T>
    void value(const T& v) {
        bytes(&v, sizeof(T));
    }
    void text(const std::string& s) {
        value(static_cast<std::uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    template <typename T>
    void array(const std::vector<T>& items) {
        value(static_cast<std::uint64_t>(items.size()));
        bytes(items.data(), items.size() * sizeof(T));
    }
    void flush() {
        writeAll(buffer_.data(), used_);
        used_ = 0;
    }

private:
    void writeAll(const void* data, std::size_t n) {
        const auto* p = static_cast<const char*>(data);
        while (n > 0) {
            const ssize_t wrote = ::write(fd_, p, n);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) throw std::system_error(errno, std::generic_category(), "write import record");
            p += wrote;
            n -= static_cast<std::size_t>(wrote);
        }
    }

    int fd_;
    std::array<char, 64 * 1024> buffer_{};
    std::size_t used_ = 0;
};

[[noreturn]] void damaged() { throw std::runtime_error("Damaged import record"); }

// Reads the record through pread, never past `size`: every count is judged
// by the bytes left before anything is allocated for it.
class RecordReader {
public:
    RecordReader(int fd, std::uint64_t size) : fd_(fd), left_(size) {}

    void bytes(void* out, std::uint64_t n) {
        if (n > left_) damaged();
        auto* p = static_cast<char*>(out);
        std::uint64_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, p + done, static_cast<std::size_t>(n - done),
                                        static_cast<off_t>(offset_ + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) damaged();
            done += static_cast<std::uint64_t>(got);
        }
        offset_ += n;
        left_ -= n;
    }
    template <typename T>
    T value() {
        T v{};
        bytes(&v, sizeof(T));
        return v;
    }
    // A count of items of `itemBytes` each that the bytes left can hold.
    std::uint64_t count(std::uint64_t itemBytes) {
        const auto n = value<std::uint64_t>();
        if (itemBytes != 0 && n > left_ / itemBytes) damaged();
        return n;
    }
    std::string text() {
        const auto n = value<std::uint32_t>();
        if (n > left_) damaged();
        std::string s(n, '\0');
        bytes(s.data(), n);
        return s;
    }
    template <typename T>
    void array(std::vector<T>& items) {
        const std::uint64_t n = count(sizeof(T));
        items.resize(static_cast<std::size_t>(n));
        bytes(items.data(), n * sizeof(T));
    }
    std::uint64_t left() const { return left_; }

private:
    int fd_;
    std::uint64_t offset_ = 0;
    std::uint64_t left_;
};

void checkParents(std::int64_t count, std::int32_t parent) {
    if (parent < -1 || parent >= count) damaged();
}
} // namespace

void writeMeshRecord(int fd, const MeshAsset& mesh) {
    RecordWriter w(fd);
    w.bytes(kMagic.data(), kMagic.size());
    w.value(std::uint8_t{KindMesh});
    w.array(mesh.vertices);
    w.array(mesh.indices);
    w.array(mesh.triangleMaterials);
    w.value(static_cast<std::uint64_t>(mesh.materialNames.size()));
    for (const std::string& name : mesh.materialNames) w.text(name);
    w.value(static_cast<std::uint64_t>(mesh.bones.size()));
    for (const Bone& bone : mesh.bones) {
        w.text(bone.name);
        w.value(bone.parent);
        w.value(bone.localBind);
        w.value(bone.inverseBind);
    }
    w.value(mesh.boundsMin);
    w.value(mesh.boundsMax);
    w.flush();
}

void writeSkeletonRecord(int fd, const SkeletonInfo& skeleton) {
    RecordWriter w(fd);
    w.bytes(kMagic.data(), kMagic.size());
    w.value(std::uint8_t{KindSkeleton});
    w.value(skeleton.clipCount);
    w.text(skeleton.message);
    w.value(static_cast<std::uint64_t>(skeleton.bones.size()));
    for (const SkeletonBone& bone : skeleton.bones) {
        w.text(bone.name);
        w.value(bone.parent);
    }
    w.flush();
}

void writeFailureRecord(int fd, const std::string& message) {
    RecordWriter w(fd);
    w.bytes(kMagic.data(), kMagic.size());
    w.value(std::uint8_t{KindFailure});
    w.text(message);
    w.flush();
}

ImportRecord readImportRecord(int fd, std::uint64_t size) {
    RecordReader r(fd, size);
    std::array<char, 8> magic{};
    r.bytes(magic.data(), magic.size());
    if (magic != kMagic) damaged();
    ImportRecord record;
    switch (r.value<std::uint8_t>()) {
    case KindMesh: {
        MeshAsset mesh;
        r.array(mesh.vertices);
        r.array(mesh.indices);
        r.array(mesh.triangleMaterials);
        // The smallest a name or a bone can be written in.
        const std::uint64_t names = r.count(sizeof(std::uint32_t));
        mesh.materialNames.reserve(static_cast<std::size_t>(names));
        for (std::uint64_t i = 0; i < names; ++i) mesh.materialNames.push_back(r.text());
        constexpr std::uint64_t kBoneBytes = sizeof(std::uint32_t) + sizeof(std::int32_t) + 2 * sizeof(glm::mat4);
        const std::uint64_t bones = r.count(kBoneBytes);
        mesh.bones.resize(static_cast<std::size_t>(bones));
        for (Bone& bone : mesh.bones) {
            bone.name = r.text();
            bone.parent = r.value<std::int32_t>();
            checkParents(static_cast<std::int64_t>(bones), bone.parent);
            bone.localBind = r.value<glm::mat4>();
            bone.inverseBind = r.value<glm::mat4>();
        }
        mesh.boundsMin = r.value<glm::vec3>();
        mesh.boundsMax = r.value<glm::vec3>();
        record = std::move(mesh);
        break;
    }
    case KindSkeleton: {
        SkeletonInfo skeleton;
        skeleton.clipCount = r.value<std::uint64_t>();
        skeleton.message = r.text();
        const std::uint64_t bones = r.count(sizeof(std::uint32_t) + sizeof(std::int32_t));
        skeleton.bones.resize(static_cast<std::size_t>(bones));
        for (SkeletonBone& bone : skeleton.bones) {
            bone.name = r.text();
            bone.parent = r.value<std::int32_t>();
            checkParents(static_cast<std::int64_t>(bones), bone.parent);
        }
        record = std::move(skeleton);
        break;
    }
    case KindFailure:
        record = ImportFailureText{r.text()};
        break;
    default:
        damaged();
    }
    if (r.left() != 0) damaged();
    return record;
}

} // namespace halvek
