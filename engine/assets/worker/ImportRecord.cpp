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
#include "engine/core/HugePages.h"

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

// What both cursors below share: a count judged by the bytes left, and
// values read off the front.
template <typename Self>
class CursorBase {
public:
    template <typename T>
    T value() {
        T v{};
        self().read(&v, sizeof(T));
        return v;
    }
    // A count of items of at least `itemBytes` each that the bytes left can hold.
    std::uint64_t count(std::uint64_t itemBytes) {
        const auto n = value<std::uint64_t>();
        if (n > self().left() / itemBytes) damaged();
        return n;
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

// The record's bytes in memory, walked front to back; nothing is read past
// the end.
class MemoryCursor : public CursorBase<MemoryCursor> {
public:
    MemoryCursor(const std::byte* bytes, std::uint64_t size) : at_(bytes), left_(size) {}

    const std::byte* take(std::uint64_t n) {
        if (n > left_) damaged();
        const std::byte* here = at_;
        at_ += n;
        left_ -= n;
        return here;
    }
    void skip(std::uint64_t n) { take(n); }
    void read(void* out, std::uint64_t n) { std::memcpy(out, take(n), static_cast<std::size_t>(n)); }
    std::uint64_t left() const { return left_; }

private:
    const std::byte* at_;
    std::uint64_t left_;
};

// The record read through its descriptor for the charging walk, which reads
// only counts, lengths and small values and skips the rest: a window of the
// file is read at a time, so a walk costs a read per window, not per field.
class FileCursor : public CursorBase<FileCursor> {
public:
    FileCursor(int fd, std::uint64_t size) : fd_(fd), left_(size) {}

    void skip(std::uint64_t n) {
        if (n > left_) damaged();
        offset_ += n;
        left_ -= n;
    }
    void read(void* out, std::uint64_t n) {
        if (n > left_) damaged();
        auto* into = static_cast<std::byte*>(out);
        while (n > 0) {
            if (offset_ < windowAt_ || offset_ >= windowAt_ + windowBytes_) fill();
            const std::uint64_t from = offset_ - windowAt_;
            const std::uint64_t piece = std::min(n, windowBytes_ - from);
            std::memcpy(into, window_.data() + from, static_cast<std::size_t>(piece));
            into += piece;
            offset_ += piece;
            left_ -= piece;
            n -= piece;
        }
    }
    std::uint64_t left() const { return left_; }

private:
    void fill() {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), left_));
        ssize_t got = -1;
        do {
            got = ::pread(fd_, window_.data(), want, static_cast<off_t>(offset_));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) damaged();
        windowAt_ = offset_;
        windowBytes_ = static_cast<std::uint64_t>(got);
    }

    int fd_;
    std::uint64_t offset_ = 0;
    std::uint64_t left_;
    std::array<std::byte, 64 * 1024> window_{};
    std::uint64_t windowAt_ = 0;
    std::uint64_t windowBytes_ = 0;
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

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// What a record will take once built, totalled as it is walked.
struct RecordCharge {
    std::uint64_t lists = 0;  // vertices, indices, per-triangle materials
    std::uint64_t names = 0;  // bones and names, see kImportRecordNamesBudget

    // Refuses the record as soon as either total is past its bound.
    void check() const {
        if (lists > kModelImportBudget)
            refuse("Import refused: the model would take at least " + mebibytes(lists) +
                   ", beyond the import budget of " + mebibytes(kModelImportBudget));
        if (names > kImportRecordNamesBudget)
            refuse("Import refused: the model's bones and names would take at least " + mebibytes(names) +
                   ", more than the " + mebibytes(kImportRecordNamesBudget) + " they may have");
    }
};

// Walks one record's fields over a cursor, charging each list at what it
// becomes in memory before it is built and refusing the record once past a
// cap or a budget. The first walk (Build false) only charges, skipping what
// it need not read; the second builds, from bytes held still in memory.
template <bool Build, typename Cursor>
class RecordWalk {
public:
    explicit RecordWalk(Cursor& cursor) : cursor_(cursor) {}
    RecordCharge charge;

