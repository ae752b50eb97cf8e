// Fresh memory faulted in ahead of the copies into it.
#include "engine/core/PageWarmer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "engine/core/HugePages.h"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace halvek {

namespace {

// Threads take the block a chunk at a time.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

std::size_t pageBytes() {
#if defined(__linux__)
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) return static_cast<std::size_t>(page);
#endif
    return 4096;
}

} // namespace

PageWarmer::PageWarmer(void* data, std::size_t bytes, unsigned threads, std::size_t window)
    : data_(static_cast<std::byte*>(data)), bytes_(data == nullptr ? 0 : bytes), window_(window) {
    chunks_ = (bytes_ + kChunkBytes - 1) / kChunkBytes;
    chunkDone_ = std::make_unique<std::atomic<bool>[]>(chunks_);
    allowed_ = window_;
    const std::size_t count = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(chunks_, 1));
    if (chunks_ == 0) return;
    try {
        for (std::size_t t = 0; t < count; ++t) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        // The system gave no thread at all: nothing is warmed and the copies
        // fault their pages in themselves, as they would without a warmer.
        if (threads_.empty()) chunks_ = readyChunks_ = 0;
    }
}

PageWarmer::~PageWarmer() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void PageWarmer::run() {
    for (;;) {
        const std::size_t chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= chunks_) return;
        const std::size_t begin = chunk * kChunkBytes;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || begin < allowed_; });
            if (stop_) return;
        }
        warmChunk(chunk);
    }
}

void PageWarmer::warmChunk(std::size_t chunk) {
    const std::size_t page = pageBytes();
    const std::size_t begin = chunk * kChunkBytes;
    const std::size_t end = std::min(bytes_, begin + kChunkBytes);
    // One request for the chunk's whole pages (and a read of each) costs
    // about half a fault per page; the pages it only partly covers are
    // touched below.
    const bool populated = populatePages(data_ + begin, end - begin);
    for (std::size_t at = begin; at < end; at += page) {
        const std::uintptr_t pageStart = reinterpret_cast<std::uintptr_t>(data_ + at) & ~(page - 1);
        const bool whole = pageStart >= reinterpret_cast<std::uintptr_t>(data_ + begin) &&
                           pageStart + page <= reinterpret_cast<std::uintptr_t>(data_ + end);
        if (populated && whole) continue;
        // Adds nothing, atomically: a copy writing the same byte keeps
        // what it wrote.
        std::atomic_ref<std::uint8_t>(reinterpret_cast<std::uint8_t&>(data_[at])).fetch_or(0, std::memory_order_relaxed);
    }
    chunkDone_[chunk].store(true, std::memory_order_release);
}

void PageWarmer::copiedUpTo(std::size_t copied) {
    {
        const std::lock_guard lock(mutex_);
        const std::size_t allowed = copied + window_;
        if (allowed <= allowed_) return;
        allowed_ = allowed;
    }
    wake_.notify_all();
}

bool PageWarmer::readyUpTo(std::size_t end) {
    while (readyChunks_ < chunks_ && chunkDone_[readyChunks_].load(std::memory_order_acquire)) ++readyChunks_;
    return std::min(end, bytes_) <= readyChunks_ * kChunkBytes || readyChunks_ == chunks_;
}

std::size_t PageWarmer::coldBelow(std::size_t end) {
    if (readyUpTo(end)) return 0;
    return std::min(end, bytes_) - readyChunks_ * kChunkBytes;
}

void PageWarmer::warmUpTo(std::size_t end) {
    if (readyUpTo(end)) return;
    end = std::min(end, bytes_);
    // A thread that took a chunk below `end` may wait for the window to
    // reach it: the window moves there first.
    copiedUpTo(end > window_ ? end - window_ : 0);
    for (std::size_t chunk = nextChunk_.load(std::memory_order_relaxed); chunk < chunks_ && chunk * kChunkBytes < end;) {
        if (nextChunk_.compare_exchange_weak(chunk, chunk + 1, std::memory_order_relaxed)) {
            warmChunk(chunk);
            ++chunk;
        }
    }
    // The chunks the threads hold are done within a chunk's faults.
    while (!readyUpTo(end)) std::this_thread::yield();
}

unsigned pageWarmerThreads() { return std::thread::hardware_concurrency() >= 4 ? 2 : 1; }

} // namespace halvek
