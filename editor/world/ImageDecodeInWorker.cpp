// Image decodes handed to the import workers and waited for.
#include "editor/world/ImageDecodeInWorker.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/files/RegularFile.h"

namespace halvek {

namespace {

// How often a waiting decode looks at its cancel flag.
constexpr std::chrono::milliseconds kLookForCancel{20};

// The workers' refusals speak of models; these are images.
std::string imageRefusal(std::string message) {
    constexpr std::string_view model = "model refused: ";
    if (message.starts_with(model)) return "image refused: " + message.substr(model.size());
    return message;
}

[[noreturn]] void cancelled(const std::string& file) {
    throw std::runtime_error("Image import failed: " + file + " : " + kImageDecodeCancelled);
}

} // namespace

TextureAsset decodeImageInWorker(ImportWorkers& workers, ImportJobKind kind, const std::string& file,
                                 const std::atomic<bool>* cancel,
                                 const std::function<void(const SealedDescription&)>& toldSize) {
    // A name with no regular file behind it is refused here, in the words the
    // worker would use: no worker is started to say so. Opening reads no byte.
    std::string refusal;
    if (!openRegularFile(file, refusal).fd.valid())
        throw std::runtime_error("Image import failed: " + file + " : " + (refusal.empty() ? "can't fopen" : refusal));
    workers.request(kind, file);
    for (;;) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            workers.cancel(kind, file);
            cancelled(file);
        }
        std::optional<FinishedImport> done = workers.takeWithin(kind, file, kLookForCancel);
        // Taken whether or not anyone is told: until it is, the wait above
        // returns at once.
        if (!done) {
            if (const std::optional<SealedDescription> said = workers.takeSizeAhead(kind, file); said && toldSize)
                toldSize(*said);
        }
        if (!done) {
            if (workers.pending(kind, file)) continue;
            // It may have ended between the two looks: its result waits to be taken.
            done = workers.takeWithin(kind, file, std::chrono::milliseconds{0});
            // Cancelled by someone else (the path was invalidated).
            if (!done) cancelled(file);
        }
        if (auto* image = std::get_if<TextureAsset>(&done->record)) return std::move(*image);
        if (auto* failed = std::get_if<ImportFailureText>(&done->record))
            throw std::runtime_error(imageRefusal(std::move(failed->message)));
        throw std::runtime_error(imageRefusal(importerFailed(file)));
    }
}

bool imageDecodeWasCancelled(const std::string& message) {
    return message.ends_with(std::string(" : ") + kImageDecodeCancelled);
}

} // namespace halvek
