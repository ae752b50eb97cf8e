// Sealed memory files from an import worker to the editor, both sides.
#include "engine/assets/worker/SealedPixels.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/assets/RgbaMipLevels.h"
#include "engine/assets/import/ImageFileBound.h"
#include "engine/core/HugePages.h"

namespace halvek {

namespace {

constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

[[noreturn]] void systemFailed(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::uint32_t piecesOf(std::uint64_t bytes) {
    return static_cast<std::uint32_t>((bytes + kSealedPixelsPieceBytes - 1) / kSealedPixelsPieceBytes);
}

} // namespace

std::uint64_t sealedTextureBytes(TextureCompression format, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t mipLevels) {
    if (width == 0 || height == 0 || !withinLargestTexture(width, height)) return 0;
    if (mipLevels == 0 || mipLevels > rgbaMipLevelCount(width, height)) return 0;
    std::uint64_t blockBytes = 0;
    switch (format) {
        case TextureCompression::None: break;
        case TextureCompression::BC1: blockBytes = 8; break;
        case TextureCompression::BC3:
        case TextureCompression::BC5:
        case TextureCompression::BC7: blockBytes = 16; break;
        default: return 0;
    }
    std::uint64_t bytes = 0;
    std::uint64_t w = width, h = height;
    for (std::uint32_t level = 0; level < mipLevels; ++level) {
        bytes += blockBytes == 0 ? w * h * 4 : std::max<std::uint64_t>((w + 3) / 4, 1) * std::max<std::uint64_t>((h + 3) / 4, 1) * blockBytes;
        w = std::max<std::uint64_t>(w / 2, 1);
        h = std::max<std::uint64_t>(h / 2, 1);
    }
    return bytes;
}

std::vector<FileDescriptor> sealPixels(const std::uint8_t* bytes, std::uint64_t size) {
    std::vector<FileDescriptor> pieces;
    for (std::uint64_t at = 0; at < size; at += kSealedPixelsPieceBytes) {
        FileDescriptor piece(::memfd_create("halvek-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (!piece.valid()) systemFailed("memfd_create");
        const std::uint64_t end = std::min(size, at + kSealedPixelsPieceBytes);
        for (std::uint64_t done = at; done < end;) {
            const ssize_t wrote = ::write(piece.get(), bytes + done, static_cast<std::size_t>(end - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) systemFailed("write");
            done += static_cast<std::uint64_t>(wrote);
        }
        if (::fcntl(piece.get(), F_ADD_SEALS, kAllSeals) != 0) systemFailed("F_ADD_SEALS");
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::uint64_t sealablePopulatedBytes(std::uint64_t chain, std::uint64_t fileBytes) {
    constexpr std::uint64_t kAlways = std::uint64_t{16} << 20;
    // A compressed image rarely holds more than this many bytes of pixels
    // and levels a byte of file.
    constexpr std::uint64_t kPerFileByte = 32;
    const std::uint64_t plausible = fileBytes > (UINT64_MAX - kAlways) / kPerFileByte
                                        ? UINT64_MAX
                                        : kAlways + kPerFileByte * fileBytes;
    return std::min(chain, plausible);
}

SealablePixels::SealablePixels(std::uint64_t bytes, std::uint64_t populated) {
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    reserved_ = (bytes + page - 1) / page * page;
    if (bytes == 0) return;
    void* range = ::mmap(nullptr, static_cast<std::size_t>(reserved_), PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) systemFailed("mmap");
    base_ = static_cast<std::uint8_t*>(range);
    for (std::uint64_t at = 0; at < bytes; at += kSealedPixelsPieceBytes) {
        FileDescriptor piece(::memfd_create("halvek-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        const std::uint64_t share = std::min(kSealedPixelsPieceBytes, bytes - at);
        // Sized, not written: a page costs memory once the decode writes it.
        if (!piece.valid() || ::ftruncate(piece.get(), static_cast<off_t>(share)) != 0 ||
            ::mmap(base_ + at, static_cast<std::size_t>(share), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                   piece.get(), 0) == MAP_FAILED) {
            const int error = errno;
            ::munmap(base_, static_cast<std::size_t>(reserved_));
            base_ = nullptr;
            errno = error;
            systemFailed("memfd_create");
        }
        pieces_.push_back(std::move(piece));
    }
    // Only a head start: where there is no thread, the decode faults them in.
    const auto ahead = static_cast<std::size_t>(std::min(populated, bytes));
    if (ahead > 0) warmer_ = std::make_unique<PageWarmer>(base_, ahead, 1, ahead);
    loan_.emplace(base_, static_cast<std::size_t>(bytes));
}

SealablePixels::~SealablePixels() {
    warmer_.reset();
    loan_.reset();
    if (base_ != nullptr) ::munmap(base_, static_cast<std::size_t>(reserved_));
}

bool SealablePixels::holds(const PixelBytes& pixels) const {
    return base_ != nullptr && loan_ && loan_->taken() && pixels.data() == base_;
}

void SealablePixels::writingUpTo(std::uint64_t end) {
    if (warmer_) warmer_->warmUpTo(static_cast<std::size_t>(std::min<std::uint64_t>(end, SIZE_MAX)));
}

std::vector<FileDescriptor> SealablePixels::seal(std::uint64_t bytes) {
    warmer_.reset();
    // No writable mapping may be left for the seals to take; the range stays
    // reserved, unreadable, until this is gone.
    if (::mmap(base_, static_cast<std::size_t>(reserved_), PROT_NONE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED)
        systemFailed("mmap");
    std::vector<FileDescriptor> sealed;
    for (std::size_t i = 0; i < pieces_.size() && i * kSealedPixelsPieceBytes < bytes; ++i) {
        const std::uint64_t share = std::min(kSealedPixelsPieceBytes, bytes - i * kSealedPixelsPieceBytes);
        if (::ftruncate(pieces_[i].get(), static_cast<off_t>(share)) != 0) systemFailed("ftruncate");
        if (::fcntl(pieces_[i].get(), F_ADD_SEALS, kAllSeals) != 0) systemFailed("F_ADD_SEALS");
        sealed.push_back(std::move(pieces_[i]));
    }
    pieces_.clear();
    return sealed;
}

void sendSealedTexture(int socket, const TextureAsset& texture, SealablePixels* written) {
    SealedDescription said;
    said.width = texture.width;
    said.height = texture.height;
    said.mipLevels = texture.mipCount;
    said.format = static_cast<std::uint32_t>(texture.compression);
    said.bytes = texture.data.size();
    if (said.bytes == 0 || said.bytes != sealedTextureBytes(texture.compression, texture.width, texture.height,
                                                            texture.mipCount))
        throw std::runtime_error("the decoded image does not hold the pixels its size needs");
    const std::vector<FileDescriptor> pieces = written != nullptr && written->holds(texture.data)
                                                   ? written->seal(said.bytes)
                                                   : sealPixels(texture.data.data(), said.bytes);
    said.pieces = static_cast<std::uint32_t>(pieces.size());
    std::vector<int> fds;
    for (const FileDescriptor& piece : pieces) fds.push_back(piece.get());
    if (!sendDescription(socket, said, fds)) systemFailed("sendmsg");
}

bool sendDescription(int socket, const SealedDescription& said, const std::vector<int>& fds) {
    if (fds.size() > kSealedPixelsMostPieces) return false;
    SealedDescription copy = said;
    iovec part{&copy, sizeof copy};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kSealedPixelsMostPieces)]{};
    if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        return sent == static_cast<ssize_t>(sizeof copy);
    }
}

void sendSizeAhead(int socket, std::uint32_t width, std::uint32_t height) {
    SealedDescription said;
    said.width = width;
    said.height = height;
    said.mipLevels = rgbaMipLevelCount(width, height);
    said.format = static_cast<std::uint32_t>(TextureCompression::None);
    said.bytes = sealedTextureBytes(TextureCompression::None, width, height, said.mipLevels);
    said.pieces = 0;
    // A size the editor would not take is not worth saying.
    if (said.bytes == 0) return;
    if (!sendDescription(socket, said, {})) systemFailed("sendmsg");
}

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

std::optional<SealedPieces> takeSealedPieces(int socket, std::string& why) {
    SealedPieces got;
    SealedDescription& said = got.said;
    std::vector<FileDescriptor>& pieces = got.pieces;
    bool whole = takeDescription(socket, said, pieces);
    // A size said ahead that nobody read: the texture follows it.
    if (whole && isSizeAhead(said, pieces)) whole = takeDescription(socket, said, pieces);
    if (!whole) {
        why = "no pixels came back";
        return std::nullopt;
    }
    const std::uint64_t bytes = describedBytes(said);
    if (bytes == 0 || said.pieces != piecesOf(bytes) || pieces.size() != said.pieces) {
        why = "the pixels that came back are not what their description says";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::uint64_t share = std::min(kSealedPixelsPieceBytes, bytes - i * kSealedPixelsPieceBytes);
        struct stat info {};
        const int seals = ::fcntl(pieces[i].get(), F_GET_SEALS);
        if (seals < 0 || (seals & kAllSeals) != kAllSeals || ::fstat(pieces[i].get(), &info) != 0 ||
            !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != share) {
            why = "the pixels that came back are not sealed or not their size";
            return std::nullopt;
        }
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
        : base_(base), reserved_(reserved), bytes_(bytes), gone_(piecesOf(bytes), false) {}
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

std::optional<TextureAsset> receiveSealedTexture(int socket, std::uint64_t room, std::string& why) {
    std::optional<SealedPieces> got = takeSealedPieces(socket, why);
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
            why = std::string("the pixels cannot be mapped: ") + std::strerror(errno);
            return std::nullopt;
        }
        std::memcpy(texture.data.data() + at, mapped, share);
        ::munmap(mapped, share);
        pieces[i] = FileDescriptor();
    }
    return texture;
}

std::optional<TextureAsset> receiveMappedTexture(int socket, std::string& why) {
    std::optional<SealedPieces> got = takeSealedPieces(socket, why);
    if (!got) return std::nullopt;
    const std::uint64_t bytes = got->bytes;
    const std::uint64_t page = pageBytes();
    const std::uint64_t reserved = (bytes + page - 1) / page * page;
    void* range = ::mmap(nullptr, static_cast<std::size_t>(reserved), PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) {
        why = std::string("the pixels cannot be mapped: ") + std::strerror(errno);
        return std::nullopt;
    }
    auto mapping = std::make_shared<SealedMapping>(static_cast<std::uint8_t*>(range), reserved, bytes);
    for (std::size_t i = 0; i < got->pieces.size(); ++i) {
        const std::uint64_t at = i * kSealedPixelsPieceBytes;
        const std::uint64_t share = std::min(kSealedPixelsPieceBytes, bytes - at);
        // Sealed, the piece can no longer shrink under the mapping nor be
        // written by the worker. Mapped whole at once: the pages the worker
        // wrote are not faulted in one by one as the upload reads them.
        if (::mmap(static_cast<std::uint8_t*>(range) + at, static_cast<std::size_t>(share), PROT_READ,
                   MAP_SHARED | MAP_FIXED | MAP_POPULATE, got->pieces[i].get(), 0) == MAP_FAILED) {
            why = std::string("the pixels cannot be mapped: ") + std::strerror(errno);
            return std::nullopt;
        }
    }
    TextureAsset texture = describedTexture(got->said);
    texture.mapped = std::move(mapping);
    return texture;
}

} // namespace halvek
