// The record a model import worker hands back to the editor.
#include "engine/assets/worker/ImportRecord.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/assets/worker/ImportRecordFields.h"
#include "engine/assets/worker/ImportRecordLimits.h"

namespace halvek {

namespace {
constexpr std::array<char, 8> kMagic{'H', 'V', 'K', 'I', 'M', 'P', '1', '\0'};
enum RecordKind : std::uint8_t { KindMesh = 1, KindSkeleton = 2, KindFailure = 3 };

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {};

// Buffers small fields; large arrays go to the descriptor straight.
class RecordWriter {
public:
    explicit RecordWriter(int fd) : fd_(fd) {}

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
    // One field: a text as its length and bytes, a list as its count and its
    // items (plain items as one block), anything else as its bytes.
    template <typename T>
    void operator()(const T& field) {
        if constexpr (std::is_same_v<T, std::string>) {
            (*this)(static_cast<std::uint32_t>(field.size()));
            bytes(field.data(), field.size());
        } else if constexpr (IsList<T>::value) {
            using Item = typename T::value_type;
            (*this)(static_cast<std::uint64_t>(field.size()));
            if constexpr (std::is_trivially_copyable_v<Item>) {
                bytes(field.data(), field.size() * sizeof(Item));
            } else if constexpr (std::is_same_v<Item, std::string>) {
                for (const std::string& text : field) (*this)(text);
            } else {
                for (const Item& item : field) forEachRecordField(item, *this);
            }
        } else {
            static_assert(std::is_trivially_copyable_v<T>);
            bytes(&field, sizeof(T));
        }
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

// A record the editor will not build, with what the user is told.
struct Refused {
    std::string message;
};
[[noreturn]] void refuse(std::string message) { throw Refused{std::move(message)}; }

// Why a list of `n` names or bones is more than a record may hold; empty
// when it is not.
template <typename Item>
std::string listRefusal(std::uint64_t n) {
    if constexpr (std::is_same_v<Item, std::string>) {
        if (n > kImportRecordMostNames)
            return "Import refused: the model names " + std::to_string(n) + " materials, more than the " +
                   std::to_string(kImportRecordMostNames) + " a model may have";
    } else if (n > kImportRecordMostBones) {
        return "Import refused: the model's skin has " + std::to_string(n) + " bones, more than the " +
               std::to_string(kImportRecordMostBones) + " a model may have";
    }
    return {};
}

// The fewest bytes one item of a list is written in.
template <typename Item>
std::uint64_t leastRecordBytes() {
    if constexpr (std::is_same_v<Item, std::string>) {
        return sizeof(std::uint32_t);
    } else if constexpr (std::is_trivially_copyable_v<Item>) {
        return sizeof(Item);
    } else {
        std::uint64_t least = 0;
        Item item{};
        forEachRecordField(item, [&least]<typename F>(const F&) {
            if constexpr (std::is_same_v<F, std::string> || IsList<F>::value)
                least += std::is_same_v<F, std::string> ? sizeof(std::uint32_t) : sizeof(std::uint64_t);
            else
                least += sizeof(F);
        });
        return least;
    }
}

// What a text costs beside its string: nothing while it fits the string's
// own buffer, else its block with the terminator and the allocator's header.
std::uint64_t textHeapBytes(std::uint64_t length) {
    constexpr std::uint64_t kInPlace = 15;
    constexpr std::uint64_t kBlockHeader = 16;
    return length <= kInPlace ? 0 : ((length + 1 + 15) & ~std::uint64_t{15}) + kBlockHeader;
}

// The record's bytes, walked front to back; nothing is read past the end.
class RecordCursor {
public:
    RecordCursor(const std::byte* bytes, std::uint64_t size) : at_(bytes), left_(size) {}

    const std::byte* take(std::uint64_t n) {
        if (n > left_) damaged();
        const std::byte* here = at_;
        at_ += n;
        left_ -= n;
        return here;
    }
    template <typename T>
    T value() {
        T v{};
        std::memcpy(&v, take(sizeof(T)), sizeof(T));
        return v;
    }
    // A count of items of at least `itemBytes` each that the bytes left can hold.
    std::uint64_t count(std::uint64_t itemBytes) {
        const auto n = value<std::uint64_t>();
        if (n > left_ / itemBytes) damaged();
        return n;
    }
    std::uint64_t left() const { return left_; }

private:
    const std::byte* at_;
    std::uint64_t left_;
};

// Copies a list out of the record's bytes a piece at a time, letting go of
// each piece's pages once copied: the record is read once, so its pages and
// the list built from them are never held whole at the same time.
void copyOut(void* into, const std::byte* from, std::uint64_t n) {
    constexpr std::uint64_t kPiece = std::uint64_t{8} << 20;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto* to = static_cast<std::byte*>(into);
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t piece = std::min(kPiece, n - done);
        std::memcpy(to + done, from + done, static_cast<std::size_t>(piece));
        const auto begin = (reinterpret_cast<std::uintptr_t>(from + done) + page - 1) & ~(page - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(from + done + piece) & ~(page - 1);
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
        done += piece;
    }
}

// What a record will take once built, totalled by the first walk.
struct RecordCharge {
    std::uint64_t lists = 0;  // vertices, indices, per-triangle materials
    std::uint64_t names = 0;  // bones and names, see kImportRecordNamesBudget
};

// Walks one record's fields over the cursor. The first walk (Build false)
// only charges what each list will take and checks the caps; the second
// builds the record, which the first walk has found within its budget.
template <bool Build>
class RecordWalk {
public:
    explicit RecordWalk(RecordCursor& cursor) : cursor_(cursor) {}
    RecordCharge charge;

    void operator()(std::string& text) {
        const auto length = cursor_.value<std::uint32_t>();
        const std::byte* bytes = cursor_.take(length);
        charge.names += textHeapBytes(length);
        if constexpr (Build) text.assign(reinterpret_cast<const char*>(bytes), length);
    }
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    void operator()(T& field) {
        const std::byte* bytes = cursor_.take(sizeof(T));
        if constexpr (Build) std::memcpy(&field, bytes, sizeof(T));
    }
    template <typename Item>
    void operator()(std::vector<Item>& items) {
        const std::uint64_t n = cursor_.count(leastRecordBytes<Item>());
        if constexpr (std::is_trivially_copyable_v<Item>) {
            charge.lists += n * sizeof(Item);
            const std::byte* bytes = cursor_.take(n * sizeof(Item));
            if constexpr (Build) {
                items.resize(static_cast<std::size_t>(n));
                copyOut(items.data(), bytes, n * sizeof(Item));
            }
            return;
        } else {
            if (std::string message = listRefusal<Item>(n); !message.empty()) refuse(std::move(message));
            charge.names += n * sizeof(Item);
            Item scratch{};
            if constexpr (Build) items.resize(static_cast<std::size_t>(n));
            for (std::uint64_t i = 0; i < n; ++i) {
                Item& item = Build ? items[static_cast<std::size_t>(i)] : scratch;
                if constexpr (std::is_same_v<Item, std::string>)
                    (*this)(item);
                else
                    forEachRecordField(item, *this);
            }
        }
    }

private:
    RecordCursor& cursor_;
};

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// Charges the record ahead of the cursor, then builds it from the same bytes.
template <typename Record>
Record buildRecord(RecordCursor& cursor) {
    Record record{};
    RecordCursor ahead = cursor;
    RecordWalk<false> charging(ahead);
    forEachRecordField(record, charging);
    if (ahead.left() != 0) damaged();
    if (charging.charge.lists > kModelImportBudget)
        refuse("Import refused: the model would take " + mebibytes(charging.charge.lists) +
               ", beyond the import budget of " + mebibytes(kModelImportBudget));
    if (charging.charge.names > kImportRecordNamesBudget)
        refuse("Import refused: the model's bones and names would take " + mebibytes(charging.charge.names) +
               ", more than the " + mebibytes(kImportRecordNamesBudget) + " they may have");
    RecordWalk<true> building(cursor);
    forEachRecordField(record, building);
    return record;
}

template <typename Bones>
void checkParents(const Bones& bones) {
    for (const auto& bone : bones) {
        if (bone.parent < -1 || bone.parent >= static_cast<std::int64_t>(bones.size())) damaged();
    }
}

// What the importers promise of every mesh, checked before the editor draws
// it: whole triangles, each index naming one of the vertices, each joint
// one of the bones.
void checkMesh(const MeshAsset& mesh) {
    checkParents(mesh.bones);
    if (mesh.indices.size() % 3 != 0) damaged();
    const std::size_t vertices = mesh.vertices.size();
    for (const std::uint32_t index : mesh.indices) {
        if (index >= vertices)
            refuse("Import refused: index " + std::to_string(index) + " points past the model's " +
                   std::to_string(vertices) + " vertices");
    }
    const std::uint32_t jointLimit = static_cast<std::uint32_t>(std::max<std::size_t>(mesh.bones.size(), 1));
    for (const Vertex& v : mesh.vertices) {
        for (int k = 0; k < 4; ++k) {
            if (v.joints[k] >= jointLimit)
                refuse("Import refused: a vertex names bone " + std::to_string(v.joints[k]) + " of a model with " +
                       std::to_string(mesh.bones.size()) + " bones");
        }
    }
}

ImportRecord parseRecord(const std::byte* bytes, std::uint64_t size) {
    RecordCursor cursor(bytes, size);
    std::array<char, 8> magic{};
    std::memcpy(magic.data(), cursor.take(magic.size()), magic.size());
    if (magic != kMagic) damaged();
    try {
        switch (cursor.value<std::uint8_t>()) {
        case KindMesh: {
            MeshAsset mesh = buildRecord<MeshAsset>(cursor);
            checkMesh(mesh);
            return mesh;
        }
        case KindSkeleton: {
            SkeletonInfo skeleton = buildRecord<SkeletonInfo>(cursor);
            checkParents(skeleton.bones);
            return skeleton;
        }
        case KindFailure: {
            // The message is shown in a line; a longer one is cut.
            const auto length = cursor.value<std::uint32_t>();
            const auto* text = reinterpret_cast<const char*>(cursor.take(length));
            if (cursor.left() != 0) damaged();
            return ImportFailureText{std::string(text, std::min<std::uint64_t>(length, kImportRecordLongestMessage))};
        }
        default:
            break;
        }
    } catch (Refused& refused) {
        return ImportFailureText{std::move(refused.message)};
    }
    damaged();
}

// The record's bytes, held still while they are read: a mapping of the
// descriptor once it is sealed against writes and size changes (a worker's
// leftover child can then change nothing under the reader), else a private
// copy read in one go.
class RecordBytes {
public:
    RecordBytes(int fd, std::uint64_t size) : size_(size) {
        if (size == 0) return;
        constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
        struct stat info {};
        if (::fcntl(fd, F_ADD_SEALS, kSeals) == 0 && (::fcntl(fd, F_GET_SEALS) & kSeals) == kSeals &&
            ::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) == size) {
            void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED) {
                mapped_ = static_cast<const std::byte*>(mapped);
                return;
            }
        }
        copy_ = std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(size));
        std::uint64_t done = 0;
        while (done < size) {
            const ssize_t got = ::pread(fd, copy_.get() + done, static_cast<std::size_t>(size - done),
                                        static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) damaged();
            done += static_cast<std::uint64_t>(got);
        }
    }
    ~RecordBytes() {
        if (mapped_) ::munmap(const_cast<std::byte*>(mapped_), static_cast<std::size_t>(size_));
    }
    RecordBytes(const RecordBytes&) = delete;
    RecordBytes& operator=(const RecordBytes&) = delete;

