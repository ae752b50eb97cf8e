// The worker pool: worker counts, chunk layout, exceptions and shutdown.
#include "engine/jobs/JobSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using halvek::JobSystem;

TEST(JobSystem, WorkerCountRule) {
    const struct {
        std::uint64_t requested, hardware, expected;
    } cases[] = {
        {0, 16, 15}, {1, 16, 1}, {127, 16, 127}, {128, 16, 127}, {1000, 16, 127},
        {0, 1, 1},   {0, 0, 1},  {0, 2, 1},      {0, 500, 127},  {3, 0, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JobSystem::resolveWorkerCount(c.requested, c.hardware), c.expected)
            << "requested " << c.requested << " hardware " << c.hardware;
    EXPECT_GE(JobSystem::hardwareThreadCount(), 1u);
    JobSystem pool(3);
    EXPECT_EQ(pool.workerCount(), 3u);
}

// Records which thread ran every index of one parallelFor.
static std::vector<std::thread::id> runRecorded(JobSystem& pool, std::uint64_t count, std::uint64_t grain) {
    std::vector<std::thread::id> ranOn(count);
    pool.parallelFor(count, [&](std::uint64_t i) { ranOn[i] = std::this_thread::get_id(); }, grain);
    return ranOn;
}

TEST(JobSystem, ChunkLayout) {
    const auto self = std::this_thread::get_id();
    JobSystem pool(3);

    // Chunks: count 10, grain 1, 3 workers -> 4 chunks of 3: 0-2 on the caller.
    const auto plan = JobSystem::planChunks(10, 1, 3);
    EXPECT_EQ(plan.chunks, 4u);
    EXPECT_EQ(plan.chunkSize, 3u);
    auto ranOn = runRecorded(pool, 10, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ranOn[i], self) << i;
    for (int i = 3; i < 10; ++i) EXPECT_NE(ranOn[i], self) << i;
    // Indices of one chunk run on one thread.
    EXPECT_EQ(ranOn[3], ranOn[5]);
    EXPECT_EQ(ranOn[6], ranOn[8]);

    // A range that fits one grain never touches the pool.
    ranOn = runRecorded(pool, 64, 64);
    for (auto id : ranOn) EXPECT_EQ(id, self);

    // 65 with grain 64: 0..32 on the caller, 33..64 on one worker.
    ranOn = runRecorded(pool, 65, 64);
    for (int i = 0; i <= 32; ++i) EXPECT_EQ(ranOn[i], self) << i;
    for (int i = 33; i <= 64; ++i) EXPECT_NE(ranOn[i], self) << i;

    // 1000 with grain 64 on 7 workers: 8 chunks of 125.
    const auto big = JobSystem::planChunks(1000, 64, 7);
    EXPECT_EQ(big.chunks, 8u);
    EXPECT_EQ(big.chunkSize, 125u);

    int calls = 0;
    pool.parallelFor(0, [&](std::uint64_t) { ++calls; }, 1);
    EXPECT_EQ(calls, 0);
}

TEST(JobSystem, EveryIndexRunsOnce) {
    JobSystem pool(4);
    for (std::uint64_t count : {1u, 7u, 100u, 1001u, 4096u}) {
        std::vector<std::atomic<int>> hits(count);
        pool.parallelFor(count, [&](std::uint64_t i) { hits[i].fetch_add(1); }, 16);
        for (std::uint64_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << count << " " << i;
    }
}

TEST(JobSystem, ExceptionsComeThroughFuturesAndThePoolGoesOn) {
    JobSystem pool(2);
    auto failing = pool.submit([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(
        {
            try {
                failing.get();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "boom");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(pool.submit([] { return 41 + 1; }).get(), 42);

    std::function<void()> empty;
    EXPECT_THROW(pool.submit(empty).get(), std::bad_function_call);
}

TEST(JobSystem, ParallelForWaitsForEveryChunkBeforeRethrowing) {
    JobSystem pool(3);
    // Chunk 0 (the caller's) throws at once while the workers' chunks are slow:
    // the caller must still wait for them, since they use its body.
    for (int round = 0; round < 5; ++round) {
        std::atomic<int> finished{0};
        try {
            pool.parallelFor(
                4,
                [&](std::uint64_t i) {
                    if (i == 0) throw std::logic_error("chunk zero");
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    finished.fetch_add(1);
                },
                1);
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "chunk zero");
        }
        EXPECT_EQ(finished.load(), 3);
    }
    // A worker's chunk failing also surfaces in the caller.
    EXPECT_THROW(pool.parallelFor(
                     8, [](std::uint64_t i) { if (i == 7) throw std::out_of_range("late"); }, 1),
                 std::out_of_range);
}

TEST(JobSystem, DestructorDrainsTheQueue) {
    std::atomic<int> ran{0};
    {
        JobSystem pool(1);
        for (int i = 0; i < 50; ++i)
            pool.submit([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ran.fetch_add(1);
            });
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(JobSystem, ProcessWidePoolIsShared) {
    JobSystem& a = JobSystem::instance();
    JobSystem& b = JobSystem::instance();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.workerCount(), JobSystem::resolveWorkerCount(0));
    std::atomic<std::uint64_t> sum{0};
    a.parallelFor(1000, [&](std::uint64_t i) { sum.fetch_add(i); }, 64);
    EXPECT_EQ(sum.load(), 999u * 1000u / 2u);
}
