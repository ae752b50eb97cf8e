// A fixed pool of worker threads fed from one FIFO queue. `submit` queues one
// callable and returns its future; `parallelFor` splits an index range into a
// few chunks, runs chunk 0 on the caller and the rest on the workers. A worker
// that runs dry keeps polling the queue for a short while before it sleeps,
// so back-to-back passes of a frame do not pay a thread wake-up each.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace halvek {

class JobSystem {
public:
    // Pools never grow past this many workers.
    static constexpr std::uint64_t kMaxWorkers = 127;

    // n > 0 gives min(n, 127) workers; n = 0 gives the hardware threads less
    // one (the caller works too), clamped to 1..127.
    explicit JobSystem(std::uint64_t requestedWorkers = 0);
    ~JobSystem();

    JobSystem(const JobSystem&) = delete;
    JobSystem& operator=(const JobSystem&) = delete;

    // The worker count rule alone; `hardwareThreads` is what the platform
    // reports (0 when it cannot tell).
    static std::uint64_t resolveWorkerCount(std::uint64_t requested, std::uint64_t hardwareThreads);
    static std::uint64_t resolveWorkerCount(std::uint64_t requested);

    // The platform's hardware thread count, or 1 when it reports none.
    static std::uint64_t hardwareThreadCount();

    // The process-wide pool, made on first use with the default worker count.
    static JobSystem& instance();

    std::uint64_t workerCount() const { return workers_.size(); }

    template <typename F>
    auto submit(F&& job) -> std::future<std::invoke_result_t<std::decay_t<F>>>;

    // Queues `copies` copies of a job that nobody waits for, under one lock;
    // it must not throw. Returns how many were queued (fewer only when
    // memory ran out).
    std::uint64_t post(std::uint64_t copies, const std::function<void()>& job);

    // Calls body(i) once for every i in [0, count). Returns when every call has
    // ended; the first exception of a chunk is rethrown after all chunks ended.
    template <typename Body>
    void parallelFor(std::uint64_t count, Body&& body, std::uint64_t grain);

    // How parallelFor cuts a range: chunk k covers [k * size, min((k+1) * size, count)).
    struct ChunkPlan {
        std::uint64_t chunks = 0;
        std::uint64_t chunkSize = 0;
    };
    static ChunkPlan planChunks(std::uint64_t count, std::uint64_t grain, std::uint64_t workers);

private:
    // One parallelFor in flight, on the caller's stack. Workers read it only
    // until they count their chunk off `pending`.
    struct ForState {
        JobSystem* pool = nullptr;
        void (*run)(void* body, std::uint64_t begin, std::uint64_t end) = nullptr;
        void* body = nullptr;
        std::uint64_t count = 0;
        std::uint64_t chunkSize = 0;
        std::atomic<std::uint64_t> pending{0};  // handed-out chunks not yet ended
        std::mutex failureMutex;
        std::exception_ptr failure;  // of the lowest failing chunk
        std::uint64_t failedChunk = ~std::uint64_t{0};
    };
    static void recordFailure(ForState& state, std::uint64_t chunk, std::exception_ptr error);
    static void runChunk(ForState* state, std::uint64_t chunk);
    // Queues chunks 1..chunks-1 under one lock; returns how many were queued
    // (fewer only when queuing failed, then `error` holds why).
    std::uint64_t enqueueChunks(ForState& state, std::uint64_t chunks, std::exception_ptr& error);
    void waitForChunks(ForState& state);
    // Wakes this many of the workers that were asleep when jobs were queued.
    void wakeWorkers(std::uint64_t sleepers);

    void enqueue(std::function<void()> job);
    void workerLoop();
    void stop() noexcept;

    std::vector<std::thread> workers_;
    std::deque<std::function<void()>> queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::uint64_t sleepers_ = 0;             // workers blocked on wake_ (under mutex_)
    std::atomic<std::uint64_t> queued_{0};   // queue length, for polling workers
    std::atomic<bool> stopFlag_{false};
    std::mutex doneMutex_;                   // parallelFor callers sleep on done_
    std::condition_variable done_;
};

template <typename F>
auto JobSystem::submit(F&& job) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using Result = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(job));
    auto future = task->get_future();
    enqueue([task] { (*task)(); });
    return future;
}

template <typename Body>
void JobSystem::parallelFor(std::uint64_t count, Body&& body, std::uint64_t grain) {
    if (count == 0) return;
    const ChunkPlan plan = planChunks(count, grain, workerCount());
    if (plan.chunks <= 1) {
        for (std::uint64_t i = 0; i < count; ++i) body(i);
        return;
    }

    // The queued chunks refer to the caller's body and to `state`, so every
    // one of them must end before this function returns, also when one throws.
    using BodyType = std::remove_reference_t<Body>;
    ForState state;
    state.pool = this;
    state.body = const_cast<void*>(static_cast<const void*>(std::addressof(body)));
    state.run = [](void* b, std::uint64_t begin, std::uint64_t end) {
        BodyType& f = *static_cast<BodyType*>(b);
        for (std::uint64_t i = begin; i < end; ++i) f(i);
    };
    state.count = count;
    state.chunkSize = plan.chunkSize;
    const std::uint64_t chunks = (count + plan.chunkSize - 1) / plan.chunkSize;
    std::exception_ptr queueError;
    const std::uint64_t queued = enqueueChunks(state, chunks, queueError);
    if (!queueError) {
        try {
            const std::uint64_t firstEnd = std::min(plan.chunkSize, count);
            for (std::uint64_t i = 0; i < firstEnd; ++i) body(i);
        } catch (...) {
            recordFailure(state, 0, std::current_exception());
        }
    }
    if (queued > 0) waitForChunks(state);
    if (queueError) std::rethrow_exception(queueError);
    if (state.failure) std::rethrow_exception(state.failure);
}

} // namespace halvek
