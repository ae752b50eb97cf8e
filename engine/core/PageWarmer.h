// Fresh memory faulted in on threads of its own ahead of the writes into it:
// a new image or buffer of a software driver ahead of the copies into it, a
// decode's memory files in an import worker ahead of the rows it writes.
// Every fresh page's first write costs a page fault; done by the driver's
// queue thread inside a copy, that holds every frame drawn behind the copy,
// and done by a decode, it holds the decode; done here, it runs beside them.
// A page touched once by any thread is cheap for every other.
//
// A page is touched by an atomic add of nothing, so a copy that reaches it
// first loses no byte; the warmer stays at most a window ahead of where the
// copies have got, so the memory fills as the copies go rather than all at
// once. A writer that waits for readyUpTo() or warmUpTo() before writing
// below an offset never writes where a warmer thread still reads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace halvek {

class PageWarmer {
public:
    // Starts touching the pages of [data, data + bytes) in order on up to
    // `threads` threads, the first `window` bytes at once. When the system
    // gives no thread, nothing is touched and every range counts as ready.
    PageWarmer(void* data, std::size_t bytes, unsigned threads, std::size_t window);
    // Stops the threads (each ends within a chunk) and waits for them.
    ~PageWarmer();
    PageWarmer(const PageWarmer&) = delete;
    PageWarmer& operator=(const PageWarmer&) = delete;

    // Lets the warmer go on up to `copied + window` bytes.
    void copiedUpTo(std::size_t copied);
    // True once every page below `end` is in.
    bool readyUpTo(std::size_t end);
    // The bytes it faults in.
    std::size_t bytes() const { return bytes_; }
    // Bytes below `end` not known to be in yet.
    std::size_t coldBelow(std::size_t end);
    // Faults in what is left below `end` on the calling thread too, beside
    // the warmer's threads, and returns once every page there is in.
    void warmUpTo(std::size_t end);

private:
    void run();
    void warmChunk(std::size_t chunk);

    std::byte* data_ = nullptr;
    std::size_t bytes_ = 0;
    std::size_t window_ = 0;
    std::size_t chunks_ = 0;
    std::atomic<std::size_t> nextChunk_{0};
    std::unique_ptr<std::atomic<bool>[]> chunkDone_;
    std::size_t readyChunks_ = 0;  // read and written by the owner only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t allowed_ = 0;  // under mutex_
    bool stop_ = false;        // under mutex_
    std::vector<std::thread> threads_;
};

// How many threads fault in a new texture's memory: two where the machine has
// cores to spare, else one.
unsigned pageWarmerThreads();

} // namespace halvek
