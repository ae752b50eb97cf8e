// The editor's side of sealed pixels: what a worker sent, checked, then
// copied or mapped.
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

// What a worker sent, checked against its description: every piece sealed
// and exactly as long as its share.
struct SealedPieces {
    SealedDescription said;
    std::uint64_t bytes = 0;
    std::vector<FileDescriptor> pieces;
};

// One description off `socket` and the descriptors beside it, without
// waiting; false when no whole one came. Every descriptor that came is owned
// by `pieces`, whatever is wrong with the rest.
bool takeDescription(int socket, SealedDescription& said, std::vector<FileDescriptor>& pieces) {
    iovec part{&said, sizeof said};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kSealedPixelsMostPieces)]{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t read = -1;
    do {
        read = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (read < 0 && errno == EINTR);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); read >= 0 && header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            pieces.emplace_back(fd);
        }
    }
    return read == static_cast<ssize_t>(sizeof said) && (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) == 0;
}

// The bytes of the texture a description names; 0 when the editor would not
// take it.
std::uint64_t describedBytes(const SealedDescription& said) {
    if (said.magic != SealedDescription{}.magic || said.version != SealedDescription{}.version ||
        said.format > static_cast<std::uint32_t>(TextureCompression::BC7))
        return 0;
    const std::uint64_t bytes = sealedTextureBytes(static_cast<TextureCompression>(said.format), said.width,
                                                   said.height, said.mipLevels);
    return said.bytes == bytes ? bytes : 0;
}

// A size said ahead: a description of a texture the editor would take, with
// no pieces.
bool isSizeAhead(const SealedDescription& said, const std::vector<FileDescriptor>& pieces) {
    return said.pieces == 0 && pieces.empty() && describedBytes(said) != 0;
}

std::optional<SealedPieces> takeSealedPieces(int socket, std::string& why, const SealedBound& most) {
    SealedPieces got;
    SealedDescription& said = got.said;
    std::vector<FileDescriptor>& pieces = got.pieces;
    bool whole = takeDescription(socket, said, pieces);
    // A size said ahead that nobody read: the texture follows it.
    if (whole && isSizeAhead(said, pieces)) whole = takeDescription(socket, said, pieces);
    const auto refused = [&](std::string reason) {
        why = std::move(reason);
        return std::nullopt;
    };
    if (!whole) return refused("no pixels came back");
    if (said.magic != SealedDescription{}.magic || said.version != SealedDescription{}.version)
        return refused("it is not an answer this editor reads");
    const std::uint64_t bytes = describedBytes(said);
    if (bytes == 0) return refused("its size, levels or format are not those of a texture the editor takes");
    // Judged on the description alone, before any piece is looked at.
    if (said.width > most.side || said.height > most.side)
        return refused("an image of " + std::to_string(said.width) + " x " + std::to_string(said.height) +
                       " pixels, larger than the " + std::to_string(most.side) + " x " + std::to_string(most.side) +
                       " asked for");
    if (said.mipLevels > most.levels)
        return refused("an image of " + std::to_string(said.mipLevels) + " levels where " +
                       std::to_string(most.levels) + " were asked for");
    if (said.pieces != sealedPieceCount(bytes))
        return refused("its description names " + std::to_string(said.pieces) + " pieces where " +
                       std::to_string(sealedPieceCount(bytes)) + " hold its pixels");
    if (pieces.size() != said.pieces)
        return refused(std::to_string(pieces.size()) + " pieces of its pixels came where its description names " +
                       std::to_string(said.pieces));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::uint64_t share = std::min(kSealedPixelsPieceBytes, bytes - i * kSealedPixelsPieceBytes);
        struct stat info {};
        if (::fstat(pieces[i].get(), &info) != 0 || !S_ISREG(info.st_mode))
            return refused("a piece of its pixels is not a memory file");
        const int seals = ::fcntl(pieces[i].get(), F_GET_SEALS);
        if (seals < 0 || (seals & kSealedPixelsSeals) != kSealedPixelsSeals)
            return refused("a piece of its pixels is not sealed against change");
        if (static_cast<std::uint64_t>(info.st_size) != share)
            return refused("a piece of its pixels is not the size its description gives");
    }
    got.bytes = bytes;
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

std::optional<SealedDescription> receiveSizeAhead(int socket, bool& more) {
    // Looked at first without taking it, and without room for descriptors
    // so that none is taken either: anything else stays for the texture's
    // receiver.
    SealedDescription next;
    ssize_t got = -1;
    do {
        got = ::recv(socket, &next, sizeof next, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    more = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (got != static_cast<ssize_t>(sizeof next) || next.pieces != 0 || describedBytes(next) == 0) return std::nullopt;
    SealedDescription said;
    std::vector<FileDescriptor> pieces;
    if (!takeDescription(socket, said, pieces) || !isSizeAhead(said, pieces)) return std::nullopt;
    return said;
}

std::optional<TextureAsset> receiveSealedTexture(int socket, std::uint64_t room, std::string& why,
                                             const SealedBound& most) {
    std::optional<SealedPieces> got = takeSealedPieces(socket, why, most);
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

std::optional<TextureAsset> receiveMappedTexture(int socket, std::string& why) {
    std::optional<SealedPieces> got = takeSealedPieces(socket, why, SealedBound{});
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
