// The model import worker's own side: starts ahead of its job, waits for it,
// limits and confines itself, imports one file and writes the record for the
// editor.
#include "engine/assets/worker/ImportWorkerRun.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <system_error>

#include <cerrno>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/assets/RgbaMipLevels.h"
#include "engine/assets/import/ImageFileBound.h"
#include "engine/assets/import/GltfReferences.h"
#include "engine/assets/import/ImageThumbnail.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/TextureImporter.h"
#include "engine/assets/import/SkeletonInspector.h"
#include "engine/assets/worker/ImportRecord.h"
#include "engine/assets/worker/ImportWorkerConfinement.h"
#include "engine/assets/worker/ImportWorkerLauncher.h"
#include "engine/assets/worker/ImportWorkerLimits.h"
#include "engine/assets/worker/SealedPixelsSend.h"
#include "engine/assets/worker/WorkerImageDecode.h"

namespace halvek {

namespace {
constexpr int kBadArguments = 2;
constexpr int kNoLimits = 4;

// The address space the process holds now, from the kernel's own account.
bool currentAddressSpace(std::uint64_t& bytes) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            bytes = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
            return true;
        }
    }
    return false;
}

bool setLimit(int resource, std::uint64_t value) {
    const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    return ::setrlimit(resource, &limit) == 0;
}

// The processor time the import may use: SIGXCPU ends the worker when it is
// used up, SIGKILL a second later if that was caught. Counted from the
// worker's start, which its wait for the job barely adds to.
bool limitProcessorTime(std::uint64_t milliseconds) {
    const std::uint64_t seconds = (milliseconds + 999) / 1000;
    const rlimit limit{static_cast<rlim_t>(seconds), static_cast<rlim_t>(seconds + 1)};
    return ::setrlimit(RLIMIT_CPU, &limit) == 0;
}

// Says once, on the status descriptor, that an allocation failed, then fails
// it as usual. Parsers that catch the failure and report something else are
// still seen to have run out of memory.
void allocationFailed() {
    static bool said = false;
    if (!said) {
        said = true;
        const char mark = 'M';
        [[maybe_unused]] const ssize_t wrote = ::write(kImportWorkerStatusFd, &mark, 1);
    }
    throw std::bad_alloc();
}


// An image decoded as the editor draws it (WorkerImageDecode.h), answered in
// the room the editor gives it: a texture asks for room for its chain as
// soon as its header is read, so that the decode writes straight into it
// (and the editor makes ready for the pixels meanwhile); a thumbnail, or a
// texture decoded elsewhere, asks once it is decoded.
void decodeImage(const std::string& file, bool thumbnail) {
    std::optional<SealablePixels> written;
    const auto headerSeen = [&written](std::uint32_t width, std::uint32_t height,
                                       std::uint64_t fileBytes) -> SealablePixels* {
        const SealedDescription said =
            describeSealedTexture(TextureCompression::None, width, height, rgbaMipLevelCount(width, height));
        // A size the editor would not take is not worth asking for.
        if (said.bytes == 0) return nullptr;
        std::vector<FileDescriptor> pieces = askForRoom(kImportWorkerJobFd, said);
        if (pieces.empty()) throw std::runtime_error("the editor gave no room for the image's pixels");
        try {
            written.emplace(said, std::move(pieces), sealablePopulatedBytes(said.bytes, fileBytes));
            return &*written;
        } catch (const std::system_error&) {
            // Not mapped: the decode goes to the heap, and room is asked for
            // again once it is done.
            written.reset();
            return nullptr;
        }
    };
    const std::optional<TextureAsset> image = decodeWorkerImage(file, thumbnail, headerSeen);
    // A block format without a decoder here has no thumbnail: a failure
    // without words says so.
    if (!image) {
        writeFailureRecord(kImportWorkerRecordFd, "");
        return;
    }
    sendSealedTexture(kImportWorkerJobFd, *image, written ? &*written : nullptr);
}
} // namespace

std::string readImportJob() {
    // A .gltf's job names every file it refers to beside its own path.
    constexpr std::size_t kMostBytes = 64 * 1024 + kMaxGltfReferencedFiles * 4096;
    const auto readSome = [](char* into, std::size_t most) {
        for (;;) {
            const ssize_t got = ::read(kImportWorkerJobFd, into, most);
            if (got < 0 && errno == EINTR) continue;
            return got;
        }
    };
    // Its length first, in digits ended by a NUL.
    std::string length;
    for (char digit = 0;;) {
        if (readSome(&digit, 1) != 1) return {};
        if (digit == '\0') break;
        if (digit < '0' || digit > '9' || length.size() >= 7) return {};
        length += digit;
    }
    const std::size_t bytes = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
    if (bytes > kMostBytes) return {};
    std::string job(bytes, '\0');
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t got = readSome(job.data() + done, bytes - done);
        if (got <= 0) return {};
        done += static_cast<std::size_t>(got);
    }
    return job;
}

std::string importJobMessage(const std::string& kind, std::uint64_t memoryMiB, std::uint64_t cpuMs,
                             const std::vector<std::string>& files) {
    std::string job = kind + '\0' + std::to_string(memoryMiB) + '\0' + std::to_string(cpuMs);
    for (const std::string& file : files) job += '\0' + file;
    return std::to_string(job.size()) + '\0' + job;
}

