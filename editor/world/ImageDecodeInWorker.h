// An image file decoded for the editor in an import worker: the file is
// read, decoded and given its mip levels (or shrunk to a thumbnail) in a
// process of its own, under the import's memory limit and deadline, and its
// pixels come back in sealed memory (SealedPixels.h). No byte of the file is
// parsed in the editor. The calling thread waits for the worker, looking at
// `cancel` every few milliseconds: a cancel ends the worker, so that whoever
// stops the decodes never waits for one.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "engine/assets/import/TextureAsset.h"
#include "engine/assets/worker/ImportWorkers.h"

namespace halvek {

// What a cancelled decode throws, after "Image import failed: <file> : ".
inline constexpr const char* kImageDecodeCancelled = "Image import cancelled";

// The image `file` decoded by a worker of `workers` as a Texture or
// Thumbnail job. Throws std::runtime_error with the decoder's words or the
// worker's refusal; an empty message for a thumbnail is a file that has none
// (a BC7 texture). `cancel` may be null. `toldSize`, when given, is called
// once, on the calling thread, with the size a Texture job's worker said
// ahead of the pixels, should it say one before it ends.
TextureAsset decodeImageInWorker(ImportWorkers& workers, ImportJobKind kind, const std::string& file,
                                 const std::atomic<bool>* cancel,
                                 const std::function<void(const SealedDescription&)>& toldSize = {});

// True for the message of a decode that was cancelled rather than refused.
bool imageDecodeWasCancelled(const std::string& message);

} // namespace halvek
