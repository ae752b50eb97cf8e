// The worker's decode of hostile images: each is refused in words, touching
// no more than a few MiB of memory (the process's peak, not a clock, is the
// measure), and refused alike by the worker the editor runs, whose address
// space is a small part of what their headers or chunks claim; well-formed
// images of every shape still come through.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "engine/assets/RgbaMipLevels.h"
#include "engine/assets/worker/ImportWorkers.h"
#include "engine/assets/worker/WorkerImageDecode.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;

// A file of the decode corpus (make_image_corpus.py), without the byte that
// picks its path there, written under `name`.
fs::path corpusImage(const test::TempDir& dir, const std::string& file, const std::string& name) {
    std::ifstream in(test::sourceDir() + "/tests/engine/assets/worker/fuzz_corpus/" + file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_FALSE(bytes.empty()) << file;
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes.substr(bytes.empty() ? 0 : 1);
    return path;
}

// Far below the 1 GiB a text chunk's length claims, and the 341 MiB chain of
// the JPEG's claimed size; room for the worker's libraries and threads.
constexpr std::uint64_t kWorkerMemoryMiB = 96;

TEST(WorkerImageDecode, HostileImagesAreRefusedCheaply) {
    const struct {
        const char* file;
        const char* name;
        std::string refusal;  // after "Image import failed: <path> : "
    } cases[] = {
        {"png_text_chunk_of_1gib", "text.png", "the PNG file ends early"},
        {"png_64mib_of_zeros_past_rows", "zeros.png", "the PNG file holds more than 16 KiB of pixel data past its last row"},
        {"bmp_no_rows", "no-rows.bmp", "BMP image of 16x0 pixels has no pixels"},
        {"bmp_no_rows_wide_thumbnail", "no-rows-wide.bmp", "BMP image of 300x0 pixels has no pixels"},
        {"jpeg_12_bit", "twelve.jpg", "a 12-bit JPEG is not supported: save it as an 8-bit JPEG"},
        {"jpeg_lossless", "lossless.jpg", "a lossless JPEG is not supported: save it as a baseline JPEG"},
        {"jpeg_hierarchical", "hierarchical.jpg", "a hierarchical JPEG is not supported: save it as a baseline JPEG"},
        {"jpeg_64x64_data_claiming_8192x8192", "claim.jpg",
         "JPEG header claims 8192x8192 pixels, which need at least 262228 bytes; the file has 156"},
        {"jpeg_claiming_8192x8192_behind_stray_bytes", "stray.jpg",
         "JPEG header claims 8192x8192 pixels, which need at least 262232 bytes; the file has 145"},
    };
    test::TempDir dir;
    ImportWorkers workers;
    workers.settings.memoryLimitMiB = kWorkerMemoryMiB;
    constexpr std::uint64_t kMostTouched = std::uint64_t{16} << 20;
    for (const auto& c : cases) {
        const fs::path image = corpusImage(dir, c.file, c.name);
        for (const ImportJobKind kind : {ImportJobKind::Texture, ImportJobKind::Thumbnail}) {
            SCOPED_TRACE(std::string(c.file) + (kind == ImportJobKind::Texture ? " as a texture" : " as a thumbnail"));
            const std::uint64_t before = test::residentBytes("VmRSS");
            test::resetPeakMemory();
            std::string error = "no error";
            try {
                decodeWorkerImage(image.string(), kind == ImportJobKind::Thumbnail);
            } catch (const std::exception& e) {
                error = e.what();
            }
            const std::uint64_t peak = test::residentBytes("VmHWM");
            EXPECT_EQ(error, "Image import failed: " + image.string() + " : " + c.refusal);
            EXPECT_LE(peak, before + kMostTouched) << (peak - before) / 1024 << " KiB touched";

            const FinishedImport done = workers.wait(kind, image.string());
            ASSERT_TRUE(std::holds_alternative<ImportFailureText>(done.record));
            EXPECT_EQ(std::get<ImportFailureText>(done.record).message,
                      "Image import failed: " + image.string() + " : " + c.refusal);
        }
    }
}

// One row, one column and the smallest images: every level of the chain and
// the thumbnail are made from the pixels there are, none read past them.
TEST(WorkerImageDecode, ImagesOfOneRowOrColumnKeepTheirShape) {
    const struct {
        const char* file;
        const char* name;
        std::uint32_t width, height;
    } cases[] = {
        {"png_rgba_4x4", "small.png", 4, 4},
        {"png_grey_1x9_thumbnail", "column.png", 1, 9},
        {"png_rgb_300x2_thumbnail", "row.png", 300, 2},
        {"bmp_1x5", "column.bmp", 1, 5},
        {"bmp_5x1_thumbnail", "row.bmp", 5, 1},
        {"jpeg_grey_8x8", "grey.jpg", 8, 8},
    };
    test::TempDir dir;
    ImportWorkers workers;
    workers.settings.memoryLimitMiB = kWorkerMemoryMiB;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path image = corpusImage(dir, c.file, c.name);
        const FinishedImport texture = workers.wait(ImportJobKind::Texture, image.string());
        ASSERT_TRUE(std::holds_alternative<TextureAsset>(texture.record));
        const TextureAsset& full = std::get<TextureAsset>(texture.record);
        EXPECT_EQ(full.width, c.width);
        EXPECT_EQ(full.height, c.height);
        EXPECT_EQ(full.mipCount, rgbaMipLevelCount(c.width, c.height));
        const FinishedImport thumbnail = workers.wait(ImportJobKind::Thumbnail, image.string());
        ASSERT_TRUE(std::holds_alternative<TextureAsset>(thumbnail.record));
        const TextureAsset& small = std::get<TextureAsset>(thumbnail.record);
        // The longer side at most 128, the shorter at least one pixel.
        EXPECT_EQ(std::max(small.width, small.height), std::min<std::uint32_t>(std::max(c.width, c.height), 128));
        EXPECT_GE(std::min(small.width, small.height), 1u);
    }
}

} // namespace
} // namespace halvek
