// The worker pool: worker loop, start-up, shutdown and the chunk arithmetic.
#include "engine/jobs/JobSystem.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "engine/jobs/Polling.h"

namespace halvek {

namespace {

// How long a worker that ran out of jobs, or a caller waiting for its chunks,
// keeps polling before it blocks; after the first stretch a poller yields
// its core to any other thread that is ready to run.
constexpr auto kWorkerPoll = std::chrono::microseconds(100);
constexpr auto kCallerPoll = std::chrono::microseconds(200);

} // namespace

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

void JobSystem::wakeWorkers(std::uint64_t sleepers) {
    // Called after mutex_ is released, so a woken worker does not block on
    // it at once; one that fell asleep since still saw the new jobs first.
    if (sleepers == 0) return;
    if (sleepers >= workers_.size()) {
        wake_.notify_all();
    } else {
        for (std::uint64_t i = 0; i < sleepers; ++i) wake_.notify_one();
    }
}

void JobSystem::enqueue(std::function<void()> job) {
    std::uint64_t wake = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
        queued_.fetch_add(1, std::memory_order_release);
        wake = std::min<std::uint64_t>(1, sleepers_);
    }
    wakeWorkers(wake);
}

std::uint64_t JobSystem::post(std::uint64_t copies, const std::function<void()>& job) {
    std::uint64_t queued = 0;
    std::uint64_t wake = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            for (; queued < copies; ++queued) queue_.push_back(job);
        } catch (const std::bad_alloc&) {
            // The copies queued so far still run.
        }
        queued_.fetch_add(queued, std::memory_order_release);
        wake = std::min(queued, sleepers_);
    }
    wakeWorkers(wake);
    return queued;
}

void JobSystem::recordFailure(ForState& state, std::uint64_t chunk, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(state.failureMutex);
    if (chunk < state.failedChunk) {
        state.failedChunk = chunk;
        state.failure = std::move(error);
    }
}

void JobSystem::runChunk(ForState* state, std::uint64_t chunk) {
    JobSystem* const pool = state->pool;
    const std::uint64_t begin = chunk * state->chunkSize;
    const std::uint64_t end = std::min(begin + state->chunkSize, state->count);
    try {
        state->run(state->body, begin, end);
    } catch (...) {
        recordFailure(*state, chunk, std::current_exception());
    }
    // After this count the caller may return: `state` is not touched again.
    if (state->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(pool->doneMutex_);
        pool->done_.notify_all();
    }
}

std::uint64_t JobSystem::enqueueChunks(ForState& state, std::uint64_t chunks, std::exception_ptr& error) {
    const std::uint64_t wanted = chunks - 1;
    state.pending.store(wanted, std::memory_order_relaxed);
    std::uint64_t queued = 0;
    std::uint64_t wake = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            for (std::uint64_t k = 1; k < chunks; ++k) {
                ForState* s = &state;
                // Two words: std::function keeps it without a heap block.
                queue_.emplace_back([s, k] { runChunk(s, k); });
                ++queued;
            }
        } catch (...) {
            error = std::current_exception();
        }
        queued_.fetch_add(queued, std::memory_order_release);
        if (queued < wanted) state.pending.fetch_sub(wanted - queued, std::memory_order_relaxed);
        wake = std::min(queued, sleepers_);
    }
    wakeWorkers(wake);
    return queued;
}

void JobSystem::waitForChunks(ForState& state) {
    auto ended = [&state] { return state.pending.load(std::memory_order_acquire) == 0; };
    if (pollFor(kCallerPoll, ended)) return;
    std::unique_lock<std::mutex> lock(doneMutex_);
    done_.wait(lock, ended);
}

void JobSystem::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            // Poll without the lock and take it only while it is free:
            // workers that all see new jobs at once then do not queue up
            // asleep on it.
            lock.unlock();
            pollFor(kWorkerPoll, [&] {
                if (stopFlag_.load(std::memory_order_relaxed)) return true;
                return queued_.load(std::memory_order_relaxed) > 0 && lock.try_lock();
            });
            if (!lock.owns_lock()) lock.lock();
            if (queue_.empty() && !stopping_) {
                ++sleepers_;
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                --sleepers_;
            }
        }
        if (stopping_ && queue_.empty()) return;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        queued_.fetch_sub(1, std::memory_order_relaxed);
        lock.unlock();
        job();
        // The job and what it holds (a task's result, say) are released with
        // the lock held, after the next submitter's lock at the earliest.
        lock.lock();
    }
}

void JobSystem::stop() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        stopFlag_.store(true, std::memory_order_relaxed);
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
