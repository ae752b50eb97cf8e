// The editor's side of a worker's answer: checked against its room, sealed,
// then copied or mapped.
#include "engine/assets/worker/SealedPixelsReceive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/HugePages.h"
#include "platform/files/FolderDescriptor.h"

namespace halvek {

namespace {

// The worker's answer, checked against the room it was granted, and the
// editor's own descriptors of that room, sealed.
struct SealedPieces {
    SealedDescription said;
    std::uint64_t bytes = 0;
    std::vector<FileDescriptor> pieces;
};

std::optional<SealedPieces> takeSealedPieces(int socket, SealedPixelsGrants& grants, std::string& why) {
    // What the worker sent since the thread that watches it last looked.
    grants.serve(socket, false);
    const auto refused = [&](std::string reason) {
        why = std::move(reason);
        return std::nullopt;
    };
    if (!grants.refusal().empty()) return refused(grants.refusal());
    if (!grants.answer()) return refused("no pixels came back");
    const SealedDescription& said = *grants.answer();
    const SealedDescription& granted = grants.lastGranted();
    if (granted.pieces == 0 || !sameSealedTexture(said, granted) || said.pieces != granted.pieces)
        return refused("its answer is not the room it was given for its pixels");
    SealedPieces got;
    got.said = said;
    got.bytes = said.bytes;
    got.pieces = std::move(grants.lastPieces());
    if (got.pieces.size() != said.pieces) return refused("the room it was given for its pixels is gone");
    for (std::size_t i = 0; i < got.pieces.size(); ++i) {
        const int piece = got.pieces[i].get();
        // Sealed here, not by the worker: no one may change it from now on.
        // The system refuses while a writable mapping of it is left, or once
        // the worker sealed it against further seals.
        if (::fcntl(piece, F_ADD_SEALS, kSealedPixelsSeals) != 0 ||
            (::fcntl(piece, F_GET_SEALS) & kSealedPixelsSeals) != kSealedPixelsSeals)
            return refused("a piece of its pixels cannot be sealed against change");
        struct stat info {};
        if (::fstat(piece, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != sealedPieceBytes(got.bytes, i))
            return refused("a piece of its pixels is not the size its description gives");
    }
    return got;
}

TextureAsset describedTexture(const SealedDescription& said) {
    TextureAsset texture;
    texture.width = said.width;
    texture.height = said.height;
    texture.mipCount = said.mipLevels;
    texture.compression = static_cast<TextureCompression>(said.format);
    return texture;
}

std::uint64_t pageBytes() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

// The sealed pieces mapped one behind the other in one reserved range, read
// only. A piece let go of is replaced by inaccessible memory of no file, so
// that its pages go back to the system while the range stays this object's
// until it is unmapped whole.
class SealedMapping final : public MappedPixels {
public:
    SealedMapping(std::uint8_t* base, std::uint64_t reserved, std::uint64_t bytes)
        : base_(base), reserved_(reserved), bytes_(bytes), gone_(sealedPieceCount(bytes), false) {}
    ~SealedMapping() override { ::munmap(base_, static_cast<std::size_t>(reserved_)); }
    SealedMapping(const SealedMapping&) = delete;
    SealedMapping& operator=(const SealedMapping&) = delete;

    const std::uint8_t* data() const override { return base_; }
    std::uint64_t size() const override { return bytes_; }
    void letGo(std::uint64_t begin, std::uint64_t end) override {
        // Told in order, as an upload goes: what lies below the first byte
        // still wanted is done with.
        if (begin > readUpTo_ || end <= readUpTo_) return;
        readUpTo_ = std::min(end, bytes_);
        // The pages read so far leave the process at once, not a piece at a
        // time: beside the pixels already on their way to the GPU, no more
        // than what the upload reads in one step is resident here.
        const std::uint64_t page = pageBytes();
        const std::uint64_t readPages = readUpTo_ == bytes_ ? reserved_ : readUpTo_ / page * page;
        if (readPages > dropped_ &&
            ::madvise(base_ + dropped_, static_cast<std::size_t>(readPages - dropped_), MADV_DONTNEED) == 0)
            dropped_ = readPages;
        for (std::size_t i = 0; i < gone_.size(); ++i) {
            const std::uint64_t at = i * kSealedPixelsPieceBytes;
            if (gone_[i] || std::min(bytes_, at + kSealedPixelsPieceBytes) > readUpTo_) continue;
            const std::uint64_t length = std::min(reserved_, at + kSealedPixelsPieceBytes) - at;
            // Should the system refuse, the piece stays mapped until the end.
            gone_[i] = ::mmap(base_ + at, static_cast<std::size_t>(length), PROT_NONE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) != MAP_FAILED;
        }
    }

private:
    std::uint8_t* base_;
    std::uint64_t reserved_;
    std::uint64_t bytes_;
    std::uint64_t readUpTo_ = 0;
    std::uint64_t dropped_ = 0;
    std::vector<bool> gone_;
};

} // namespace

std::optional<TextureAsset> receiveSealedTexture(int socket, SealedPixelsGrants& grants, std::uint64_t room,
                                                 std::string& why) {
    std::optional<SealedPieces> got = takeSealedPieces(socket, grants, why);
    if (!got) return std::nullopt;
    const std::uint64_t bytes = got->bytes;
    std::vector<FileDescriptor>& pieces = got->pieces;
    TextureAsset texture = describedTexture(got->said);
    texture.data.reserve(static_cast<std::size_t>(std::max(room, bytes)));
    texture.data.resize(static_cast<std::size_t>(bytes));
    // Faulted in ahead, in huge pages where the kernel gives them: the copy
    // below then takes no fault a page.
    adviseHugePages(texture.data.data(), static_cast<std::size_t>(bytes));
    populatePages(texture.data.data(), static_cast<std::size_t>(bytes));
    // A piece at a time: each is let go of once copied, so beside the kept
    // pixels no more than one piece is mapped.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::uint64_t at = i * kSealedPixelsPieceBytes;
        const auto share = static_cast<std::size_t>(std::min(kSealedPixelsPieceBytes, bytes - at));
        // Mapped whole at once: the pages the worker wrote are not faulted
        // in one by one as the copy reads them.
        void* mapped = ::mmap(nullptr, share, PROT_READ, MAP_SHARED | MAP_POPULATE, pieces[i].get(), 0);
        if (mapped == MAP_FAILED) {
            why = std::string("its pixels cannot be mapped: ") + std::strerror(errno);
            return std::nullopt;
        }
        std::memcpy(texture.data.data() + at, mapped, share);
        ::munmap(mapped, share);
        pieces[i] = FileDescriptor();
    }
    return texture;
}

std::optional<TextureAsset> receiveMappedTexture(int socket, SealedPixelsGrants& grants, std::string& why) {
    std::optional<SealedPieces> got = takeSealedPieces(socket, grants, why);
    if (!got) return std::nullopt;
    const std::uint64_t bytes = got->bytes;
    const std::uint64_t page = pageBytes();
    const std::uint64_t reserved = (bytes + page - 1) / page * page;
    void* range = ::mmap(nullptr, static_cast<std::size_t>(reserved), PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) {
        why = std::string("its pixels cannot be mapped: ") + std::strerror(errno);
        return std::nullopt;
    }
    auto mapping = std::make_shared<SealedMapping>(static_cast<std::uint8_t*>(range), reserved, bytes);
    for (std::size_t i = 0; i < got->pieces.size(); ++i) {
        const std::uint64_t at = i * kSealedPixelsPieceBytes;
        const std::uint64_t share = std::min(kSealedPixelsPieceBytes, bytes - at);
        // Sealed, the piece can no longer shrink under the mapping nor be
        // written by the worker. Its pages come in only as the upload reads
        // them (and leave again as it goes on: SealedMapping::letGo), so the
        // editor never holds the whole chain here beside the GPU's copy.
        if (::mmap(static_cast<std::uint8_t*>(range) + at, static_cast<std::size_t>(share), PROT_READ,
                   MAP_SHARED | MAP_FIXED, got->pieces[i].get(), 0) == MAP_FAILED) {
            why = std::string("its pixels cannot be mapped: ") + std::strerror(errno);
            return std::nullopt;
        }
    }
    TextureAsset texture = describedTexture(got->said);
    texture.mapped = std::move(mapping);
    return texture;
}

} // namespace halvek
