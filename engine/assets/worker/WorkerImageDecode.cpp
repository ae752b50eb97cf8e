// The worker's decode of an image: the importer's one pass, then the levels
// or the thumbnail.
#include "engine/assets/worker/WorkerImageDecode.h"

#include "engine/assets/RgbaMipLevels.h"
#include "engine/assets/import/ImageThumbnail.h"
#include "engine/assets/import/TextureImporter.h"
#include "engine/assets/worker/SealedPixelsSend.h"

namespace halvek {

std::optional<TextureAsset> decodeWorkerImage(const std::string& file, bool thumbnail,
                                              const WorkerImageHeaderSeen& headerSeen) {
    // A texture's RGBA8 chain is decoded straight into the memory files it
    // is sent in, when the caller has them. What the header says is only a
    // guess there: a decode of another size goes to the heap.
    SealablePixels* written = nullptr;
    PixelBytes storage;
    TextureDecodeControl control{!thumbnail, nullptr, {}, {}};
    if (!thumbnail && headerSeen) {
        control.headerJudged = [&](std::uint32_t width, std::uint32_t height, std::uint64_t fileBytes) {
            written = headerSeen(width, height, fileBytes);
            // Lent to this block: rows go where the memory files are ready.
            if (written != nullptr) storage.reserve(static_cast<std::size_t>(rgbaChainBytes(width, height)));
        };
        control.writingUpTo = [&written](std::uint64_t end) {
            if (written != nullptr) written->writingUpTo(end);
        };
    }
    TextureAsset image = TextureImporter::load(file, false, storage, control);
    if (thumbnail) {
        TextureAsset small;
        if (!imageThumbnail(image, small)) return std::nullopt;
        return small;
    }
    if (image.compression == TextureCompression::None) {
        if (written != nullptr) written->writingUpTo(UINT64_MAX);
        const std::size_t base = image.data.size();
        image.data.resize(static_cast<std::size_t>(rgbaChainBytes(image.width, image.height)));
        writeRgbaMipLevels(image.data.data(), image.width, image.height, image.data.data() + base);
        image.mipCount = rgbaMipLevelCount(image.width, image.height);
    }
    return image;
}

} // namespace halvek
