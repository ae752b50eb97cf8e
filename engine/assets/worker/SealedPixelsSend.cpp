// The worker's side of sealed pixels: memory files written, sealed and sent.
#include "engine/assets/worker/SealedPixelsSend.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/assets/RgbaMipLevels.h"

namespace halvek {

namespace {

[[noreturn]] void systemFailed(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

} // namespace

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
        if (::fcntl(piece.get(), F_ADD_SEALS, kSealedPixelsSeals) != 0) systemFailed("F_ADD_SEALS");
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
        if (::fcntl(pieces_[i].get(), F_ADD_SEALS, kSealedPixelsSeals) != 0) systemFailed("F_ADD_SEALS");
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
        if (sent < 0 && errno == ETOOMANYREFS) {
            // The user has more descriptors in flight than this process may
            // hold (other workers' pieces the editor has not taken yet):
            // they are taken as their workers end, so this waits its turn,
            // within the worker's own deadline.
            const timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
            continue;
        }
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

} // namespace halvek
