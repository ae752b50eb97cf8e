// Fuzz entry point over the import worker's decode of an image, as the
// editor asks for it: the first byte picks a texture (with its levels) or a
// thumbnail, a file named as a DDS or not, and for a texture whether it is
// decoded into sealable memory files or the heap; the rest is the file.
#include <cstdint>
#include <exception>
#include <optional>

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
    const auto headerSeen = [&written](std::uint32_t width, std::uint32_t height,
                                       std::uint64_t fileBytes) -> halvek::SealablePixels* {
        const std::uint64_t chain = halvek::rgbaChainBytes(width, height);
        written.emplace(chain, halvek::sealablePopulatedBytes(chain, fileBytes));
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
