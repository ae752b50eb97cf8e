// An image as the worker decodes it for the editor, in one pass: the file is
// opened once, its header read and its claim judged once, then decoded;
// RGBA8 with every mip level written behind the image in the same block (a
// DDS keeps the levels it stores), or its thumbnail.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/assets/import/TextureAsset.h"

namespace halvek {

class SealablePixels;

// Told, once an RGBA8 texture's header is judged, the size it claims and
// the file's bytes; it may return memory files for the whole chain of that
// size (rgbaChainBytes), which the decode then writes into, or nothing.
using WorkerImageHeaderSeen =
    std::function<SealablePixels*(std::uint32_t width, std::uint32_t height, std::uint64_t fileBytes)>;

// The texture (with its levels) or, with `thumbnail`, the thumbnail of
// `file`; nothing for a thumbnail of a block format without a decoder here.
// Throws std::runtime_error with the importer's message for a file refused.
std::optional<TextureAsset> decodeWorkerImage(const std::string& file, bool thumbnail,
                                              const WorkerImageHeaderSeen& headerSeen = {});

} // namespace halvek
