// Threads of the daemon: short tasks that ended are joined as new ones start, and the stop joins the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "runtime/lifecycle.h"

TEST(Threads, EndedTasksDoNotAccumulateAndStopJoinsTheRest) {
    std::atomic<int> ran{0};
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(runtime_StartThread("task", 0, [&ran] { ran.fetch_add(1); }));
        // Let the task end before the next start, so only a few can still be running.
        while (ran.load() <= i) runtime_WaitFor(std::chrono::milliseconds(1));
    }
    EXPECT_LE(runtime_ThreadCountForTest(), 3u);
    std::atomic<bool> sawStop{false};
    ASSERT_TRUE(runtime_StartThread("waiter", 0, [&sawStop] {
        while (runtime_WaitFor(std::chrono::seconds(10))) {
        }
        sawStop = true;
    }));
    runtime_RequestStop();
    runtime_JoinAllThreads();
    EXPECT_TRUE(sawStop.load());
    EXPECT_EQ(runtime_ThreadCountForTest(), 0u);
    EXPECT_EQ(ran.load(), 300);
    runtime_ResetStopForTest();
}
