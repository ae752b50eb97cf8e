// Fuzz entry point over the import worker's decode of an image, as the
// editor asks for it: the first byte picks a texture (with its levels) or a
// thumbnail, a file named as a DDS or not, and for a texture whether it is
// decoded into memory files as the editor grants them or the heap; the rest
// is the file.
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/assets/RgbaMipLevels.h"
#include "engine/assets/import/TextureImporter.h"
#include "engine/assets/worker/SealedPixelsSend.h"
#include "engine/assets/worker/WorkerImageDecode.h"
#include "tests/support/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    const bool thumbnail = (selector & 1) != 0;
    const bool dds = (selector & 2) != 0;
    const bool sealable = (selector & 4) != 0;
    const auto file = halvek::test::writeFuzzInput(dds ? "input.dds" : "input.img", data + 1, size - 1);
    std::optional<halvek::SealablePixels> written;
    // The room the editor would grant: memory files of the chain's size,
    // sealed against growth.
    const auto headerSeen = [&written](std::uint32_t width, std::uint32_t height,
                                       std::uint64_t fileBytes) -> halvek::SealablePixels* {
        const halvek::SealedDescription said = halvek::describeSealedTexture(
            halvek::TextureCompression::None, width, height, halvek::rgbaMipLevelCount(width, height));
        if (said.bytes == 0) return nullptr;
        std::vector<halvek::FileDescriptor> pieces;
        for (std::uint32_t i = 0; i < halvek::sealedPieceCount(said.bytes); ++i) {
            halvek::FileDescriptor piece(::memfd_create("fuzz-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
            if (!piece.valid() ||
                ::ftruncate(piece.get(), static_cast<off_t>(halvek::sealedPieceBytes(said.bytes, i))) != 0 ||
                ::fcntl(piece.get(), F_ADD_SEALS, halvek::kSealedPixelsGrantSeals) != 0)
                return nullptr;
            pieces.push_back(std::move(piece));
        }
        written.emplace(said, std::move(pieces), halvek::sealablePopulatedBytes(said.bytes, fileBytes));
        return &*written;
    };
    try {
        halvek::decodeWorkerImage(file.string(), thumbnail,
                                  sealable ? halvek::WorkerImageHeaderSeen(headerSeen) : halvek::WorkerImageHeaderSeen());
    } catch (const std::exception&) {
        // Refusing a malformed image is the expected outcome.
    }
    return 0;
}