    const std::byte* data() const { return mapped_ ? mapped_ : copy_.get(); }

private:
    std::uint64_t size_;
    const std::byte* mapped_ = nullptr;
    std::unique_ptr<std::byte[]> copy_;
};
} // namespace

void writeMeshRecord(int fd, const MeshAsset& mesh) {
    // A mesh the editor would refuse is not written out at all.
    for (std::string refusal : {listRefusal<std::string>(mesh.materialNames.size()), listRefusal<Bone>(mesh.bones.size())}) {
        if (!refusal.empty()) return writeFailureRecord(fd, refusal);
    }
    RecordWriter w(fd);
    w.bytes(kMagic.data(), kMagic.size());
    w(std::uint8_t{KindMesh});
    forEachRecordField(mesh, w);
    w.flush();
}

void writeSkeletonRecord(int fd, const SkeletonInfo& skeleton) {
    if (std::string refusal = listRefusal<SkeletonBone>(skeleton.bones.size()); !refusal.empty())
        return writeFailureRecord(fd, refusal);
    RecordWriter w(fd);
    w.bytes(kMagic.data(), kMagic.size());
    w(std::uint8_t{KindSkeleton});
    forEachRecordField(skeleton, w);
    w.flush();
}

void writeFailureRecord(int fd, const std::string& message) {
    RecordWriter w(fd);
    w.bytes(kMagic.data(), kMagic.size());
    w(std::uint8_t{KindFailure});
    w(message);
    w.flush();
}

ImportRecord readImportRecord(int fd, std::uint64_t size) {
    const RecordBytes bytes(fd, size);
    return parseRecord(bytes.data(), size);
}

} // namespace halvek
