// Turns an image file into a TextureAsset: DDS block-compressed files by the
// engine's own reader, PNG and HDR files by its row readers, everything else
// by stb_image; all but DDS come out as RGBA8.
// Failures throw std::runtime_error.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/assets/import/TextureAsset.h"

namespace halvek {

// How a decode for the GPU runs. With roomForMips the decoded block's
// capacity holds the whole RGBA8 mip chain (rgbaChainBytes), so the levels
// can be written after the image without moving it; the decode takes that
// block fresh when the caller's storage is smaller. A set `cancel` stops a
// decode soon, with "Image import cancelled".
struct TextureDecodeControl {
    bool roomForMips = false;
    const std::atomic<bool>* cancel = nullptr;
    // Called, when set, before the decode writes pixels below byte `end` of
    // the block it decodes into (UINT64_MAX: anywhere in it), so that the
    // caller can have that memory ready first.
    std::function<void(std::uint64_t end)> writingUpTo;
    // Called, when set, once the header of an image decoded to RGBA8 is read
    // and its claim judged, before any pixel memory is taken: with the size
    // it claims and the file's bytes. The caller may reserve the block the
    // decode is to use meanwhile.
    std::function<void(std::uint32_t width, std::uint32_t height, std::uint64_t fileBytes)> headerJudged;
};

// Bytes of an RGBA8 image of width x height with all its mip levels down to
// 1 x 1; 0 for an image of no pixels, which has no levels.
std::uint64_t rgbaChainBytes(std::uint64_t width, std::uint64_t height);

class TextureImporter {
public:
    static TextureAsset load(const std::filesystem::path& path, bool flipY);
    // As load, with the image decoded into `storage`'s block when it has room
    // for it: a caller importing one texture after another hands back the
    // data of the last one, so a new image of no greater size touches no
    // fresh memory. On success the asset's data takes that block over and
    // `storage` is left empty; an image too large for it goes into a block of
    // its own and `storage` keeps its block, emptied. After a failure
    // `storage` still has its block, never a grown one (its bytes mean
    // nothing then); DDS files leave it as it is.
    static TextureAsset load(const std::filesystem::path& path, bool flipY, PixelBytes& storage);
    static TextureAsset load(const std::filesystem::path& path, bool flipY, PixelBytes& storage,
                             const TextureDecodeControl& control);
    // Reads the header first: a DDS larger than the largest texture is
    // refused before its blocks are read, and the blocks are read once,
    // straight into the asset.
    static TextureAsset loadDds(const std::filesystem::path& path, bool flipY);
    static TextureAsset readDdsHeader(const std::filesystem::path& path);
    // The DDS reader on bytes already in memory; path only names the file in messages.
    static TextureAsset parseDds(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& path);
};

// The whole file; throws "Asset open failed: " or "Asset empty: " with the path.
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);

} // namespace halvek
