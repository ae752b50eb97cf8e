// The scheduling pieces of frame preparation: the pool-or-caller choice, item
// passes shared with the pool, and side jobs the caller can take back.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "render/prepare/ItemSweep.h"
#include "render/prepare/ParallelChoice.h"
#include "render/prepare/SideTask.h"

namespace halvek {
namespace {

TEST(ParallelChoice, SmallFramesStayOnTheCallerAndLargeOnesGoTheCheaperWay) {
    ParallelChoice choice;
    choice.minItems = 100;
    choice.probeEvery = 4;
    EXPECT_FALSE(choice.usePool(99));
    // Each way is tried once before any comparison.
    EXPECT_TRUE(choice.usePool(1000));
    choice.record(true, 1000, 3000.0);  // 3 ns per item on the pool
    EXPECT_FALSE(choice.usePool(1000));
    choice.record(false, 1000, 9000.0);  // 9 on the caller
    // The pool is cheaper; every fourth large frame tries the caller again.
    const bool expected[] = {true, true, true, false, true, true, true, false};
    for (bool e : expected) EXPECT_EQ(choice.usePool(1000), e);
    // A busy machine makes the pool slower: a few slow frames turn the choice.
    for (int i = 0; i < 6; ++i) choice.record(true, 1000, 30000.0);
    EXPECT_FALSE(choice.usePool(1000));
    // Frames below the minimum neither choose nor count.
    choice.record(true, 10, 1.0);
    EXPECT_GT(choice.poolNsPerItem, choice.callerNsPerItem);

    ParallelChoice forced;
    forced.measure = false;
    forced.minItems = 0;
    forced.record(true, 1000, 1e9);
    EXPECT_TRUE(forced.usePool(0));
    EXPECT_TRUE(forced.usePool(1000));
}

TEST(ItemSweep, EveryItemRunsOnceWhateverThePoolIsDoing) {
    JobSystem pool(3);
    for (std::size_t count : {1u, 7u, 1000u, 4097u}) {
        std::vector<std::atomic<int>> hits(count);
        sweepItems(pool, 3, count, 16, [&](std::size_t i) { hits[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << count << " " << i;
    }

    // Every worker busy: the caller does the whole pass itself and returns
    // without waiting for them; the late helpers then find nothing to do.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<std::future<void>> blockers;
    for (int w = 0; w < 3; ++w) blockers.push_back(pool.submit([gate] { gate.wait(); }));
    std::vector<int> seen(500, 0);
    const auto self = std::this_thread::get_id();
    bool allOnCaller = true;
    sweepItems(pool, 3, seen.size(), 8, [&](std::size_t i) {
        ++seen[i];
        allOnCaller = allOnCaller && std::this_thread::get_id() == self;
    });
    EXPECT_TRUE(allOnCaller);
    for (int v : seen) EXPECT_EQ(v, 1);
    release.set_value();
    for (auto& b : blockers) b.get();

    // A failing block surfaces after every block has run.
    std::atomic<int> ran{0};
    EXPECT_THROW(sweepItems(pool, 3, 64, 1,
                            [&](std::size_t i) {
                                ran.fetch_add(1);
                                if (i == 40) throw std::out_of_range("item 40");
                            }),
                 std::out_of_range);
    EXPECT_EQ(ran.load(), 64);
}

TEST(SideTask, RunsOnAWorkerOrOnTheCallerAndPassesErrorsOn) {
    JobSystem pool(1);
    // A free worker takes it.
    std::atomic<bool> ranOnWorker{false};
    const auto self = std::this_thread::get_id();
    {
        SideTask task;
        std::promise<void> started;
        task.start(pool, [&] {
            ranOnWorker = std::this_thread::get_id() != self;
            started.set_value();
        });
        started.get_future().wait();
        task.finish();
        EXPECT_TRUE(ranOnWorker.load());
    }

    // The only worker busy: finish() runs it on the caller instead of waiting.
    std::promise<void> release;
    auto blocker = pool.submit([gate = release.get_future().share()] { gate.wait(); });
    bool ranHere = false;
    {
        SideTask task;
        task.start(pool, [&] { ranHere = std::this_thread::get_id() == self; });
        task.finish();
        EXPECT_TRUE(ranHere);
        EXPECT_FALSE(task.started());
    }
    // Dropped unfinished: the work is withdrawn and never runs later.
    int runs = 0;
    {
        SideTask task;
        task.start(pool, [&] { ++runs; });
    }
    {
        SideTask task;
        task.start(pool, [] { throw std::runtime_error("side"); });
        EXPECT_THROW(task.finish(), std::runtime_error);
    }
    release.set_value();
    blocker.get();
    pool.submit([] {}).get();  // the withdrawn jobs have been through the queue
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace halvek
