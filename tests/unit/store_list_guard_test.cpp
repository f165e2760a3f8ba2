// The list guard: a field change inside one's own walk is exclusive against other walkers, and walkers that do so
// at the same time all finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "store/list_guard.h"

namespace {
using namespace std::chrono_literals;

struct Guarded {
    std::atomic<uint8_t> walkFlag{0};
    std::atomic<uint8_t> delFlag{0};
    ListGuard guard{walkFlag, delFlag};
    // Two fields that one change keeps equal.
    std::atomic<int> first{0};
    std::atomic<int> second{0};
};

TEST(ListGuard, AFieldChangeInsideAWalkIsNotSeenHalfDoneByAnotherWalker) {
    Guarded g;
    std::promise<void> halfDone;
    std::promise<void> otherRead;
    std::future<void> otherReadSeen = otherRead.get_future();

    std::thread changer([&] {
        ListWalkHold walk(g.guard);
        ListEditHold edit(g.guard);
        g.first = 1;
        halfDone.set_value();
        // The other walker must not read now; give it time to try.
        otherReadSeen.wait_for(200ms);
        g.second = 1;
    });
    halfDone.get_future().wait();
    int first = 0;
    int second = 0;
    {
        ListWalkHold walk(g.guard);
        first = g.first;
        second = g.second;
    }
    otherRead.set_value();
    changer.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(second, 1);
}

TEST(ListGuard, WalkersChangingFieldsAtTheSameTimeAllFinishAndEachChangeIsWhole) {
    Guarded g;
    constexpr int kWalkers = 4;
    constexpr int kRounds = 300;
    std::atomic<int> torn{0};
    std::vector<std::thread> walkers;
    for (int w = 0; w < kWalkers; ++w) {
        walkers.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                ListWalkHold walk(g.guard);
                if (g.first != g.second) ++torn;
                ListEditHold edit(g.guard);
                g.first = g.first + 1;
                std::this_thread::yield();
                g.second = g.second + 1;
            }
        });
    }
    // A plain writer and a link change asked inside a walk meet the same walkers.
    std::thread writer([&] {
        for (int r = 0; r < kRounds; ++r) {
            ListEditHold edit(g.guard);
            EXPECT_EQ(g.first, g.second);
        }
    });
    std::atomic<int> deferredRan{0};
    {
        ListWalkHold walk(g.guard);
        EXPECT_FALSE(g.guard.changeLinks([&] { ++deferredRan; }));
        EXPECT_EQ(deferredRan, 0);
    }
    EXPECT_EQ(deferredRan, 1);

    auto done = std::async(std::launch::async, [&] {
        for (auto &t : walkers) t.join();
        writer.join();
    });
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "walkers changing fields blocked each other";
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(g.first, kWalkers * kRounds);
    EXPECT_EQ(g.second, kWalkers * kRounds);
    EXPECT_EQ(g.walkFlag, 0);
}
}  // namespace
