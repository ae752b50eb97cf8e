// The .gltf files copied into the imported folder are read for the files
// they name beside them (GltfReferences) on a thread of their own, so that
// the main thread decodes none of them; the model's import starts once its
// files are found and copied. One file at a time, in the order asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "editor/world/FileDecodeQueue.h"
#include "platform/files/FolderDescriptor.h"

namespace halvek {

// What the thread found in one copied .gltf: the files it names, relative
// to its folder, or why they cannot be followed (the importer's manner, for
// modelRefusalText).
struct ScannedGltf {
    std::vector<std::string> files;
    std::string error;
};

// Reads the copied .gltf `copy`; never throws.
ScannedGltf scanCopiedGltf(const std::string& copy, const std::atomic<bool>& cancel);

struct GltfScanThread : FileDecodeQueue<ScannedGltf> {
    using FileDecodeQueue::FileDecodeQueue;
};

// A copied .gltf whose references are being read: the folder of the file it
// was copied from, open since the copy, and the scan's result once there.
struct PendingGltfScan {
    FileDescriptor sourceFolder;
    std::filesystem::path sourceFolderPath;  // for messages only
    std::uint64_t ticket = 0;
    std::optional<ScannedGltf> result;
};

// The scans asked for and not taken yet, by copy path.
struct GltfReferenceScans {
    std::unordered_map<std::string, PendingGltfScan> pending;
    std::uint64_t nextTicket = 1;
    std::shared_ptr<GltfScanThread> thread;  // started at the first scan

    // Reads `copy` on the thread; an earlier scan of the same copy not taken
    // yet is forgotten.
    void start(const std::string& copy, FileDescriptor sourceFolder, std::filesystem::path sourceFolderPath);
    bool contains(const std::string& copy) const { return pending.contains(copy); }
    // The scan of `copy` once it is done, taken out; empty while it runs
    // (with `wait`, it is waited for instead).
    std::optional<PendingGltfScan> take(const std::string& copy, bool wait);
};

} // namespace halvek