ImportWorkerBounds importWorkerBounds(const std::string& kind) {
    ImportWorkerBounds bounds;
    // Its job, record and status descriptors, the two standard ones beside.
    bounds.descriptors = kImportWorkerStatusFd + 1 + kImportWorkerOpenFilesMost;
    if (kind != "texture" && kind != "thumbnail") {
        bounds.fileBytes = kImportRecordMaxBytes;
        return bounds;
    }
    // Its pixels are written through mappings of the editor's memory files;
    // what it writes is its record, a failure's words at most.
    bounds.fileBytes = kImportImageRecordBytes;
    // Room to take a whole set of the largest room its job may be given.
    const std::uint64_t largest =
        kind == "thumbnail"
            ? sealedTextureBytes(TextureCompression::None, kImageThumbnailSide, kImageThumbnailSide, 1)
            : sealedTextureBytes(TextureCompression::None, kLargestTextureSide, kLargestTextureSide,
                                 rgbaMipLevelCount(kLargestTextureSide, kLargestTextureSide));
    bounds.descriptors += sealedPieceCount(largest);
    return bounds;
}

bool limitImportWorker(const ImportWorkerBounds& bounds, std::uint64_t memoryMiB, std::uint64_t cpuMs) {
    // The limit is counted from what the process already holds, so that a
    // build whose runtime reserves address space up front is held alike.
    std::uint64_t held = 0;
    return currentAddressSpace(held) && setLimit(RLIMIT_AS, held + (memoryMiB << 20)) &&
           setLimit(RLIMIT_FSIZE, bounds.fileBytes) && setLimit(RLIMIT_NOFILE, bounds.descriptors) &&
           setLimit(RLIMIT_CORE, 0) && limitProcessorTime(cpuMs);
}

int runImportWorker(int argc, char** argv, int (*job)()) {
    if (argc == 3 && std::strcmp(argv[1], kImportLauncherFlag) == 0)
        return runImportLauncher(static_cast<pid_t>(std::strtol(argv[2], nullptr, 10)), job);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <parent pid>  (the job comes on descriptor %d)\n",
                     argc > 0 ? argv[0] : kImportWorkerProgram, kImportWorkerJobFd);
        return kBadArguments;
    }
    const auto parent = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));

    // Ends with the editor, even when the editor itself is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return kBadArguments;
    // Nothing else the editor held open stays open here.
    ::close_range(kImportWorkerStatusFd + 1, ~0U, 0);
    endImportWorker(job());
}

void endImportWorker(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

int runImportJob() {
    // Started ahead of time, the worker waits here for its one job.
    const std::string job = readImportJob();
    std::vector<std::string> fields;
    for (std::size_t from = 0; fields.size() < 3;) {
        const std::size_t end = job.find('\0', from);
        if (end == std::string::npos) return kBadArguments;
        fields.push_back(job.substr(from, end - from));
        from = end + 1;
        if (fields.size() == 3) fields.push_back(job.substr(from));
    }
    const std::string& kind = fields[0];
    const std::uint64_t memoryMiB = std::strtoull(fields[1].c_str(), nullptr, 10);
    const std::uint64_t cpuMs = std::strtoull(fields[2].c_str(), nullptr, 10);
    // The model's path, then the files it names, each ended by a NUL but
    // the last.
    std::vector<std::string> named;
    for (std::size_t from = 0;;) {
        const std::size_t end = fields[3].find('\0', from);
        named.push_back(fields[3].substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    const std::string file = named.front();
    named.erase(named.begin());
    const bool image = kind == "texture" || kind == "thumbnail";
    if ((kind != "mesh" && kind != "skeleton" && !image) || memoryMiB == 0 || memoryMiB > (std::uint64_t{1} << 40) ||
        cpuMs == 0 || cpuMs > (std::uint64_t{1} << 40) || file.empty() || named.size() > kMaxGltfReferencedFiles ||
        std::any_of(named.begin(), named.end(), [](const std::string& name) { return name.empty(); }))
        return kBadArguments;
    if (!image) ::close(kImportWorkerJobFd);

    const ImportWorkerBounds bounds = importWorkerBounds(kind);
    if (!limitImportWorker(bounds, memoryMiB, cpuMs)) return kNoLimits;
    std::set_new_handler(allocationFailed);
    if (!confineImportWorker(modelImportGrant(file, named))) return kImportWorkerNotConfined;

    try {
        try {
            if (image) {
                decodeImage(file, kind == "thumbnail");
            } else if (kind == "mesh") {
                writeMeshRecord(kImportWorkerRecordFd, MeshImporter::load(file));
            } else {
                writeSkeletonRecord(kImportWorkerRecordFd, SkeletonInspector::load(file));
            }
        } catch (const std::bad_alloc&) {
            return kImportWorkerOutOfMemory;
        } catch (const std::system_error& e) {
            // A thread whose stack does not fit is memory the import lacked.
            if (e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory)
                return kImportWorkerOutOfMemory;
            writeFailureRecord(kImportWorkerRecordFd, e.what());
        } catch (const std::exception& e) {
            writeFailureRecord(kImportWorkerRecordFd, e.what());
        }
    } catch (const std::bad_alloc&) {
        return kImportWorkerOutOfMemory;
    } catch (...) {
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

} // namespace halvek
