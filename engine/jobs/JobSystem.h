// A fixed pool of worker threads fed from one FIFO queue. `submit` queues one
// callable and returns its future; `parallelFor` splits an index range into a
// few chunks, runs chunk 0 on the caller and the rest on the workers.
#pragma once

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
    void enqueue(std::function<void()> job);
    void workerLoop();
    void stop() noexcept;

    std::vector<std::thread> workers_;
    std::deque<std::function<void()>> queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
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

    // The jobs refer to the caller's body, so every handed-out chunk must end
    // before this function returns, also when a chunk throws.
    std::vector<std::future<void>> pending;
    pending.reserve(static_cast<std::size_t>(plan.chunks - 1));
    std::exception_ptr failure;
    try {
        for (std::uint64_t k = 1; k < plan.chunks; ++k) {
            const std::uint64_t begin = k * plan.chunkSize;
            const std::uint64_t end = std::min(begin + plan.chunkSize, count);
            if (begin >= end) break;
            pending.push_back(submit([&body, begin, end] {
                for (std::uint64_t i = begin; i < end; ++i) body(i);
            }));
        }
        const std::uint64_t firstEnd = std::min(plan.chunkSize, count);
        for (std::uint64_t i = 0; i < firstEnd; ++i) body(i);
    } catch (...) {
        failure = std::current_exception();
    }
    for (auto& f : pending) {
        try {
            f.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace halvek
