// The scheduling pieces of frame preparation: the pool-or-caller choice, item
// passes shared with a crew of helpers, and side jobs the caller can take back.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "render/prepare/ParallelChoice.h"
#include "render/prepare/PassCrew.h"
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
    // The pool is three times cheaper: every 3 x 4th large frame tries the
    // caller again.
    for (int round = 0; round < 2; ++round) {
        for (int frame = 1; frame <= 12; ++frame) EXPECT_EQ(choice.usePool(1000), frame != 12) << round << " " << frame;
    }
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

// Every worker of `pool` held on a gate until the returned promise is set.
struct BusyPool {
    explicit BusyPool(JobSystem& pool, int workers) {
        std::shared_future<void> gate = open.get_future().share();
        for (int w = 0; w < workers; ++w) blockers.push_back(pool.submit([gate] { gate.wait(); }));
    }
    void release() {
        open.set_value();
        for (auto& b : blockers) b.get();
    }
    std::promise<void> open;
    std::vector<std::future<void>> blockers;
};

TEST(PassCrew, EveryBlockOfPassAfterPassRunsOnce) {
    JobSystem pool(3);
    PassCrew crew;
    crew.start(pool, 3);
    ASSERT_TRUE(crew.started());
    for (std::size_t count : {1u, 7u, 1000u, 4097u, 16u, 17u}) {
        std::vector<std::atomic<int>> hits(count);
        crew.run(count, 16, [&](std::size_t begin, std::size_t end) {
            EXPECT_EQ(begin % 16, 0u);
            EXPECT_EQ(end, std::min(begin + 16, count));
            for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << count << " " << i;
    }

    // A failing block surfaces after every block has run, and the crew
    // takes the next pass as before.
    std::atomic<int> ran{0};
    EXPECT_THROW(crew.run(64, 1,
                          [&](std::size_t begin, std::size_t) {
                              ran.fetch_add(1);
                              if (begin == 40) throw std::out_of_range("item 40");
                          }),
                 std::out_of_range);
    EXPECT_EQ(ran.load(), 64);
    std::atomic<int> after{0};
    crew.run(100, 10, [&](std::size_t begin, std::size_t end) { after.fetch_add(static_cast<int>(end - begin)); });
    EXPECT_EQ(after.load(), 100);
}

TEST(PassCrew, BusyWorkersLeaveTheCallerToDoEveryPassAlone) {
    JobSystem pool(3);
    BusyPool busy(pool, 3);
    const auto self = std::this_thread::get_id();
    std::atomic<int> sideRuns{0};
    {
        PassCrew crew;
        crew.start(pool, 3);  // queued behind the blockers
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<int> seen(500, 0);
            bool allOnCaller = true;
            crew.run(seen.size(), 8, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) ++seen[i];
                allOnCaller = allOnCaller && std::this_thread::get_id() == self;
            });
            EXPECT_TRUE(allOnCaller);
            for (int v : seen) ASSERT_EQ(v, 1);
        }
        // A side job nobody took runs on the caller when the crew ends.
        crew.offer([&] {
            EXPECT_EQ(std::this_thread::get_id(), self);
            sideRuns.fetch_add(1);
        });
    }
    EXPECT_EQ(sideRuns.load(), 1);
    // The helpers queued behind the blockers find the crew ended and leave.
    busy.release();
    pool.submit([] {}).get();
    EXPECT_EQ(sideRuns.load(), 1);
}

TEST(PassCrew, WithoutHelpersBlocksRunInOrderHere) {
    PassCrew crew;
    std::vector<std::size_t> begins;
    crew.run(10, 3, [&](std::size_t begin, std::size_t) { begins.push_back(begin); });
    EXPECT_EQ(begins, (std::vector<std::size_t>{0, 3, 6, 9}));
    bool ran = false;
    crew.offer([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(SideTask, RunsOnAHelperOrOnTheCallerAndPassesErrorsOn) {
    JobSystem pool(1);
    const auto self = std::this_thread::get_id();
    {
        // A free helper takes it.
        PassCrew crew;
        crew.start(pool, 1);
        std::atomic<bool> ranOnHelper{false};
        SideTask task;
        std::promise<void> started;
        task.start(crew, [&] {
            ranOnHelper = std::this_thread::get_id() != self;
            started.set_value();
        });
        started.get_future().wait();
        task.finish();
        EXPECT_TRUE(ranOnHelper.load());
    }

    // The only worker busy: finish() runs it on the caller instead of waiting.
    BusyPool busy(pool, 1);
    int runs = 0;
    {
        PassCrew crew;
        crew.start(pool, 1);
        bool ranHere = false;
        {
            SideTask task;
            task.start(crew, [&] { ranHere = std::this_thread::get_id() == self; });
            task.finish();
            EXPECT_TRUE(ranHere);
            EXPECT_FALSE(task.started());
        }
        // Dropped unfinished: the work is withdrawn and never runs later.
        {
            SideTask task;
            task.start(crew, [&] { ++runs; });
        }
        {
            SideTask task;
            task.start(crew, [] { throw std::runtime_error("side"); });
            EXPECT_THROW(task.finish(), std::runtime_error);
        }
    }
    busy.release();
    pool.submit([] {}).get();  // the late helper has been through the queue
    EXPECT_EQ(runs, 0);

    // No crew: the caller runs it at finish().
    PassCrew none;
    bool ran = false;
    SideTask task;
    task.start(none, [&] { ran = true; });
    EXPECT_FALSE(ran);
    task.finish();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace halvek
