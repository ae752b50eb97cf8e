// The thread that reads copied .gltf files for the files they name.
#include "editor/world/GltfReferenceScan.h"

#include <chrono>
#include <thread>
#include <utility>

#include "engine/assets/import/GltfReferences.h"

namespace halvek {

ScannedGltf scanCopiedGltf(const std::string& copy, const std::atomic<bool>& cancel) {
    GltfReferences found = gltfReferencesOfFile(copy, &cancel);
    return ScannedGltf{std::move(found.files), std::move(found.refusal)};
}

void GltfReferenceScans::start(const std::string& copy, FileDescriptor sourceFolder,
                               std::filesystem::path sourceFolderPath) {
    // The scan thread starts at the first request, with one worker, so copies are read one at a
    // time in the order asked.
    if (!thread) thread = std::make_shared<GltfScanThread>(GltfScanThread::Decode(scanCopiedGltf));
    PendingGltfScan& scan = pending[copy];
    scan.sourceFolder = std::move(sourceFolder);
    scan.sourceFolderPath = std::move(sourceFolderPath);
    // A fresh ticket makes any result still coming for an earlier scan of this copy mismatch in
    // take(), and resetting `result` drops one already stored.
    scan.ticket = nextTicket++;
    scan.result.reset();
    thread->push(copy, scan.ticket);
}

std::optional<PendingGltfScan> GltfReferenceScans::take(const std::string& copy, bool wait) {
    const auto it = pending.find(copy);
    if (it == pending.end() || !thread) return std::nullopt;
    // Each pass stores every finished result for any pending copy, not only this one; with `wait`
    // it polls each millisecond until this copy's result is in. `it` stays valid, since the loop
    // never inserts into `pending`.
    for (;;) {
        for (GltfScanThread::Done& done : thread->take()) {
            const auto found = pending.find(done.key);
            // A result of a scan asked for again since is thrown away.
            if (found != pending.end() && found->second.ticket == done.ticket)
                found->second.result = std::move(done.result);
        }
        if (it->second.result || !wait) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!it->second.result) return std::nullopt;
    // Moved out before erasing, which would invalidate `it`.
    PendingGltfScan scan = std::move(it->second);
    pending.erase(it);
    return scan;
}

} // namespace halvek
