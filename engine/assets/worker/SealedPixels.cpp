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

void sendSealedTexture(int socket, const TextureAsset& texture) {
    SealedDescription said;
    said.width = texture.width;
    said.height = texture.height;
    said.mipLevels = texture.mipCount;
    said.format = static_cast<std::uint32_t>(texture.compression);
    said.bytes = texture.data.size();
    if (said.bytes == 0 || said.bytes != sealedTextureBytes(texture.compression, texture.width, texture.height,
                                                            texture.mipCount))
        throw std::runtime_error("the decoded image does not hold the pixels its size needs");
    const std::vector<FileDescriptor> pieces = sealPixels(texture.data.data(), said.bytes);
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

std::optional<TextureAsset> receiveSealedTexture(int socket, std::uint64_t room, std::string& why) {
    SealedDescription said;
    iovec part{&said, sizeof said};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kSealedPixelsMostPieces)]{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = -1;
    do {
        got = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    // Every descriptor that came is owned here, whatever is wrong with the rest.
    std::vector<FileDescriptor> pieces;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); got >= 0 && header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            pieces.emplace_back(fd);
        }
    }
    if (got != static_cast<ssize_t>(sizeof said) || (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0) {
        why = "no pixels came back";
        return std::nullopt;
    }
    const auto format = static_cast<TextureCompression>(said.format);
    const std::uint64_t bytes = said.format <= static_cast<std::uint32_t>(TextureCompression::BC7)
                                    ? sealedTextureBytes(format, said.width, said.height, said.mipLevels)
                                    : 0;
    if (said.magic != SealedDescription{}.magic || said.version != SealedDescription{}.version || bytes == 0 || said.bytes != bytes ||
        said.pieces != piecesOf(bytes) || pieces.size() != said.pieces) {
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

    TextureAsset texture;
    texture.width = said.width;
    texture.height = said.height;
    texture.mipCount = said.mipLevels;
    texture.compression = format;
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

} // namespace halvek
