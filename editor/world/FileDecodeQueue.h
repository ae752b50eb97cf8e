// Threads working through queued files in the order asked, each taking the
// next file once its own is done, so that a slow file holds no other. Each
// job is a file's key and the ticket its asker gave it; the frame takes what
// finished and matches the tickets. Stopping them cancels the decodes under
// way and drops the queue, so closing never waits for a file being read.
// `Result` is the decode's record, with an `error` text that a throwing
// decode fills in.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvek {

template <typename Result> struct FileDecodeQueue {
    struct Job {
        std::string key;
        std::uint64_t ticket = 0;
    };
    struct Done {
        std::string key;
        std::uint64_t ticket = 0;
        Result result;
    };
    using Decode = std::function<Result(const std::string& key, const std::atomic<bool>& cancel)>;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::vector<Done> done;
    bool stopping = false;
    std::atomic<bool> cancel{false};
    const Decode decode;
    std::vector<std::thread> threads; // last: they start once the rest is ready

    explicit FileDecodeQueue(Decode run, std::size_t count = 1) : decode(std::move(run)) {
        for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) threads.emplace_back([this] { loop(); });
    }

    // Cancels the decode under way and drops the queue.
    ~FileDecodeQueue() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            queue.clear();
        }
        cancel.store(true);
        wake.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

    FileDecodeQueue(const FileDecodeQueue&) = delete;
    FileDecodeQueue& operator=(const FileDecodeQueue&) = delete;

    void push(std::string key, std::uint64_t ticket) {
        {
            const std::lock_guard lock(mutex);
            queue.push_back(Job{std::move(key), ticket});
        }
        wake.notify_one();
    }

    // The results finished since the last call.
    std::vector<Done> take() {
        const std::lock_guard lock(mutex);
        return std::exchange(done, {});
    }

    // Results taken and not used yet: the next take() returns them first.
    void giveBack(std::vector<Done> results) {
        if (results.empty()) return;
        const std::lock_guard lock(mutex);
        for (Done& result : done) results.push_back(std::move(result));
        done = std::move(results);
    }

    // Drops the queued jobs `keep` says no to; those under way finish.
    template <typename Keep> void dropQueued(Keep keep) {
        const std::lock_guard lock(mutex);
        std::erase_if(queue, [&](const Job& job) { return !keep(job); });
    }

private:
    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            Result result;
            try {
                result = decode(job.key, cancel);
            } catch (const std::exception& e) {
                result = Result{};
                result.error = e.what();
            }
            const std::lock_guard lock(mutex);
            done.push_back(Done{std::move(job.key), job.ticket, std::move(result)});
        }
    }
};

} // namespace halvek
