// Splitting a texture's packed levels into staging-sized pieces.
#include "render/vulkan/TextureUploadPieces.h"

#include <algorithm>

#include "render/resources/TextureMath.h"

namespace halvek {

// Walks the levels in packed order, cutting each level into runs of whole block rows that fit the
// room left in the current piece. A piece is closed when not even one more row fits.
std::vector<TextureUploadPiece> planTextureUploadPieces(std::uint8_t format, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t levels,
                                                        std::uint64_t capacity, std::uint32_t wholeFrom) {
    std::vector<TextureUploadPiece> pieces;
    const std::uint32_t blockSide = isRgbaTextureFormat(format) ? 1 : 4;
    std::uint64_t offset = 0;  // in the packed levels
    TextureUploadPiece current;
    // Keeps a piece only if it has regions, then starts the next piece at the current packed
    // offset, so pieces are contiguous and in order.
    const auto close = [&] {
        if (!current.regions.empty()) pieces.push_back(std::move(current));
        current = TextureUploadPiece{offset, offset, {}};
    };

    std::uint32_t w = width;
    std::uint32_t h = height;
    for (std::uint32_t level = 0; level < levels; ++level) {
        if (level == wholeFrom) {
            const std::uint64_t run = textureChainByteSize(format, static_cast<std::int32_t>(w),
                                                           static_cast<std::int32_t>(h), levels - level);
            // Starts a fresh piece when the whole tail chain cannot fit in what remains of the
            // current one. It is not checked here that the chain fits an empty piece.
            if (offset - current.begin + run > capacity) close();
        }
        const std::uint64_t levelBytes =
            textureByteSize(format, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
        // At least one block row, even for levels smaller than a block. Example: a compressed
        // level 2 texels high gives (2+3)/4 = 1 row; a 256-high level gives 64.
        const std::uint32_t rows = std::max((h + blockSide - 1) / blockSide, 1u);
        const std::uint64_t rowBytes = levelBytes / rows;
        std::uint32_t done = 0;
        while (done < rows) {
            const std::uint64_t room = capacity - (offset - current.begin);
            // The rows of this level that fit the room left, capped at the rows still to copy.
            const auto fit = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows - done, room / rowBytes));
            if (fit == 0) {
                // No room on a piece that holds nothing yet means one row exceeds the whole
                // capacity, so there is no plan.
                if (current.regions.empty()) return {};  // one row alone is larger than a piece
                close();
                continue;
            }
            const std::uint32_t top = done * blockSide;
            // Clamped to the level height, because the last block row of a compressed level may be
            // only partly inside it.
            const std::uint32_t bottom = std::min(h, (done + fit) * blockSide);
            VkBufferImageCopy region{};
            region.bufferOffset = offset - current.begin;
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
            region.imageOffset = {0, static_cast<std::int32_t>(top), 0};
            region.imageExtent = {w, bottom - top, 1};
            current.regions.push_back(region);
            offset += fit * rowBytes;
            current.end = offset;
            done += fit;
        }
        // Each level halves both sides, with a minimum of 1.
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
    }
    close();
    return pieces;
}

} // namespace halvek
