// The worker pool: worker loop, start-up, shutdown and the chunk arithmetic.
#include "engine/jobs/JobSystem.h"

#include <algorithm>
#include <system_error>

namespace halvek {

std::uint64_t JobSystem::resolveWorkerCount(std::uint64_t requested, std::uint64_t hardwareThreads) {
    if (requested > 0) return std::min(requested, kMaxWorkers);
    const std::uint64_t n = hardwareThreads > 1 ? hardwareThreads - 1 : 1;
    return std::clamp<std::uint64_t>(n, 1, kMaxWorkers);
}

std::uint64_t JobSystem::resolveWorkerCount(std::uint64_t requested) {
    return resolveWorkerCount(requested, std::thread::hardware_concurrency());
}

std::uint64_t JobSystem::hardwareThreadCount() {
    const unsigned h = std::thread::hardware_concurrency();
    return h == 0 ? 1 : h;
}

JobSystem::ChunkPlan JobSystem::planChunks(std::uint64_t count, std::uint64_t grain, std::uint64_t workers) {
    ChunkPlan plan;
    if (count == 0) return plan;
    if (grain == 0) grain = 1;
    const std::uint64_t byGrain = count / grain + (count % grain != 0 ? 1 : 0);
    plan.chunks = std::min(byGrain, workers + 1);
    plan.chunkSize = count / plan.chunks + (count % plan.chunks != 0 ? 1 : 0);
    return plan;
}

JobSystem::JobSystem(std::uint64_t requestedWorkers) {
    const std::uint64_t n = resolveWorkerCount(requestedWorkers);
    workers_.reserve(static_cast<std::size_t>(n));
    try {
        for (std::uint64_t i = 0; i < n; ++i) workers_.emplace_back([this] { workerLoop(); });
    } catch (...) {
        // Threads already running must be stopped and joined before the error
        // reaches the caller, or their destructors would terminate the program.
        stop();
        throw;
    }
}

JobSystem::~JobSystem() { stop(); }

JobSystem& JobSystem::instance() {
    static JobSystem pool(0);
    return pool;
}

void JobSystem::enqueue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void JobSystem::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_ && queue_.empty()) return;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

void JobSystem::stop() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) {
        if (!t.joinable()) continue;
        if (t.get_id() == std::this_thread::get_id()) {
            // A worker destroying its own pool cannot join itself.
            t.detach();
            continue;
        }
        t.join();
    }
    workers_.clear();
}

} // namespace halvek
