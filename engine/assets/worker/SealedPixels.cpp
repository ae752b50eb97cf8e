// What both sides of sealed pixels agree on: a texture's bytes and pieces,
// and a description with descriptors beside it on a socket.
#include "engine/assets/worker/SealedPixels.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include "engine/assets/RgbaMipLevels.h"
#include "engine/assets/import/ImageFileBound.h"
#include "platform/files/PassedDescriptors.h"

namespace halvek {

// Rounds up to whole pieces: 70 MiB takes (70 + 31) / 32 = 3 pieces, and 0 bytes take none.
std::uint32_t sealedPieceCount(std::uint64_t bytes) {
    return static_cast<std::uint32_t>((bytes + kSealedPixelsPieceBytes - 1) / kSealedPixelsPieceBytes);
}

std::uint64_t sealedPieceBytes(std::uint64_t bytes, std::size_t index) {
    const std::uint64_t at = index * kSealedPixelsPieceBytes;
    // Every piece is full but the last, which holds the rest. For 70 MiB, piece 2 starts at 64 MiB
    // and holds 6 MiB; piece 3 starts past the end and holds 0.
    return at >= bytes ? 0 : std::min(kSealedPixelsPieceBytes, bytes - at);
}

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
        // Any other format gives 0, the same answer as a size that is refused.
        default: return 0;
    }
    std::uint64_t bytes = 0;
    std::uint64_t w = width, h = height;
    for (std::uint32_t level = 0; level < mipLevels; ++level) {
        // Block formats round each side up to whole 4 x 4 blocks, at least one. A 5 x 3 BC1 level
        // is 2 x 1 blocks, 16 bytes.
        bytes += blockBytes == 0 ? w * h * 4 : std::max<std::uint64_t>((w + 3) / 4, 1) * std::max<std::uint64_t>((h + 3) / 4, 1) * blockBytes;
        // Each level halves both sides but never goes below 1.
        w = std::max<std::uint64_t>(w / 2, 1);
        h = std::max<std::uint64_t>(h / 2, 1);
    }
    return bytes;
}

SealedDescription describeSealedTexture(TextureCompression format, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t mipLevels) {
    SealedDescription said;
    said.width = width;
    said.height = height;
    said.mipLevels = mipLevels;
    said.format = static_cast<std::uint32_t>(format);
    // `bytes` is 0 when the texture is refused, and `pieces` stays 0, as in a request.
    said.bytes = sealedTextureBytes(format, width, height, mipLevels);
    return said;
}

bool sameSealedTexture(const SealedDescription& a, const SealedDescription& b) {
    // Magic, version and pieces are left out, so a request and the answer naming its pieces still
    // match.
    return a.width == b.width && a.height == b.height && a.mipLevels == b.mipLevels && a.format == b.format &&
           a.bytes == b.bytes;
}

bool sendDescription(int socket, const SealedDescription& said, const std::vector<int>& fds, bool wait) {
    // More descriptors than the control buffer below can carry are refused before anything is
    // sent.
    if (fds.size() > kSealedPixelsMostPieces) return false;
    // The iovec takes a pointer it may write through, so a local copy of the description is sent
    // rather than the const argument.
    SealedDescription copy = said;
    iovec part{&copy, sizeof copy};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // The buffer has room for the most pieces, but msg_controllen is set to what `fds` needs, and
    // with no descriptors msg_control stays null so no empty control message goes out.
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
    ssize_t sent = -1;
    do {
        // MSG_NOSIGNAL makes a closed peer a failed send rather than SIGPIPE; without `wait`,
        // MSG_DONTWAIT makes a full socket fail at once.
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    } while (sent < 0 && errno == EINTR);
    // A partial send counts as a failure, like an error.
    return sent == static_cast<ssize_t>(sizeof copy);
}

DescriptionRead receiveDescription(int socket, SealedDescription& said, std::vector<FileDescriptor>& fds, bool wait) {
    iovec part{&said, sizeof said};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kSealedPixelsMostPieces)]{};
    message.msg_control = control;
    // The control room holds at most kSealedPixelsMostPieces descriptors, so a sender passing more
    // sets MSG_CTRUNC and the read is Broken.
    message.msg_controllen = sizeof control;
    ssize_t read = -1;
    do {
        // MSG_CMSG_CLOEXEC marks every received descriptor close-on-exec; with `wait`, MSG_WAITALL
        // asks for the whole description.
        read = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? MSG_WAITALL : MSG_DONTWAIT));
    } while (read < 0 && errno == EINTR);
    // Descriptors are taken into `fds` whenever anything was read, even when the message turns out
    // short or truncated, so that none is left unowned.
    if (read >= 0) takePassedDescriptors(message, fds);
    if (read < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? DescriptionRead::Nothing : DescriptionRead::Ended;
    if (read == 0) return DescriptionRead::Ended;
    if (read != static_cast<ssize_t>(sizeof said) || (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0)
        return DescriptionRead::Broken;
    return DescriptionRead::Whole;
}

} // namespace halvek
