// The pieces a texture's packed levels go through the staging buffer in:
// whole rows (block rows for compressed formats) at their packed offsets,
// every row once, no piece above the capacity, and the run of levels built
// in place kept in one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "render/resources/TextureMath.h"
#include "render/vulkan/TextureUploadPieces.h"

namespace halvek {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Checks `pieces` against the packed layout of the levels; `what` names the case.
void expectCoversLevels(const std::vector<TextureUploadPiece>& pieces, std::uint8_t format, std::uint32_t width,
                        std::uint32_t height, std::uint32_t levels, std::uint64_t capacity, std::uint32_t wholeFrom,
                        const std::string& what) {
    // Formats 0 and 5 copy texel rows; the others are handled as 4 x 4 blocks, so a copy row is a
    // block row of four texel rows.
    const std::uint32_t side = (format == 0 || format == 5) ? 1 : 4;
    const std::uint64_t chain = textureChainByteSize(format, static_cast<std::int32_t>(width),
                                                     static_cast<std::int32_t>(height), levels);
    ASSERT_FALSE(pieces.empty()) << what;
    EXPECT_EQ(pieces.front().begin, 0u) << what;
    // Together the pieces must span the packed chain exactly, from byte 0 to its total size.
    EXPECT_EQ(pieces.back().end, chain) << what;

    std::uint32_t level = 0;
    std::uint32_t w = width, h = height;
    std::uint64_t levelOffset = 0;  // packed offset of `level`
    std::uint32_t nextTop = 0;      // first texel row of `level` not yet copied
    // Holding pieces.size() means that no region of the levels from wholeFrom up has been seen
    // yet.
    std::size_t wholePiece = pieces.size();
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const TextureUploadPiece& piece = pieces[p];
        if (p > 0) {
            EXPECT_EQ(piece.begin, pieces[p - 1].end) << what << " piece " << p;
        }
        EXPECT_LE(piece.end - piece.begin, capacity) << what << " piece " << p;
        EXPECT_FALSE(piece.regions.empty()) << what << " piece " << p;
        std::uint64_t staged = 0;  // bytes of the piece the regions have read so far
        for (const VkBufferImageCopy& r : piece.regions) {
            // A level ends once all its rows are copied; sizes then halve and stop at 1, e.g. 13 x
            // 7 becomes 6 x 3, 3 x 1, then 1 x 1.
            if (nextTop >= h) {  // the level is complete: on to the next
                levelOffset += textureByteSize(format, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
                ++level;
                w = std::max(w / 2, 1u);
                h = std::max(h / 2, 1u);
                nextTop = 0;
            }
            const std::string at = what + " piece " + std::to_string(p) + " level " + std::to_string(level) +
                                   " row " + std::to_string(nextTop);
            ASSERT_LT(level, levels) << at;
            EXPECT_EQ(r.imageSubresource.mipLevel, level) << at;
            EXPECT_EQ(r.imageSubresource.layerCount, 1u) << at;
            EXPECT_EQ(r.bufferRowLength, 0u) << at;
            EXPECT_EQ(r.bufferImageHeight, 0u) << at;
            EXPECT_EQ(r.imageOffset.x, 0) << at;
            EXPECT_EQ(r.imageOffset.y, static_cast<std::int32_t>(nextTop)) << at;
            EXPECT_EQ(r.imageExtent.width, w) << at;
            EXPECT_EQ(r.imageExtent.depth, 1u) << at;
            ASSERT_GT(r.imageExtent.height, 0u) << at;
            const std::uint32_t bottom = nextTop + r.imageExtent.height;
            ASSERT_LE(bottom, h) << at;
            // Only a level's last region may end off a block row: a BC3 level 5602 texels high has
            // 5602 % 4 = 2 texel rows in its last block row.
            if (bottom < h) {
                EXPECT_EQ(r.imageExtent.height % side, 0u) << at;  // whole block rows
            }
            const std::uint64_t rowBytes =
                textureByteSize(format, static_cast<std::int32_t>(w), static_cast<std::int32_t>(side));
            // Heights round up to whole rows, so a region 2 texels high in a BC format still
            // stages one block row.
            const std::uint64_t rows = (r.imageExtent.height + side - 1) / side;
            // Since earlier regions ended on whole block rows, nextTop / side counts the rows of
            // this level already staged, which fixes where this region must sit in the packed
            // chain.
            EXPECT_EQ(piece.begin + r.bufferOffset, levelOffset + nextTop / side * rowBytes) << at;
            EXPECT_EQ(r.bufferOffset, staged) << at;  // the piece is read front to back
            staged += rows * rowBytes;
            EXPECT_LE(piece.begin + staged, piece.end) << at;
            // Every region of the levels from wholeFrom up must fall in the first piece that holds
            // any of them; with wholeFrom equal to levels no level qualifies and the check is off.
            if (level >= wholeFrom) {
                if (wholePiece == pieces.size()) wholePiece = p;
                EXPECT_EQ(p, wholePiece) << at << ": the levels built in place are split";
            }
            nextTop = bottom;
        }
        // No bytes of a piece may be left unread after its last region.
        EXPECT_EQ(piece.begin + staged, piece.end) << what << " piece " << p;
    }
    EXPECT_EQ(level + 1, levels) << what << ": levels left out";
    EXPECT_EQ(nextTop, h) << what << ": rows of the last level left out";
}

TEST(TextureUploadPieces, WholeRowsAtTheirPackedOffsets) {
    struct Case {
        const char* what;
        std::uint8_t format;
        std::uint32_t width, height, levels;
        std::uint64_t capacity;
        std::uint32_t wholeFrom;
        std::size_t pieces;
    };
    // Worked counts: 4096 x 4096 RGBA level 0 is 64 MiB, two full 32 MiB pieces, then levels 1 to
    // 12 in a third. 64 x 64 RGBA fills 16384 of 16448 bytes, and the 64 left are too few for
    // level 1's 4096, so levels 1 to 6 start a second piece. Linear 5 x 3 with capacity 20 takes
    // one 20-byte row a piece for three pieces, and levels 1 and 2, 12 bytes together, share a
    // fourth.
    const Case cases[] = {
        {"a chain that fits is one piece", 0, 96, 64, 7, 32 * MiB, 1, 1},
        {"4096 x 4096 RGBA: level 0 in two, the built levels at once", 0, 4096, 4096, 13, 32 * MiB, 1, 3},
        {"3001 x 2999 RGBA: the rest of level 0 shares with the built levels", 0, 3001, 2999, 12, 32 * MiB, 1, 2},
        {"4000 x 4000 RGBA: the built levels would fit only in part beside level 0's rest", 0, 4000, 4000, 12,
         32 * MiB, 1, 3},
        {"3001 x 2999 RGBA, levels split wherever the piece is full", 0, 3001, 2999, 12, 32 * MiB, 12, 2},
        {"built levels that do not fit after level 0 start a piece", 0, 64, 64, 7, 64 * 64 * 4 + 64, 1, 2},
        {"BC3 5602 x 5602: level 1 split across pieces, last block row partial", 2, 5602, 5602, 13, 32 * MiB, 13, 2},
        {"BC1 13 x 7, one block row per piece and small levels sharing", 1, 13, 7, 4, 40, 4, 3},
        {"BC7 4 x 4, a piece per level", 4, 4, 4, 3, 16, 3, 3},
        {"linear RGBA 5 x 3 row by row", 5, 5, 3, 3, 20, 3, 4},
    };
    for (const Case& c : cases) {
        const auto pieces = planTextureUploadPieces(c.format, c.width, c.height, c.levels, c.capacity, c.wholeFrom);
        expectCoversLevels(pieces, c.format, c.width, c.height, c.levels, c.capacity, c.wholeFrom, c.what);
        EXPECT_EQ(pieces.size(), c.pieces) << c.what;
    }
}

TEST(TextureUploadPieces, NoPlanWhenARowExceedsThePiece) {
    // A capacity below one row leaves no valid split, shown by an empty plan: a 16-wide RGBA row
    // is 64 bytes. At exactly 64 the BC3 image goes one block row a piece, four pieces in all.
    EXPECT_TRUE(planTextureUploadPieces(0, 16, 4, 1, 63, 1).empty());
    EXPECT_TRUE(planTextureUploadPieces(2, 16, 16, 1, 63, 1).empty());  // a block row of 4 blocks is 64 bytes
    EXPECT_EQ(planTextureUploadPieces(2, 16, 16, 1, 64, 1).size(), 4u);
}

} // namespace
} // namespace halvek
