// The worker's side of sealed pixels: room asked for, written, answered.
#include "engine/assets/worker/SealedPixelsSend.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvek {

namespace {

[[noreturn]] void systemFailed(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Copies `bytes` into the granted pieces through a mapping of each in turn:
// a write() would be held to the worker's file size limit, which keeps its
// record small.
void writePieces(const std::vector<FileDescriptor>& pieces, const std::uint8_t* bytes, std::uint64_t size) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto share = static_cast<std::size_t>(sealedPieceBytes(size, i));
        void* mapped = ::mmap(nullptr, share, PROT_READ | PROT_WRITE, MAP_SHARED, pieces[i].get(), 0);
        if (mapped == MAP_FAILED) systemFailed("mmap");
        std::memcpy(mapped, bytes + i * kSealedPixelsPieceBytes, share);
        ::munmap(mapped, share);
    }
}

} // namespace

std::vector<FileDescriptor> askForRoom(int socket, const SealedDescription& said) {
    SealedDescription request = said;
    request.pieces = 0;
    if (!sendDescription(socket, request, {})) systemFailed("sendmsg");
    SealedDescription granted;
    std::vector<FileDescriptor> pieces;
    const DescriptionRead got = receiveDescription(socket, granted, pieces, true);
    if (got == DescriptionRead::Ended) systemFailed("recvmsg");
    if (got != DescriptionRead::Whole || !sameSealedTexture(granted, request))
        throw std::runtime_error("the editor's answer to a request for room is not one");
    if (granted.pieces == 0 && pieces.empty()) return {};
    if (granted.pieces != sealedPieceCount(said.bytes) || pieces.size() != granted.pieces)
        throw std::runtime_error("the room the editor gave is not the room asked for");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        struct stat info {};
        if (::fstat(pieces[i].get(), &info) != 0 ||
            static_cast<std::uint64_t>(info.st_size) != sealedPieceBytes(said.bytes, i))
            throw std::runtime_error("the room the editor gave is not the room asked for");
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

SealablePixels::SealablePixels(const SealedDescription& granted, std::vector<FileDescriptor> pieces,
                               std::uint64_t populated)
    : granted_(granted), pieces_(std::move(pieces)) {
    const std::uint64_t bytes = granted.bytes;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    reserved_ = (bytes + page - 1) / page * page;
    if (bytes == 0) return;
    if (pieces_.size() != sealedPieceCount(bytes)) {
        errno = EINVAL;
        systemFailed("mmap");
    }
    void* range = ::mmap(nullptr, static_cast<std::size_t>(reserved_), PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) systemFailed("mmap");
    base_ = static_cast<std::uint8_t*>(range);
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const std::uint64_t at = i * kSealedPixelsPieceBytes;
        if (::mmap(base_ + at, static_cast<std::size_t>(sealedPieceBytes(bytes, i)), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_FIXED, pieces_[i].get(), 0) == MAP_FAILED) {
            const int error = errno;
            ::munmap(base_, static_cast<std::size_t>(reserved_));
            base_ = nullptr;
            errno = error;
            systemFailed("mmap");
        }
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

std::uint32_t SealablePixels::letGo() {
    warmer_.reset();
    // No mapping of the files is left; the range stays reserved, unreadable,
    // until this is gone, as the vector that took it may still name it.
    if (base_ != nullptr && ::mmap(base_, static_cast<std::size_t>(reserved_), PROT_NONE,
                                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED)
        systemFailed("mmap");
    const auto count = static_cast<std::uint32_t>(pieces_.size());
    pieces_.clear();
    return count;
}

void sendSealedTexture(int socket, const TextureAsset& texture, SealablePixels* written) {
    SealedDescription said =
        describeSealedTexture(texture.compression, texture.width, texture.height, texture.mipCount);
    if (said.bytes == 0 || said.bytes != texture.data.size())
        throw std::runtime_error("the decoded image does not hold the pixels its size needs");
    const bool inRoom = written != nullptr && written->holds(texture.data);
    if (inRoom && sameSealedTexture(said, written->granted())) {
        said.pieces = written->letGo();
    } else {
        // Room for another texture than the one decoded: what lies in it is
        // kept aside, as the editor empties it when it hands over the next.
        std::vector<std::uint8_t> aside;
        if (inRoom) aside.assign(texture.data.begin(), texture.data.end());
        if (written != nullptr) written->letGo();
        const std::vector<FileDescriptor> pieces = askForRoom(socket, said);
        if (pieces.empty()) throw std::runtime_error("the editor gave no room for the decoded image");
        writePieces(pieces, inRoom ? aside.data() : texture.data.data(), said.bytes);
        said.pieces = static_cast<std::uint32_t>(pieces.size());
    }
    if (!sendDescription(socket, said, {})) systemFailed("sendmsg");
}

} // namespace halvek