    void operator()(std::string& text) {
        const auto length = cursor_.template value<std::uint32_t>();
        if (length > cursor_.left()) damaged();
        charge.names += textHeapBytes(length);
        charge.check();
        if constexpr (Build)
            text.assign(reinterpret_cast<const char*>(cursor_.take(length)), length);
        else
            cursor_.skip(length);
    }
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    void operator()(T& field) {
        if constexpr (Build)
            cursor_.read(&field, sizeof(T));
        else
            cursor_.skip(sizeof(T));
    }
    template <typename Item>
    void operator()(std::vector<Item>& items) {
        const std::uint64_t n = cursor_.count(leastRecordBytes<Item>());
        if constexpr (std::is_trivially_copyable_v<Item>) {
            charge.lists += n * sizeof(Item);
            charge.check();
            if constexpr (Build) {
                const std::byte* bytes = cursor_.take(n * sizeof(Item));
                // A large list's fresh memory is faulted in with one request
                // before its items are first written, rather than a fault
                // per page.
                items.reserve(static_cast<std::size_t>(n));
                populatePages(items.data(), static_cast<std::size_t>(n * sizeof(Item)));
                items.resize(static_cast<std::size_t>(n));
                copyOut(items.data(), bytes, n * sizeof(Item));
            } else {
                cursor_.skip(n * sizeof(Item));
            }
        } else {
            if (std::string message = listRefusal<Item>(n); !message.empty()) refuse(std::move(message));
            charge.names += n * sizeof(Item);
            charge.check();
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
    Cursor& cursor_;
};

// Charges the whole record ahead of the cursor, without building anything.
template <typename Record, typename Cursor>
void chargeRecord(Cursor ahead) {
    Record scratch{};
    RecordWalk<false, Cursor> charging(ahead);
    forEachRecordField(scratch, charging);
    if (ahead.left() != 0) damaged();
}

// Builds a record the charging walk let through.
template <typename Record>
Record buildRecord(MemoryCursor& cursor) {
    Record record{};
    RecordWalk<true, MemoryCursor> building(cursor);
    forEachRecordField(record, building);
    if (cursor.left() != 0) damaged();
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

constexpr std::uint64_t kHeaderBytes = kMagic.size() + sizeof(std::uint8_t);

template <typename Cursor>
RecordKind readHeader(Cursor& cursor) {
    std::array<char, 8> magic{};
    cursor.read(magic.data(), magic.size());
    if (magic != kMagic) damaged();
    const auto kind = cursor.template value<std::uint8_t>();
    if (kind != KindMesh && kind != KindSkeleton && kind != KindFailure) damaged();
    return static_cast<RecordKind>(kind);
}

// A failure record's message; the rest of a long one is skipped unread.
template <typename Cursor>
ImportFailureText failureText(Cursor& cursor) {
    const auto length = cursor.template value<std::uint32_t>();
    std::string message(static_cast<std::size_t>(std::min<std::uint64_t>(length, kImportRecordLongestMessage)), '\0');
    cursor.read(message.data(), message.size());
    cursor.skip(length - message.size());
    if (cursor.left() != 0) damaged();
    return ImportFailureText{std::move(message)};
}

// The mesh or skeleton whose fields follow the header in `bytes`, charged
// before it is built.
ImportRecord buildFrom(RecordKind kind, const std::byte* bytes, std::uint64_t size) {
    MemoryCursor ahead(bytes, size);
    MemoryCursor cursor(bytes, size);
    if (kind == KindMesh) {
        chargeRecord<MeshAsset>(ahead);
        MeshAsset mesh = buildRecord<MeshAsset>(cursor);
        checkMesh(mesh);
        return mesh;
    }
    chargeRecord<SkeletonInfo>(ahead);
    SkeletonInfo skeleton = buildRecord<SkeletonInfo>(cursor);
    checkParents(skeleton.bones);
    return skeleton;
}

// A descriptor sealed against writes and size changes: no one (not even a
// worker's leftover child holding the record) can change it under a mapping.
bool sealed(int fd, std::uint64_t size) {
    constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    struct stat info {};
    return ::fcntl(fd, F_ADD_SEALS, kSeals) == 0 && (::fcntl(fd, F_GET_SEALS) & kSeals) == kSeals &&
           ::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) == size;
}

// One mapping of a sealed record.
struct RecordMapping {
    const std::byte* bytes = nullptr;
    std::uint64_t size = 0;
    RecordMapping(int fd, std::uint64_t n) : size(n) {
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(n), PROT_READ, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) bytes = static_cast<const std::byte*>(mapped);
    }
    ~RecordMapping() {
        if (bytes) ::munmap(const_cast<std::byte*>(bytes), static_cast<std::size_t>(size));
    }
    RecordMapping(const RecordMapping&) = delete;
    RecordMapping& operator=(const RecordMapping&) = delete;
};

// The record read through a mapping once it is sealed.
ImportRecord readMapped(const std::byte* bytes, std::uint64_t size) {
    MemoryCursor cursor(bytes, size);
    const RecordKind kind = readHeader(cursor);
    if (kind == KindFailure) return failureText(cursor);
    return buildFrom(kind, bytes + kHeaderBytes, size - kHeaderBytes);
}

// A record that cannot be sealed: charged through the descriptor first, so
// that a record over its limits costs a few windows of reading, then read
// in one go into a private copy (no larger than what it was charged) and
// charged once more from there, since the descriptor may have changed.
ImportRecord readCopied(int fd, std::uint64_t size) {
    FileCursor file(fd, size);
    const RecordKind kind = readHeader(file);
    if (kind == KindFailure) return failureText(file);
    if (kind == KindMesh)
        chargeRecord<MeshAsset>(file);
    else
        chargeRecord<SkeletonInfo>(file);
    const std::uint64_t fields = size - kHeaderBytes;
    auto copy = std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(fields));
    for (std::uint64_t done = 0; done < fields;) {
        const ssize_t got = ::pread(fd, copy.get() + done, static_cast<std::size_t>(fields - done),
                                    static_cast<off_t>(kHeaderBytes + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) damaged();
        done += static_cast<std::uint64_t>(got);
    }
    return buildFrom(kind, copy.get(), fields);
}

ImportRecord readRecord(int fd, std::uint64_t size) {
    if (sealed(fd, size)) {
        const RecordMapping mapping(fd, size);
        if (mapping.bytes) return readMapped(mapping.bytes, size);
    }
    return readCopied(fd, size);
}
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
    // The reader keeps no more than this; the record stays within a
    // thumbnail job's file bound.
    w(message.size() > kImportRecordLongestMessage ? message.substr(0, kImportRecordLongestMessage) : message);
    w.flush();
}

ImportRecord readImportRecord(int fd, std::uint64_t size) {
    try {
        return readRecord(fd, size);
    } catch (Refused& refused) {
        return ImportFailureText{std::move(refused.message)};
    }
}

} // namespace halvek
